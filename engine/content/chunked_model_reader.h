#pragma once
// The state of one read of a chunked model file, and the handlers of its
// chunks. Internal to the reader: chunked_model.cpp holds the reading loop,
// the node tree and the geometry chunks, chunked_model_skeleton.cpp the
// animation chunks, which run inside the same loop and share this state.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/content/chunk_file.h"

class Bone;
class Brush;
class Entity;
class File;
class Mesh;
class Surface;
class Texture;

class ChunkedModelReader {
 public:
  // Nodes nest at most this many levels deep; a deeper one makes the file
  // corrupt (the open extents are kept one per level).
  static constexpr int kMaxLevels = 100;
  // What one read may hold, whatever its counts say: vertices in the
  // surfaces it builds, and key-frame entries (frames + 1 for every bone).
  // Each may reach a quarter of the file's bytes, which a file whose
  // records really fill its surfaces and frames never exceeds, plus a
  // million for models with sparse keys or shared vertex ranges. Without a
  // bound a few crafted bytes could ask for gigabytes: every surface may
  // repeat a large vertex range, every bone gets an entry for every frame.
  static constexpr int64_t kBudgetFloor = int64_t{1} << 20;
  int64_t Budget() const { return kBudgetFloor + in_.Size() / 4; }

  // Reads from file (left open for the caller) and builds under parent.
  ChunkedModelReader(File* file, Entity* parent);
  ~ChunkedModelReader();
  ChunkedModelReader(const ChunkedModelReader&) = delete;
  ChunkedModelReader& operator=(const ChunkedModelReader&) = delete;

  // Runs the whole read. Returns the root when it is a mesh; otherwise, and
  // for a file that is cut short or names things that are not there, null
  // with everything this read built freed again.
  Entity* Read();

 private:
  // --- the loop and the tree (chunked_model.cpp) ---------------------------
  // True while the next four bytes start another record of the current run
  // (no tag, and bytes left); once the run ends, next_tag_ holds them.
  bool RecordsFollow();
  void Nest(int32_t length);
  void ReadTextures();
  void ReadBrushes();
  void ReadNode();
  void ReadMesh();
  void ReadVertices();
  void ReadTriangles();
  // A mesh for the node just read, entered, attached and placed.
  Mesh* BuildNodeMesh();
  // The node transform on an entity: placement, recorded angles and
  // quaternion, and the rotation in force.
  void PlaceFromNode(Entity* e) const;
  // Gives the current surface its vertices and triangles once its last
  // TRIS chunk is read.
  void FinishSurface();
  // The brush of id, or null (and the file marked corrupt) when there is
  // none: only -1 means "no brush", and callers test that first.
  Brush* BrushAt(int32_t id);
  void Corrupt() { corrupt_ = true; }
  bool Stopped() const { return corrupt_ || in_.Cut(); }
  Entity* FreeBuilt();

  // --- animation chunks (chunked_model_skeleton.cpp) ----------------------
  void ReadAnim();
  void ReadBone();
  void ReadKeys();
  void RegisterBone(Bone* bone);
  // The anim surfaces of mesh that hold file vertex v, through an index
  // built once per mesh and set of anim surfaces: a BONE record then costs
  // what it writes, however many surfaces the mesh has.
  void IndexAnimSurfaces(Mesh* mesh);

  ChunkFile in_;
  Entity* caller_parent_;
  bool corrupt_ = false;

  std::string current_tag_, previous_tag_, next_tag_;
  std::vector<Texture*> textures_;
  std::vector<Brush*> brushes_;  // owned

  // The last NODE chunk's fields as the file gives them.
  std::string node_name_;
  float node_pos_[3] = {0, 0, 0};
  float node_scale_[3] = {0, 0, 0};
  float node_quat_[4] = {0, 0, 0, 0};  // w, x, y, z

  int level_ = -1;
  int64_t extent_ends_[kMaxLevels] = {};
  Entity* root_ = nullptr;
  Entity* parent_ = nullptr;
  Entity* last_node_entity_ = nullptr;
  // Every entity built, in the order built: a failed read frees them last
  // first, so each is childless by the time it goes.
  std::vector<Entity*> built_;

  Mesh* current_mesh_ = nullptr;
  int32_t mesh_brush_id_ = 0;
  std::unique_ptr<Surface> vertex_source_;
  int32_t vertex_flags_ = 0;
  Surface* current_surface_ = nullptr;
  bool surface_open_ = false;
  // File vertex ids of the open surface's triangles, three per triangle.
  std::vector<int32_t> pending_tris_;
  int32_t tri_brush_id_ = 0;
  int64_t held_vertices_ = 0;

  // Values last read for a vertex; they carry over from vertex to vertex.
  float normal_[3] = {0, 0, 0};
  float colour_[4] = {0, 0, 0, 0};
  float uvw_[3] = {0, 0, 0};

  int32_t frame_count_ = 0;
  Bone* current_bone_ = nullptr;
  bool current_bone_registered_ = false;
  int64_t key_entries_ = 0;
  const Mesh* indexed_mesh_ = nullptr;
  size_t indexed_surfaces_ = 0;
  std::vector<int64_t> index_start_;  // per file vertex id, into index_
  std::vector<Surface*> index_;
};
