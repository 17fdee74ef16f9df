// GLSL materials on drawn meshes, judged by read-back colours and GL state:
// values set at once and per draw, matrices, vertex attribute arrays, texture
// slots and 3D materials.

#include "tests/support/gl_test.h"

#include <stb/stb_image_write.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/world.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

constexpr int kCentre = GlTest::kWidth / 2;

const char* const kPlainVertex = "void main() { gl_Position = ftransform(); }";
const char* const kColourFragment = "uniform vec3 colour; void main() { gl_FragColor = vec4(colour, 1.0); }";

class ShaderMaterialTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    GraphicsInit();
    camera = Camera::CreateCamera(nullptr);
    camera->CameraViewport(0, 0, kWidth, kHeight);
    camera->CameraClsColor(0, 0, 255);
    camera_in_use = camera;
  }

  void TearDown() override {
    for (Entity* e : owned) e->FreeEntity();
    camera->FreeEntity();
    camera_in_use = nullptr;
    for (Shader* s : shaders) s->FreeShader();
    for (Texture* t : textures) {
      glDeleteTextures(1, &t->texture);
      t->FreeTexture();
    }
    for (const std::string& f : files) std::remove(f.c_str());
    glUseProgram(0);
    current_program = 0;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  Shader* Material(const char* vertex, const char* fragment) {
    Shader* s = Shader::CreateShaderMaterial("test");
    s->CreateShader(vertex, fragment);
    shaders.push_back(s);
    return s;
  }

  // A cube straight ahead, covering the centre, drawn with material.
  Mesh* Cube(Shader* material) {
    Mesh* m = Mesh::CreateCube(nullptr);
    m->PositionEntity(0, 0, 5);
    m->EntityFX(1);
    m->GetSurface(1)->ShaderMat = material;
    owned.push_back(m);
    return m;
  }

  void Draw(Mesh* m) {
    camera->Update();
    m->Alpha();
    m->Render();
  }

  Texture* Keep(Texture* t) {
    textures.push_back(t);
    return t;
  }

  Camera* camera = nullptr;
  std::vector<Entity*> owned;
  std::vector<Shader*> shaders;
  std::vector<Texture*> textures;
  std::vector<std::string> files;
};

GLint UniformInt(const Shader* s, const char* name) {
  GLint v = -1;
  glGetUniformiv(s->program->program_id, glGetUniformLocation(s->program->program_id, name), &v);
  return v;
}

bool UnitEnabled(int unit, GLenum cap) {
  glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
  const bool on = glIsEnabled(cap) == GL_TRUE;
  glActiveTexture(GL_TEXTURE0);
  return on;
}

}  // namespace

TEST_F(ShaderMaterialTest, MaterialColoursTheSurface) {
  Shader* red = Material(kPlainVertex, "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }");
  Draw(Cube(red));
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));
  EXPECT_TRUE(Near(ReadPixel(2, 2), 0, 0, 255));  // the backdrop around it
}

// A parameter is read through its pointers at every draw; the last of two
// parameters of one name is what the program keeps.
TEST_F(ShaderMaterialTest, ParametersAreReadAgainAtEveryDraw) {
  Shader* m = Material(kPlainVertex, kColourFragment);
  float first[3] = {1.0f, 1.0f, 1.0f};
  float rgb[3] = {0.0f, 1.0f, 0.0f};
  m->UseFloat3("colour", &first[0], &first[1], &first[2]);
  m->UseFloat3("colour", &rgb[0], &rgb[1], &rgb[2]);
  Mesh* cube = Cube(m);
  Draw(cube);
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 255, 0));
  rgb[1] = 0.0f;
  rgb[0] = 1.0f;
  Draw(cube);
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));
}

TEST_F(ShaderMaterialTest, ImmediateSettersWriteIntoTheProgram) {
  Shader* m = Material("attribute float weight; varying float w; uniform int level;\n"
                       "void main() { w = weight + float(level); gl_Position = ftransform(); }",
                       "uniform vec3 colour; varying float w; void main() { gl_FragColor = vec4(colour * w, 1.0); }");
  const GLuint id = m->program->program_id;
  m->SetFloat3("colour", 0.0f, 0.0f, 1.0f);
  GLfloat colour[3] = {0, 0, 0};
  glGetUniformfv(id, glGetUniformLocation(id, "colour"), colour);
  EXPECT_EQ(colour[2], 1.0f);

  // A float on an attribute name sets the attribute's current value.
  m->SetFloat("weight", 0.25f);
  GLfloat weight[4] = {0, 0, 0, 0};
  glGetVertexAttribfv(static_cast<GLuint>(glGetAttribLocation(id, "weight")), GL_CURRENT_VERTEX_ATTRIB, weight);
  EXPECT_EQ(weight[0], 0.25f);

  m->SetInteger("level", 3);
  EXPECT_EQ(UniformInt(m, "level"), 3);
  // Names the link did not report do nothing, and raise no GL error.
  m->SetFloat("nothing", 1.0f);
  m->SetInteger("nothing", 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  GLint now = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &now);
  EXPECT_EQ(now, 0);  // a setter leaves the program it found current
}

// The entity sits at (1, 2, 3) and the camera at (0, 0, -5), neither turned.
// Matrices hold z negated: the model translation is (1, 2, -3), the camera's
// (0, 0, 5), so the view moves by -5 and model-view by (1, 2, -8).
TEST_F(ShaderMaterialTest, MatricesAreSentByKind) {
  Shader* m = Material("uniform mat4 model; uniform mat4 view; uniform mat4 proj; uniform mat4 mv;\n"
                       "void main() { gl_Position = proj * view * model * mv * gl_Vertex; }",
                       "void main() { gl_FragColor = vec4(1.0); }");
  m->UseMatrix("model", 0);
  m->UseMatrix("view", 1);
  m->UseMatrix("proj", 2);
  m->UseMatrix("mv", 3);
  m->UseMatrix("mv", 4);  // no such matrix: refused
  EXPECT_EQ(m->params.size(), 4u);

  camera->PositionEntity(0, 0, -5);
  Mesh* cube = Cube(m);
  cube->PositionEntity(1, 2, 3);
  m->TurnOn(cube->mat, nullptr, nullptr);
  const GLuint id = m->program->program_id;
  auto get = [id](const char* name, GLfloat out[16]) { glGetUniformfv(id, glGetUniformLocation(id, name), out); };
  GLfloat model[16], view[16], proj[16], mv[16];
  get("model", model);
  get("view", view);
  get("proj", proj);
  get("mv", mv);
  m->TurnOff();
  EXPECT_EQ(model[12], 1.0f);
  EXPECT_EQ(model[13], 2.0f);
  EXPECT_EQ(model[14], -3.0f);
  const GLfloat identity_minus5[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};
  const GLfloat moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, -8, 1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(view[i], identity_minus5[i]) << i;
    EXPECT_EQ(mv[i], moved[i]) << i;
    EXPECT_EQ(proj[i], camera->proj_mat[i]) << i;
  }
}

// Drawn through its own model-view and the camera's projection, the cube
// lands where the fixed-function pipeline would put it.
TEST_F(ShaderMaterialTest, ModelViewMatrixDrawsTheMeshInPlace) {
  Shader* m = Material("uniform mat4 mv; uniform mat4 proj; void main() { gl_Position = proj * mv * gl_Vertex; }",
                       "void main() { gl_FragColor = vec4(1.0, 1.0, 0.0, 1.0); }");
  m->UseMatrix("mv", 3);
  m->UseMatrix("proj", 2);
  Draw(Cube(m));
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 255, 0));
  EXPECT_TRUE(Near(ReadPixel(2, 2), 0, 0, 255));
}

// Vertex colours reach the program as an attribute array: from the surface's
// buffers, from its client arrays, and from another surface that has never
// been drawn and so has no buffers.
TEST_F(ShaderMaterialTest, SurfaceArraysFeedAttributes) {
  const char* vertex = "attribute vec4 col; varying vec4 c; void main() { c = col; gl_Position = ftransform(); }";
  const char* fragment = "varying vec4 c; void main() { gl_FragColor = c; }";
  struct Case {
    const char* name;
    int vbo;
    bool other;
    int r, g, b;
  } cases[] = {
      {"buffers", 1, false, 0, 255, 0},
      {"client arrays", 0, false, 0, 255, 0},
      {"another surface", 1, true, 255, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shader* m = Material(vertex, fragment);
    Mesh* cube = Cube(m);
    cube->EntityFX(1 | 2);
    Surface* s = cube->GetSurface(1);
    s->vbo_enabled = c.vbo;
    for (int v = 0; v < s->CountVertices(); ++v) s->VertexColor(v, 0, 255, 0);
    Mesh* source = Mesh::CreateCube(nullptr);
    owned.push_back(source);
    Surface* other = source->GetSurface(1);
    for (int v = 0; v < other->CountVertices(); ++v) other->VertexColor(v, 255, 0, 255);
    m->UseSurface("col", c.other ? other : nullptr, 6);
    Draw(cube);
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), c.r, c.g, c.b));
    // From buffers, the kind is left as the dirty bits of the next upload.
    if (c.vbo == 1 && !c.other) {
      EXPECT_EQ(s->reset_vbo, 6);
    }
    const GLint loc = glGetAttribLocation(m->program->program_id, "col");
    GLint enabled = 1;
    glGetVertexAttribiv(static_cast<GLuint>(loc), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0);  // TurnOff switched the array off again
  }
}

// A terrain hands its 8-float vertices: u, v sit at byte 24. Colours have no
// place there: their attribute stays off, so it reads its constant value
// rather than the array it last pointed at (here a freed surface's).
TEST_F(ShaderMaterialTest, TerrainVerticesFeedAttributesWithoutTextureUnits) {
  Shader* m = Material("attribute vec2 uv; attribute vec4 col; varying vec4 c;\n"
                       "void main() { c = col + vec4(uv, 0.0, 0.0); gl_Position = ftransform(); }",
                       "varying vec4 c; void main() { gl_FragColor = c; }");
  m->UseSurface("uv", nullptr, 2);
  m->UseSurface("col", nullptr, 5);
  Texture* t = Keep(Texture::CreateTexture(2, 2, 0));
  m->ShaderTexture("unused", 0, t);
  const GLuint uv = static_cast<GLuint>(glGetAttribLocation(m->program->program_id, "uv"));
  const GLuint col = static_cast<GLuint>(glGetAttribLocation(m->program->program_id, "col"));
  {
    std::vector<float> gone(4 * 3, 1.0f);
    glVertexAttribPointer(col, 4, GL_FLOAT, GL_FALSE, 0, gone.data());
    glEnableVertexAttribArray(col);
  }
  std::vector<float> vertices(8 * 3, 0.0f);
  Matrix model;
  m->TurnOn(model, nullptr, &vertices);
  void* pointer = nullptr;
  glGetVertexAttribPointerv(uv, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
  EXPECT_EQ(pointer, static_cast<void*>(reinterpret_cast<char*>(vertices.data()) + 24));
  GLint stride = 0;
  glGetVertexAttribiv(uv, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
  EXPECT_EQ(stride, 32);
  GLint enabled = 0;
  glGetVertexAttribiv(col, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(enabled, 0);
  EXPECT_FALSE(UnitEnabled(0, GL_TEXTURE_2D));  // no surface, no texture units
  m->TurnOff();
  glGetVertexAttribiv(col, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(enabled, 0);
}

// Units are set up from slot 0 and stop at the first empty slot; the
// sampler values are sent once after each change.
TEST_F(ShaderMaterialTest, SlotsTakeEffectFromZeroWithoutGaps) {
  Shader* m = Material(kPlainVertex,
                       "uniform sampler2D s0; uniform sampler2D s1; uniform sampler2D s2;\n"
                       "void main() { vec2 t = gl_TexCoord[0].xy;\n"
                       "  gl_FragColor = texture2D(s0, t) + texture2D(s1, t) + texture2D(s2, t); }");
  Texture* t0 = Keep(Texture::CreateTexture(2, 2, 0));
  Texture* t1 = Keep(Texture::CreateTexture(2, 2, 0));
  Texture* t2 = Keep(Texture::CreateTexture(2, 2, 0));
  // Samplers start at unit 0; these values are what no send would write.
  const GLuint id = m->program->program_id;
  glUseProgram(id);
  glUniform1i(glGetUniformLocation(id, "s2"), 7);
  glUseProgram(0);

  EXPECT_EQ(m->ShaderTexture("s0", 0, t0), t0);
  EXPECT_EQ(m->ShaderTexture("s2", 2, t2), t2);
  EXPECT_EQ(m->ShaderTexture("s9", 255, t2), nullptr);  // no such slot
  EXPECT_EQ(m->ShaderTexture("s9", -1, t2), nullptr);
  EXPECT_EQ(m->slot_count, 2);
  Mesh* cube = Cube(m);
  Surface* s = cube->GetSurface(1);

  m->TurnOn(cube->mat, s, nullptr);
  EXPECT_TRUE(UnitEnabled(0, GL_TEXTURE_2D));
  EXPECT_FALSE(UnitEnabled(2, GL_TEXTURE_2D));
  EXPECT_EQ(UniformInt(m, "s0"), 0);
  EXPECT_EQ(UniformInt(m, "s2"), 7);
  EXPECT_EQ(m->textures_changed, 0);
  m->TurnOff();
  EXPECT_FALSE(UnitEnabled(0, GL_TEXTURE_2D));

  m->ShaderTexture("s1", 1, t1);
  EXPECT_EQ(m->textures_changed, 1);
  m->TurnOn(cube->mat, s, nullptr);
  EXPECT_EQ(UniformInt(m, "s1"), 1);
  EXPECT_EQ(UniformInt(m, "s2"), 2);
  EXPECT_TRUE(UnitEnabled(2, GL_TEXTURE_2D));
  glActiveTexture(GL_TEXTURE2);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glActiveTexture(GL_TEXTURE0);
  EXPECT_EQ(static_cast<GLuint>(bound), t2->texture);
  m->TurnOff();
  for (int unit = 0; unit < 3; ++unit) EXPECT_FALSE(UnitEnabled(unit, GL_TEXTURE_2D)) << unit;
  glMatrixMode(GL_MODELVIEW);
}

class MaterialImageTest : public ShaderMaterialTest {
 protected:
  // A 256 x 128 image of eight 64 x 64 frames, frame i filled with colour i
  // of kFrameColours; frames run left to right, then top to bottom.
  std::string Strip() {
    const int w = 256, h = 128;
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int frame = (y / 64) * 4 + x / 64;
        unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = static_cast<unsigned char>(frame * 30);
        p[1] = static_cast<unsigned char>(255 - frame * 30);
        p[2] = 0;
        p[3] = 255;
      }
    }
    // The process id keeps tests that run side by side off each other's files.
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_material_strip.png";
    stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4);
    files.push_back(path);
    return path;
  }
};

TEST_F(MaterialImageTest, FramesBecomeDepthLayersInOrder) {
  struct Case {
    int frame_w, frame_h, count;
    int layers;  // 0: an empty texture
  } cases[] = {
      {64, 64, 8, 8},
      {64, 64, 3, 3},
      {64, 64, 20, 8},  // more than the image holds: cut to what it has
      {0, 64, 8, 0},
      {512, 64, 1, 0},  // wider than the image: no whole frame
  };
  const std::string path = Strip();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame_w) + "x" + std::to_string(c.frame_h) + " count " + std::to_string(c.count));
    Texture* t = Keep(LoadMaterial(path, 0, c.frame_w, c.frame_h, 5, c.count));
    EXPECT_EQ(std::find(Texture::tex_list.begin(), Texture::tex_list.end(), t), Texture::tex_list.end());
    if (c.layers == 0) {
      EXPECT_EQ(t->width, 0);
      continue;
    }
    EXPECT_EQ(t->width, c.frame_w);
    EXPECT_EQ(t->height, c.frame_h);
    EXPECT_EQ(t->no_frames, c.layers);
    glBindTexture(GL_TEXTURE_3D, t->texture);
    GLint depth = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &depth);
    EXPECT_EQ(depth, c.layers);
    std::vector<unsigned char> texels(static_cast<size_t>(c.frame_w) * c.frame_h * 4 * c.layers);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    for (int layer = 0; layer < c.layers; ++layer) {
      const unsigned char* p = &texels[static_cast<size_t>(layer) * c.frame_w * c.frame_h * 4];
      EXPECT_EQ(p[0], layer * 30) << layer;
      EXPECT_EQ(p[1], 255 - layer * 30) << layer;
    }
  }
  Texture* missing = Keep(LoadMaterial(testing::TempDir() + "no_such_material.png", 0, 64, 64, 0, 8));
  EXPECT_EQ(missing->width, 0);
}

// A 3D slot reads (u, v, w) of texture set 1; w = 5.5 / 8 lies in layer 5,
// which is frame 5: (150, 105, 0).
TEST_F(MaterialImageTest, ThreeDimensionalSlotIsBoundForTheDraw) {
  Texture* t = Keep(LoadMaterial(Strip(), 0, 64, 64, 0, 8));
  Shader* m = Material("void main() { gl_TexCoord[1] = gl_MultiTexCoord1; gl_Position = ftransform(); }",
                       "uniform sampler3D volume;\n"
                       "void main() { gl_FragColor = texture3D(volume, vec3(0.5, 0.5, 5.5 / 8.0)); }");
  m->ShaderMaterial("volume", 0, t);
  Mesh* cube = Cube(m);
  cube->GetSurface(1)->UpdateTexCoords();
  Draw(cube);
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 150, 105, 0));
  EXPECT_FALSE(UnitEnabled(0, GL_TEXTURE_3D));
}

// A cube map in a slot is bound as a cube map only: binding its name as a
// 2D texture would be refused by GL.
TEST_F(ShaderMaterialTest, CubeMapSlotDrawsWithoutGlError) {
  Shader* m = Material(kPlainVertex,
                       "uniform samplerCube env; void main() { gl_FragColor = textureCube(env, gl_TexCoord[0].xyz); }");
  Texture* t = Keep(Texture::CreateTexture(2, 2, Texture::kFlagCubeMap));
  const std::vector<unsigned char> green = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  for (int face = 0; face < 6; ++face) {
    t->cube_face = face;
    t->BufferToTex(green.data());
  }
  m->ShaderTexture("env", 0, t);
  Mesh* cube = Cube(m);
  Draw(cube);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 255, 0));
  EXPECT_FALSE(UnitEnabled(0, GL_TEXTURE_CUBE_MAP));
}
