// Operations that rewrite a mesh's vertices (as opposed to moving the entity):
// fit into a box, scale, move, rotate, or carry through a whole matrix.

#include <algorithm>
#include <cmath>

#include "engine/core/maths.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

// How much an extent must shrink to fit a size. A size of 0 leaves room for
// nothing, so any extent needs infinite shrinking there (and none at all is
// needed where there is no extent); a quotient never comes out NaN.
float FitRatio(float extent, float size) {
  if (size != 0.0f) return extent / size;
  if (extent == 0.0f) return 0.0f;
  return extent > 0.0f ? INFINITY : -INFINITY;
}

// How much a normal component is stretched when the geometry is scaled from
// extent to size along an axis: the inverse of that scale. An axis that is
// flat, or squashed to nothing, has no scale to invert; its normal component
// keeps its value rather than becoming 0 or infinite.
float NormalFactor(float extent, float size) {
  if (size == 0.0f || extent == 0.0f) return 1.0f;
  const float f = extent / size;
  return std::isfinite(f) && f != 0.0f ? f : 1.0f;
}

// Vertices of one surface that every array involved actually holds.
int32_t VertexCount(const Surface* surf) {
  return std::min(surf->no_verts, static_cast<int32_t>(std::min(surf->vert_coords.size(), surf->vert_norm.size()) / 3));
}

}  // namespace

void Mesh::ScaleMesh(float scale_x, float scale_y, float scale_z) {
  // Storage holds -z; scaling it by the same factor keeps it -(z * scale_z).
  ForEachNumberedSurface([&](Surface* surf) {
    const size_t verts = static_cast<size_t>(std::max(VertexCount(surf), 0));
    for (size_t v = 0; v < verts; ++v) {
      surf->vert_coords[v * 3] *= scale_x;
      surf->vert_coords[v * 3 + 1] *= scale_y;
      surf->vert_coords[v * 3 + 2] *= scale_z;
    }
    surf->reset_vbo |= Surface::kVboCoords;
  });
  reset_bounds = 1;
  reset_col_tree = 1;
}

void Mesh::PositionMesh(float dx, float dy, float dz) {
  ForEachNumberedSurface([&](Surface* surf) {
    const size_t verts = static_cast<size_t>(std::max(VertexCount(surf), 0));
    for (size_t v = 0; v < verts; ++v) {
      surf->vert_coords[v * 3] += dx;
      surf->vert_coords[v * 3 + 1] += dy;
      surf->vert_coords[v * 3 + 2] -= dz;  // stored negated
    }
    surf->reset_vbo |= Surface::kVboCoords;
  });
  reset_bounds = 1;
  reset_col_tree = 1;
}

void Mesh::RotateMesh(float pitch, float yaw, float roll) {
  const float cp = static_cast<float>(CosDeg(pitch)), sp = static_cast<float>(SinDeg(pitch));
  const float cy = static_cast<float>(CosDeg(yaw)), sy = static_cast<float>(SinDeg(yaw));
  const float cr = static_cast<float>(CosDeg(roll)), sr = static_cast<float>(SinDeg(roll));
  // The rotation's rows, formed once for every vertex.
  const float m[3][3] = {
      {cy * cr + sy * sp * sr, sy * sp * cr - cy * sr, -sy * cp},
      {cp * sr, cp * cr, sp},
      {sy * cr - cy * sp * sr, -(sy * sr + cy * sp * cr), cy * cp},
  };
  // Applied in the user's coordinates: z is negated on the way in and out.
  const auto rotate = [&m](float* p) {
    const float x = p[0], y = p[1], z = -p[2];
    p[0] = m[0][0] * x + m[0][1] * y + m[0][2] * z;
    p[1] = m[1][0] * x + m[1][1] * y + m[1][2] * z;
    p[2] = -(m[2][0] * x + m[2][1] * y + m[2][2] * z);
  };
  ForEachNumberedSurface([&](Surface* surf) {
    const size_t verts = static_cast<size_t>(std::max(VertexCount(surf), 0));
    for (size_t v = 0; v < verts; ++v) {
      rotate(&surf->vert_coords[v * 3]);
      rotate(&surf->vert_norm[v * 3]);
    }
    surf->reset_vbo |= Surface::kVboCoords | Surface::kVboNormals;
  });
  reset_bounds = 1;
  reset_col_tree = 1;
}

void Mesh::TransformMesh(const Matrix& matrix) {
  // Works on the stored (z-negated) values, which is the space world
  // matrices are built in.
  const auto& g = matrix.grid;
  ForEachNumberedSurface([&](Surface* surf) {
    const size_t verts = static_cast<size_t>(std::max(VertexCount(surf), 0));
    for (size_t v = 0; v < verts; ++v) {
      float* p = &surf->vert_coords[v * 3];
      const float px = p[0], py = p[1], pz = p[2];
      for (int c = 0; c < 3; ++c) p[c] = px * g[0][c] + py * g[1][c] + pz * g[2][c] + g[3][c];
      float* n = &surf->vert_norm[v * 3];
      const float nx = n[0], ny = n[1], nz = n[2];
      for (int c = 0; c < 3; ++c) n[c] = nx * g[0][c] + ny * g[1][c] + nz * g[2][c];
    }
    surf->reset_vbo |= Surface::kVboCoords | Surface::kVboNormals;
  });
  reset_bounds = 1;
  reset_col_tree = 1;
}

void Mesh::FitMesh(float x, float y, float z, float width, float height, float depth, int32_t uniform) {
  GetBounds();
  const float ex = max_x - min_x;
  const float ey = max_y - min_y;
  const float ez = max_z - min_z;

  if (uniform == 1) {
    // Keep the mesh's proportions: the axis that needs the most shrinking
    // keeps its size, the others take the same scale and are centred. With
    // no extent at all there is no scale to share and the box stays; a box
    // with no room on some axis squeezes the mesh to a point at its centre.
    const float rx = FitRatio(ex, width);
    const float ry = FitRatio(ey, height);
    const float rz = FitRatio(ez, depth);
    if (rx >= ry && rx >= rz) {
      if (rx != 0.0f) {
        y += (height - ey / rx) * 0.5f;
        z += (depth - ez / rx) * 0.5f;
        height = ey / rx;
        depth = ez / rx;
      }
    } else if (ry > rz) {
      if (ry != 0.0f) {
        x += (width - ex / ry) * 0.5f;
        z += (depth - ez / ry) * 0.5f;
        width = ex / ry;
        depth = ez / ry;
      }
    } else if (rz != 0.0f) {
      x += (width - ex / rz) * 0.5f;
      y += (height - ey / rz) * 0.5f;
      width = ex / rz;
      height = ey / rz;
    }
  }

  const float factor[3] = {NormalFactor(ex, width), NormalFactor(ey, height), NormalFactor(ez, depth)};
  const float corner[3] = {x, y, z};
  const float size[3] = {width, height, depth};

  // The vertices as they are now (the cached box above may be older).
  float lo[3] = {1e9f, 1e9f, 1e9f};
  float hi[3] = {-1e9f, -1e9f, -1e9f};
  ForEachNumberedSurface([&](Surface* surf) {
    for (int32_t v = 0; v < surf->no_verts; ++v) {
      const float p[3] = {surf->VertexX(v), surf->VertexY(v), surf->VertexZ(v)};
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], p[i]);
        hi[i] = std::max(hi[i], p[i]);
      }
    }
  });

  // An axis along which the vertices (nearly) coincide has no range to
  // stretch; every vertex goes to the box's corner there.
  float scale[3];
  for (int i = 0; i < 3; ++i) {
    const float range = hi[i] - lo[i];
    scale[i] = (range > -0.0001f && range < 0.0001f) ? 0.0f : size[i] / range;
  }

  ForEachNumberedSurface([&](Surface* surf) {
    for (int32_t v = 0; v < surf->no_verts; ++v) {
      const float p[3] = {surf->VertexX(v), surf->VertexY(v), surf->VertexZ(v)};
      float q[3];
      for (int i = 0; i < 3; ++i) q[i] = scale[i] == 0.0f ? corner[i] : corner[i] + scale[i] * (p[i] - lo[i]);
      surf->VertexCoords(v, q[0], q[1], q[2]);
      surf->VertexNormal(v, surf->VertexNX(v) * factor[0], surf->VertexNY(v) * factor[1],
                         surf->VertexNZ(v) * factor[2]);
    }
    surf->reset_vbo |= Surface::kVboCoords | Surface::kVboNormals;
  });
  reset_bounds = 1;
  reset_col_tree = 1;
}
