// Stencil shadow volumes: the edge neighbours of a caster, the silhouette
// extrusion for one light, the depth-fail stencil passes and the darkening
// quad, and the bare geometry draw they share with stencil masks.
//
// Volumes are rebuilt for every light and frame, so building one allocates
// nothing once its surfaces have grown to the largest volume seen: clearing a
// surface keeps the capacity of its arrays. A build walks flat arrays made
// once per caster: each distinct corner position is carried into world space
// and extruded once, each triangle's facing is read from those points, and
// only the triangles facing away are visited again to write the volume.

#include "engine/mesh/shadow.h"

#include <GL/glew.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/core/camera.h"
#include "engine/core/freed.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/pivot.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"

float ShadowObject::VolumeLength = 1000.0f;
uint8_t ShadowObject::top_caps = 1;
int32_t ShadowObject::parallel = 0;
float ShadowObject::light_x = 0.0f;
float ShadowObject::light_y = 0.0f;
float ShadowObject::light_z = 0.0f;
int32_t ShadowObject::midStencilVal = 0;
float ShadowObject::ShadowRed = 0.0f;
float ShadowObject::ShadowGreen = 0.0f;
float ShadowObject::ShadowBlue = 0.0f;
float ShadowObject::ShadowAlpha = 0.5f;

namespace {

// Every shadow not yet freed, listed or not: a shadow leaves shadow_list when
// its caster goes, but still owns its volume mesh until FreeShadow. Never
// destroyed, so a free during static tear-down still finds it.
std::vector<ShadowObject*>& LiveShadows() {
  static auto* live = new std::vector<ShadowObject*>();
  return *live;
}

// Corners a surface's 16-bit triangle list can address.
constexpr int32_t kMaxVolumeVerts = Surface::kMaxCorner + 1;

// One silhouette quad per edge: the two corners it joins (in the order their
// vertices are added, then their extrusions) and its two triangles in those
// four local numbers (0, 1 the corners, 2, 3 their extrusions).
struct EdgeQuad {
  int a, b;
  int tris[2][3];
};
constexpr EdgeQuad kEdgeQuads[3] = {
    {0, 1, {{0, 2, 3}, {0, 3, 1}}},
    {1, 2, {{0, 2, 3}, {0, 3, 1}}},
    {0, 2, {{0, 3, 2}, {0, 1, 3}}},
};

bool SamePoint(const float* p, const float* q) { return p[0] == q[0] && p[1] == q[1] && p[2] == q[2]; }

// Whether every array a bare draw of s hands to GL holds its vertices and
// triangles; positions come from p.
bool DrawableArrays(const Surface& s, const Surface& p) {
  if (s.no_tris <= 0 || s.no_verts <= 0) return false;
  const size_t n = static_cast<size_t>(s.no_verts);
  return s.tris.size() >= static_cast<size_t>(s.no_tris) * 3 && p.vert_coords.size() >= n * 3 &&
         s.vert_norm.size() >= n * 3 && s.vert_col.size() >= n * 4;
}

// The sizes of the volume's surfaces for the light being processed, reused
// by every build.
struct VolumePart {
  int32_t verts, tris;
};
std::vector<VolumePart>& VolumeParts() {
  static std::vector<VolumePart> parts;
  return parts;
}

// Gives s exactly verts vertices and tris triangles. Only positions and
// corners change from build to build: the normals, colours and texture
// coordinates of a volume are constant, so a vertex kept from the last build
// keeps them and only new ones are filled. Arrays that must grow get a
// quarter to spare, so a volume that changes a little from frame to frame
// stays inside what its surface already holds.
void SizeVolumeSurface(Surface* s, int32_t verts, int32_t tris) {
  const size_t v = static_cast<size_t>(verts);
  const size_t t = static_cast<size_t>(tris);
  if (s->vert_coords.capacity() < v * 3 || s->tris.capacity() < t * 3) {
    const size_t rv = v + v / 4;
    const size_t rt = t + t / 4;
    s->vert_coords.reserve(rv * 3);
    s->vert_norm.reserve(rv * 3);
    s->vert_col.reserve(rv * 4);
    s->vert_tex_coords0.reserve(rv * 2);
    s->vert_tex_coords1.reserve(rv * 2);
    s->tris.reserve(rt * 3);
  }
  s->vert_coords.resize(v * 3);
  s->vert_norm.resize(v * 3, 0.0f);
  s->vert_col.resize(v * 4, 1.0f);
  s->vert_tex_coords0.resize(v * 2, 0.0f);
  s->vert_tex_coords1.resize(v * 2, 0.0f);
  s->tris.resize(t * 3);
  s->no_verts = verts;
  s->no_tris = tris;
  s->reset_vbo = -1;
}

// Writes the volume into the surfaces sized for it, in the order the parts
// were counted, in the surface's own storage: z negated, corners reversed.
// Only a volume cut into several surfaces (kCut) needs the check at each
// group.
template <bool kCut>
class VolumeWriter {
 public:
  explicit VolumeWriter(Mesh* mesh) : it_(mesh->surf_list.begin()) { Open(); }

  // Starts a group of n vertices, moving to the next surface when this one
  // has been filled; returns the number of the group's first vertex.
  int32_t Group(int32_t n) {
    if (kCut && v_ + n > (*it_)->no_verts) {
      ++it_;
      Open();
    }
    return v_;
  }
  // The n points p (n 3 or 4) as the surface stores them, z negated
  // already. Each p has one readable float past it: with SSE2 every point
  // but the last goes as one four-float store, whose fourth float the next
  // store overwrites.
  template <int n>
  void Points(const float* const (&p)[n]) {
#if defined(__SSE2__)
    for (int i = 0; i < n - 1; ++i) _mm_storeu_ps(coords_ + i * 3, _mm_loadu_ps(p[i]));
    const __m128 last = _mm_loadu_ps(p[n - 1]);
    _mm_storel_pi(reinterpret_cast<__m64*>(coords_ + (n - 1) * 3), last);
    _mm_store_ss(coords_ + (n - 1) * 3 + 2, _mm_movehl_ps(last, last));
#else
    for (int i = 0; i < n; ++i) std::memcpy(coords_ + i * 3, p[i], sizeof(float) * 3);
#endif
    coords_ += n * 3;
    v_ += n;
  }
  void Triangle(int32_t a, int32_t b, int32_t c) {
    *tris_++ = static_cast<uint16_t>(c);
    *tris_++ = static_cast<uint16_t>(b);
    *tris_++ = static_cast<uint16_t>(a);
  }

 private:
  void Open() {
    coords_ = (*it_)->vert_coords.data();
    tris_ = (*it_)->tris.data();
    v_ = 0;
  }
  std::list<Surface*>::iterator it_;
  float* coords_ = nullptr;
  uint16_t* tris_ = nullptr;
  int32_t v_ = 0;
};

// Per triangle facing away (its record number times 8 plus its silhouette
// edges): its silhouette quads, then its caps.
template <bool kCut>
void WriteVolume(Mesh* mesh, const uint32_t* away, size_t count, const int32_t* corner_point, const float* world,
                 const float* ext, bool near_cap, bool far_cap) {
  VolumeWriter<kCut> out(mesh);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t a = away[i];
    const int32_t* cp = corner_point + static_cast<size_t>(a >> 3) * 3;
    const float* const w[3] = {world + static_cast<size_t>(cp[0]) * 3, world + static_cast<size_t>(cp[1]) * 3,
                         world + static_cast<size_t>(cp[2]) * 3};
    const float* const e[3] = {ext + static_cast<size_t>(cp[0]) * 3, ext + static_cast<size_t>(cp[1]) * 3,
                         ext + static_cast<size_t>(cp[2]) * 3};
    for (int k = 0; k < 3; ++k) {
      if ((a >> k & 1) == 0) continue;
      const EdgeQuad& q = kEdgeQuads[k];
      const int32_t base = out.Group(4);
      const float* const quad[4] = {w[q.a], w[q.b], e[q.a], e[q.b]};
      out.Points(quad);
      for (const auto& tri : q.tris) out.Triangle(base + tri[0], base + tri[1], base + tri[2]);
    }
    if (near_cap) {
      const int32_t base = out.Group(3);
      out.Points(w);
      out.Triangle(base, base + 1, base + 2);
    }
    if (far_cap) {
      const int32_t base = out.Group(3);
      out.Points(e);
      out.Triangle(base, base + 2, base + 1);
    }
  }
}

// Each of the points (x, y, z in the caster's coordinates) into world space
// by the caster's matrix m, and extruded from the light at L by len, both
// as a surface stores them (z negated). Four at a time where SSE2 is there,
// with the scalar operations in their order lane by lane.
void PointsToWorld(const float* local, size_t points, const float (*m)[4], const float* L, float len, float* world,
                   float* ext) {
  size_t p = 0;
#if defined(__SSE2__)
  const __m128 m00 = _mm_set1_ps(m[0][0]), m10 = _mm_set1_ps(m[1][0]), m20 = _mm_set1_ps(m[2][0]),
               m30 = _mm_set1_ps(m[3][0]);
  const __m128 m01 = _mm_set1_ps(m[0][1]), m11 = _mm_set1_ps(m[1][1]), m21 = _mm_set1_ps(m[2][1]),
               m31 = _mm_set1_ps(m[3][1]);
  const __m128 m02 = _mm_set1_ps(m[0][2]), m12 = _mm_set1_ps(m[1][2]), m22 = _mm_set1_ps(m[2][2]),
               m32 = _mm_set1_ps(m[3][2]);
  const __m128 lx = _mm_set1_ps(L[0]), ly = _mm_set1_ps(L[1]), lz = _mm_set1_ps(L[2]);
  const __m128 vlen = _mm_set1_ps(len);
  const __m128 sign = _mm_set1_ps(-0.0f);
  // Four-float loads and stores of point p + 3 reach one float past it, so
  // the last point is left to the scalar loop.
  for (; p + 5 <= points; p += 4) {
    __m128 x = _mm_loadu_ps(local + p * 3), y = _mm_loadu_ps(local + p * 3 + 3);
    __m128 z = _mm_loadu_ps(local + p * 3 + 6), w = _mm_loadu_ps(local + p * 3 + 9);
    _MM_TRANSPOSE4_PS(x, y, z, w);
    const __m128 wx = _mm_add_ps(_mm_sub_ps(_mm_add_ps(_mm_mul_ps(x, m00), _mm_mul_ps(y, m10)), _mm_mul_ps(z, m20)), m30);
    const __m128 wy = _mm_add_ps(_mm_sub_ps(_mm_add_ps(_mm_mul_ps(x, m01), _mm_mul_ps(y, m11)), _mm_mul_ps(z, m21)), m31);
    const __m128 sz = _mm_add_ps(_mm_sub_ps(_mm_add_ps(_mm_mul_ps(x, m02), _mm_mul_ps(y, m12)), _mm_mul_ps(z, m22)), m32);
    const __m128 wz = _mm_xor_ps(sz, sign);
    __m128 ex = _mm_add_ps(wx, _mm_mul_ps(_mm_sub_ps(wx, lx), vlen));
    __m128 ey = _mm_add_ps(wy, _mm_mul_ps(_mm_sub_ps(wy, ly), vlen));
    __m128 ez = _mm_xor_ps(_mm_add_ps(wz, _mm_mul_ps(_mm_sub_ps(wz, lz), vlen)), sign);
    __m128 ax = wx, ay = wy, az = sz, aw = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(ax, ay, az, aw);
    __m128 ew = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(ex, ey, ez, ew);
    // In order, each store's fourth float is the next one's first.
    _mm_storeu_ps(world + p * 3, ax);
    _mm_storeu_ps(world + p * 3 + 3, ay);
    _mm_storeu_ps(world + p * 3 + 6, az);
    _mm_storeu_ps(world + p * 3 + 9, aw);
    _mm_storeu_ps(ext + p * 3, ex);
    _mm_storeu_ps(ext + p * 3 + 3, ey);
    _mm_storeu_ps(ext + p * 3 + 6, ez);
    _mm_storeu_ps(ext + p * 3 + 9, ew);
  }
#endif
  for (; p < points; ++p) {
    const float x = local[p * 3], y = local[p * 3 + 1], z = local[p * 3 + 2];
    const float wx = x * m[0][0] + y * m[1][0] - z * m[2][0] + m[3][0];
    const float wy = x * m[0][1] + y * m[1][1] - z * m[2][1] + m[3][1];
    const float wz = -(x * m[0][2] + y * m[1][2] - z * m[2][2] + m[3][2]);
    world[p * 3] = wx;
    world[p * 3 + 1] = wy;
    world[p * 3 + 2] = -wz;
    ext[p * 3] = wx + (wx - L[0]) * len;
    ext[p * 3 + 1] = wy + (wy - L[1]) * len;
    ext[p * 3 + 2] = -(wz + (wz - L[2]) * len);
  }
}

// 1 when the light at L is on the front side of the triangle with world
// corners w0, w1, w2: n = (w1 - w0) x (w2 - w1), n . (L - w0) > 0.
inline uint8_t Facing(const float* w0, const float* w1, const float* w2, const float* L) {
  const float e1[3] = {w1[0] - w0[0], w1[1] - w0[1], w1[2] - w0[2]};
  const float e2[3] = {w2[0] - w1[0], w2[1] - w1[1], w2[2] - w1[2]};
  const float nv[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const float d = nv[0] * (L[0] - w0[0]) + nv[1] * (L[1] - w0[1]) + nv[2] * (L[2] - w0[2]);
  return d > 0.0f ? 1 : 0;
}

// The facing of each of n triangles whose corners are points of world (as a
// surface stores them, z negated). Four at a time where SSE2 is there: the
// same operations in the same order lane by lane, so the same results bit
// for bit. world holds one float past its last point, for the four-float
// loads.
void FacingOf(const float* world, const int32_t* corner_point, size_t n, const float* L, uint8_t* facing) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 lx = _mm_set1_ps(L[0]), ly = _mm_set1_ps(L[1]), lz = _mm_set1_ps(L[2]);
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 zero = _mm_setzero_ps();
  for (; i + 4 <= n; i += 4) {
    const int32_t* cp = corner_point + i * 3;
    __m128 x[3], y[3], z[3];
    for (int k = 0; k < 3; ++k) {
      __m128 a = _mm_loadu_ps(world + static_cast<size_t>(cp[k]) * 3);
      __m128 b = _mm_loadu_ps(world + static_cast<size_t>(cp[3 + k]) * 3);
      __m128 c = _mm_loadu_ps(world + static_cast<size_t>(cp[6 + k]) * 3);
      __m128 d = _mm_loadu_ps(world + static_cast<size_t>(cp[9 + k]) * 3);
      _MM_TRANSPOSE4_PS(a, b, c, d);
      x[k] = a;
      y[k] = b;
      z[k] = _mm_xor_ps(c, sign);
    }
    const __m128 e1x = _mm_sub_ps(x[1], x[0]), e1y = _mm_sub_ps(y[1], y[0]), e1z = _mm_sub_ps(z[1], z[0]);
    const __m128 e2x = _mm_sub_ps(x[2], x[1]), e2y = _mm_sub_ps(y[2], y[1]), e2z = _mm_sub_ps(z[2], z[1]);
    const __m128 nx = _mm_sub_ps(_mm_mul_ps(e1y, e2z), _mm_mul_ps(e1z, e2y));
    const __m128 ny = _mm_sub_ps(_mm_mul_ps(e1z, e2x), _mm_mul_ps(e1x, e2z));
    const __m128 nz = _mm_sub_ps(_mm_mul_ps(e1x, e2y), _mm_mul_ps(e1y, e2x));
    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, _mm_sub_ps(lx, x[0])), _mm_mul_ps(ny, _mm_sub_ps(ly, y[0]))),
                                _mm_mul_ps(nz, _mm_sub_ps(lz, z[0])));
    const int front = _mm_movemask_ps(_mm_cmpgt_ps(d, zero));
    facing[i] = static_cast<uint8_t>(front & 1);
    facing[i + 1] = static_cast<uint8_t>(front >> 1 & 1);
    facing[i + 2] = static_cast<uint8_t>(front >> 2 & 1);
    facing[i + 3] = static_cast<uint8_t>(front >> 3 & 1);
  }
#endif
  for (; i < n; ++i) {
    float w[3][3];
    for (int k = 0; k < 3; ++k) {
      const float* p = world + static_cast<size_t>(corner_point[i * 3 + k]) * 3;
      w[k][0] = p[0];
      w[k][1] = p[1];
      w[k][2] = -p[2];
    }
    facing[i] = Facing(w[0], w[1], w[2], L);
  }
}

// A point by the bits of its coordinates.
struct PointKey {
  uint32_t bits[3];
  bool operator==(const PointKey& o) const {
    return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2];
  }
};
struct PointKeyHash {
  size_t operator()(const PointKey& k) const {
    uint64_t h = k.bits[0] * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 29) + k.bits[1] * 0xC2B2AE3D27D4EB4Full;
    h ^= (h >> 31) + k.bits[2] * 0x165667B19E3779F9ull;
    return static_cast<size_t>(h ^ (h >> 32));
  }
};

// Corners at the same point, bit for bit, share it: a closed mesh has far
// fewer points than corners, whether its triangles share vertices or only
// their positions.
void WeldCorners(ShadowObject& shadow) {
  ShadowObject::BuildData& b = shadow.build;
  b.local.clear();
  b.corner_point.clear();
  std::unordered_map<PointKey, int32_t, PointKeyHash> point_of;
  for (const ShadowTriangle* rec : shadow.triangles) {
    for (int k = 0; k < 3; ++k) {
      PointKey key;
      std::memcpy(key.bits, rec->corner[k], sizeof key.bits);
      const auto found = point_of.emplace(key, static_cast<int32_t>(b.local.size() / 3));
      if (found.second) b.local.insert(b.local.end(), rec->corner[k], rec->corner[k] + 3);
      b.corner_point.push_back(found.first->second);
    }
  }
  b.tris = shadow.triangles.size();
}

// Every corner of every record its own point, taken from the records, and
// the per-build storage sized to match.
void PointsFromRecords(ShadowObject& shadow) {
  ShadowObject::BuildData& b = shadow.build;
  const size_t n = shadow.triangles.size();
  b.local.resize(n * 9);
  b.corner_point.resize(n * 3);
  for (size_t r = 0; r < n; ++r) {
    for (int k = 0; k < 3; ++k) {
      b.corner_point[r * 3 + k] = static_cast<int32_t>(r * 3 + k);
      std::memcpy(&b.local[(r * 3 + k) * 3], shadow.triangles[r]->corner[k], sizeof(float) * 3);
    }
  }
  b.world.resize(n * 9 + 1);
  b.ext.resize(n * 9 + 1);
  b.tris = n;
}

// The flat neighbours the build walks, from the records (an index past them
// reads as none), and the per-build storage sized once, so that building
// allocates nothing.
void PrepareBuild(ShadowObject& shadow) {
  ShadowObject::BuildData& b = shadow.build;
  if (b.tris != shadow.triangles.size()) PointsFromRecords(shadow);
  const size_t n = shadow.triangles.size();
  b.neighbour.resize(n * 3);
  for (size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      const int32_t j = shadow.triangles[i]->neighbour[k];
      b.neighbour[i * 3 + k] = j >= 0 && static_cast<size_t>(j) < n ? static_cast<uint32_t>(j) : static_cast<uint32_t>(n);
    }
  }
  b.world.resize(b.local.size() + 1);
  b.ext.resize(b.local.size() + 1);
  b.facing.assign(n + 1, 1);
  b.away.resize(n);
}

}  // namespace

void PushOverlayMatrices() {
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0.0, 1.0, 1.0, 0.0, 0.0, 1.0);
}

void PopOverlayMatrices() {
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}

void OverlayMaterial(float r, float g, float b, float ambient_alpha, float alpha) {
  // Lit, the quad takes its alpha from the diffuse colour.
  const GLfloat ambient[4] = {r, g, b, ambient_alpha};
  const GLfloat diffuse[4] = {0.0f, 0.0f, 0.0f, alpha};
  const GLfloat specular[4] = {0.0f, 0.0f, 0.0f, 0.5f};
  const GLfloat shininess = 0.0f;
  glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
  glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
  glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
  glMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
}

void OverlayBlend() {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // The renderer's caches must say what GL now holds, or the next opaque
  // mesh would keep blending and the next blend mode would not be set.
  Global::alpha_enable = 1;
  Global::blend_mode = 1;
}

void DrawOverlayQuad() {
  // Through the renderer's caches. The colour material goes with the colour
  // array, as the mesh renderer keeps them: left on, it would take the quad's
  // material from the current colour.
  if (Global::fx1 != 1) {
    Global::fx1 = 1;
    glDisableClientState(GL_NORMAL_ARRAY);
  }
  if (Global::fx2 != 0) {
    Global::fx2 = 0;
    glDisableClientState(GL_COLOR_ARRAY);
    glDisable(GL_COLOR_MATERIAL);
  }
  static const GLfloat kQuad[8] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f};
  // A buffer left bound by a mesh draw would turn the pointer into an offset.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glVertexPointer(2, GL_FLOAT, 0, kQuad);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

// --- the bare geometry draw ------------------------------------------------------

void Mesh::UpdateShadow() {
  const Sprite* sprite = dynamic_cast<const Sprite*>(this);
  const Matrix& draw_mat = sprite != nullptr ? mat_sp : mat;
  auto anim_it = anim_surf_list.begin();
  for (Surface* s : surf_list) {
    Surface* a = nullptr;
    if (anim != 0 && anim_it != anim_surf_list.end()) a = *anim_it++;
    if (s == nullptr) continue;
    const Surface* p = anim_render != 0 && a != nullptr && a->vert_coords.size() >= s->vert_coords.size() ? a : s;
    if (!DrawableArrays(*s, *p)) continue;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glVertexPointer(3, GL_FLOAT, 0, p->vert_coords.data());
    glNormalPointer(GL_FLOAT, 0, s->vert_norm.data());
    glColorPointer(4, GL_FLOAT, 0, s->vert_col.data());
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glMultMatrixf(&draw_mat.grid[0][0]);
    glDrawElements(GL_TRIANGLES, s->no_tris * 3, GL_UNSIGNED_SHORT, s->tris.data());
    glPopMatrix();
  }
}

// --- shadows --------------------------------------------------------------------------

ShadowObject* ShadowObject::CreateShadow(Mesh* caster, uint8_t is_static) {
  ShadowObject* shadow = new ShadowObject();
  // The volume mesh is drawn only by the shadow pass: out of the tree, the
  // camera never reaches it.
  shadow->ShadowMesh = Mesh::CreateMesh(nullptr);
  shadow->ShadowMesh->LeaveChildList();
  shadow->ShadowMesh->EntityBlend(0);
  shadow->ShadowMesh->EntityAlpha(0.2f);
  shadow->ShadowMesh->EntityColor(255.0f, 0.0f, 0.0f);
  shadow->ShadowMesh->EntityFX(17);
  shadow->ShadowVolume = shadow->ShadowMesh->CreateSurface(nullptr);
  shadow->Parent = caster;
  shadow->Static = is_static;
  shadow_list.push_back(shadow);
  LiveShadows().push_back(shadow);
  shadow->Init();
  return shadow;
}

void ShadowObject::Init() {
  for (ShadowTriangle* t : triangles) delete t;
  triangles.clear();
  cnt_tris = -1;
  if (Parent != nullptr) {
    for (int32_t n = 1; n <= Parent->CountSurfaces(); ++n) {
      const Surface* s = Parent->GetSurface(n);
      if (s == nullptr) continue;
      for (int32_t t = 0; t < s->CountTriangles(); ++t) {
        ShadowTriangle* rec = new ShadowTriangle();
        rec->tri_no = t;
        for (int k = 0; k < 3; ++k) {
          const int32_t v = s->TriangleVertex(t, k);
          rec->corner[k][0] = s->VertexX(v);
          rec->corner[k][1] = s->VertexY(v);
          rec->corner[k][2] = s->VertexZ(v);
        }
        triangles.push_back(rec);
        ++cnt_tris;
      }
    }
  }
  WeldCorners(*this);

  // Edge k of a triangle joins corner k to corner k + 1; B's edge j matches
  // A's edge k when they join the same two points the other way round. The
  // first pair in search order wins an edge.
  const int32_t n = cnt_tris + 1;
  for (int32_t a = 0; a < n; ++a) {
    ShadowTriangle& A = *triangles[static_cast<size_t>(a)];
    for (int32_t b = a + 1; b < n; ++b) {
      ShadowTriangle& B = *triangles[static_cast<size_t>(b)];
      for (int j = 0; j < 3; ++j) {
        if (B.neighbour[j] != -1) continue;
        const float* bj = B.corner[j];
        const float* bj1 = B.corner[(j + 1) % 3];
        for (int k = 0; k < 3; ++k) {
          if (A.neighbour[k] == -1 && SamePoint(A.corner[(k + 1) % 3], bj) && SamePoint(A.corner[k], bj1)) {
            A.neighbour[k] = b;
            B.neighbour[j] = a;
            break;
          }
        }
      }
    }
  }
  InitShadow();
}

void ShadowObject::InitShadow() {
  if (Shadows_enabled == 0) {
    Shadows_enabled = 1;
    ShadowInit();
  }
  for (ShadowTriangle* t : triangles) {
    for (int k = 0; k < 3; ++k) {
      if (t->neighbour[k] >= 0) t->neighbour_tri[k] = triangles[static_cast<size_t>(t->neighbour[k])];
    }
  }
  PrepareBuild(*this);
}

void ShadowObject::ShadowInit() {
  GLint bits = 0;
  glGetIntegerv(GL_STENCIL_BITS, &bits);
  midStencilVal = (bits - 1) ^ 2;
  glClearStencil(midStencilVal);
}

void ShadowObject::ShadowColor(int32_t red, int32_t green, int32_t blue, int32_t alpha) {
  constexpr double kPerUnit = 1.0 / 255.0;
  ShadowRed = static_cast<float>(red * kPerUnit);
  ShadowGreen = static_cast<float>(green * kPerUnit);
  ShadowBlue = static_cast<float>(blue * kPerUnit);
  ShadowAlpha = static_cast<float>(alpha * kPerUnit);
}

void ShadowObject::UpdateAnim() {
  if (Parent == nullptr) return;
  size_t rec = 0;
  auto anim_it = Parent->anim_surf_list.begin();
  int32_t n = 1;
  for (auto it = Parent->surf_list.begin(); it != Parent->surf_list.end() && n <= Parent->CountSurfaces();
       ++it, ++n) {
    if (anim_it == Parent->anim_surf_list.end()) break;
    const Surface* s = *it;
    const Surface* a = *anim_it++;
    if (s == nullptr || a == nullptr) continue;
    for (int32_t t = 0; t < s->CountTriangles() && rec < triangles.size(); ++t, ++rec) {
      for (int k = 0; k < 3; ++k) {
        const int32_t v = s->TriangleVertex(t, k);
        float* c = triangles[rec]->corner[k];
        c[0] = a->VertexX(v);
        c[1] = a->VertexY(v);
        c[2] = a->VertexZ(v);
      }
    }
  }
  // The points follow the corners. Corners that shared a point at Init
  // normally still agree in the pose; when two of them differ (the pose
  // moves them apart, or the surfaces no longer line up with the records),
  // every corner gets a point of its own.
  BuildData& b = build;
  if (b.tris != triangles.size()) {
    PointsFromRecords(*this);
    return;
  }
  for (size_t r = 0; r < triangles.size(); ++r) {
    for (int k = 0; k < 3; ++k) {
      std::memcpy(&b.local[static_cast<size_t>(b.corner_point[r * 3 + k]) * 3], triangles[r]->corner[k],
                  sizeof(float) * 3);
    }
  }
  for (size_t r = 0; r < triangles.size(); ++r) {
    for (int k = 0; k < 3; ++k) {
      if (std::memcmp(&b.local[static_cast<size_t>(b.corner_point[r * 3 + k]) * 3], triangles[r]->corner[k],
                      sizeof(float) * 3) != 0) {
        PointsFromRecords(*this);
        return;
      }
    }
  }
}

void ShadowObject::UpdateCaster() {
  if (Parent == nullptr) return;
  if (Static == 1 && VCreated == 1) return;
  VCreated = 1;
  if (Parent->anim != 0) UpdateAnim();
  BuildData& b = build;
  if (b.tris != triangles.size() || b.neighbour.size() != triangles.size() * 3) PrepareBuild(*this);

  // Every point into world space once, and its extrusion from the light, as
  // the volume stores them (z negated).
  const float L[3] = {light_x, light_y, light_z};
  const float len = VolumeLength;
  const float(*m)[4] = Parent->mat.grid;
  const size_t points = b.local.size() / 3;
  float* world = b.world.data();
  float* ext = b.ext.data();
  PointsToWorld(b.local.data(), points, m, L, len, world, ext);

  // Which side of each triangle faces the light.
  const size_t n = triangles.size();
  const int32_t* corner_point = b.corner_point.data();
  uint8_t* facing = b.facing.data();
  FacingOf(world, corner_point, n, L, facing);

  // The triangles facing away, each with its silhouette edges: those with no
  // triangle, or one facing the light, on their other side. Without
  // branches, as facing turns often along the records: a missing neighbour
  // names the entry past the last record, which reads as facing the light.
  const bool near_cap = top_caps != 0;
  const bool far_cap = parallel == 0;
  const int32_t caps = (near_cap ? 1 : 0) + (far_cap ? 1 : 0);
  const uint32_t* neighbour = b.neighbour.data();
  uint32_t* away = b.away.data();
  size_t count = 0;
  int32_t edges = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t* nb = neighbour + i * 3;
    const uint32_t f0 = facing[nb[0]], f1 = facing[nb[1]], f2 = facing[nb[2]];
    away[count] = static_cast<uint32_t>(i) << 3 | f0 | f1 << 1 | f2 << 2;
    const uint32_t keep = facing[i] ^ 1u;
    edges += static_cast<int32_t>((f0 + f1 + f2) & (0u - keep));
    count += keep;
  }

  // The volume's surfaces: one when it fits 16-bit corners, as nearly every
  // volume does; else cut, in the order of writing, where the next group of
  // vertices would pass what one surface addresses.
  const int32_t away_tris = static_cast<int32_t>(count);
  std::vector<VolumePart>& parts = VolumeParts();
  parts.clear();
  const int64_t all_verts = int64_t{edges} * 4 + int64_t{away_tris} * caps * 3;
  const bool cut = all_verts > kMaxVolumeVerts;
  if (!cut) {
    parts.push_back({static_cast<int32_t>(all_verts), edges * 2 + away_tris * caps});
  } else {
    parts.push_back({0, 0});
    auto add = [&parts](int32_t verts, int32_t tris) {
      if (parts.back().verts + verts > kMaxVolumeVerts) parts.push_back({0, 0});
      parts.back().verts += verts;
      parts.back().tris += tris;
    };
    for (size_t i = 0; i < count; ++i) {
      for (int k = 0; k < 3; ++k) {
        if ((away[i] >> k & 1) != 0) add(4, 2);
      }
      if (near_cap) add(3, 1);
      if (far_cap) add(3, 1);
    }
  }
  while (ShadowMesh->surf_list.size() < parts.size()) {
    if (ShadowMesh->CreateSurface(nullptr) == nullptr) return;
  }
  size_t part = 0;
  for (Surface* surf : ShadowMesh->surf_list) {
    const VolumePart size = part < parts.size() ? parts[part] : VolumePart{0, 0};
    SizeVolumeSurface(surf, size.verts, size.tris);
    ++part;
  }
  if (parts.front().verts == 0) return;

  if (cut) {
    WriteVolume<true>(ShadowMesh, away, count, corner_point, world, ext, near_cap, far_cap);
  } else {
    WriteVolume<false>(ShadowMesh, away, count, corner_point, world, ext, near_cap, far_cap);
  }
}

void ShadowObject::RenderVolume() {
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(0.0f, 4.0f);
  for (ShadowObject* shadow : shadow_list) {
    if (shadow->Render == 1) shadow->ShadowMesh->UpdateShadow();
  }
  glDisable(GL_POLYGON_OFFSET_FILL);
}

void ShadowObject::ShadowRenderWorldZFail() {
  glEnable(GL_STENCIL_TEST);
  glClearStencil(midStencilVal);
  glClear(GL_STENCIL_BUFFER_BIT);
  glDepthMask(GL_FALSE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_CULL_FACE);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, midStencilVal, ~0u);

  // Front faces behind the scene raise the count, back faces behind it lower
  // it: what is left off the middle value lies inside a volume.
  glStencilOp(GL_KEEP, GL_INCR_WRAP, GL_KEEP);
  glCullFace(GL_BACK);
  RenderVolume();
  glStencilOp(GL_KEEP, GL_DECR_WRAP, GL_KEEP);
  glCullFace(GL_FRONT);
  RenderVolume();

  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnable(GL_LIGHTING);
  glDepthMask(GL_TRUE);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glEnable(GL_DEPTH_TEST);
  glCullFace(GL_BACK);
  glStencilFunc(GL_NOTEQUAL, midStencilVal, 0xFFFFFFu);

  PushOverlayMatrices();
  OverlayMaterial(ShadowRed, ShadowGreen, ShadowBlue, 1.0f, ShadowAlpha);
  OverlayBlend();
  glDisable(GL_DEPTH_TEST);
  glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
  DrawOverlayQuad();
  glEnable(GL_DEPTH_TEST);
  PopOverlayMatrices();
  glCullFace(GL_BACK);
  glDisable(GL_STENCIL_TEST);
}

void ShadowObject::Update(Camera* camera) {
  for (Light* light : Light::light_list) {
    if (light == nullptr || light->Hidden() == 1 || light->cast_shadow == 0) continue;
    const float factor = static_cast<float>(parallel + 1);
    light_x = factor * light->EntityX(1);
    light_y = factor * light->EntityY(1);
    light_z = factor * light->EntityZ(1);
    camera->CameraClsMode(0, 0);
    camera->Update();
    for (ShadowObject* shadow : shadow_list) {
      Mesh* caster = shadow->Parent;
      if (caster == nullptr || caster->Hidden() == 1) {
        shadow->Render = 0;
        continue;
      }
      const float d = light->EntityDistance(caster);
      if (!(d < 1.0f / light->Range)) {
        shadow->Render = 0;
        continue;
      }
      VolumeLength = (camera->range_far - caster->EntityDistance(camera)) / (std::fabs(caster->cull_radius) + d);
      shadow->UpdateCaster();
      shadow->Render = 1;
    }
    camera->CameraClsMode(0, 0);
    ShadowRenderWorldZFail();
  }
  camera->CameraClsMode(1, 1);
}

void ShadowObject::FreeShadow() {
  NotifyFreed(FreedKind::kShadow, this);
  shadow_list.remove(this);
  std::vector<ShadowObject*>& live = LiveShadows();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  if (ShadowMesh != nullptr) ShadowMesh->FreeEntity();
  for (ShadowTriangle* t : triangles) delete t;
  triangles.clear();
  delete this;
  if (shadow_list.empty()) Shadows_enabled = 0;
}

void ShadowObject::RemoveShadowfromMesh(Mesh* mesh) {
  for (auto it = shadow_list.begin(); it != shadow_list.end(); ++it) {
    if ((*it)->Parent == mesh) {
      shadow_list.erase(it);
      return;
    }
  }
}

// A shadow points at its caster without owning it, and its volume mesh lives
// outside the scene tree, where a free that walks the entities by their own
// lists can still reach it. Once either is freed the shadow leaves the pass
// (nothing is drawn for it again); FreeShadow still frees the rest.
const FreeListener forget_shadow_parts([](FreedKind kind, void* object) {
  if (kind != FreedKind::kEntity && kind != FreedKind::kSurface) return;
  for (ShadowObject* shadow : LiveShadows()) {
    if (kind == FreedKind::kSurface) {
      if (shadow->ShadowVolume == object) shadow->ShadowVolume = nullptr;
    } else if (shadow->ShadowMesh != nullptr && static_cast<Entity*>(shadow->ShadowMesh) == object) {
      shadow->ShadowMesh = nullptr;
      shadow->ShadowVolume = nullptr;
      shadow->Parent = nullptr;
      ShadowObject::shadow_list.remove(shadow);
    }
  }
  if (kind == FreedKind::kEntity) {
    if (const Mesh* mesh = dynamic_cast<const Mesh*>(static_cast<const Entity*>(object))) {
      ShadowObject::ForgetCaster(mesh);
    }
  }
});

void ShadowObject::ForgetCaster(const Mesh* mesh) {
  for (auto it = shadow_list.begin(); it != shadow_list.end();) {
    if ((*it)->Parent == mesh) {
      (*it)->Parent = nullptr;
      it = shadow_list.erase(it);
    } else {
      ++it;
    }
  }
}
