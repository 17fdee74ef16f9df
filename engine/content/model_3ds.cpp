#include "engine/content/model_3ds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/content/chunk_file.h"
#include "engine/core/file.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

// Chunk ids the reader acts on; every other chunk is skipped whole.
constexpr int kMain = 0x4D4D;
constexpr int kEditor = 0x3D3D;
constexpr int kObject = 0x4000;
constexpr int kTriangleMesh = 0x4100;
constexpr int kVertexList = 0x4110;
constexpr int kFaceList = 0x4120;
constexpr int kFaceMaterialGroup = 0x4130;
constexpr int kTexCoords = 0x4140;
constexpr int kMaterial = 0xAFFF;
constexpr int kMaterialName = 0xA000;
constexpr int kAmbient = 0xA010;
constexpr int kDiffuse = 0xA020;
constexpr int kSpecular = 0xA030;
constexpr int kShininess = 0xA040;
constexpr int kTextureMap1 = 0xA200;
constexpr int kTextureMap2 = 0xA33A;
constexpr int kMapFileName = 0xA300;
constexpr int kMapUScale = 0xA354;
constexpr int kMapVScale = 0xA356;
constexpr int kMapUOffset = 0xA358;
constexpr int kMapVOffset = 0xA35A;
constexpr int kMapRotation = 0xA35C;
// Colour sub-chunks of a diffuse chunk.
constexpr int kColorFloat = 0x0010;
constexpr int kColorBytes = 0x0011;
constexpr int kColorBytesGamma = 0x0012;
constexpr int kColorFloatGamma = 0x0013;

constexpr int64_t kHeaderSize = 6;

struct Chunk {
  int id = 0;
  int64_t end = 0;  // file position just past the whole chunk
};

// The state of one load. Everything the file says is checked against the
// chunk it sits in before it is used: a count that claims more data than its
// chunk holds, or a chunk that runs past the end of the file, makes the file
// corrupt, and Read then gives null.
class Reader {
 public:
  explicit Reader(File* file) : in_(file, kMax3dsBytes) {}
  ~Reader() {
    // The material brushes only serve the load: surfaces hold copies.
    for (Brush* brush : materials_) brush->FreeBrush();
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Mesh* Read(Entity* parent);

 private:
  int64_t Pos() const { return in_.Pos(); }
  int64_t Left(const Chunk& c) const { return c.end - Pos(); }
  void SkipTo(int64_t pos) { in_.Seek(pos); }

  bool ReadHeader(Chunk* c);
  std::string ReadText(int64_t end);
  // Reads a 16-bit count of records of record_size bytes each, refusing a
  // count the chunk cannot hold.
  bool ReadCount(const Chunk& c, int64_t record_size, int* count);

  bool Act(const Chunk& c);
  bool ReadVertices(const Chunk& c);
  bool ReadFaces(const Chunk& c);
  bool ReadGroup(const Chunk& c);
  bool ReadTexCoords(const Chunk& c);
  bool ReadDiffuse(const Chunk& c);
  bool ReadMapFile(const Chunk& c);
  bool ReadMapValue(const Chunk& c, float* field);
  void FinishObjectSurface();
  Brush* FindMaterial(const std::string& name) const;

  ChunkFile in_;
  int64_t size_ = 0;
  Mesh* mesh_ = nullptr;
  Surface* object_ = nullptr;  // surface of the last triangle-mesh chunk
  std::vector<Brush*> materials_;
  Brush* brush_ = nullptr;  // brush of the last material chunk
  // Map parameters that come before a map's file name land in this record,
  // which nothing else reads; once the name is read they go to the texture.
  Texture blank_;
  Texture* texture_ = nullptr;
  int map_kind_ = 0;
  // Triangle of the object surface that each face of the file became, in
  // file order; -1 for a face whose corners name no vertex, and for a face a
  // material group has already taken (each face is moved at most once, so no
  // triangle is copied twice or removed twice).
  std::vector<int32_t> face_tris_;
  std::vector<int32_t> moved_;  // object-surface triangles copied into groups
};

bool Reader::ReadHeader(Chunk* c) {
  const int64_t start = Pos();
  if (size_ - start < kHeaderSize) return false;
  c->id = in_.ReadShort();
  const int64_t length = static_cast<uint32_t>(in_.ReadInt());
  // A length below the header's own size would send a skip backwards (or
  // nowhere) and the reader round in circles; one past the end of the file
  // promises data that is not there.
  if (length < kHeaderSize || length > size_ - start) return false;
  c->end = start + length;
  return true;
}

std::string Reader::ReadText(int64_t end) {
  std::string text;
  for (int64_t pos = Pos(); pos < end; ++pos) {
    const int b = in_.ReadByte();
    if (b == 0) break;
    text.push_back(static_cast<char>(b));
  }
  return text;
}

bool Reader::ReadCount(const Chunk& c, int64_t record_size, int* count) {
  if (Left(c) < 2) return false;
  *count = in_.ReadShort();
  return static_cast<int64_t>(*count) * record_size <= Left(c);
}

Mesh* Reader::Read(Entity* parent) {
  size_ = in_.Size();
  if (size_ < kHeaderSize) return nullptr;

  const int id = in_.ReadShort();
  const int64_t length = static_cast<uint32_t>(in_.ReadInt());
  if (id != kMain || length != size_) return nullptr;

  // The editor chunk is entered, not skipped: what follows its header is
  // its content.
  while (Pos() < size_) {
    Chunk c;
    if (!ReadHeader(&c)) return nullptr;
    if (c.id == kEditor) break;
    SkipTo(c.end);
  }

  mesh_ = Mesh::CreateMesh(parent);
  while (Pos() < size_) {
    Chunk c;
    if (!ReadHeader(&c) || !Act(c)) {
      mesh_->FreeEntity();
      return nullptr;
    }
  }
  FinishObjectSurface();
  mesh_->UpdateNormals();
  mesh_->class_name = "Mesh";
  mesh_->UpdateMat();
  return mesh_;
}

// Container chunks only set state: the main loop then reads their sub-chunks
// as they come. Chunks with data are read and left at their end.
bool Reader::Act(const Chunk& c) {
  switch (c.id) {
    case kObject:
      ReadText(c.end);  // the object's name is not kept
      return true;
    case kTriangleMesh:
      FinishObjectSurface();
      object_ = mesh_->CreateSurface();
      face_tris_.clear();
      return true;
    case kVertexList:
      if (object_ == nullptr) break;
      return ReadVertices(c);
    case kFaceList:
      if (object_ == nullptr) break;
      return ReadFaces(c);
    case kFaceMaterialGroup:
      if (object_ == nullptr) break;
      return ReadGroup(c);
    case kTexCoords:
      if (object_ == nullptr) break;
      return ReadTexCoords(c);
    case kMaterial:
      brush_ = Brush::CreateBrush(255.0f, 255.0f, 255.0f);
      materials_.push_back(brush_);
      return true;
    case kMaterialName:
      if (brush_ == nullptr) break;
      brush_->name = ReadText(c.end);
      SkipTo(c.end);
      return true;
    case kAmbient:
    case kSpecular:
    case kShininess:
      return true;
    case kDiffuse:
      if (brush_ == nullptr) break;
      return ReadDiffuse(c);
    case kTextureMap1:
    case kTextureMap2:
      map_kind_ = c.id;
      blank_ = Texture();
      texture_ = &blank_;
      return true;
    case kMapFileName:
      if (brush_ == nullptr) break;
      return ReadMapFile(c);
    case kMapUScale:
      if (texture_ == nullptr) break;
      return ReadMapValue(c, &texture_->u_scale);
    case kMapVScale:
      if (texture_ == nullptr) break;
      return ReadMapValue(c, &texture_->v_scale);
    case kMapUOffset:
      if (texture_ == nullptr) break;
      return ReadMapValue(c, &texture_->u_pos);
    case kMapVOffset:
      if (texture_ == nullptr) break;
      return ReadMapValue(c, &texture_->v_pos);
    case kMapRotation:
      if (texture_ == nullptr) break;
      return ReadMapValue(c, &texture_->angle);
    default:
      break;
  }
  // Unknown chunks, and object or material data with no object or material
  // to go to.
  SkipTo(c.end);
  return true;
}

bool Reader::ReadVertices(const Chunk& c) {
  int count = 0;
  if (!ReadCount(c, 12, &count)) return false;
  for (int i = 0; i < count; ++i) {
    const float x = in_.ReadFloat();
    const float y = in_.ReadFloat();
    const float z = in_.ReadFloat();
    object_->AddVertex(x, y, z, 0.0f, 0.0f, 0.0f);
  }
  SkipTo(c.end);
  return true;
}

bool Reader::ReadFaces(const Chunk& c) {
  int count = 0;
  if (!ReadCount(c, 8, &count)) return false;
  for (int i = 0; i < count; ++i) {
    const int a = in_.ReadShort();
    const int b = in_.ReadShort();
    const int v = in_.ReadShort();
    in_.ReadShort();  // edge and mapping flags, not used
    // A face naming a vertex the object does not have is dropped; the faces
    // after it keep their file numbers through face_tris_.
    const int32_t tris = object_->AddTriangle(a, b, v);
    face_tris_.push_back(tris < 0 ? -1 : tris - 1);
  }
  // The material groups of these faces follow as sub-chunks.
  return true;
}

bool Reader::ReadGroup(const Chunk& c) {
  Brush* material = FindMaterial(ReadText(c.end));
  if (material == nullptr) {
    SkipTo(c.end);
    return true;
  }
  int count = 0;
  if (!ReadCount(c, 2, &count)) return false;

  Surface* group = mesh_->CreateSurface();
  for (int i = 0; i < count; ++i) {
    const int face = in_.ReadShort();
    if (face >= static_cast<int>(face_tris_.size()) || face_tris_[face] < 0) continue;
    const int32_t tri = face_tris_[face];

    // Every face gets three vertices of its own, so a large group outgrows
    // the 16-bit corners of one surface; it goes on in another surface with
    // the same brush rather than losing faces.
    if (group->no_verts > Surface::kMaxCorner - 2) {
      group->PaintSurface(material);
      group = mesh_->CreateSurface();
    }
    int32_t corners[3];
    for (int k = 0; k < 3; ++k) {
      const int32_t v = object_->TriangleVertex(tri, k);
      corners[k] =
          group->AddVertex(object_->VertexX(v), object_->VertexY(v), object_->VertexZ(v),
                           object_->VertexU(v, 0), object_->VertexV(v, 0), object_->VertexW(v, 0));
    }
    group->AddTriangle(corners[0], corners[1], corners[2]);
    moved_.push_back(tri);
    face_tris_[face] = -1;
  }
  group->PaintSurface(material);
  SkipTo(c.end);
  return true;
}

bool Reader::ReadTexCoords(const Chunk& c) {
  int count = 0;
  if (!ReadCount(c, 8, &count)) return false;
  // Coordinates past the object's vertices have no vertex to go to; the
  // surface ignores them.
  for (int i = 0; i < count; ++i) {
    const float u = in_.ReadFloat();
    const float v = in_.ReadFloat();
    object_->VertexTexCoords(i, u, -v, 0.0f, 0);
    object_->VertexTexCoords(i, u, -v, 0.0f, 1);
  }
  SkipTo(c.end);
  return true;
}

bool Reader::ReadDiffuse(const Chunk& c) {
  // The first sub-chunk gives the colour; any further ones (a gamma-corrected
  // twin, say) are skipped by the main loop. A diffuse chunk with no room for
  // a sub-chunk has nothing to give.
  if (Left(c) < kHeaderSize) return true;
  Chunk colour;
  if (!ReadHeader(&colour) || colour.end > c.end) return false;
  if (colour.id == kColorBytes || colour.id == kColorBytesGamma) {
    if (Left(colour) < 3) return false;
    const int r = in_.ReadByte();
    const int g = in_.ReadByte();
    const int b = in_.ReadByte();
    brush_->BrushColor(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
  } else if (colour.id == kColorFloat || colour.id == kColorFloatGamma) {
    if (Left(colour) < 12) return false;
    float rgb[3];
    for (float& component : rgb) {
      // Truncated as a float: a value from the file may lie far outside any
      // integer's range.
      component = std::trunc(in_.ReadFloat() * 255.0f);
    }
    brush_->BrushColor(rgb[0], rgb[1], rgb[2]);
  }
  SkipTo(colour.end);
  return true;
}

bool Reader::ReadMapFile(const Chunk& c) {
  const std::string name = ReadText(c.end);
  SkipTo(c.end);
  Texture* texture = Texture::LoadTexture(name, Texture::kFlagMasked);
  texture_ = texture;
  brush_->BrushTexture(texture, 0, map_kind_ == kTextureMap1 ? 0 : 1);
  return true;
}

bool Reader::ReadMapValue(const Chunk& c, float* field) {
  if (Left(c) < 4) return false;
  *field = in_.ReadFloat();
  SkipTo(c.end);
  return true;
}

void Reader::FinishObjectSurface() {
  Surface* surf = object_;
  object_ = nullptr;
  if (surf == nullptr || moved_.empty()) {
    moved_.clear();
    return;
  }
  // The triangles that stay are put back in their order: one pass, where
  // removing the moved ones one by one would shift the rest once per removal.
  std::vector<uint8_t> gone(static_cast<size_t>(surf->no_tris), 0);
  for (int32_t t : moved_) {
    if (t >= 0 && t < surf->no_tris) gone[static_cast<size_t>(t)] = 1;
  }
  moved_.clear();
  std::vector<int32_t> kept;
  for (int32_t t = 0; t < surf->no_tris; ++t) {
    if (gone[static_cast<size_t>(t)]) continue;
    for (int k = 0; k < 3; ++k) kept.push_back(surf->TriangleVertex(t, k));
  }
  surf->ClearSurface(0, 1);
  for (size_t i = 0; i + 2 < kept.size(); i += 3)
    surf->AddTriangle(kept[i], kept[i + 1], kept[i + 2]);

  if (surf->no_tris == 0) {
    mesh_->surf_list.remove(surf);
    --mesh_->no_surfs;
    mesh_->reset_bounds = 1;
    mesh_->reset_col_tree = 1;
    delete surf;
  }
}

Brush* Reader::FindMaterial(const std::string& name) const {
  for (Brush* brush : materials_) {
    if (brush->name == name) return brush;
  }
  return nullptr;
}

// Whether the file starts as a 3DS file does and may be read whole: the
// main chunk's id, and its length, which is the file's. Only those six bytes
// are read; the position goes back to the start.
bool MainChunkFits(File* file) {
  const long size = file->FileSize();
  if (size < kHeaderSize || size > kMax3dsBytes) return false;
  const int id = file->ReadShort();
  const int64_t length = static_cast<uint32_t>(file->ReadInt());
  file->SeekFile(0);
  return id == kMain && length == size;
}

}  // namespace

Entity* Load3DS(const std::string& name, Entity* parent) {
  File* file = File::ReadResourceFile(name);
  if (file == nullptr) return nullptr;
  Mesh* mesh = nullptr;
  if (MainChunkFits(file)) {
    Reader reader(file);
    mesh = reader.Read(parent);
  }
  file->CloseFile();
  return mesh;
}
