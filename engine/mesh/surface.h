#ifndef ENGINE_MESH_SURFACE_H
#define ENGINE_MESH_SURFACE_H

#include <cstdint>
#include <vector>

class Brush;
class Shader;

// One drawable batch of a mesh: vertex arrays, a 16-bit triangle list into
// them, an owned brush, an optional material and the GL buffer objects that
// mirror the arrays.
//
// Storage follows OpenGL rather than the user: positions and normals keep z
// negated and every triangle keeps its corners reversed, so the arrays can go
// to GL as they stand with the default counter-clockwise front face. Every
// member below converts, so callers only ever see their own coordinates and
// corner order.
//
// The arrays are plain contiguous vectors because the renderer and the boolean
// operations read them directly every frame. Reads never allocate, and reads
// or writes that name an entry past an array's end are ignored (reads give 0)
// instead of touching memory that is not there.
class Surface {
 public:
  // Dirty bits of reset_vbo; -1 (every bit) means "upload everything".
  static constexpr int32_t kVboCoords = 1;
  static constexpr int32_t kVboTexCoords = 2;
  static constexpr int32_t kVboNormals = 4;
  static constexpr int32_t kVboColors = 8;
  static constexpr int32_t kVboTris = 16;
  static constexpr int32_t kVboAll = 31;

  // Buffer slots of vbo_id; slot 6 is spare and never generated.
  static constexpr int kVboSlots = 6;
  static constexpr int kSlotCoords = 0;
  static constexpr int kSlotTexCoords0 = 1;
  static constexpr int kSlotTexCoords1 = 2;
  static constexpr int kSlotNormals = 3;
  static constexpr int kSlotColors = 4;
  static constexpr int kSlotTris = 5;

  // Triangle corners are stored as 16-bit numbers.
  static constexpr int32_t kMaxCorner = 65535;

  int32_t no_verts = 0;
  int32_t no_tris = 0;
  std::vector<float> vert_coords;       // x, y, -z per vertex
  std::vector<float> vert_norm;         // nx, ny, -nz per vertex
  std::vector<float> vert_tex_coords0;  // u, v per vertex
  std::vector<float> vert_tex_coords1;  // u, v per vertex, or u, v, w after UpdateTexCoords
  std::vector<float> vert_col;          // r, g, b, a per vertex, 0-1
  std::vector<uint16_t> tris;           // AddTriangle(a, b, c) stored as c, b, a
  std::vector<int32_t> vert_bone1_no;   // 1-based bone numbers, 0 = none
  std::vector<int32_t> vert_bone2_no;
  std::vector<int32_t> vert_bone3_no;
  std::vector<int32_t> vert_bone4_no;
  std::vector<float> vert_weight1;
  std::vector<float> vert_weight2;
  std::vector<float> vert_weight3;
  std::vector<float> vert_weight4;
  Brush* brush = nullptr;       // owned
  Shader* ShaderMat = nullptr;  // not owned; null draws with the fixed-function pipeline
  int32_t vbo_id[7] = {0, 0, 0, 0, 0, 0, 0};
  int32_t vert_array_size = 1;
  int32_t tri_array_size = 1;
  int32_t vmin = 1000000;  // vertex range inside a model file, for the readers
  int32_t vmax = 0;
  int32_t vbo_enabled = 0;
  int32_t reset_vbo = -1;
  int32_t alpha_enable = 0;

  // Bytes each buffer object received at its last upload (0 = nothing yet).
  // AddVertex marks no dirty bit, so without these a buffer could stay shorter
  // than the array the renderer asks GL to read; UpdateVBO compares them with
  // what the arrays need now and uploads again wherever they differ.
  int64_t vbo_bytes[kVboSlots] = {0, 0, 0, 0, 0, 0};

  Surface();
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  // Every live surface, whoever owns it, drops shader as its material: nothing
  // draws with a freed material through a surface.
  static void ForgetShader(const Shader* shader);

  // A new surface with this one's geometry, bone data, brush values and
  // material; it has no buffers, belongs to no mesh and is owned by the caller.
  Surface* Copy() const;

  // Editing.
  int32_t AddVertex(float x, float y, float z, float u = 0.0f, float v = 0.0f, float w = 0.0f);
  // Returns the new triangle count, or -1 (nothing added) when a corner names
  // no vertex of the surface or does not fit the 16-bit index list.
  int32_t AddTriangle(int32_t a, int32_t b, int32_t c);
  void RemoveTri(int32_t t);
  void ClearSurface(int32_t clear_verts = 1, int32_t clear_tris = 1);
  void VertexCoords(int32_t v, float x, float y, float z);
  void VertexNormal(int32_t v, float nx, float ny, float nz);
  void VertexColor(int32_t v, float r, float g, float b, float a = 1.0f);
  void VertexTexCoords(int32_t v, float u, float vv, float w = 0.0f, int32_t set = 0);
  void PaintSurface(const Brush* other);
  void SurfaceColor(float r, float g, float b, float a);
  void SurfaceColorRGB(float r, float g, float b);
  void SurfaceRed(float value);
  void SurfaceGreen(float value);
  void SurfaceBlue(float value);
  void SurfaceAlpha(float a);
  void UpdateNormals();
  void UpdateTexCoords();

  // Buffer objects. UpdateVBO generates the six buffers when there are none
  // and uploads every array then; otherwise it uploads the arrays named in
  // reset_vbo and any whose size changed since the last upload. It makes no GL
  // call when nothing is out of date, so the renderer may call it every draw.
  void UpdateVBO();
  // UpdateVBO limited to the reset_vbo bits in only; the other arrays stay
  // pending for a later call. Lets the renderer upload the arrays every draw
  // reads for many surfaces first, so their buffers lie together, and the
  // rest after them.
  void UpdateVBOSlots(int32_t only);
  void FreeVBO();
  // The reset_vbo bits UpdateVBO would upload now (kVboAll when there are no
  // buffers); 0 means the buffers mirror the arrays.
  int32_t PendingVBO() const;

  // Queries.
  int32_t CountVertices() const { return no_verts; }
  int32_t CountTriangles() const { return no_tris; }
  float VertexX(int32_t v) const;
  float VertexY(int32_t v) const;
  float VertexZ(int32_t v) const;
  float VertexNX(int32_t v) const;
  float VertexNY(int32_t v) const;
  float VertexNZ(int32_t v) const;
  float VertexRed(int32_t v) const;
  float VertexGreen(int32_t v) const;
  float VertexBlue(int32_t v) const;
  float VertexAlpha(int32_t v) const;
  float VertexU(int32_t v, int32_t set = 0) const;
  float VertexV(int32_t v, int32_t set = 0) const;
  float VertexW(int32_t v, int32_t set = 0) const;
  // Vertex number of corner 0, 1 or 2 in AddTriangle order; -1 for a triangle
  // or corner that does not exist.
  int32_t TriangleVertex(int32_t t, int32_t corner) const;
  // Components of (b - a) x (c - a) in the user's coordinates; not normalised.
  float TriangleNX(int32_t t) const;
  float TriangleNY(int32_t t) const;
  float TriangleNZ(int32_t t) const;
  // A copy of the surface's brush; the caller owns it.
  Brush* GetSurfaceBrush() const;

 private:
  // Every live surface is known, for ForgetShader.
  Surface* prev_surface_ = nullptr;
  Surface* next_surface_ = nullptr;

  // Bytes each buffer slot should hold for the arrays as they are now.
  void WantedVBOBytes(int64_t out[kVboSlots]) const;
  void TriangleNormal(int32_t t, float n[3]) const;
};

#endif  // ENGINE_MESH_SURFACE_H
