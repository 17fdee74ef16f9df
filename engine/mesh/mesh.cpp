// Mesh entities: creating, copying and freeing them, their surfaces, bounds,
// transparency and the whole-mesh appearance and merge operations.

#include "engine/mesh/mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/collision_tree.h"
#include "engine/core/freed.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/shadow.h"
#include "engine/mesh/stencil.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

// The most vertices one surface can address through its 16-bit corners.
constexpr int32_t kMaxSurfaceVerts = Surface::kMaxCorner + 1;

// Whether a brush on its own asks for blending: partly transparent, a
// multiply or add blend, forced transparency, or an alpha texture in slot 0.
bool BrushIsTransparent(const Brush& b) {
  constexpr int32_t kFxTransparent = 32;
  if (b.alpha < 1.0f) return true;
  if (b.blend == 2 || b.blend == 3) return true;
  if (b.fx & kFxTransparent) return true;
  return b.tex[0] != nullptr && (b.tex[0]->flags & Texture::kFlagAlpha) != 0;
}

// Through the accessors, for a dest whose arrays do not match its count.
void AppendVerticesOneByOne(const Surface* src, Surface* dest, int32_t verts) {
  for (int32_t v = 0; v < verts; ++v) {
    const int32_t n = dest->AddVertex(src->VertexX(v), src->VertexY(v), src->VertexZ(v), 0.0f, 0.0f, 0.0f);
    dest->VertexColor(n, src->VertexRed(v), src->VertexGreen(v), src->VertexBlue(v), src->VertexAlpha(v));
    dest->VertexNormal(n, src->VertexNX(v), src->VertexNY(v), src->VertexNZ(v));
    for (int32_t set = 0; set < 2; ++set) {
      dest->VertexTexCoords(n, src->VertexU(v, set), src->VertexV(v, set), src->VertexW(v, set), set);
    }
  }
}

// Entry i of a, or 0 past its end, as the Surface accessors read it.
inline float EntryOr0(const std::vector<float>& a, size_t i) { return i < a.size() ? a[i] : 0.0f; }

// Whether every vertex array of s holds exactly no_verts entries, so that
// a vertex added by AddVertex lands at the index it returns.
bool ArraysMatchCount(const Surface& s) {
  if (s.no_verts < 0) return false;
  const size_t n = static_cast<size_t>(s.no_verts);
  return s.vert_coords.size() == n * 3 && s.vert_norm.size() == n * 3 && s.vert_col.size() == n * 4 &&
         s.vert_tex_coords0.size() == n * 2 && s.vert_tex_coords1.size() == n * 2;
}

// The vertex part of AppendSurface written straight into dest's arrays,
// with the values AppendVerticesOneByOne would store: positions, normals
// and texture pairs as they are, colours through the 0-255 round trip.
// Reading by index after growing keeps src == dest safe.
void AppendVerticesDirect(const Surface* src, Surface* dest, int32_t verts) {
  const size_t first = static_cast<size_t>(dest->no_verts);
  const size_t n = first + static_cast<size_t>(verts);
  dest->vert_coords.resize(n * 3);
  dest->vert_norm.resize(n * 3);
  dest->vert_col.resize(n * 4);
  dest->vert_tex_coords0.resize(n * 2);
  dest->vert_tex_coords1.resize(n * 2);
  for (size_t v = 0; v < static_cast<size_t>(verts); ++v) {
    const size_t d = first + v;
    for (size_t k = 0; k < 3; ++k) {
      dest->vert_coords[d * 3 + k] = EntryOr0(src->vert_coords, v * 3 + k);
      dest->vert_norm[d * 3 + k] = EntryOr0(src->vert_norm, v * 3 + k);
      dest->vert_col[d * 4 + k] = Brush::ColorComponent(EntryOr0(src->vert_col, v * 4 + k) * 255.0f);
    }
    dest->vert_col[d * 4 + 3] = EntryOr0(src->vert_col, v * 4 + 3);
    for (size_t k = 0; k < 2; ++k) {
      dest->vert_tex_coords0[d * 2 + k] = EntryOr0(src->vert_tex_coords0, v * 2 + k);
      dest->vert_tex_coords1[d * 2 + k] = EntryOr0(src->vert_tex_coords1, v * 2 + k);
    }
  }
  dest->no_verts += verts;
}

// Appends every vertex and triangle of src to dest, the triangles' corners
// moved past dest's existing vertices. src's counts are read first, so src
// may be dest itself.
void AppendSurface(const Surface* src, Surface* dest) {
  const int32_t offset = dest->no_verts;
  const int32_t verts = src->no_verts;
  const int32_t faces = src->no_tris;
  if (verts > 0 && ArraysMatchCount(*dest)) {
    AppendVerticesDirect(src, dest, verts);
  } else {
    AppendVerticesOneByOne(src, dest, verts);
  }
  for (int32_t t = 0; t < faces; ++t) {
    dest->AddTriangle(src->TriangleVertex(t, 0) + offset, src->TriangleVertex(t, 1) + offset,
                      src->TriangleVertex(t, 2) + offset);
  }
  dest->reset_vbo = -1;
}

// Every live mesh. A plain pointer, so meshes built during static start-up
// find it already empty.
Mesh* mesh_chain = nullptr;

// Set while a mesh deletes the surfaces it owns: they were already taken off
// its lists, and only a repeat of that mesh could list them elsewhere, which
// must not outlive it anyway.
int own_surface_frees = 0;

}  // namespace

Mesh::Mesh() {
  next_mesh_ = mesh_chain;
  if (mesh_chain != nullptr) mesh_chain->prev_mesh_ = this;
  mesh_chain = this;
}

Mesh::~Mesh() {
  if (prev_mesh_ != nullptr) {
    prev_mesh_->next_mesh_ = next_mesh_;
  } else if (mesh_chain == this) {
    mesh_chain = next_mesh_;
  }
  if (next_mesh_ != nullptr) next_mesh_->prev_mesh_ = prev_mesh_;
}

void Mesh::ForgetSurface(const Surface* surf) {
  if (surf == nullptr) return;
  for (Mesh* mesh = mesh_chain; mesh != nullptr; mesh = mesh->next_mesh_) {
    bool listed = false;
    for (auto it = mesh->surf_list.begin(); it != mesh->surf_list.end();) {
      if (*it == surf) {
        it = mesh->surf_list.erase(it);
        listed = true;
        if (mesh->no_surfs > 0) --mesh->no_surfs;
      } else {
        ++it;
      }
    }
    const size_t anim_before = mesh->anim_surf_list.size();
    mesh->anim_surf_list.remove(const_cast<Surface*>(surf));
    if (listed || mesh->anim_surf_list.size() != anim_before) {
      mesh->reset_bounds = 1;
      mesh->reset_col_tree = 1;
    }
  }
}

// A mesh lists its surfaces without a count of who else holds them.
const FreeListener forget_mesh_surfaces([](FreedKind kind, void* object) {
  if (kind == FreedKind::kSurface && own_surface_frees == 0) Mesh::ForgetSurface(static_cast<const Surface*>(object));
});

OwnSurfaceFrees::OwnSurfaceFrees() { ++own_surface_frees; }
OwnSurfaceFrees::~OwnSurfaceFrees() { --own_surface_frees; }

Mesh* Mesh::CreateMesh(Entity* parent) {
  // Meshes keep a null parent when made without one; they are only listed
  // under the root.
  Mesh* mesh = new Mesh();
  mesh->class_name = "Mesh";
  mesh->AttachNew(parent);
  return mesh;
}

Surface* Mesh::CreateSurface(Brush* brush) {
  // A mesh that shares its surfaces owns none of them, and its free operation
  // frees none; a surface of its own would either leak or, once counted, take
  // the shared ones with it when freed.
  if (no_surfs < 0) return nullptr;
  Surface* surf = new Surface();
  surf_list.push_back(surf);
  ++no_surfs;
  if (brush != nullptr) {
    delete surf->brush;
    surf->brush = brush->Copy();
  }
  reset_bounds = 1;
  reset_col_tree = 1;
  return surf;
}

Surface* Mesh::GetSurface(int32_t n) const {
  if (n < 1) return nullptr;
  int32_t index = 1;
  for (Surface* surf : surf_list) {
    if (index == n) return surf;
    ++index;
  }
  return nullptr;
}

void Mesh::RecalcBounds() {
  reset_bounds = 0;
  min_x = min_y = min_z = 1e9f;
  max_x = max_y = max_z = -1e9f;
  ForEachNumberedSurface([this](Surface* surf) {
    const int32_t verts = std::min(surf->no_verts, static_cast<int32_t>(surf->vert_coords.size() / 3));
    for (int32_t v = 0; v < verts; ++v) {
      const float x = surf->vert_coords[static_cast<size_t>(v) * 3];
      const float y = surf->vert_coords[static_cast<size_t>(v) * 3 + 1];
      const float z = -surf->vert_coords[static_cast<size_t>(v) * 3 + 2];
      min_x = std::min(min_x, x);
      min_y = std::min(min_y, y);
      min_z = std::min(min_z, z);
      max_x = std::max(max_x, x);
      max_y = std::max(max_y, y);
      max_z = std::max(max_z, z);
    }
  });

  // A negative radius is the user's own choice (culling off) and stays.
  if (cull_radius < 0.0f) return;
  if (no_surfs <= 0) {
    cull_radius = 1.7320508e9f;
    return;
  }
  // The sphere around a cube whose side is the largest extent.
  const float e = std::max({max_x - min_x, max_y - min_y, max_z - min_z});
  const float half = e * 0.5f;
  cull_radius = std::sqrt(half * half * 3.0f);
}

void Mesh::GetBounds() {
  if (reset_bounds == 1) RecalcBounds();
}

namespace {

// A box without vertices is left inside out (lows 1e9, highs -1e9): it has
// no size.
float Extent(float low, float high) { return high >= low ? high - low : 0.0f; }

}  // namespace

float Mesh::MeshWidth() {
  GetBounds();
  if (no_surfs < 0) return DrawnExtent(0, "MeshWidth");
  return Extent(min_x, max_x);
}

float Mesh::MeshHeight() {
  GetBounds();
  if (no_surfs < 0) return DrawnExtent(1, "MeshHeight");
  return Extent(min_y, max_y);
}

float Mesh::MeshDepth() {
  GetBounds();
  if (no_surfs < 0) return DrawnExtent(2, "MeshDepth");
  return Extent(min_z, max_z);
}

float Mesh::DrawnExtent(int axis, const char* word) const {
  // The surfaces and the positions Render takes for each: the anim surface
  // in the same place once a pose was written into it, else the surface's
  // own first no_verts (a morph surface's first frame).
  float low = 0.0f, high = 0.0f;
  bool any = false;
  auto anim_it = anim_surf_list.begin();
  for (const Surface* s : surf_list) {
    if (s == nullptr) continue;
    const Surface* a = nullptr;
    if (anim != 0 && anim_it != anim_surf_list.end()) {
      a = *anim_it;
      ++anim_it;
    }
    const size_t verts = static_cast<size_t>(std::max(s->no_verts, 0));
    const Surface* p = s;
    if (anim_render != 0 && a != nullptr && a->vert_coords.size() >= verts * 3) p = a;
    const size_t n = std::min(verts, p->vert_coords.size() / 3);
    for (size_t v = 0; v < n; ++v) {
      // Stored z is negated; an extent does not see the sign.
      const float c = p->vert_coords[v * 3 + static_cast<size_t>(axis)];
      low = any ? std::min(low, c) : c;
      high = any ? std::max(high, c) : c;
      any = true;
    }
  }
  if (!any) {
    std::fprintf(stderr, "%s: the mesh draws no vertex: 0\n", word);
    return 0.0f;
  }
  return high - low;
}

int32_t Mesh::Alpha() {
  int32_t flag = BrushIsTransparent(brush) ? 1 : 0;
  for (Surface* surf : surf_list) {
    if (surf == nullptr) continue;
    surf->alpha_enable = 0;
    if (flag == 1 || (surf->brush != nullptr && BrushIsTransparent(*surf->brush))) {
      surf->alpha_enable = 1;
      flag = 1;
    }
  }
  return flag;
}

void Mesh::MeshColor(float r, float g, float b, float a) {
  ForEachNumberedSurface([&](Surface* surf) { surf->SurfaceColor(r, g, b, a); });
}

void Mesh::MeshColorRGB(float r, float g, float b) {
  ForEachNumberedSurface([&](Surface* surf) { surf->SurfaceColorRGB(r, g, b); });
}

void Mesh::MeshRed(float value) {
  ForEachNumberedSurface([&](Surface* surf) { surf->SurfaceRed(value); });
}

void Mesh::MeshGreen(float value) {
  ForEachNumberedSurface([&](Surface* surf) { surf->SurfaceGreen(value); });
}

void Mesh::MeshBlue(float value) {
  ForEachNumberedSurface([&](Surface* surf) { surf->SurfaceBlue(value); });
}

void Mesh::MeshAlpha(float a) {
  ForEachNumberedSurface([&](Surface* surf) { surf->SurfaceAlpha(a); });
}

void Mesh::PaintMesh(const Brush* paint) {
  if (paint == nullptr) return;
  // Each surface keeps its brush object (others may hold it) and takes the
  // values.
  ForEachNumberedSurface([paint](Surface* surf) { surf->PaintSurface(paint); });
}

void Mesh::FlipMesh() {
  ForEachNumberedSurface([](Surface* surf) {
    const size_t faces = std::min(static_cast<size_t>(std::max(surf->no_tris, 0)), surf->tris.size() / 3);
    for (size_t t = 0; t < faces; ++t) std::swap(surf->tris[t * 3], surf->tris[t * 3 + 2]);
    for (float& n : surf->vert_norm) n = -n;
    surf->reset_vbo |= Surface::kVboNormals | Surface::kVboTris;
  });
  reset_col_tree = 1;
}

void Mesh::AddMesh(Mesh* dest) {
  if (dest == nullptr) return;
  // Counted up front: when dest is this mesh, the surfaces it gains are not
  // visited again. A mesh that borrows or morphs its surfaces numbers none
  // of them but still draws them, and gives them as they are drawn first.
  const int32_t count = CountSurfaces();
  int32_t index = 0;
  for (auto it = surf_list.begin(); it != surf_list.end() && index < count; ++it, ++index) {
    Surface* src = *it;
    if (src == nullptr || (src->no_verts <= 0 && src->no_tris <= 0)) continue;

    // The first surface that draws the same and still has room: merging past
    // what 16-bit corners address would lose the triangles beyond it.
    Surface* target = nullptr;
    dest->ForEachNumberedSurface([&](Surface* d) {
      if (target == nullptr && Brush::CompareBrushes(d->brush, src->brush) == 1 &&
          static_cast<int64_t>(d->no_verts) + src->no_verts <= kMaxSurfaceVerts) {
        target = d;
      }
    });
    if (target == nullptr) target = dest->CreateSurface(src->brush);
    if (target == nullptr) continue;  // dest shares its surfaces and can take none
    AppendSurface(src, target);
  }
  dest->reset_bounds = 1;
  dest->reset_col_tree = 1;
}

Mesh* Mesh::CopyMesh(Entity* parent) {
  Mesh* copy = CreateMesh(parent);
  AddMesh(copy);
  return copy;
}

void Mesh::UpdateNormals() {
  for (Surface* surf : surf_list) {
    if (surf != nullptr) surf->UpdateNormals();
  }
}

void Mesh::AddInWorldSpace(Mesh* dest) {
  if (no_surfs >= 0) {
    TransformMesh(mat);
    AddMesh(dest);
    return;
  }
  // A mesh that borrows its surfaces (a repeat, or a morph model whose one
  // surface holds every frame) counts none of them, so the numbered walks
  // would add nothing. Its surfaces, as they are drawn first (a morph
  // model's first frame), go through a copy: moving them in place would move
  // the mesh they are shared with.
  Mesh* copy = new Mesh();
  const int32_t borrowed = no_surfs;
  no_surfs = static_cast<int32_t>(surf_list.size());
  AddMesh(copy);
  no_surfs = borrowed;
  copy->TransformMesh(mat);
  copy->AddMesh(dest);
  copy->FreeEntity();
}

Mesh* Mesh::CollapseChildren(Entity* entity, Mesh* mesh) {
  for (int i = 1; i <= entity->CountChildren(); ++i) {
    Entity* child = entity->GetChild(i);
    if (Mesh* child_mesh = dynamic_cast<Mesh*>(child)) child_mesh->AddInWorldSpace(mesh);
    mesh = CollapseChildren(child, mesh);
  }
  return mesh;
}

Mesh* Mesh::CopyEntity(Entity* new_parent) {
  Mesh* copy = new Mesh();
  // Children, attachment, entity_list, the collision and pick registries and
  // the local placement; the world matrix is then rebuilt from the copied
  // local values so the copy and its children sit where the source's do.
  copy->CopyBaseFrom(this, new_parent);

  copy->brush = brush;
  copy->anim = anim;
  copy->anim_render = anim_render;
  copy->anim_mode = anim_mode;
  copy->anim_time = anim_time;
  copy->anim_speed = anim_speed;
  copy->anim_seq = anim_seq;
  copy->anim_trans = anim_trans;
  copy->anim_dir = anim_dir;
  copy->anim_seqs_first = anim_seqs_first;
  copy->anim_seqs_last = anim_seqs_last;
  copy->no_seqs = no_seqs;
  copy->anim_update = anim_update;
  // anim_list guards against joining animate_list twice, so it must say
  // whether the copy is really there: a copy flagged but not listed could
  // never be animated.
  if (anim_update != 0 || anim_list != 0) {
    copy->JoinList(animate_list, copy->animate_place);
    copy->anim_list = 1;
  }

  for (const Surface* src : surf_list) {
    if (src == nullptr) continue;
    Surface* surf = new Surface();
    copy->surf_list.push_back(surf);
    surf->no_verts = src->no_verts;
    surf->no_tris = src->no_tris;
    surf->vert_coords = src->vert_coords;
    surf->vert_norm = src->vert_norm;
    surf->vert_tex_coords0 = src->vert_tex_coords0;
    surf->vert_tex_coords1 = src->vert_tex_coords1;
    surf->vert_col = src->vert_col;
    surf->tris = src->tris;
    if (src->brush != nullptr) *surf->brush = *src->brush;
    surf->vert_array_size = src->vert_array_size;
    surf->tri_array_size = src->tri_array_size;
    surf->vmin = src->vmin;
    surf->vmax = src->vmax;
    surf->vbo_enabled = src->vbo_enabled;
    surf->reset_vbo = -1;
  }
  // A baked mesh's drawn entries point at snapshots later in its list: the
  // copy's do the same at its own copies, so each snapshot is copied once.
  const size_t aliased = AliasedAnimSurfaces();
  size_t index = 0;
  for (const Surface* src : anim_surf_list) {
    if (src == nullptr) continue;
    if (index++ < aliased) {
      copy->anim_surf_list.push_back(nullptr);
      continue;
    }
    Surface* surf = new Surface();
    copy->anim_surf_list.push_back(surf);
    surf->no_verts = src->no_verts;
    surf->vert_coords = src->vert_coords;
    surf->vert_bone1_no = src->vert_bone1_no;
    surf->vert_bone2_no = src->vert_bone2_no;
    surf->vert_bone3_no = src->vert_bone3_no;
    surf->vert_bone4_no = src->vert_bone4_no;
    surf->vert_weight1 = src->vert_weight1;
    surf->vert_weight2 = src->vert_weight2;
    surf->vert_weight3 = src->vert_weight3;
    surf->vert_weight4 = src->vert_weight4;
    surf->vert_array_size = src->vert_array_size;
    surf->tri_array_size = src->tri_array_size;
    surf->vmin = src->vmin;
    surf->vmax = src->vmax;
    surf->vbo_enabled = src->vbo_enabled;
    surf->reset_vbo = -1;
  }

  // The copy owns every surface made above, even when the source only shares
  // its own: taking the source's -1 would make the copy's free operation
  // leave them behind.
  copy->no_surfs = no_surfs >= 0 ? no_surfs : static_cast<int32_t>(copy->surf_list.size());
  copy->min_x = min_x;
  copy->min_y = min_y;
  copy->min_z = min_z;
  copy->max_x = max_x;
  copy->max_y = max_y;
  copy->max_z = max_z;
  copy->reset_bounds = reset_bounds;
  copy->reset_col_tree = 0;  // no tree yet: the first query builds one
  if (aliased > 0) {
    std::vector<Surface*> own(anim_surf_list.begin(), anim_surf_list.end());
    std::vector<Surface*> copied(copy->anim_surf_list.begin(), copy->anim_surf_list.end());
    for (size_t i = 0; i < aliased; ++i) {
      const size_t at = static_cast<size_t>(std::find(own.begin() + aliased, own.end(), own[i]) - own.begin());
      copied[i] = at < own.size() ? copied[at] : nullptr;
    }
    copy->anim_surf_list.assign(copied.begin(), copied.end());
  }

  // The copy's bones are the copies of this mesh's own, slot for slot (an
  // empty slot stays empty). A bone listed by a mesh below (copied with it,
  // already in that copy's list) or outside the subtree is not this copy's:
  // it would otherwise sit in two lists and outlive its free in one of them.
  copy->bones.reserve(bones.size());
  for (Bone* bone : bones) {
    Bone* copied = bone != nullptr ? dynamic_cast<Bone*>(CopyMadeOf(this, bone)) : nullptr;
    if (copied != nullptr && copied->mesh != nullptr) copied = nullptr;
    if (copied != nullptr) copied->mesh = copy;
    copy->bones.push_back(copied);
  }
  return copy;
}

void Mesh::FreeEntity() {
  ReleaseSurfaces();
  Entity::FreeEntity();
  delete this;
}

void Mesh::ReleaseSurfaces() {
  // A mesh with no_surfs -1 only borrows its surfaces and tree.
  // The lists are emptied before anything is deleted, so no free notice
  // finds this mesh still listing a surface it is deleting.
  std::list<Surface*> surfaces;
  std::list<Surface*> anim_surfaces;
  surfaces.swap(surf_list);
  anim_surfaces.swap(anim_surf_list);
  if (no_surfs >= 0) {
    const size_t aliased = AliasedAnimSurfaces(surfaces.size(), anim_surfaces.size());
    const OwnSurfaceFrees own;
    for (Surface* surf : surfaces) delete surf;
    size_t index = 0;
    for (Surface* surf : anim_surfaces) {
      if (index++ >= aliased) delete surf;
    }
    FreeColTree();
  }
  ReleaseBones();
  col_tree = nullptr;
}

void Mesh::ReleaseBones() {
  for (Bone* bone : bones) {
    if (bone != nullptr && bone->mesh == this) bone->mesh = nullptr;
  }
  bones.clear();
}

size_t Mesh::AliasedAnimSurfaces() const { return AliasedAnimSurfaces(surf_list.size(), anim_surf_list.size()); }

size_t Mesh::AliasedAnimSurfaces(size_t surfaces, size_t anim_surfaces) const {
  if (anim != kAnimBaked || anim_surfaces <= surfaces) return 0;
  return surfaces;
}

void Mesh::FreeColTree() {
  DeleteMeshCollider(col_tree);
  col_tree = nullptr;
}

void Mesh::TreeCheck() {
  // A mesh that shares another's surfaces (no_surfs -1) also shares its tree:
  // it neither frees nor rebuilds what the owner holds. A repeat takes the
  // owner's current tree each time, since the owner frees the old one when
  // it rebuilds after a change of geometry.
  if (no_surfs < 0) {
    if (surfs_owner != nullptr) {
      surfs_owner->TreeCheck();
      col_tree = surfs_owner->col_tree;
    }
    return;
  }
  if (reset_col_tree == 1) {
    FreeColTree();
    reset_col_tree = 0;
  } else if (col_tree) {
    return;
  }
  col_tree = NewSurfaceCollider(surf_list);
}
