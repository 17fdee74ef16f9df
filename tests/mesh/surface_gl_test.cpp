// Buffer-object uploads of Surface, checked against what GL reports.

#include "tests/support/gl_test.h"

#include <memory>
#include <vector>

#include "engine/mesh/surface.h"

namespace {

using SurfacePtr = std::unique_ptr<Surface>;

// A quad of four vertices and two triangles.
SurfacePtr Quad() {
  SurfacePtr s(new Surface());
  s->AddVertex(0, 0, 1, 0, 0, 0);
  s->AddVertex(1, 0, 1, 1, 0, 0);
  s->AddVertex(1, 1, 1, 1, 1, 0);
  s->AddVertex(0, 1, 1, 0, 1, 0);
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(0, 2, 3);
  return s;
}

GLint BufferSize(GLenum target, int32_t name) {
  glBindBuffer(target, static_cast<GLuint>(name));
  GLint size = -1;
  glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
  return size;
}

template <typename T>
std::vector<T> BufferData(GLenum target, int32_t name, size_t count) {
  std::vector<T> out(count);
  glBindBuffer(target, static_cast<GLuint>(name));
  glGetBufferSubData(target, 0, static_cast<GLsizeiptr>(count * sizeof(T)), out.data());
  return out;
}

// Expected byte sizes of the six buffers for n vertices, t triangles and
// `set1` floats per vertex in texture set 1.
void ExpectSizes(const Surface& s, int n, int t, int set1) {
  struct Row {
    int slot;
    GLenum target;
    GLint bytes;
  } rows[] = {
      {0, GL_ARRAY_BUFFER, n * 12},        {1, GL_ARRAY_BUFFER, n * 8},
      {2, GL_ARRAY_BUFFER, n * set1 * 4},  {3, GL_ARRAY_BUFFER, n * 12},
      {4, GL_ARRAY_BUFFER, n * 16},        {5, GL_ELEMENT_ARRAY_BUFFER, t * 6},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(BufferSize(r.target, s.vbo_id[r.slot]), r.bytes) << "slot " << r.slot;
    EXPECT_EQ(s.vbo_bytes[r.slot], r.bytes) << "recorded size of slot " << r.slot;
  }
}

}  // namespace

TEST_F(GlTest, UpdateVBOUploadsEveryArray) {
  SurfacePtr s = Quad();
  s->UpdateVBO();
  for (int slot = 0; slot < Surface::kVboSlots; ++slot) {
    EXPECT_NE(s->vbo_id[slot], 0) << slot;
    EXPECT_TRUE(glIsBuffer(static_cast<GLuint>(s->vbo_id[slot])));
  }
  EXPECT_EQ(s->vbo_id[6], 0) << "the spare slot is never generated";
  EXPECT_EQ(s->reset_vbo, 0);
  EXPECT_EQ(s->PendingVBO(), 0);
  ExpectSizes(*s, 4, 2, 2);

  // The buffers hold the stored form: z negated, corners reversed.
  const std::vector<float> coords = BufferData<float>(GL_ARRAY_BUFFER, s->vbo_id[0], 12);
  EXPECT_EQ(coords, s->vert_coords);
  EXPECT_EQ(coords[2], -1.0f);
  const std::vector<uint16_t> tris = BufferData<uint16_t>(GL_ELEMENT_ARRAY_BUFFER, s->vbo_id[5], 6);
  EXPECT_EQ(tris, (std::vector<uint16_t>{2, 1, 0, 3, 2, 0}));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTest, UpdateVBOUploadsOnlyWhatChanged) {
  SurfacePtr s = Quad();
  s->UpdateVBO();
  const std::vector<float> old_norms = s->vert_norm;

  // Normals changed behind the dirty bits stay as uploaded; the marked
  // positions go up again.
  s->vert_norm[0] = 5.0f;
  s->VertexCoords(0, 7, 8, 9);
  ASSERT_EQ(s->PendingVBO(), Surface::kVboCoords);
  s->UpdateVBO();
  EXPECT_EQ(BufferData<float>(GL_ARRAY_BUFFER, s->vbo_id[0], 3), (std::vector<float>{7, 8, -9}));
  EXPECT_EQ(BufferData<float>(GL_ARRAY_BUFFER, s->vbo_id[3], 12), old_norms);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTest, BuffersFollowTheArraysWhenTheyGrow) {
  SurfacePtr s = Quad();
  s->UpdateVBO();
  ExpectSizes(*s, 4, 2, 2);

  // AddVertex marks nothing, yet every vertex buffer must grow with it.
  s->AddVertex(2, 2, 2);
  s->AddVertex(3, 3, 3);
  EXPECT_EQ(s->reset_vbo, 0);
  EXPECT_EQ(s->PendingVBO(), Surface::kVboCoords | Surface::kVboTexCoords | Surface::kVboNormals | Surface::kVboColors);
  s->UpdateVBO();
  ExpectSizes(*s, 6, 2, 2);

  // Set 1 turning into triples changes its buffer size, unmarked as well.
  s->UpdateTexCoords();
  EXPECT_EQ(s->PendingVBO(), Surface::kVboTexCoords);
  s->UpdateVBO();
  ExpectSizes(*s, 6, 2, 3);

  s->AddTriangle(3, 4, 5);
  s->UpdateVBO();
  ExpectSizes(*s, 6, 3, 3);

  // Emptied arrays leave empty buffers, not stale ones.
  s->ClearSurface(1, 1);
  s->UpdateVBO();
  ExpectSizes(*s, 0, 0, 2);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTest, FreeVBOTwiceThenUploadAgain) {
  SurfacePtr s = Quad();
  s->UpdateVBO();
  const GLuint first = static_cast<GLuint>(s->vbo_id[0]);
  s->FreeVBO();
  s->FreeVBO();
  for (int32_t id : s->vbo_id) EXPECT_EQ(id, 0);
  EXPECT_FALSE(glIsBuffer(first));

  // What mesh rendering does when it finds no buffers.
  s->reset_vbo = -1;
  s->UpdateVBO();
  for (int slot = 0; slot < Surface::kVboSlots; ++slot) EXPECT_NE(s->vbo_id[slot], 0);
  ExpectSizes(*s, 4, 2, 2);

  // Even a caller that forgets to mark fresh buffers gets every array.
  s->FreeVBO();
  s->reset_vbo = 0;
  s->UpdateVBO();
  ExpectSizes(*s, 4, 2, 2);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTest, DestroyingASurfaceDeletesItsBuffers) {
  SurfacePtr s = Quad();
  s->UpdateVBO();
  std::vector<GLuint> names(s->vbo_id, s->vbo_id + Surface::kVboSlots);
  s.reset();
  for (GLuint name : names) EXPECT_FALSE(glIsBuffer(name)) << name;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTest, PositionOnlySurfaceUploadsWhatItHas) {
  // Anim surfaces carry a vertex count and positions, nothing else: the
  // other buffers must not be filled from past the arrays' ends.
  SurfacePtr s(new Surface());
  s->no_verts = 3;
  s->vert_coords = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  s->UpdateVBO();
  EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, s->vbo_id[0]), 36);
  for (int slot : {1, 2, 3, 4}) EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, s->vbo_id[slot]), 0) << slot;
  EXPECT_EQ(BufferSize(GL_ELEMENT_ARRAY_BUFFER, s->vbo_id[5]), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTest, UpdateVBOSlotsLeavesTheOtherArraysPending) {
  // The arrays every draw reads first, the rest after them; a surface that
  // has no data for some slots still ends with six buffers.
  struct Case {
    const char* name;
    SurfacePtr surface;
  };
  SurfacePtr position_only(new Surface());
  position_only->no_verts = 3;
  position_only->vert_coords = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  Case cases[] = {{"quad", Quad()}, {"positions only", std::move(position_only)}};
  for (Case& c : cases) {
    Surface& s = *c.surface;
    s.UpdateVBOSlots(Surface::kVboCoords | Surface::kVboNormals | Surface::kVboTris);
    for (int slot : {0, 3, 5}) EXPECT_TRUE(glIsBuffer(static_cast<GLuint>(s.vbo_id[slot]))) << c.name << " " << slot;
    for (int slot : {1, 2, 4}) EXPECT_FALSE(glIsBuffer(static_cast<GLuint>(s.vbo_id[slot]))) << c.name << " " << slot;
    EXPECT_EQ(s.PendingVBO(), Surface::kVboTexCoords | Surface::kVboColors) << c.name;
    EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, s.vbo_id[0]), s.no_verts * 12) << c.name;

    s.UpdateVBOSlots(Surface::kVboAll);
    for (int slot = 0; slot < Surface::kVboSlots; ++slot) {
      EXPECT_TRUE(glIsBuffer(static_cast<GLuint>(s.vbo_id[slot]))) << c.name << " " << slot;
    }
    EXPECT_EQ(s.PendingVBO(), 0) << c.name;
    EXPECT_EQ(s.reset_vbo, 0) << c.name;
  }
  ExpectSizes(*cases[0].surface, 4, 2, 2);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
