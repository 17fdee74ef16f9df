// A camera's view: the projection and modelview matrices, the GL state a pass
// starts from, the culling planes, and the projection of world points into
// the window. Only Update and the two projection loaders talk to OpenGL;
// everything else works on the camera's own copies of the matrices.

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/matrix.h"
#include "engine/core/quaternion.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"

namespace {

// Half extents of the view at the near distance: the horizontal half-angle of
// view is atan(1 / zoom), the vertical one follows from the aspect ratio.
void NearBounds(float aspect, float zoom, float range_near, float& right, float& top) {
  const double angle = std::atan(1.0 / (static_cast<double>(aspect) * static_cast<double>(zoom)));
  top = range_near / static_cast<float>(std::cos(angle)) * static_cast<float>(std::sin(angle));
  right = aspect * top;
}

void LoadIdentity16(float m[16]) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// m (GL column order) as a Matrix, whose memory order is the same.
Matrix ToMatrix(const float m[16]) {
  Matrix out;
  std::memcpy(out.grid, m, sizeof(out.grid));
  return out;
}

}  // namespace

void Camera::UpdateProjMatrix() {
  const float aspect = static_cast<float>(vwidth) / static_cast<float>(vheight);
  float right = 0.0f, top = 0.0f;
  NearBounds(aspect, zoom, range_near, right, top);

  if (proj_mode == 1) {
    // What glFrustum builds for -right, right, -top, top, near, far.
    for (float& v : proj_mat) v = 0.0f;
    proj_mat[0] = range_near / right;
    proj_mat[5] = range_near / top;
    proj_mat[10] = (range_near + range_far) / (range_near - range_far);
    proj_mat[11] = -1.0f;
    proj_mat[14] = (range_near * range_far * -2.0f) / (range_far - range_near);
  } else if (proj_mode == 2) {
    // What glOrtho builds for the same bounds: the box has the cross-section
    // of the perspective view at the near distance.
    for (float& v : proj_mat) v = 0.0f;
    proj_mat[0] = 1.0f / right;
    proj_mat[5] = 1.0f / top;
    proj_mat[10] = -2.0f / (range_far - range_near);
    proj_mat[14] = (range_near + range_far) / (range_near - range_far);
    proj_mat[15] = 1.0f;
  } else {
    // Any other mode draws with an identity projection; cull and project
    // with the same one.
    LoadIdentity16(proj_mat);
  }
}

void Camera::UpdateModMatrix() {
  // The full inverse of the world matrix, so that a camera under a scaled
  // parent sees the world as it is drawn; the rotation-only shortcut would
  // be wrong there. Affine: inverse the 3x3 part, then carry the translation.
  const auto& g = mat.grid;
  double a[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = g[i][j];

  double inv[3][3];
  inv[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  inv[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
  inv[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
  inv[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  inv[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
  inv[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
  inv[2][0] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  inv[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
  inv[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
  const double det = a[0][0] * inv[0][0] + a[0][1] * inv[1][0] + a[0][2] * inv[2][0];

  if (det != 0.0 && std::isfinite(det)) {
    for (auto& row : inv)
      for (double& v : row) v /= det;
  } else {
    // A camera scaled to nothing has no inverse; keep at least its rotation.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) inv[i][j] = a[j][i];
  }

  // Row r of the inverse is GL column r: mod_mat[4r + c] = inverse[r][c].
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) mod_mat[4 * r + c] = static_cast<float>(inv[r][c]);
    mod_mat[4 * r + 3] = 0.0f;
  }
  for (int c = 0; c < 3; ++c) {
    const double t = g[3][0] * inv[0][c] + g[3][1] * inv[1][c] + g[3][2] * inv[2][c];
    mod_mat[12 + c] = static_cast<float>(-t);
  }
  mod_mat[15] = 1.0f;
}

void Camera::Update() {
  glViewport(vx, vy, vwidth, vheight);
  glScissor(vx, vy, vwidth, vheight);

  glClearColor(cls_r, cls_g, cls_b, 1.0f);
  GLbitfield clear_bits = 0;
  if (cls_color != 0) clear_bits |= GL_COLOR_BUFFER_BIT;
  if (cls_zbuffer != 0) clear_bits |= GL_DEPTH_BUFFER_BIT;
  if (clear_bits != 0) glClear(clear_bits);

  // fog_enabled tells the surface renderer what to restore around surfaces
  // drawn without fog; it is written only when this camera changes the state.
  if (fog_mode < 1) {
    glDisable(GL_FOG);
    if (fog_cache != 0) {
      fog_cache = 0;
      fog_enabled = 0;
    }
  } else {
    glEnable(GL_FOG);
    glFogf(GL_FOG_MODE, GL_LINEAR);
    if (fog_cache != 1) {
      fog_cache = 1;
      fog_enabled = 1;
    }
    glFogf(GL_FOG_START, fog_range_near);
    glFogf(GL_FOG_END, fog_range_far);
    const GLfloat colour[4] = {fog_r, fog_g, fog_b, 1.0f};
    glFogfv(GL_FOG_COLOR, colour);
  }

  const float aspect = static_cast<float>(vwidth) / static_cast<float>(vheight);
  const float fovy = static_cast<float>(
      2.0 * std::atan(1.0 / (static_cast<double>(aspect) * static_cast<double>(zoom))));
  accPerspective(fovy, aspect, range_near, range_far, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);

  UpdateModMatrix();
  glLoadMatrixf(mod_mat);

  if (project_enabled != 0) {
    glGetIntegerv(GL_VIEWPORT, Viewport);
    project_enabled = 0;
  }

  ExtractFrustum();
}

void Camera::accPerspective(float fovy, float aspect, float z_near, float z_far, float e1,
                            float e2, float e3, float e4, float e5) {
  const float half = 0.5f * fovy;
  const float top = z_near / std::cos(half) * std::sin(half);
  const float right = top * aspect;
  accFrustum(-right, right, -top, top, z_near, z_far, e1, e2, e3, e4, e5);
}

void Camera::accFrustum(float left, float right, float bottom, float top, float z_near,
                        float z_far, float /*e1*/, float /*e2*/, float /*e3*/, float /*e4*/,
                        float /*e5*/) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (proj_mode == 1) {
    glFrustum(left, right, bottom, top, z_near, z_far);
  } else if (proj_mode == 2) {
    glOrtho(left, right, bottom, top, z_near, z_far);
  }
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void Camera::ExtractFrustum() {
  // clip = P x M in GL terms; element (r, c) of a matrix sits at 4c + r.
  float clip[16];
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += proj_mat[4 * k + r] * mod_mat[4 * c + k];
      clip[4 * c + r] = sum;
    }
  }
  auto row = [&clip](int i, int j) { return clip[4 * j + i]; };

  // right, left, bottom, top, far, near: row 3 minus or plus rows 0, 1, 2.
  static const struct {
    int axis;
    float sign;
  } kPlanes[6] = {{0, -1.0f}, {0, 1.0f}, {1, 1.0f}, {1, -1.0f}, {2, -1.0f}, {2, 1.0f}};
  for (int p = 0; p < 6; ++p) {
    for (int j = 0; j < 4; ++j) frustum[p][j] = row(3, j) + kPlanes[p].sign * row(kPlanes[p].axis, j);
    const float len = std::sqrt(frustum[p][0] * frustum[p][0] + frustum[p][1] * frustum[p][1] +
                                frustum[p][2] * frustum[p][2]);
    if (len > 0.0f) {
      for (float& v : frustum[p]) v /= len;
    }
  }
}

float Camera::EntityInFrustum(Entity* ent) {
  float r = std::fabs(ent->cull_radius);
  float x = 0.0f, y = 0.0f, z = 0.0f;

  // The pass asks this of every mesh it reaches, most of them plain meshes:
  // one type comparison settles those without the casts.
  const bool plain_mesh = typeid(*ent) == typeid(Mesh);
  const bool plain_sprite = !plain_mesh && typeid(*ent) == typeid(Sprite);  // particle points, mostly
  if (Mesh* mesh = plain_mesh || plain_sprite ? static_cast<Mesh*>(ent) : dynamic_cast<Mesh*>(ent)) {
    // A sprite is drawn as its quad scaled and offset in its own plane,
    // which its bounds (the plain quad) do not cover.
    const Sprite* sprite =
        plain_mesh ? nullptr : plain_sprite ? static_cast<const Sprite*>(mesh) : dynamic_cast<const Sprite*>(mesh);
    if (sprite != nullptr) r = std::max(r, sprite->QuadReach());
    const double cx = mesh->min_x + (static_cast<double>(mesh->max_x) - mesh->min_x) * 0.5;
    const double cy = mesh->min_y + (static_cast<double>(mesh->max_y) - mesh->min_y) * 0.5;
    const double cz = mesh->min_z + (static_cast<double>(mesh->max_z) - mesh->min_z) * 0.5;
    Entity::TFormPoint(static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(cz), mesh,
                       nullptr);
    x = tformed_x;
    y = tformed_y;
    z = tformed_z;
    // The sphere grows with the largest scale factor whatever its sign: a
    // mirrored mesh is as big as an unmirrored one.
    const float scale = std::max({std::fabs(ent->EntityScaleX(1)), std::fabs(ent->EntityScaleY(1)),
                                  std::fabs(ent->EntityScaleZ(1))});
    r *= scale;
  } else {
    x = ent->EntityX(1);
    y = ent->EntityY(1);
    z = ent->EntityZ(1);
  }

  float d = 0.0f;
  for (const float* plane : frustum) {
    d = plane[0] * x + plane[1] * y + plane[2] * -z + plane[3];
    if (d <= -r) return 0.0f;
  }
  // d is the near plane's, the last one tested.
  return d + r;
}

float Camera::EntityInView(Entity* ent) {
  if (Mesh* mesh = dynamic_cast<Mesh*>(ent)) mesh->GetBounds();
  return EntityInFrustum(ent);
}

void Camera::CameraProject(float x, float y, float z) {
  project_enabled = 1;

  // A point on or behind the camera's eye plane has no place in the view
  // (a perspective projection would mirror it into the window).
  const float eye_z = x * mod_mat[2] + y * mod_mat[6] - z * mod_mat[10] + mod_mat[14];
  float wx = 0.0f, wy = 0.0f, wz = 0.0f;
  if (!(eye_z < 0.0f) ||
      ProjectPoint(x, y, -z, ToMatrix(mod_mat), ToMatrix(proj_mat), Viewport, wx, wy, wz) == 0) {
    projected_x = 0.0f;
    projected_y = 0.0f;
    projected_z = 0.0f;
    return;
  }
  projected_x = wx - static_cast<float>(vx);
  projected_y = static_cast<float>(vy + vheight) - wy;
  projected_z = wz;
}
