// TMesh and TSprite commands: the forwarders of the tables, the boolean
// operators, the plane built vertex by vertex, the surface search and
// totals, the brush refresh after painting, the copies, repeats and
// collapses.

#include "api/commands/internal.h"
#include "api/commands/refuse.h"
#include "api/wrapper/t_bone.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_pick.h"
#include "api/wrapper/t_surface.h"
#include "engine/mesh/bone.h"

#define SELF static_cast<Mesh*>(instance)
#define MEMBER_OF TMesh
#define MEMBER_TABLE "api/wrapper/tables/mesh_members.def"
#include "api/wrapper/define_members.h"
#define MEMBER_TABLE "api/wrapper/tables/mesh_bone_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF
#undef SELF

#define SELF static_cast<Sprite*>(instance)
#define MEMBER_OF TSprite
#define MEMBER_TABLE "api/wrapper/tables/sprite_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF
#undef SELF

namespace {

Mesh* EngineMesh(const TMesh* handle) { return wrapper::InAs<Mesh>(handle); }

// The handle of a mesh the engine already had (or a new one).
TMesh* MeshHandle(Mesh* mesh) {
  if (mesh == nullptr) return nullptr;
  if (TMesh* found = host::Cast<TMesh>(TEntity::GetObject(mesh))) return found;
  return TMesh::CreateObject(mesh);
}

// The sum of count over every numbered surface of the mesh.
int SumOverSurfaces(Mesh* mesh, int (*count)(Surface*)) {
  int total = 0;
  const int n = CountSurfaces_(mesh);
  for (int i = 1; i <= n; ++i) {
    if (Surface* surf = GetSurface_(mesh, i)) total += count(surf);
  }
  return total;
}

// Vertex count of a plane of divisions cells a side beyond which 16-bit
// triangle indices no longer reach every vertex.
constexpr int kMaxPlaneVertices = 65536;

}  // namespace

// The flat command refuses a Null or released operand, and a kind that is
// none of the three.
TMesh* TMesh::MeshCSG(TMesh* a, TMesh* b, int kind) {
  return CreateObject(MeshCSG_(EngineMesh(a), EngineMesh(b), kind));
}

TMesh* TMesh::operator+(TMesh& other) { return MeshCSG(this, &other, CSG_ADD); }
TMesh* TMesh::operator-(TMesh& other) { return MeshCSG(this, &other, CSG_SUBTRACT); }
TMesh* TMesh::operator&(TMesh& other) { return MeshCSG(this, &other, CSG_INTERSECT); }

TMesh* TMesh::CreatePlane(int divisions, TEntity* parent) {
  if (divisions <= 0) return nullptr;
  const long long side = static_cast<long long>(divisions) + 1;
  if (side * side > kMaxPlaneVertices) return nullptr;
  TMesh* mesh = CreateMesh(parent);
  TSurface* surface = mesh->CreateSurface(nullptr);
  // The whole-number cell of the quotient: for 3 divisions the plane is
  // 3 x 16666 wide rather than 50000.
  const float cell = static_cast<float>(50000 / divisions);
  const float half = static_cast<float>(divisions) * 0.5f * cell;
  for (int i = 0; i <= divisions; ++i) {
    for (int j = 0; j <= divisions; ++j) {
      const int k = i * (divisions + 1) + j;
      surface->AddVertex(cell * static_cast<float>(j) - half, 0.0f, cell * static_cast<float>(i) - half, 0.0f, 0.0f,
                         0.0f);
      surface->VertexTexCoords(k, 10.0f * static_cast<float>(i), 10.0f * static_cast<float>(j), 0.0f, 0);
      surface->VertexNormal(k, 0.0f, 1.0f, 0.0f);
    }
  }
  for (int r = 0; r < divisions; ++r) {
    for (int c = 0; c < divisions; ++c) {
      const int a = r * (divisions + 1) + c;
      const int b = a + divisions + 1;
      surface->AddTriangle(a, b, b + 1);
      surface->AddTriangle(b + 1, a + 1, a);
    }
  }
  mesh->RotateMesh(0.0f, -90.0f, 0.0f);
  return mesh;
}

TMesh* TMesh::CollapseChildren(TEntity* entity, TMesh* target) {
  TMesh* merged = MeshHandle(CollapseChildren_(EngineMesh(this), wrapper::In(entity), EngineMesh(target)));
  // The target's surface lists grew without its mirrors.
  if (merged != nullptr) merged->RebuildSurfaceMirrors();
  return merged;
}

TMesh* TMesh::CollapseAnimMesh(TMesh* target) {
  TMesh* merged = MeshHandle(CollapseAnimMesh_(EngineMesh(this), EngineMesh(target)));
  if (merged != nullptr) merged->RebuildSurfaceMirrors();
  return merged;
}

TMesh* TMesh::RepeatMesh(TEntity* parent) {
  if (api::needs::RepeatMesh_(EngineMesh(this), wrapper::In(parent))) return nullptr;
  // The repeat joins the engine's pick list as a copy does.
  TMesh* repeat = CreateObject(RepeatMesh_(EngineMesh(this), wrapper::In(parent)));
  if (*pick_mode != 0) TPick::AddList_(TPick::ent_list);
  // Repeating an animated mesh bakes its frames into new surfaces of its
  // animated list, which its mirror has not seen.
  RebuildSurfaceMirrors();
  return repeat;
}

void TMesh::RebuildSurfaceMirrors() {
  CopyList(surf_list);
  CopyList(anim_surf_list);
}

int TMesh::PaintMesh(TBrush* brush) {
  if (api::needs::PaintMesh_(EngineMesh(this), wrapper::In(brush))) return 0;
  PaintMesh_(EngineMesh(this), wrapper::In(brush));
  for (TSurface* surf : surf_list->Of<TSurface>()) {
    if (surf->brush != nullptr) surf->brush->InitFields();
  }
  return 0;
}

TSurface* TMesh::FindSurface(TBrush* brush) {
  // The flat command searches nothing and takes any mesh; this search reads
  // the mesh's surfaces and needs a live one.
  if (api::Refuse{"FindSurface", "(mesh)"}(EngineMesh(this))) return nullptr;
  for (TSurface* surf : surf_list->Of<TSurface>()) {
    if (CompareBrushes_(wrapper::In(brush), wrapper::In(surf->brush)) == 1) return surf;
  }
  return nullptr;
}

// Counted on the engine surfaces, so a surface without a handle still counts.
int TMesh::CountVertices() { return SumOverSurfaces(EngineMesh(this), CountVertices_); }
int TMesh::CountTriangles() { return SumOverSurfaces(EngineMesh(this), CountTriangles_); }

TMesh* TMesh::CopyEntity(TEntity* parent) { return CopyAs<TMesh, Mesh>(parent, true); }

int TMesh::Update() {
  MeshRender_(EngineMesh(this));
  return 0;
}

TSprite* TSprite::CopyEntity(TEntity* parent) { return CopyAs<TSprite, Sprite>(parent, true); }

TBone* TMesh::CreateBone(TEntity* parent) { return TBone::CreateObject(CreateBone_(EngineMesh(this), wrapper::In(parent))); }

int TMesh::CopyBonesList(TEntity* entity) {
  // Only a mesh has a bones array to fill.
  TMesh* mesh = host::Cast<TMesh>(entity);
  if (mesh == nullptr) return 0;
  Mesh* engine = EngineMesh(mesh);
  CopyBonesList_(engine, engine != nullptr ? MeshBonesVar(engine, 4) : nullptr);
  return 0;
}
