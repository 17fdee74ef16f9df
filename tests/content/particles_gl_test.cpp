// Particle batches drawn: trails that age, fade and drift their points, point
// size by distance, GLSL materials on a batch, and emitters, batches and their
// textures freed in every order between updates and draws.

#include "tests/support/scene_gl_test.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/content/particles.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/world.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

constexpr int kCentre = GlTest::kWidth / 2;

class ParticlesGlTest : public SceneGlTest {
 protected:
  void TearDown() override {
    ClearWorld(1, 1, 1);
    EXPECT_TRUE(ParticleBatch::particle_batch_list.empty());
    EXPECT_TRUE(ParticleEmitter::emitter_list.empty());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  static Sprite* ParticleSprite(float z) {
    Sprite* s = Sprite::CreateSprite(nullptr);
    s->SpriteRenderMode(Sprite::kRenderParticle);
    s->PositionEntity(0, 0, z);
    return s;
  }

  // The batch's points after n points at x = 0, 1, ... were stored, oldest
  // first, and the batch drawn once.
  static Surface* DrawPoints(ParticleBatch* batch, int n) {
    Surface* s = batch->GetSurface(1);
    for (int i = 0; i < n; ++i) {
      s->vert_coords.insert(s->vert_coords.end(), {static_cast<float>(i), 0.0f, -5.0f});
      s->vert_col.insert(s->vert_col.end(), {0.5f, 0.5f, 0.5f, 0.5f});
      ++s->no_verts;
    }
    batch->Render();
    return s;
  }

  // Width of the run of lit pixels through the centre row.
  static int LitWidth() {
    int lit = 0;
    for (int x = 0; x < kWidth; ++x) {
      const auto px = ReadPixel(x, kCentre);
      if (px[0] + px[1] + px[2] > 60) ++lit;
    }
    return lit;
  }

  // A 2 x 2 texture of plain red, drawn by nearest texel.
  static Texture* RedTexture() {
    Texture* t = Texture::CreateTexture(2, 2, Texture::kFlagColour);
    const unsigned char red[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    glBindTexture(GL_TEXTURE_2D, t->texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, red);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
  }

};

TEST_F(ParticlesGlTest, TrailsAgeFadeDriftAndDropTheOldest) {
  struct Case {
    int trail;
    bool colour;           // ParticleColor(255, 255, 255, -1)
    float drift[3];
    int points;
    int left;              // points kept after the draw
    float colour_change;   // per channel r, g, b
    float alpha_change;
  };
  const Case cases[] = {
      {1, true, {0, 1, 0}, 8, 0, 0, 0},       // one pass only, nothing ages
      {0, true, {0, 1, 0}, 8, 0, 0, 0},       // 0 and below behave as 1
      {-3, false, {0, 1, 0}, 8, 0, 0, 0},
      {4, true, {0, 0, 0}, 8, 6, 0.25f, -0.25f},  // the oldest quarter goes
      {4, true, {0, 0, 0}, 3, 3, 0.25f, -0.25f},  // 3 / 4 is 0: none goes
      {5, false, {0, 0, 0}, 10, 8, -0.2f, -0.2f},  // the creation colour darkens and fades
      {2, false, {0, 0.1f, 0}, 4, 2, -0.5f, -0.5f},
      {2, false, {0, 0, 0.5f}, 4, 2, -0.5f, -0.5f},  // onto the stored z as it is
  };
  for (const Case& c : cases) {
    Sprite* key = ParticleSprite(5);
    if (c.colour) ParticleBatch::ParticleColor(key, 255, 255, 255, -1);
    ParticleBatch::ParticleTrail(key, c.trail);
    ParticleBatch::ParticleVector(key, c.drift[0], c.drift[1], c.drift[2]);
    ParticleBatch* batch = ParticleBatch::FindParticleBatch(key);
    Surface* s = DrawPoints(batch, c.points);
    ASSERT_EQ(s->no_verts, c.left) << "trail " << c.trail;
    ASSERT_EQ(s->vert_coords.size(), static_cast<size_t>(c.left) * 3);
    ASSERT_EQ(s->vert_col.size(), static_cast<size_t>(c.left) * 4);
    const int dropped = c.points - c.left;
    for (int i = 0; i < c.left; ++i) {
      EXPECT_FLOAT_EQ(s->vert_coords[i * 3], static_cast<float>(dropped + i)) << "the oldest went first";
      EXPECT_NEAR(s->vert_coords[i * 3 + 1], c.drift[1], 1e-6f);
      EXPECT_NEAR(s->vert_coords[i * 3 + 2], -5.0f + c.drift[2], 1e-6f);
      EXPECT_NEAR(s->vert_col[i * 4], 0.5f + c.colour_change, 1e-6f);
      EXPECT_NEAR(s->vert_col[i * 4 + 3], 0.5f + c.alpha_change, 1e-6f);
    }
    ClearWorld(1, 0, 0);
    camera = Camera::CreateCamera(nullptr);
  }
}

TEST_F(ParticlesGlTest, ATrailKeepsAboutTrailPassesOfPoints) {
  Sprite* s = ParticleSprite(5);
  ParticleBatch::ParticleTrail(s, 4);
  ParticleBatch* batch = ParticleBatch::FindParticleBatch(s);
  for (int pass = 0; pass < 40; ++pass) camera->Render();
  const int kept = batch->GetSurface(1)->no_verts;
  EXPECT_GE(kept, 3);
  EXPECT_LE(kept, 4);
}

TEST_F(ParticlesGlTest, OnlyVisibleSpritesBecomePoints) {
  struct Case {
    const char* what;
    bool hide, clear, parent_hidden;
    float z;
    int points;
  };
  const Case cases[] = {
      {"shown", false, false, false, 5, 1},
      {"hidden", true, false, false, 5, 0},
      {"alpha 0", false, true, false, 5, 0},
      {"under a hidden parent", false, false, true, 5, 0},
      {"behind the camera", false, false, false, -5, 0},
  };
  for (const Case& c : cases) {
    Sprite* parent = ParticleSprite(0);
    parent->SpriteRenderMode(Sprite::kRenderMesh);
    if (c.parent_hidden) parent->HideEntity();
    Sprite* s = Sprite::CreateSprite(parent);
    s->SpriteRenderMode(Sprite::kRenderParticle);
    s->PositionEntity(0, 0, c.z);
    if (c.hide) s->HideEntity();
    if (c.clear) s->EntityAlpha(0);
    // A trail of 2 keeps a lone point through the draw that showed it.
    ParticleBatch::ParticleTrail(s, 2);
    camera->Render();
    EXPECT_EQ(ParticleBatch::FindParticleBatch(s)->GetSurface(1)->no_verts, c.points) << c.what;
    ClearWorld(1, 0, 0);
    camera = Camera::CreateCamera(nullptr);
  }
}

TEST_F(ParticlesGlTest, PointsShrinkWithDistance) {
  Sprite* s = ParticleSprite(4);
  s->EntityColor(255, 255, 255);
  camera->Render();
  const int near_width = LitWidth();
  s->PositionEntity(0, 0, 8);
  camera->Render();
  const int far_width = LitWidth();
  EXPECT_GT(near_width, 20);
  EXPECT_NEAR(static_cast<float>(far_width) / static_cast<float>(near_width), 0.5f, 0.1f)
      << near_width << " then " << far_width;
}

TEST_F(ParticlesGlTest, TexturedPointsShowTheirTexture) {
  Texture* t = RedTexture();
  Sprite* s = ParticleSprite(5);
  s->EntityTexture(t, 0, 0);
  camera->Render();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));
  // Gone, the texture leaves the batch's key; the points draw untextured.
  t->FreeTexture();
  EXPECT_EQ(ParticleBatch::particle_batch_list.front()->brush.tex[0], nullptr);
  camera->Render();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 255, 255));
}

// A texture whose border is fully transparent green around an opaque red
// middle, drawn by nearest texel: the green must never show, however the
// sprite is made transparent and whichever way it is drawn, as a quad of its
// own (render modes 1 and 0, the latter as it was last turned), in a sprite
// batch (2) or as a point (3). A point drops the clear texels even where its
// batch does not blend at all.
TEST_F(ParticlesGlTest, FullyTransparentTexelsNeverShow) {
  Texture* t = Texture::CreateTexture(8, 8, Texture::kFlagColour);
  std::vector<unsigned char> texels(8 * 8 * 4);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool middle = x >= 3 && x <= 4 && y >= 3 && y <= 4;
      unsigned char* p = &texels[static_cast<size_t>(y * 8 + x) * 4];
      p[0] = middle ? 255 : 0;
      p[1] = middle ? 0 : 255;
      p[2] = 0;
      p[3] = middle ? 255 : 0;
    }
  }
  t->BufferToTex(texels.data());
  t->flags &= ~Texture::kFlagMipmapped;
  glBindTexture(GL_TEXTURE_2D, t->texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);

  struct Case {
    const char* name;
    std::function<void(Sprite*)> transparent;
    bool quads_blend;  // drawn as a quad (modes 0 and 1), the sprite blends
  };
  const Case cases[] = {
      {"the texture's alpha flag", [t](Sprite*) { t->flags |= Texture::kFlagAlpha; }, true},
      {"the sprite's alpha", [](Sprite* s) { s->EntityAlpha(0.99f); }, true},
      {"the sprite's transparency effect", [](Sprite* s) { s->EntityFX(1 | 32); }, true},
      {"nothing", [](Sprite*) {}, false},
  };
  for (const Case& c : cases) {
    for (int mode : {1, 0, 2, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", render mode " + std::to_string(mode));
      t->flags &= ~Texture::kFlagAlpha;
      Sprite* s = Sprite::CreateSprite(nullptr);
      s->EntityTexture(t, 0, 0, 0);
      c.transparent(s);
      s->ScaleSprite(3, 3);
      s->PositionEntity(0, 0, 10);
      camera->Render();  // turned once, so that mode 0 draws it facing the camera
      s->SpriteRenderMode(mode);
      camera->Render();
      int green = 0;
      int red = 0;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const auto px = ReadPixel(x, y);
          if (px[1] > 100 && px[0] < 40) ++green;
          if (px[0] > 200 && px[1] < 40) ++red;
        }
      }
      EXPECT_GT(red, 0) << "the opaque middle is drawn";
      // A quad that does not blend shows its texels as they are.
      if (c.quads_blend || mode >= 2) {
        EXPECT_EQ(green, 0);
      }
      s->FreeEntity();
    }
  }
  EXPECT_EQ(glIsEnabled(GL_ALPHA_TEST), GL_FALSE);
  GLint func = 0;
  glGetIntegerv(GL_ALPHA_TEST_FUNC, &func);
  EXPECT_EQ(func, GL_GEQUAL) << "the engine's alpha function is back";
  t->FreeTexture();
}

// Points are drawn unlit, and the draw leaves lighting as it found it for
// whatever is drawn next.
TEST_F(ParticlesGlTest, TheDrawLeavesLightingAsFound) {
  for (bool lit : {true, false}) {
    Sprite* s = ParticleSprite(5);
    ParticleBatch* batch = ParticleBatch::FindParticleBatch(s);
    if (lit) {
      glEnable(GL_LIGHTING);
    } else {
      glDisable(GL_LIGHTING);
    }
    DrawPoints(batch, 3);
    EXPECT_EQ(glIsEnabled(GL_LIGHTING) == GL_TRUE, lit) << "lighting " << lit;
    ClearWorld(1, 0, 0);
    camera = Camera::CreateCamera(nullptr);
  }
  glEnable(GL_LIGHTING);
}

// A GLSL material on the batch surface reads the attributes it asks for:
// points have no texture coordinates or normals of their own, so the
// material reads zeros for them (here: green) rather than arrays that do
// not hold a value for every point.
TEST_F(ParticlesGlTest, AMaterialReadsEveryAttributeOfEveryPoint) {
  Shader* shader = Shader::CreateShaderMaterial("points");
  shader->CreateShader(
      "attribute vec2 uv; attribute vec2 uv1; attribute vec3 nrm; varying vec4 c;"
      "void main() { gl_Position = ftransform(); c = vec4(uv.x + uv1.y, 1.0 - uv.y - uv1.x, nrm.z, 1.0); }",
      "varying vec4 c; void main() { gl_FragColor = c; }");
  shader->UseSurface("uv", nullptr, 2);
  shader->UseSurface("uv1", nullptr, 3);
  shader->UseSurface("nrm", nullptr, 4);
  Sprite* s = ParticleSprite(5);
  ParticleBatch::FindParticleBatch(s)->surf_list.front()->ShaderMat = shader;
  // The material's draw leaves the point size as it finds it.
  glPointSize(16.0f);
  for (int frame = 0; frame < 2; ++frame) {
    camera->Render();
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 255, 0)) << "frame " << frame;
    // Some drivers read a client array at address 0 as zeros, others
    // crash: each attribute must have come from an array of its own.
    for (const char* name : {"uv", "uv1", "nrm"}) {
      const GLint loc = glGetAttribLocation(shader->program->program_id, name);
      ASSERT_GE(loc, 0) << name;
      void* from = nullptr;
      glGetVertexAttribPointerv(static_cast<GLuint>(loc), GL_VERTEX_ATTRIB_ARRAY_POINTER, &from);
      EXPECT_NE(from, nullptr) << name << ", frame " << frame;
    }
  }
  shader->FreeShader();
  glPointSize(1.0f);
}

// The emitter, its template, a particle, the batch and its texture freed in
// every order, with updates and draws between: nothing freed twice or read
// after its free.
TEST_F(ParticlesGlTest, FreedInEveryOrder) {
  enum Step { kClearWorld, kTemplate, kEmitter, kParticle, kTexture, kBatch };
  std::vector<int> order = {kTemplate, kEmitter, kParticle, kTexture, kBatch};
  int runs = 0;
  do {
    for (bool clear_first : {false, true}) {
      Texture* tex = RedTexture();  // made, not loaded: ClearWorld leaves it
      Sprite* templ = ParticleSprite(0);
      templ->EntityTexture(tex, 0, 0);
      templ->HideEntity();
      ParticleEmitter* e = ParticleEmitter::CreateParticleEmitter(templ, nullptr);
      e->PositionEntity(0, 0, 5);
      e->EmitterRate(3);
      e->EmitterParticleLife(20);
      e->EmitterVariance(0.1f);
      e->EmitterParticleSpeed(0.01f);
      for (int i = 0; i < 3; ++i) {
        UpdateWorld(1.0f);
        RenderWorld();
      }
      bool emitter_alive = true, template_alive = true, texture_alive = true;
      std::vector<int> steps = order;
      if (clear_first) steps.insert(steps.begin() + 2, kClearWorld);
      for (int step : steps) {
        switch (step) {
          case kClearWorld:
            ClearWorld(1, 1, 1);
            camera = Camera::CreateCamera(nullptr);
            emitter_alive = template_alive = false;
            break;
          case kTemplate:
            if (template_alive) templ->FreeEntity();
            template_alive = false;
            break;
          case kEmitter:
            if (emitter_alive) e->FreeEntity();
            emitter_alive = false;
            break;
          case kParticle:
            if (emitter_alive && !e->particles.empty()) e->particles.front().entity->FreeEntity();
            break;
          case kTexture:
            if (texture_alive) tex->FreeTexture();
            texture_alive = false;
            break;
          case kBatch:
            if (!ParticleBatch::particle_batch_list.empty()) ParticleBatch::particle_batch_list.front()->FreeEntity();
            break;
        }
        UpdateWorld(1.0f);
        RenderWorld();
      }
      if (texture_alive) tex->FreeTexture();
      ClearWorld(1, 1, 1);
      camera = Camera::CreateCamera(nullptr);
      ++runs;
    }
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(runs, 240);
}

}  // namespace
