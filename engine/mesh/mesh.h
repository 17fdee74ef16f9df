#pragma once
// The entity that has geometry: an ordered list of surfaces, their animated
// copies, the bones that pose them, a cached bounding box and a collision tree
// built on demand.
//
// A mesh owns its surfaces, its anim surfaces and its collision tree. A mesh
// whose no_surfs is -1 shares all three with another mesh and frees none of
// them; the operations that walk the surfaces by number (1 .. no_surfs) then
// visit nothing, while the list walks still see the shared surfaces.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/matrix.h"

class Bone;
class Brush;
class MeshCollider;
class Surface;

// Held while a mesh deletes surfaces it owns and has already taken off its
// lists: no other mesh needs telling of those.
class OwnSurfaceFrees {
 public:
  OwnSurfaceFrees();
  ~OwnSurfaceFrees();
  OwnSurfaceFrees(const OwnSurfaceFrees&) = delete;
  OwnSurfaceFrees& operator=(const OwnSurfaceFrees&) = delete;
};

class Mesh : public Entity {
 public:
  // Kinds of animation (the entity's anim); posing treats any other positive
  // value as morph.
  static constexpr int kAnimSkeletal = 1;
  static constexpr int kAnimMorph = 2;
  static constexpr int kAnimBaked = 64;

  int32_t no_surfs = 0;                // -1: surfaces shared with another mesh
  std::list<Surface*> surf_list;       // drawing order; owned
  // Posed copies, one per surface; owned. A baked mesh (anim 64) keeps here
  // the n surfaces it draws (n = the length of surf_list), followed by its
  // frame blocks of n snapshots each; the drawn n only point at one block's
  // snapshots and own nothing.
  std::list<Surface*> anim_surf_list;
  std::vector<Bone*> bones;            // posing order; entities of the subtree, not owned
  Matrix mat_sp;                       // what a sprite is drawn with instead of mat
  MeshCollider* col_tree = nullptr;    // owned; built on the first query
  int32_t reset_col_tree = 0;          // 1 = rebuild col_tree before the next query
  int32_t reset_bounds = 1;            // 1 = the box below is out of date
  // Box of every vertex position of the numbered surfaces, z as the user sees it.
  float min_x = 0.0f, min_y = 0.0f, min_z = 0.0f;
  float max_x = 0.0f, max_y = 0.0f, max_z = 0.0f;
  // With no_surfs -1 from RepeatMesh: the mesh that owns the shared surfaces
  // and collision tree. The owner replaces its tree whenever its geometry
  // changed, so the sharer asks it for the current one on every query.
  Mesh* surfs_owner = nullptr;

  // Every mesh, in a registry or not (a collapse without a target makes one
  // that is in none), is known, so that a surface being freed leaves every
  // mesh that lists it.
  Mesh();
  ~Mesh() override;

  // --- creating ------------------------------------------------------------
  // A new empty mesh; without a parent it is listed under the root and keeps
  // a null parent.
  static Mesh* CreateMesh(Entity* parent);
  // Appends a new surface; with a brush, the surface draws with a copy of it.
  Surface* CreateSurface(Brush* brush = nullptr);

  // Built-in shapes (mesh_primitives.cpp). The counted shapes return null for
  // segment counts outside 3 .. 100, and a sphere also when its vertices
  // would not fit the 16-bit triangle corners of one surface.
  static Mesh* CreateCube(Entity* parent = nullptr);
  static Mesh* CreateQuad(Entity* parent = nullptr);
  // One quad whatever divisions says.
  static Mesh* CreatePlane(int32_t divisions = 1, Entity* parent = nullptr);
  static Mesh* CreateSphere(int32_t segments = 8, Entity* parent = nullptr);
  // Only solid == 1 adds the caps or the base.
  static Mesh* CreateCylinder(int32_t segments = 8, int32_t solid = 1, Entity* parent = nullptr);
  static Mesh* CreateCone(int32_t segments = 8, int32_t solid = 1, Entity* parent = nullptr);

  // --- surfaces ------------------------------------------------------------
  // The surfaces GetSurface gives: no_surfs, or for a mesh that borrows or
  // morphs its surfaces (no_surfs -1: a repeat, an MD2 model) the length of
  // surf_list, which it still draws.
  int32_t CountSurfaces() const {
    return no_surfs >= 0 ? no_surfs : static_cast<int32_t>(surf_list.size());
  }
  // The n-th surface from 1; null when n is out of range.
  Surface* GetSurface(int32_t n) const;

  // --- bounds --------------------------------------------------------------
  // Recomputes the box from the vertices and the culling radius from it
  // (a negative radius is left alone).
  void RecalcBounds();
  // RecalcBounds when the box is out of date.
  void GetBounds();
  // The extents of the box; 0 for a mesh without vertices. A mesh that
  // shares or morphs its surfaces (no_surfs -1), whose box holds nothing,
  // is measured over the positions it draws instead (the present pose of an
  // animated one), and gives 0, after one line on stderr, when it draws no
  // vertex.
  float MeshWidth();
  float MeshHeight();
  float MeshDepth();

  // 1 when any part of the mesh is drawn blended. Sets each surface's
  // alpha_enable: once the entity or one surface is transparent, that surface
  // and every later one are blended.
  int32_t Alpha();

  // --- whole-mesh appearance (vertex colours and surface brushes) ----------
  void MeshColor(float r, float g, float b, float a);
  void MeshColorRGB(float r, float g, float b);
  void MeshRed(float value);
  void MeshGreen(float value);
  void MeshBlue(float value);
  void MeshAlpha(float a);
  // Overwrites every surface's brush values with brush's; null is ignored.
  void PaintMesh(const Brush* brush);

  // --- whole-mesh geometry -------------------------------------------------
  // Reverses every triangle's winding and negates every normal.
  void FlipMesh();
  // Appends this mesh's geometry to dest, merging surfaces whose brushes
  // compare equal. A null dest is ignored. The surfaces are the ones
  // CountSurfaces counts: a mesh that borrows or morphs its surfaces gives
  // them as they are first drawn (an MD2 model's first frame).
  void AddMesh(Mesh* dest);
  // A new mesh under parent holding this mesh's geometry and surface brushes.
  Mesh* CopyMesh(Entity* parent = nullptr);
  // Smooth normals on every surface of surf_list.
  void UpdateNormals();
  Mesh* MeshCSG(Mesh* other, int kind);  // boolean operation with other (mesh_csg.h)
  int MeshesIntersect(Mesh* other);      // 1 when any triangles touch (mesh_intersect.cpp)
  // Carries every mesh in entity's subtree (not entity itself) into world
  // space in place and adds it to mesh, which is returned.
  // Adds this mesh's surfaces to dest, each vertex moved by the mesh's own
  // world matrix; the mesh's own surfaces are left moved, except where it
  // borrows them (no_surfs -1), which stay as they are.
  void AddInWorldSpace(Mesh* dest);
  static Mesh* CollapseChildren(Entity* entity, Mesh* mesh);

  // --- loading, collapsing and repeating (mesh_loading.cpp) ---------------
  // The model readers a file name can be sent to.
  enum class ModelReader { kChunked, k3DS, kMD2, kXFile };
  // The reader that loading name ends up in, by the name's last characters
  // compared exactly (case-sensitive; a name too short for an ending never
  // has it): ".3ds" the 3DS reader; animated loading also ".md2" the MD2
  // reader; static loading ".x" the DirectX text reader and otherwise what
  // animated loading picks; every other name the chunked reader.
  static ModelReader ChooseModelReader(const std::string& name, bool animated);
  // The model as its reader builds it under parent (a hierarchy of meshes
  // and bones, possibly animated): its root, or null when nothing was read.
  static Entity* LoadAnimMesh(const std::string& name, Entity* parent);
  // The model as one static mesh under parent, or null when nothing was
  // read. The 3DS and DirectX text readers build one mesh already; any other
  // model is loaded as a hierarchy and flattened by CollapseLoadedModel.
  static Mesh* LoadMesh(const std::string& name, Entity* parent);
  // Flattens a loaded tree into a new static mesh under parent and frees the
  // tree: every vertex lands where its mesh stood in the tree; bones,
  // animation and hierarchy are gone. A root that is no mesh contributes its
  // mesh descendants. parent must not lie inside model.
  static Mesh* CollapseLoadedModel(Entity* model, Entity* parent);
  // Moves source's own surfaces and those of every mesh below it into their
  // world positions (in place) and adds them to dest. Without dest, a new
  // mesh that is in no registry and under nothing; without source, dest
  // comes back untouched. Only surf_list counts: an animated source gives
  // its rest vertices or first key frame, never its current pose.
  static Mesh* CollapseAnimMesh(Mesh* source, Mesh* dest);
  // A second mesh entity under parent drawing this mesh's surfaces and using
  // its collision tree, with its appearance, animation and collision
  // settings. An animated mesh is first baked: one vertex snapshot per
  // surface and frame of its time line, which both then show by frame. This
  // mesh must outlive the repeat: freeing it frees what they share.
  Mesh* RepeatMesh(Entity* parent);

  // --- bones (bone.cpp) ------------------------------------------------------
  // A new bone under parent (the root's list when null), appended to bones.
  // The first bone of a static mesh makes it skeletal: one anim surface per
  // surface, every vertex unskinned.
  Bone* CreateBone(Entity* parent);
  // Gives vertex vid of anim surface surf (from 1; a number naming none
  // picks the last) up to four bones and weights. Without anim surfaces, or
  // for a vertex the surface does not have, nothing is written.
  void SkinMesh(int surf, int vid, int b1, float w1, int b2, float w2, int b3, float w3, int b4,
                float w4);
  // Appends every bone below ent to list, depth first in child order.
  static void CopyBonesList(Entity* ent, std::vector<Bone*>& list);

  // --- geometry transforms (mesh_transform.cpp) ----------------------------
  // These rewrite the vertices; the entity's own placement is untouched.
  void FitMesh(float x, float y, float z, float width, float height, float depth,
               int32_t uniform = 0);
  void ScaleMesh(float sx, float sy, float sz);
  void PositionMesh(float dx, float dy, float dz);
  void RotateMesh(float pitch, float yaw, float roll);
  // Stored (z-negated) positions and normals through a world-style matrix.
  void TransformMesh(const Matrix& matrix);

  // --- virtual operations --------------------------------------------------
  Mesh* CopyEntity(Entity* parent) override;
  void FreeEntity() override;
  void Update() override {}
  void Render() override;  // mesh_render.cpp
  // Draws the surfaces as bare geometry under the mesh's matrix, touching no
  // brush, texture or enable state: the shadow and stencil passes (shadow.cpp).
  void UpdateShadow();

  // What a mesh's free releases besides the entity's unlinking: its surfaces
  // and anim surfaces (none when it borrows them, no_surfs -1), its collision
  // tree and its hold on its bones.
  void ReleaseSurfaces();
  // Empties bones; a listed bone no longer points back at this mesh.
  void ReleaseBones();
  // Anim surfaces this mesh's list holds only as pointers into its own later
  // entries: the drawn entries of a baked mesh; 0 otherwise.
  size_t AliasedAnimSurfaces() const;
  // The same for lists of these lengths (the mesh's own, taken aside).
  size_t AliasedAnimSurfaces(size_t surfaces, size_t anim_surfaces) const;

  // Deletes the collision tree, if any, and clears col_tree.
  void FreeColTree();
  // Makes sure col_tree exists and matches the surfaces: rebuilt when missing
  // or when reset_col_tree is set. Called before every collision test and pick.
  void TreeCheck();

  // Every mesh that lists surf, in surf_list or anim_surf_list, lets it go:
  // the counts, bounds and collision tree follow. Called for every surface
  // freed other than by its own mesh's free.
  static void ForgetSurface(const Surface* surf);

 private:
  Mesh* prev_mesh_ = nullptr;
  Mesh* next_mesh_ = nullptr;

  // The extent along axis (0 x, 1 y, 2 z) of the positions Render draws,
  // for the size words of a mesh with no_surfs -1; word names the caller in
  // the line written when there are none.
  float DrawnExtent(int axis, const char* word) const;

  // The numbered surfaces, 1 .. no_surfs, handed to fn in order.
  template <typename Fn>
  void ForEachNumberedSurface(Fn fn) const {
    int32_t left = no_surfs;
    for (Surface* surf : surf_list) {
      if (left-- <= 0) break;
      fn(surf);
    }
  }
};
