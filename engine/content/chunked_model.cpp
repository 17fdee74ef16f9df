// The chunked model reader: the reading loop, the node tree, textures,
// brushes, meshes, vertices and triangles.
//
// The file is outside input. Its layout is found by scanning for tags, so
// every read is checked against the end of the file, and every id it gives is
// checked against what it indexes. A file that is cut inside a chunk or names
// a texture, brush or vertex that is not there reads as nothing at all: what
// was built is freed again rather than handed out half made.

#include "engine/content/chunked_model.h"

#include <algorithm>
#include <iterator>

#include "engine/content/chunked_model_reader.h"
#include "engine/core/file.h"
#include "engine/core/quaternion.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

constexpr int32_t kCoordsSet1 = 0x10000;  // TEXS flag: the second coordinate set
constexpr double kDegreesPerRadian = 57.29577791868205;

// Entries first * per .. (last + 1) * per of src, or as many of them as src
// holds.
template <typename T>
void CopyRange(const std::vector<T>& src, int64_t first, int64_t last, int64_t per, std::vector<T>& out) {
  const int64_t size = static_cast<int64_t>(src.size());
  const int64_t from = std::min(first * per, size);
  const int64_t to = std::min((last + 1) * per, size);
  out.assign(src.begin() + from, src.begin() + std::max(from, to));
}

}  // namespace

Entity* LoadChunkedModel(const std::string& name, Entity* parent) {
  File* file = File::ReadResourceFile(name);
  if (file == nullptr) return nullptr;
  Entity* root = nullptr;
  if (file->FileSize() <= kMaxChunkedModelBytes) {
    ChunkedModelReader reader(file, parent);
    root = reader.Read();
  }
  file->CloseFile();
  return root;
}

ChunkedModelReader::ChunkedModelReader(File* file, Entity* parent)
    : in_(file, kMaxChunkedModelBytes), caller_parent_(parent) {}

ChunkedModelReader::~ChunkedModelReader() {
  // The brushes only lent their values: painting copies them.
  for (Brush* brush : brushes_) brush->FreeBrush();
}

Entity* ChunkedModelReader::Read() {
  current_tag_ = in_.PeekChunkTag();
  // The file header: a tag, a length and a version, none of them used.
  in_.ReadInt();
  in_.ReadInt();
  in_.ReadInt();

  while (!Stopped()) {
    const bool known = in_.PeekIsChunkTag() != 0;
    if (known) next_tag_ = in_.PeekChunkTag();
    if (!known) {
      current_tag_.clear();
    } else {
      previous_tag_ = current_tag_;
      current_tag_ = next_tag_;
      in_.ReadInt();
      const int32_t length = in_.ReadInt();
      if (Stopped()) break;
      if (current_tag_ == "NODE") Nest(length);
      if (Stopped()) break;
      switch (ChunkTagId(current_tag_)) {
        case 1: ReadTextures(); break;
        case 2: ReadBrushes(); break;
        case 3: ReadNode(); break;
        case 4: ReadAnim(); break;
        case 5: ReadMesh(); break;
        case 6: ReadVertices(); break;
        case 7: ReadTriangles(); break;
        case 8: ReadBone(); break;
        case 9: ReadKeys(); break;
        default: break;
      }
    }
    // Unknown bytes are passed one at a time until a known tag comes into
    // line. A PHYS chunk's content is passed over the same way from the
    // next turn on; its header alone passes nothing more, or an empty PHYS
    // chunk would eat the first byte of the chunk after it.
    if (!known) in_.SkipByte();
    if (in_.Eof()) break;
  }

  if (Stopped()) return FreeBuilt();
  // A tree whose first entity is a bone is no model: nothing can hold it.
  if (dynamic_cast<Mesh*>(root_) == nullptr) return FreeBuilt();
  return root_;
}

Entity* ChunkedModelReader::FreeBuilt() {
  // The meshes let go of their bone lists first, so that no bone has to
  // look for itself in one as it goes.
  for (Entity* e : built_) {
    if (Mesh* mesh = dynamic_cast<Mesh*>(e)) mesh->ReleaseBones();
  }
  // Children are built after their parents, so going backwards frees each
  // entity once it has none left, and nothing is freed twice.
  for (auto it = built_.rbegin(); it != built_.rend(); ++it) (*it)->FreeEntity();
  built_.clear();
  root_ = nullptr;
  return nullptr;
}

bool ChunkedModelReader::RecordsFollow() {
  if (in_.PeekIsChunkTag() == 0 && !in_.Eof() && !Stopped()) return true;
  next_tag_ = in_.PeekChunkTag();
  return false;
}

// --- the node tree ---------------------------------------------------------

void ChunkedModelReader::Nest(int32_t length) {
  const int64_t position = in_.Pos();
  int e = level_ + 1;
  if (e == 0) {
    extent_ends_[0] = position + length;
    parent_ = nullptr;
    level_ = 0;
    return;
  }
  // A node stays open while the new header starts before its extent ends.
  while (e > 0 && position - extent_ends_[e - 1] > 7) --e;
  if (e >= kMaxLevels) {
    Corrupt();
    return;
  }
  extent_ends_[e] = position + length;
  if (e > level_) {
    parent_ = last_node_entity_;
  } else if (e < level_) {
    if (e == 0) {
      parent_ = nullptr;
    } else {
      // The open node at level e - 1 is found down the last children from
      // the root. Nodes that built nothing leave the chain short; the
      // deepest entity it reaches is then the nearest ancestor there is.
      Entity* p = root_;
      for (int i = 1; i < e && p != nullptr && !p->child_list.empty(); ++i) p = p->child_list.back();
      parent_ = p;
    }
  }
  level_ = e;
}

void ChunkedModelReader::ReadNode() {
  node_name_ = in_.ReadCString();
  for (float& v : node_pos_) v = in_.ReadFloat();
  for (float& v : node_scale_) v = in_.ReadFloat();
  for (float& v : node_quat_) v = in_.ReadFloat();
  if (Stopped()) return;
  current_bone_ = nullptr;
  current_bone_registered_ = false;
  const std::string next = in_.PeekChunkTag();
  if (next == "NODE" || next == "ANIM") BuildNodeMesh();
}

void ChunkedModelReader::PlaceFromNode(Entity* e) const {
  const float qw = node_quat_[0], qx = node_quat_[1], qy = node_quat_[2], qz = node_quat_[3];
  // The file's z axis points the other way: its z is the user's z as it
  // stands, and the matrices (which hold z negated) get it negated.
  e->px = node_pos_[0];
  e->py = node_pos_[1];
  e->pz = node_pos_[2];
  e->sx = node_scale_[0];
  e->sy = node_scale_[1];
  e->sz = node_scale_[2];
  e->qw = qw;
  e->qx = qx;
  e->qy = qy;
  e->qz = qz;
  float pitch = 0, yaw = 0, roll = 0;
  QuatToEuler(qw, qx, qy, -qz, pitch, yaw, roll);
  e->rx = -pitch;
  e->ry = yaw;
  e->rz = roll;
  // The rotation in force: every later update rebuilds the world matrix
  // from it, so the node keeps its turn after it is moved or animated.
  e->rotmat.LoadIdentity();
  QuatToMat(-qw, qx, qy, -qz, e->rotmat);
}

Mesh* ChunkedModelReader::BuildNodeMesh() {
  Mesh* mesh = new Mesh();
  mesh->class_name = "Mesh";
  mesh->name = node_name_;
  PlaceFromNode(mesh);
  mesh->JoinList(Entity::entity_list, mesh->entity_place);
  built_.push_back(mesh);
  if (root_ == nullptr) {
    root_ = mesh;
    mesh->AddParent(caller_parent_);
  } else if (level_ > 0) {
    mesh->AddParent(parent_);
  }
  // Scale, the node's rotation, its position, then the parent's placement.
  mesh->MQ_Update();
  last_node_entity_ = mesh;
  return mesh;
}

// --- textures and brushes ----------------------------------------------------

void ChunkedModelReader::ReadTextures() {
  while (RecordsFollow()) {
    const std::string file = in_.ReadCString();
    int32_t flags = in_.ReadInt();
    const int32_t blend = in_.ReadInt();
    const float u_pos = in_.ReadFloat();
    const float v_pos = in_.ReadFloat();
    const float u_scale = in_.ReadFloat();
    const float v_scale = in_.ReadFloat();
    const float rotation = in_.ReadFloat();
    if (Stopped()) return;
    int32_t coords = 0;
    if (flags & kCoordsSet1) {
      flags &= ~kCoordsSet1;
      coords = 1;
    }
    // A later record for the same image and flags gets the same texture
    // back and overwrites these settings for every earlier user.
    Texture* tex = Texture::LoadTexture(file, flags);
    tex->coords = coords;
    tex->blend = blend;
    tex->u_pos = u_pos;
    tex->v_pos = v_pos;
    tex->u_scale = u_scale;
    tex->v_scale = v_scale;
    tex->angle = static_cast<float>(static_cast<double>(rotation) * kDegreesPerRadian);
    textures_.push_back(tex);
  }
}

void ChunkedModelReader::ReadBrushes() {
  const int32_t count = in_.ReadInt();
  if (Stopped()) return;
  if (count < 0 || count > Brush::kMaxTextures) {
    Corrupt();
    return;
  }
  while (RecordsFollow()) {
    const std::string name = in_.ReadCString();
    float rgba[4];
    for (float& c : rgba) c = in_.ReadFloat();
    const float shine = in_.ReadFloat();
    const int32_t blend = in_.ReadInt();
    const int32_t fx = in_.ReadInt();
    if (Stopped()) return;
    Brush* brush = Brush::CreateBrush(255, 255, 255);
    brushes_.push_back(brush);
    brush->no_texs = count;
    brush->name = name;
    brush->red = rgba[0];
    brush->green = rgba[1];
    brush->blue = rgba[2];
    brush->alpha = rgba[3];
    brush->shine = shine;
    brush->blend = blend;
    brush->fx = fx;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t id = in_.ReadInt();
      if (Stopped()) return;
      if (id < 0) {
        brush->tex[i] = nullptr;
        continue;
      }
      if (static_cast<size_t>(id) >= textures_.size()) {
        Corrupt();
        return;
      }
      brush->tex[i] = textures_[static_cast<size_t>(id)];
      brush->cache_frame[i] = static_cast<int32_t>(brush->tex[i]->texture);
    }
  }
}

Brush* ChunkedModelReader::BrushAt(int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= brushes_.size()) {
    Corrupt();
    return nullptr;
  }
  return brushes_[static_cast<size_t>(id)];
}

// --- meshes, vertices and triangles ---------------------------------------------

void ChunkedModelReader::ReadMesh() {
  mesh_brush_id_ = in_.ReadInt();
  if (Stopped()) return;
  current_mesh_ = BuildNodeMesh();
}

void ChunkedModelReader::ReadVertices() {
  vertex_source_.reset(new Surface());
  const int32_t flags = in_.ReadInt();
  const int32_t sets = in_.ReadInt();
  const int32_t components = in_.ReadInt();
  if (Stopped()) return;
  if (sets < 0 || components < 0) {
    Corrupt();
    return;
  }
  vertex_flags_ = flags;
  const bool normals = (flags & 1) != 0;
  const bool colours = (flags & 2) != 0;
  // Coordinates per record, held below any file's size so the record's
  // byte count cannot overflow.
  const int64_t coords = std::min(int64_t{sets} * components, int64_t{1} << 40);
  const int64_t record = 12 + (normals ? 12 : 0) + (colours ? 16 : 0) + 4 * coords;
  // With components, every set reads bytes, so the record check bounds the
  // sets by the file's size. Sets without components read nothing and only
  // the first two are kept: the others would be steps through nothing, as
  // many as the count says (billions per vertex in a file of a few bytes).
  const int32_t set_steps = components == 0 ? std::min(sets, 2) : sets;

  Surface* src = vertex_source_.get();
  while (RecordsFollow()) {
    // A record is read whole or not at all, so a huge coordinate count
    // cannot keep the loop reading past the end.
    if (!in_.Need(record)) return;
    const float x = in_.ReadFloat();
    const float y = in_.ReadFloat();
    const float z = in_.ReadFloat();
    if (normals) {
      for (float& n : normal_) n = in_.ReadFloat();
    }
    if (colours) {
      for (int c = 0; c < 3; ++c) colour_[c] = in_.ReadFloat() * 255.0f;
      colour_[3] = in_.ReadFloat();
    }
    const int32_t i = src->AddVertex(x, y, z, 0, 0, 0);
    // Vertices of a chunk without colours keep the surface's own white.
    if (colours) src->VertexColor(i, colour_[0], colour_[1], colour_[2], colour_[3]);
    src->VertexNormal(i, normal_[0], normal_[1], normal_[2]);
    for (int32_t s = 0; s < set_steps; ++s) {
      for (int32_t c = 0; c < components; ++c) {
        const float value = in_.ReadFloat();
        if (c < 3) uvw_[c] = value;
      }
      if (s <= 1) src->VertexTexCoords(i, uvw_[0], uvw_[1], uvw_[2], s);
    }
  }
}

void ChunkedModelReader::ReadTriangles() {
  const int32_t id = in_.ReadInt();
  if (Stopped()) return;
  if (current_mesh_ == nullptr) {
    Corrupt();
    return;
  }
  const bool goes_on = previous_tag_ == "TRIS" && id == tri_brush_id_ && surface_open_;
  if (!goes_on) {
    if (surface_open_) FinishSurface();
    if (Stopped()) return;
    current_surface_ = current_mesh_->CreateSurface(nullptr);
    if (current_surface_ == nullptr) {
      Corrupt();
      return;
    }
    surface_open_ = true;
    pending_tris_.clear();
  }

  const int32_t vertices = vertex_source_ ? vertex_source_->no_verts : 0;
  while (RecordsFollow()) {
    if (!in_.Need(12)) return;
    int32_t corner[3];
    for (int32_t& v : corner) {
      v = in_.ReadInt();
      if (v < 0 || v >= vertices) {
        Corrupt();
        return;
      }
    }
    for (int32_t v : corner) {
      current_surface_->vmin = std::min(current_surface_->vmin, v);
      current_surface_->vmax = std::max(current_surface_->vmax, v);
      pending_tris_.push_back(v);
    }
  }
  if (Stopped()) return;

  if (mesh_brush_id_ != -1) {
    Brush* brush = BrushAt(mesh_brush_id_);
    if (brush == nullptr) return;
    current_mesh_->PaintEntity(brush);
  }
  if (id != -1) {
    Brush* brush = BrushAt(id);
    if (brush == nullptr) return;
    current_surface_->PaintSurface(brush);
  }
  tri_brush_id_ = id;
  if (next_tag_ != "TRIS") FinishSurface();
}

void ChunkedModelReader::FinishSurface() {
  surface_open_ = false;
  Surface* surf = current_surface_;
  const Surface* src = vertex_source_.get();
  if (src == nullptr) return;

  // A surface with triangles keeps only the file vertices vmin .. vmax
  // (vmin and vmax stay: they tell the animation chunks which file vertices
  // the surface holds); one without keeps every vertex of the chunk.
  const bool trimmed = !pending_tris_.empty();
  const int64_t first = trimmed ? surf->vmin : 0;
  const int64_t last = trimmed ? surf->vmax : static_cast<int64_t>(src->no_verts) - 1;
  const int64_t count = last - first + 1;
  if (count <= 0) return;
  // Corners are 16-bit numbers from the surface's first vertex.
  if (trimmed && count > int64_t{Surface::kMaxCorner} + 1) {
    Corrupt();
    return;
  }
  held_vertices_ += count;
  if (held_vertices_ > Budget()) {
    Corrupt();
    return;
  }
  CopyRange(src->vert_coords, first, last, 3, surf->vert_coords);
  CopyRange(src->vert_norm, first, last, 3, surf->vert_norm);
  CopyRange(src->vert_col, first, last, 4, surf->vert_col);
  CopyRange(src->vert_tex_coords0, first, last, 2, surf->vert_tex_coords0);
  CopyRange(src->vert_tex_coords1, first, last, 2, surf->vert_tex_coords1);
  surf->no_verts = static_cast<int32_t>(count);
  for (size_t t = 0; t + 2 < pending_tris_.size(); t += 3) {
    surf->AddTriangle(pending_tris_[t] - static_cast<int32_t>(first), pending_tris_[t + 1] - static_cast<int32_t>(first),
                      pending_tris_[t + 2] - static_cast<int32_t>(first));
  }
  pending_tris_.clear();
  surf->reset_vbo = -1;
  // Vertices that came without normals get them from the faces. Only this
  // surface's: the mesh's other surfaces keep what they have, which may be
  // normals read from the file.
  if ((vertex_flags_ & 1) == 0) surf->UpdateNormals();
}
