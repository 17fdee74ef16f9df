// Billboard matrices of sprites and the per-pass sprite batches.

#include "engine/core/sprite_batch.h"

#include "engine/core/camera.h"
#include "engine/core/entity.h"
#include "engine/core/global.h"
#include "engine/core/maths.h"
#include "engine/core/matrix.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

constexpr int kFxVertexColors = 2;
constexpr int kFxVertexAlpha = 32;
// What a batch mesh draws with: full-bright (1), vertex colours (2) and
// alpha blending (32); every batched sprite's own look is in its corners.
constexpr int kBatchFx = 35;

// row a := ca * a + sa * b and row b := cb * b + sb * a, both from the old
// rows; first three entries only. Every billboard turn is one of these.
void TurnRows(Matrix& m, int a, int b, float ca, float sa, float cb, float sb) {
  for (int k = 0; k < 3; ++k) {
    const float ra = m.grid[a][k];
    const float rb = m.grid[b][k];
    m.grid[a][k] = ca * ra + sa * rb;
    m.grid[b][k] = cb * rb + sb * ra;
  }
}

// Rows 0-2 of m := the identity, translation kept.
void ResetOrientation(Matrix& m) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) m.grid[r][c] = r == c ? 1.0f : 0.0f;
  }
  m.grid[3][3] = 1.0f;
}

// Records released by ClearSpriteBatches, ready for the next pass. Never
// destroyed: the records stay reachable to the very end, so the leak checker
// does not take the pool for a leak, and a late pass cannot find it gone.
std::list<SpriteBatch*>& SpareBatches() {
  static auto* spare = new std::list<SpriteBatch*>();
  return *spare;
}

// The first surface of a sprite: its quad. Null for a sprite stripped of it.
const Surface* QuadOf(const Sprite* sprite) {
  return sprite->surf_list.empty() ? nullptr : sprite->surf_list.front();
}

// The quad of sprite under its mat_sp, appended to surface; the camera plays
// no part in it, so the batches call it directly.
void AppendSpriteQuad(const Sprite* sprite, Surface* surface) {
  if (sprite == nullptr || surface == nullptr) return;
  const Matrix& sp = sprite->mat_sp;

  // Corner k sits at (sign_x, sign_y) of the -1 to 1 quad, in vertex order.
  static constexpr float kSignX[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
  static constexpr float kSignY[4] = {-1.0f, 1.0f, 1.0f, -1.0f};

  const Surface* quad = QuadOf(sprite);
  const Brush& b = sprite->brush;
  const bool vertex_colors = (b.fx & kFxVertexColors) != 0;
  const bool vertex_alpha = (b.fx & kFxVertexAlpha) != 0;

  const int32_t first = surface->no_verts;
  for (int k = 0; k < 4; ++k) {
    float p[3];
    for (int c = 0; c < 3; ++c) {
      p[c] = sp.grid[3][c] + kSignX[k] * sp.grid[0][c] + kSignY[k] * sp.grid[1][c];
    }
    // The matrix holds z negated; AddVertex takes the user's z.
    const int32_t v = surface->AddVertex(p[0], p[1], -p[2], 0.0f, 0.0f);

    // A sprite without its quad draws the plain quad: full texture, white.
    float u = kSignX[k] < 0.0f ? 0.0f : 1.0f;
    float tv = kSignY[k] < 0.0f ? 1.0f : 0.0f;
    float r = 255.0f, g = 255.0f, bl = 255.0f, a = 1.0f;
    if (quad != nullptr) {
      u = quad->VertexU(k);
      tv = quad->VertexV(k);
      r = quad->VertexRed(k);
      g = quad->VertexGreen(k);
      bl = quad->VertexBlue(k);
      a = quad->VertexAlpha(k);
    }
    surface->VertexTexCoords(v, u, tv, 0.0f, 0);
    if (vertex_colors) {
      surface->VertexColor(v, r, g, bl, vertex_alpha ? a : b.alpha);
    } else {
      surface->VertexColor(v, b.red * 255.0f, b.green * 255.0f, b.blue * 255.0f, b.alpha);
    }
  }
  surface->AddTriangle(first, first + 1, first + 2);
  surface->AddTriangle(first, first + 2, first + 3);
}

}  // namespace

void Camera::UpdateSprite(Sprite* sprite) {
  if (sprite == nullptr) return;
  const Camera* camera = this;
  Matrix& m = sprite->mat;

  const int mode = sprite->view_mode;
  if (mode == Sprite::kViewFaceCamera) {
    // The camera's whole orientation, scale included: the quad lies square
    // to the view and grows with a scaled camera.
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 4; ++c) m.grid[r][c] = camera->mat.grid[r][c];
    }
    m.grid[3][3] = camera->mat.grid[3][3];
  } else if (mode == Sprite::kViewNoRoll || mode == Sprite::kViewUpright) {
    ResetOrientation(m);
    const double yaw = camera->EntityYaw(1);
    const float cy = static_cast<float>(CosDeg(yaw));
    const float sy = static_cast<float>(SinDeg(yaw));
    TurnRows(m, 0, 2, cy, -sy, cy, sy);
    if (mode == Sprite::kViewNoRoll) {
      const double pitch = camera->EntityPitch(1);
      const float cp = static_cast<float>(CosDeg(pitch));
      const float sp = static_cast<float>(SinDeg(pitch));
      TurnRows(m, 1, 2, cp, sp, cp, -sp);
    }
  }

  Matrix& sp = sprite->mat_sp;
  sp = m;

  if (sprite->angle != 0.0f) {
    const float ca = static_cast<float>(CosDeg(sprite->angle));
    const float sa = static_cast<float>(SinDeg(sprite->angle));
    TurnRows(sp, 0, 1, ca, sa, ca, -sa);
  }
  if (sprite->scale_x != 1.0f || sprite->scale_y != 1.0f) {
    for (int k = 0; k < 3; ++k) {
      sp.grid[0][k] *= sprite->scale_x;
      sp.grid[1][k] *= sprite->scale_y;
    }
  }
  // After roll and scale, so the handle is measured in the quad's own
  // (rolled, scaled) units.
  if (sprite->handle_x != 0.0f || sprite->handle_y != 0.0f) {
    for (int k = 0; k < 3; ++k) {
      sp.grid[3][k] -= sprite->handle_x * sp.grid[0][k] + sprite->handle_y * sp.grid[1][k];
    }
  }
}

void Camera::AddTransformedSpriteToSurface(Sprite* sprite, Surface* surface) {
  AppendSpriteQuad(sprite, surface);
}

SpriteBatch* SpriteBatch::GetSpriteBatch(Texture* key_texture, int key_blend, int key_order) {
  for (SpriteBatch* batch : sprite_batch_list) {
    if (batch->texture == key_texture && batch->blend == key_blend && batch->order == key_order) {
      return batch;
    }
  }

  SpriteBatch* batch;
  std::list<SpriteBatch*>& spare = SpareBatches();
  if (!spare.empty()) {
    // Moving the node keeps the list from allocating one.
    sprite_batch_list.splice(sprite_batch_list.end(), spare, spare.begin());
    batch = sprite_batch_list.back();
  } else {
    batch = new SpriteBatch();
    batch->surface = new Surface();
    sprite_batch_list.push_back(batch);
  }

  // A reused surface starts over as a new one would, keeping only the
  // capacity of its arrays. Rebuilt every pass, it is never worth a buffer.
  Surface* surf = batch->surface;
  surf->ClearSurface(1, 1);
  *surf->brush = Brush();
  surf->vbo_enabled = 0;
  surf->ShaderMat = ambient_shader;
  surf->alpha_enable = 0;

  batch->mesh = nullptr;
  batch->texture = key_texture;
  batch->blend = key_blend;
  batch->order = key_order;
  return batch;
}

SpriteBatch* SpriteBatch::AddSprite(const Sprite* sprite) {
  if (sprite == nullptr) return nullptr;
  SpriteBatch* batch = GetSpriteBatch(sprite->brush.tex[0], sprite->brush.blend, sprite->order);
  AppendSpriteQuad(sprite, batch->surface);
  return batch;
}

Mesh* SpriteBatch::CreateBatchMesh() {
  Mesh* m = pooled_mesh_;
  if (m == nullptr) {
    // Built directly, not through CreateMesh: the batch mesh joins no
    // registry and no child list, and it only borrows the batch's surface.
    m = new Mesh();
    m->surf_list.push_back(surface);
    m->no_surfs = 1;
    pooled_mesh_ = m;
  }

  m->brush = Brush();
  m->brush.no_texs = 1;
  m->brush.tex[0] = texture;
  // Sprites without a texture share a batch keyed by null; it draws with
  // GL name 0, untextured.
  m->brush.cache_frame[0] = texture != nullptr ? static_cast<int32_t>(texture->texture) : 0;
  m->brush.fx = kBatchFx;
  m->brush.blend = blend;
  m->order = order;
  m->alpha_order = 0.0f;
  m->cull_radius = 0.0f;
  m->reset_bounds = 1;
  m->reset_col_tree = 1;
  mesh = m;
  return m;
}

void SpriteBatch::ClearSpriteBatches() {
  for (SpriteBatch* batch : sprite_batch_list) {
    batch->surface->ClearSurface(1, 1);
    batch->mesh = nullptr;
    batch->texture = nullptr;
  }
  SpareBatches().splice(SpareBatches().end(), sprite_batch_list);
}
