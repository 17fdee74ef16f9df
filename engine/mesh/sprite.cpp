// Sprites: creating, loading, copying and freeing them, and the per-corner
// settings of their shared quad.

#include "engine/mesh/sprite.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/freed.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

constexpr int kFxFullBright = 1;
constexpr int kBlendAdd = 3;

// The quad's corners in vertex order: position (x, y) and texture (u, v).
// The texture's top edge (v 0) is at the quad's top (y 1).
struct QuadCorner {
  float x, y, u, v;
};
constexpr QuadCorner kQuadCorners[4] = {
    {-1.0f, -1.0f, 0.0f, 1.0f},
    {-1.0f, 1.0f, 0.0f, 0.0f},
    {1.0f, 1.0f, 1.0f, 0.0f},
    {1.0f, -1.0f, 1.0f, 1.0f},
};

// How many sprites list each quad surface. A sprite family shares its
// surfaces, so no single member owns them: each member counts itself in, and
// the one that brings a count to 0 deletes the surface. Only sprites'
// surfaces are counted, and an entry leaves with its surface, so the map
// never outgrows the sprites alive. It is never destroyed, so a sprite freed
// while statics are being torn down still finds it.
std::unordered_map<const Surface*, int>& SurfaceUserCounts() {
  static auto* counts = new std::unordered_map<const Surface*, int>();
  return *counts;
}

// Counts one more sprite in on surf. A surface that is not counted yet
// belongs to exactly one sprite (one it was added to after creation), which
// is counted along with the newcomer.
void JoinSurface(const Surface* surf) {
  auto& counts = SurfaceUserCounts();
  auto it = counts.find(surf);
  if (it == counts.end()) {
    counts.emplace(surf, 2);
  } else {
    ++it->second;
  }
}

// Counts one sprite out of surf and deletes it once no sprite lists it.
void LeaveSurface(Surface* surf) {
  auto& counts = SurfaceUserCounts();
  auto it = counts.find(surf);
  if (it != counts.end()) {
    if (--it->second > 0) return;
    counts.erase(it);
  }
  delete surf;
}

// The texture a loaded sprite holds. LoadSprite loads it by file name, so it
// is listed and every later load of the same name shares it, yet nobody but
// the sprite has it. The sprites that hold it (the loaded ones and their
// copies) count themselves in, and the last of them to go frees it, unless a
// load other than theirs has taken it from the list too: it then stays
// listed for that holder to free (or ClearWorld). The maps are never
// destroyed, so a sprite freed while statics are torn down still finds them.
struct HeldTexture {
  std::unordered_set<const Sprite*> sprites;
  int32_t loads = 0;  // the loads by file name the sprites made
};

std::unordered_map<const Texture*, HeldTexture>& HeldTextures() {
  static auto* held = new std::unordered_map<const Texture*, HeldTexture>();
  return *held;
}

std::unordered_map<const Sprite*, Texture*>& SpriteTextures() {
  static auto* textures = new std::unordered_map<const Sprite*, Texture*>();
  return *textures;
}

// sprite holds tex: one of its loads when `loaded`, else a copy's share.
void HoldTexture(const Sprite* sprite, Texture* tex, bool loaded) {
  HeldTexture& held = HeldTextures()[tex];
  held.sprites.insert(sprite);
  if (loaded) ++held.loads;
  SpriteTextures()[sprite] = tex;
}

// sprite lets go of the texture it holds, which goes with the last holder
// when only the holders' own loads ever gave it out.
void LetGoOfTexture(const Sprite* sprite) {
  auto& textures = SpriteTextures();
  auto it = textures.find(sprite);
  if (it == textures.end()) return;
  Texture* tex = it->second;
  textures.erase(it);
  auto& all = HeldTextures();
  auto held = all.find(tex);
  if (held == all.end()) return;
  held->second.sprites.erase(sprite);
  if (!held->second.sprites.empty()) return;
  const int32_t loads = held->second.loads;
  all.erase(held);
  if (tex->TimesLoaded() == loads) tex->FreeTexture();
}

// A held texture freed elsewhere (FreeTexture, ClearWorld) is no longer held.
const FreeListener forget_held_textures([](FreedKind kind, void* object) {
  if (kind != FreedKind::kTexture) return;
  auto& all = HeldTextures();
  auto held = all.find(static_cast<const Texture*>(object));
  if (held == all.end()) return;
  for (const Sprite* sprite : held->second.sprites) SpriteTextures().erase(sprite);
  all.erase(held);
});

}  // namespace

Sprite* Sprite::CreateSprite(Entity* parent) {
  // Like every mesh, a sprite made without a parent keeps a null parent and
  // is only listed under the root.
  Sprite* sprite = new Sprite();
  sprite->class_name = "Sprite";
  sprite->AttachNew(parent);

  Surface* quad = sprite->CreateSurface(nullptr);
  for (const QuadCorner& c : kQuadCorners) quad->AddVertex(c.x, c.y, 0.0f, c.u, c.v);
  quad->AddTriangle(0, 1, 2);
  quad->AddTriangle(0, 2, 3);
  SurfaceUserCounts()[quad] = 1;

  sprite->EntityFX(kFxFullBright, 0);
  return sprite;
}

Sprite* Sprite::LoadSprite(std::string file, int flags, Entity* parent) {
  Sprite* sprite = CreateSprite(parent);
  // Loading always yields a texture, an empty one when the image is missing.
  Texture* tex = Texture::LoadTexture(file, flags);
  HoldTexture(sprite, tex, true);
  sprite->EntityTexture(tex, 0, 0, 0);

  // An image without alpha or mask has nothing to cut its square outline
  // away, so it is added onto the scene instead: black vanishes.
  if ((flags & (Texture::kFlagAlpha | Texture::kFlagMasked)) == 0) {
    sprite->EntityBlend(kBlendAdd, 0);
  }
  return sprite;
}

void Sprite::SpriteTexCoords(int x, int y, int width, int height, int texture_width,
                             int texture_height, int set) {
  Surface* quad = surf_list.empty() ? nullptr : surf_list.front();
  if (quad == nullptr || texture_width == 0 || texture_height == 0) return;

  // The sums in integers (wide enough never to overflow), the quotients in
  // single precision.
  const float tw = static_cast<float>(texture_width);
  const float th = static_cast<float>(texture_height);
  const float u_left = static_cast<float>(x) / tw;
  const float u_right = static_cast<float>(static_cast<int64_t>(x) + width) / tw;
  const float v_top = static_cast<float>(y) / th;
  const float v_bottom = static_cast<float>(static_cast<int64_t>(y) + height) / th;

  quad->VertexTexCoords(0, u_left, v_bottom, 0.0f, set);
  quad->VertexTexCoords(1, u_left, v_top, 0.0f, set);
  quad->VertexTexCoords(2, u_right, v_top, 0.0f, set);
  quad->VertexTexCoords(3, u_right, v_bottom, 0.0f, set);
}

void Sprite::SpriteVertexColor(int vertex, int r, int g, int b) {
  Surface* quad = surf_list.empty() ? nullptr : surf_list.front();
  if (quad != nullptr) {
    quad->VertexColor(vertex, static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), 1.0f);
  }
}

float Sprite::QuadReach() const {
  // Corner (+-1, +-1) less the handle, scaled; the roll turns it without
  // changing its length. The farthest corner lies opposite the handle.
  const float x = (1.0f + std::fabs(handle_x)) * std::fabs(scale_x);
  const float y = (1.0f + std::fabs(handle_y)) * std::fabs(scale_y);
  return std::sqrt(x * x + y * y);
}

Sprite* Sprite::CopyEntity(Entity* new_parent) {
  // The entity part is copied as a pivot's is, except that a sprite keeps a
  // null parent, as at creation.
  Sprite* copy = new Sprite();
  copy->CopyBaseFrom(this, new_parent);
  copy->brush = brush;

  // The copy draws the very same surfaces: one family, one quad.
  copy->no_surfs = no_surfs;
  copy->surf_list = surf_list;
  if (no_surfs >= 0) {
    for (const Surface* surf : copy->surf_list) {
      if (surf != nullptr) JoinSurface(surf);
    }
  }
  copy->mat_sp = mat_sp;
  copy->reset_bounds = 1;

  copy->angle = angle;
  copy->scale_x = scale_x;
  copy->scale_y = scale_y;
  copy->handle_x = handle_x;
  copy->handle_y = handle_y;
  copy->view_mode = view_mode;
  copy->render_mode = render_mode;

  // A loaded sprite's copies hold its texture with it.
  auto held = SpriteTextures().find(this);
  if (held != SpriteTextures().end()) HoldTexture(copy, held->second, false);
  return copy;
}

void Sprite::FreeEntity() {
  Entity::FreeEntity();
  FreeColTree();

  // A shared surface goes with the last sprite that lists it. Animated
  // copies are never shared (copying does not take them), so they are this
  // sprite's alone. A sprite whose count is -1 borrows everything, like any
  // such mesh.
  // Taken off the lists first: a surface's free notice must not find this
  // sprite still listing it.
  std::list<Surface*> surfaces;
  std::list<Surface*> anim_surfaces;
  surfaces.swap(surf_list);
  anim_surfaces.swap(anim_surf_list);
  if (no_surfs >= 0) {
    const OwnSurfaceFrees own;
    for (Surface* surf : surfaces) {
      if (surf != nullptr) LeaveSurface(surf);
    }
    for (Surface* surf : anim_surfaces) delete surf;
  }
  ReleaseBones();
  LetGoOfTexture(this);
  delete this;
}

int Sprite::SurfaceUsers(const Surface* surf) {
  const auto& counts = SurfaceUserCounts();
  auto it = counts.find(surf);
  return it == counts.end() ? 0 : it->second;
}
