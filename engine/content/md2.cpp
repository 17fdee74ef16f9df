// MD2 models: a header of 17 little-endian ints, then tables at the offsets
// it gives. Only the texture coordinates, the triangles and the frames are
// read; skins and drawing commands are not.
//
// Every count and offset is checked against the file's size before anything
// is read or allocated, and every index against the table it names, so a
// truncated or corrupt file gives null instead of reading past its end or
// building triangles that point at vertices that are not there.

#include "engine/content/md2.h"

#include <cstdint>
#include <vector>

#include "engine/content/chunk_file.h"
#include "engine/core/file.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

constexpr int32_t kIdentifier = 844121161;  // the bytes "IDP2"
constexpr int32_t kVersion = 8;

constexpr int64_t kHeaderBytes = 17 * 4;
constexpr int64_t kCoordBytes = 4;       // s, t: two shorts
constexpr int64_t kTriangleBytes = 12;   // three vertex and three coordinate shorts
constexpr int64_t kFrameHeadBytes = 40;  // scale, translation, 16 name bytes
constexpr int64_t kFrameNameBytes = 16;
constexpr int64_t kFrameVertexBytes = 4;  // x, y, z, normal index

// The format's fixed set of vertex normals, addressed by each frame vertex's
// normal byte: the 162 directions of a frequency-4 geodesic sphere.
constexpr int kNormalCount = 162;
constexpr float kNormals[kNormalCount][3] = {
    {-0.525731f, 0.000000f, 0.850651f}, {-0.442863f, 0.238856f, 0.864188f},
    {-0.295242f, 0.000000f, 0.955423f}, {-0.309017f, 0.500000f, 0.809017f},
    {-0.162460f, 0.262866f, 0.951056f}, {0.000000f, 0.000000f, 1.000000f},
    {0.000000f, 0.850651f, 0.525731f}, {-0.147621f, 0.716567f, 0.681718f},
    {0.147621f, 0.716567f, 0.681718f}, {0.000000f, 0.525731f, 0.850651f},
    {0.309017f, 0.500000f, 0.809017f}, {0.525731f, 0.000000f, 0.850651f},
    {0.295242f, 0.000000f, 0.955423f}, {0.442863f, 0.238856f, 0.864188f},
    {0.162460f, 0.262866f, 0.951056f}, {-0.681718f, 0.147621f, 0.716567f},
    {-0.809017f, 0.309017f, 0.500000f}, {-0.587785f, 0.425325f, 0.688191f},
    {-0.850651f, 0.525731f, 0.000000f}, {-0.864188f, 0.442863f, 0.238856f},
    {-0.716567f, 0.681718f, 0.147621f}, {-0.688191f, 0.587785f, 0.425325f},
    {-0.500000f, 0.809017f, 0.309017f}, {-0.238856f, 0.864188f, 0.442863f},
    {-0.425325f, 0.688191f, 0.587785f}, {-0.716567f, 0.681718f, -0.147621f},
    {-0.500000f, 0.809017f, -0.309017f}, {-0.525731f, 0.850651f, 0.000000f},
    {0.000000f, 0.850651f, -0.525731f}, {-0.238856f, 0.864188f, -0.442863f},
    {0.000000f, 0.955423f, -0.295242f}, {-0.262866f, 0.951056f, -0.162460f},
    {0.000000f, 1.000000f, 0.000000f}, {0.000000f, 0.955423f, 0.295242f},
    {-0.262866f, 0.951056f, 0.162460f}, {0.238856f, 0.864188f, 0.442863f},
    {0.262866f, 0.951056f, 0.162460f}, {0.500000f, 0.809017f, 0.309017f},
    {0.238856f, 0.864188f, -0.442863f}, {0.262866f, 0.951056f, -0.162460f},
    {0.500000f, 0.809017f, -0.309017f}, {0.850651f, 0.525731f, 0.000000f},
    {0.716567f, 0.681718f, 0.147621f}, {0.716567f, 0.681718f, -0.147621f},
    {0.525731f, 0.850651f, 0.000000f}, {0.425325f, 0.688191f, 0.587785f},
    {0.864188f, 0.442863f, 0.238856f}, {0.688191f, 0.587785f, 0.425325f},
    {0.809017f, 0.309017f, 0.500000f}, {0.681718f, 0.147621f, 0.716567f},
    {0.587785f, 0.425325f, 0.688191f}, {0.955423f, 0.295242f, 0.000000f},
    {1.000000f, 0.000000f, 0.000000f}, {0.951056f, 0.162460f, 0.262866f},
    {0.850651f, -0.525731f, 0.000000f}, {0.955423f, -0.295242f, 0.000000f},
    {0.864188f, -0.442863f, 0.238856f}, {0.951056f, -0.162460f, 0.262866f},
    {0.809017f, -0.309017f, 0.500000f}, {0.681718f, -0.147621f, 0.716567f},
    {0.850651f, 0.000000f, 0.525731f}, {0.864188f, 0.442863f, -0.238856f},
    {0.809017f, 0.309017f, -0.500000f}, {0.951056f, 0.162460f, -0.262866f},
    {0.525731f, 0.000000f, -0.850651f}, {0.681718f, 0.147621f, -0.716567f},
    {0.681718f, -0.147621f, -0.716567f}, {0.850651f, 0.000000f, -0.525731f},
    {0.809017f, -0.309017f, -0.500000f}, {0.864188f, -0.442863f, -0.238856f},
    {0.951056f, -0.162460f, -0.262866f}, {0.147621f, 0.716567f, -0.681718f},
    {0.309017f, 0.500000f, -0.809017f}, {0.425325f, 0.688191f, -0.587785f},
    {0.442863f, 0.238856f, -0.864188f}, {0.587785f, 0.425325f, -0.688191f},
    {0.688191f, 0.587785f, -0.425325f}, {-0.147621f, 0.716567f, -0.681718f},
    {-0.309017f, 0.500000f, -0.809017f}, {0.000000f, 0.525731f, -0.850651f},
    {-0.525731f, 0.000000f, -0.850651f}, {-0.442863f, 0.238856f, -0.864188f},
    {-0.295242f, 0.000000f, -0.955423f}, {-0.162460f, 0.262866f, -0.951056f},
    {0.000000f, 0.000000f, -1.000000f}, {0.295242f, 0.000000f, -0.955423f},
    {0.162460f, 0.262866f, -0.951056f}, {-0.442863f, -0.238856f, -0.864188f},
    {-0.309017f, -0.500000f, -0.809017f}, {-0.162460f, -0.262866f, -0.951056f},
    {0.000000f, -0.850651f, -0.525731f}, {-0.147621f, -0.716567f, -0.681718f},
    {0.147621f, -0.716567f, -0.681718f}, {0.000000f, -0.525731f, -0.850651f},
    {0.309017f, -0.500000f, -0.809017f}, {0.442863f, -0.238856f, -0.864188f},
    {0.162460f, -0.262866f, -0.951056f}, {0.238856f, -0.864188f, -0.442863f},
    {0.500000f, -0.809017f, -0.309017f}, {0.425325f, -0.688191f, -0.587785f},
    {0.716567f, -0.681718f, -0.147621f}, {0.688191f, -0.587785f, -0.425325f},
    {0.587785f, -0.425325f, -0.688191f}, {0.000000f, -0.955423f, -0.295242f},
    {0.000000f, -1.000000f, 0.000000f}, {0.262866f, -0.951056f, -0.162460f},
    {0.000000f, -0.850651f, 0.525731f}, {0.000000f, -0.955423f, 0.295242f},
    {0.238856f, -0.864188f, 0.442863f}, {0.262866f, -0.951056f, 0.162460f},
    {0.500000f, -0.809017f, 0.309017f}, {0.716567f, -0.681718f, 0.147621f},
    {0.525731f, -0.850651f, 0.000000f}, {-0.238856f, -0.864188f, -0.442863f},
    {-0.500000f, -0.809017f, -0.309017f}, {-0.262866f, -0.951056f, -0.162460f},
    {-0.850651f, -0.525731f, 0.000000f}, {-0.716567f, -0.681718f, -0.147621f},
    {-0.716567f, -0.681718f, 0.147621f}, {-0.525731f, -0.850651f, 0.000000f},
    {-0.500000f, -0.809017f, 0.309017f}, {-0.238856f, -0.864188f, 0.442863f},
    {-0.262866f, -0.951056f, 0.162460f}, {-0.864188f, -0.442863f, 0.238856f},
    {-0.809017f, -0.309017f, 0.500000f}, {-0.688191f, -0.587785f, 0.425325f},
    {-0.681718f, -0.147621f, 0.716567f}, {-0.442863f, -0.238856f, 0.864188f},
    {-0.587785f, -0.425325f, 0.688191f}, {-0.309017f, -0.500000f, 0.809017f},
    {-0.147621f, -0.716567f, 0.681718f}, {-0.425325f, -0.688191f, 0.587785f},
    {-0.162460f, -0.262866f, 0.951056f}, {0.442863f, -0.238856f, 0.864188f},
    {0.162460f, -0.262866f, 0.951056f}, {0.309017f, -0.500000f, 0.809017f},
    {0.147621f, -0.716567f, 0.681718f}, {0.000000f, -0.525731f, 0.850651f},
    {0.425325f, -0.688191f, 0.587785f}, {0.587785f, -0.425325f, 0.688191f},
    {0.688191f, -0.587785f, 0.425325f}, {-0.955423f, 0.295242f, 0.000000f},
    {-0.951056f, 0.162460f, 0.262866f}, {-1.000000f, 0.000000f, 0.000000f},
    {-0.850651f, 0.000000f, 0.525731f}, {-0.955423f, -0.295242f, 0.000000f},
    {-0.951056f, -0.162460f, 0.262866f}, {-0.864188f, 0.442863f, -0.238856f},
    {-0.951056f, 0.162460f, -0.262866f}, {-0.809017f, 0.309017f, -0.500000f},
    {-0.864188f, -0.442863f, -0.238856f}, {-0.951056f, -0.162460f, -0.262866f},
    {-0.809017f, -0.309017f, -0.500000f}, {-0.681718f, 0.147621f, -0.716567f},
    {-0.681718f, -0.147621f, -0.716567f}, {-0.850651f, 0.000000f, -0.525731f},
    {-0.688191f, 0.587785f, -0.425325f}, {-0.587785f, 0.425325f, -0.688191f},
    {-0.425325f, 0.688191f, -0.587785f}, {-0.425325f, -0.688191f, -0.587785f},
    {-0.587785f, -0.425325f, -0.688191f}, {-0.688191f, -0.587785f, -0.425325f},
};

// The header fields the reader uses.
struct Header {
  int32_t skin_width, skin_height;
  int32_t vertices, coords, triangles, frames;
  int32_t coords_at, triangles_at, frames_at;
};

// Whether count records of record_bytes each, starting at offset, lie inside
// a file of size bytes. An empty table is never read, so its offset does not
// matter.
bool TableFits(int64_t offset, int64_t count, int64_t record_bytes, int64_t size) {
  if (count < 0) return false;
  if (count == 0) return true;
  if (offset < 0 || offset > size) return false;
  return count <= (size - offset) / record_bytes;
}

// Reads the 15 header ints after the identifier and version and checks that
// every table they describe fits the file.
bool ReadHeader(ChunkFile* f, int64_t size, Header& h) {
  int32_t v[15];
  for (int32_t& x : v) x = f->ReadInt();
  h.skin_width = v[0];
  h.skin_height = v[1];
  h.vertices = v[4];
  h.coords = v[5];
  h.triangles = v[6];
  h.frames = v[8];
  h.coords_at = v[10];
  h.triangles_at = v[11];
  h.frames_at = v[12];
  if (h.vertices < 0 || h.frames < 0) return false;
  // Frames are where the vertices get their positions: without one, the
  // surface would count vertices that no array holds.
  if (h.vertices > 0 && h.frames == 0) return false;
  const int64_t frame_bytes = kFrameHeadBytes + kFrameVertexBytes * static_cast<int64_t>(h.vertices);
  return TableFits(h.coords_at, h.coords, kCoordBytes, size) &&
         TableFits(h.triangles_at, h.triangles, kTriangleBytes, size) &&
         TableFits(h.frames_at, h.frames, frame_bytes, size);
}

// 1 / size, or 0 for a skin of no width or height, which leaves the
// coordinates at 0 rather than infinite.
float Reciprocal(int32_t size) { return size == 0 ? 0.0f : 1.0f / static_cast<float>(size); }

// A mesh built from a model file with no_surfs -1 (which keeps the numbered
// surface walks off its frame blocks) but whose surfaces are its own: its
// free operation releases them like any mesh that counts its surfaces.
class MorphModelMesh : public Mesh {
 public:
  void FreeEntity() override {
    if (no_surfs < 0) no_surfs = static_cast<int32_t>(surf_list.size());
    Mesh::FreeEntity();
  }
};

// Reads the tables into a new mesh under parent; null (the partial mesh
// freed) when an index names nothing.
Mesh* BuildMesh(ChunkFile* f, const Header& h, Entity* parent) {
  Mesh* mesh = new MorphModelMesh();
  mesh->class_name = "Mesh";
  mesh->AttachNew(parent);
  Surface* surf = mesh->CreateSurface();
  const size_t verts = static_cast<size_t>(h.vertices);
  const size_t entries = verts * static_cast<size_t>(h.frames);
  surf->no_verts = h.vertices;
  surf->vert_tex_coords0.assign(verts * 2, 0.0f);
  Surface* anim = new Surface();
  mesh->anim_surf_list.push_back(anim);
  anim->no_verts = h.vertices;
  anim->vert_coords.assign(verts * 3, 0.0f);

  auto fail = [mesh]() -> Mesh* {
    mesh->FreeEntity();
    return nullptr;
  };

  std::vector<float> coords(static_cast<size_t>(h.coords) * 2);
  f->Seek(h.coords_at);
  const float s_scale = Reciprocal(h.skin_width);
  const float t_scale = Reciprocal(h.skin_height);
  for (size_t i = 0; i < coords.size(); i += 2) {
    coords[i] = static_cast<float>(static_cast<int16_t>(f->ReadShort())) * s_scale;
    coords[i + 1] = static_cast<float>(static_cast<int16_t>(f->ReadShort())) * t_scale;
  }

  f->Seek(h.triangles_at);
  for (int32_t t = 0; t < h.triangles; ++t) {
    // Vertex numbers are taken as 16-bit corners; coordinate numbers are
    // signed, so a negative one names nothing.
    int32_t corner[3], coord[3];
    for (int32_t& c : corner) c = f->ReadShort();
    for (int32_t& c : coord) c = static_cast<int16_t>(f->ReadShort());
    for (int k = 0; k < 3; ++k) {
      if (corner[k] >= h.vertices || coord[k] < 0 || coord[k] >= h.coords) return fail();
    }
    surf->AddTriangle(corner[2], corner[1], corner[0]);
    // A vertex shared by several triangles keeps the coordinates of the last
    // corner written.
    for (int k = 0; k < 3; ++k) {
      const size_t at = static_cast<size_t>(coord[k]) * 2;
      surf->VertexTexCoords(corner[k], coords[at], coords[at + 1], 0.0f, 0);
    }
  }

  surf->vert_coords.reserve(entries * 3);
  surf->vert_norm.reserve(entries * 3);
  surf->vert_col.reserve(entries * 4);
  surf->vert_tex_coords1.reserve(entries * 2);
  anim->vert_weight4.reserve(static_cast<size_t>(h.frames));
  f->Seek(h.frames_at);
  for (int32_t frame = 0; frame < h.frames; ++frame) {
    float scale[3], move[3];
    for (float& x : scale) x = f->ReadFloat();
    for (float& x : move) x = f->ReadFloat();
    for (int64_t i = 0; i < kFrameNameBytes; ++i) f->ReadByte();
    for (size_t i = 0; i < verts; ++i) {
      float p[3];
      for (int k = 0; k < 3; ++k) p[k] = static_cast<float>(f->ReadByte()) * scale[k] + move[k];
      const int n = f->ReadByte();
      if (n >= kNormalCount) return fail();
      // Stored z is negated like every surface's; the normal table's axes
      // are turned into the engine's, its z becoming x.
      const float* normal = kNormals[n];
      surf->vert_coords.insert(surf->vert_coords.end(), {p[0], p[1], -p[2]});
      surf->vert_norm.insert(surf->vert_norm.end(), {normal[2], normal[1], -normal[0]});
      surf->vert_col.insert(surf->vert_col.end(), {1.0f, 1.0f, 1.0f, 1.0f});
      surf->vert_tex_coords1.insert(surf->vert_tex_coords1.end(), {0.0f, 0.0f});
    }
    anim->vert_weight4.push_back(static_cast<float>(frame));
  }

  if (h.frames > 1) mesh->anim = Mesh::kAnimMorph;
  mesh->anim_seqs_first[0] = 0;
  mesh->anim_seqs_last[0] = h.frames - 1;
  mesh->no_surfs = -1;
  return mesh;
}

}  // namespace

Entity* LoadMD2(const std::string& name, Entity* parent) {
  File* file = File::ReadFile(name);
  if (file == nullptr) return nullptr;
  // The identifier, the version and the length decide before the rest is
  // read.
  const long length = file->FileSize();
  const bool md2 = length >= kHeaderBytes && length <= kMaxMd2Bytes && file->ReadInt() == kIdentifier &&
                   file->ReadInt() == kVersion;
  if (!md2) {
    file->CloseFile();
    return nullptr;
  }
  file->SeekFile(0);
  // The tables are read a few bytes at a time: from memory, not the stream.
  ChunkFile in(file, kMaxMd2Bytes);
  file->CloseFile();
  const int64_t size = in.Size();
  Mesh* mesh = nullptr;
  if (size >= kHeaderBytes && in.ReadInt() == kIdentifier && in.ReadInt() == kVersion) {
    Header h{};
    if (ReadHeader(&in, size, h)) mesh = BuildMesh(&in, h, parent);
  }
  return mesh;
}
