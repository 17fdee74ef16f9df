/*
 * Creates texture and material handles, filed in one shared map, and keeps tex_list in step with
 * the engine's texture list through the tex_list_id cursor. A texture binds its fields and joins
 * the mirror on creation.
 */
#include "api/wrapper/t_texture.h"

#include "api/wrapper/mirrors.h"

host::List* TTexture::tex_list = nullptr;
int TTexture::tex_list_id = 0;
host::Map* TTexture::tex_map = nullptr;
host::List* TTextureFilter::filter_list = nullptr;

WRAPPER_MAP_FUNCTIONS(TTexture, Texture, tex_map)

TTexture* TTexture::CreateObject(Texture* address) {
  TTexture* handle = wrapper::NewHandle<TTexture>(tex_map, address);
  if (handle != nullptr) handle->InitFields();
  return handle;
}

// InitFields is not called, so the field pointers stay null and exists stays 0; IsLive therefore
// judges a material by its instance.
TMaterial* TMaterial::CreateObject(Texture* address) { return wrapper::NewHandle<TMaterial>(tex_map, address); }

void TTexture::InitFields() {
  Texture* engine = instance;
  TTEXTURE_FIELDS(WRAPPER_BIND_FIELD)
  AddList_(tex_list);
  exists = 1;
}

namespace {
TTexture* TextureAt(int* cursor) { return TTexture::GetObject(StaticListTexture(52, 2, cursor)); }
}  // namespace

int TTexture::AddList_(host::List* list) {
  if (list == tex_list) wrapper::MirrorNext(list, 52, 2, &tex_list_id, TextureAt, false);
  return 0;
}

int TTexture::CopyList_(host::List* list) {
  wrapper::MirrorRebuild(list, tex_list, 52, 2, &tex_list_id, TextureAt);
  return 0;
}
