// World matrices and the operations that place, turn, scale, read back and
// measure entities. Everything here runs per entity per frame and works on
// stack matrices only.

#include <cmath>
#include <list>

#include "engine/core/entity.h"
#include "engine/core/depth_stack.h"
#include "engine/core/maths.h"
#include "engine/core/quaternion.h"

namespace {

// Components of a world-matrix translation in user coordinates.
float WorldX(const Entity* e) { return e->mat.grid[3][0]; }
float WorldY(const Entity* e) { return e->mat.grid[3][1]; }
float WorldZ(const Entity* e) { return -e->mat.grid[3][2]; }

// Scale factor of one axis over ent and every entity up its chain, taken in
// double and rounded once, so that it comes out the same in whatever order
// the factors are gathered (the walk of the visible tree gathers them from
// the top down).
float ChainScale(const Entity* ent, float Entity::*axis) {
  double product = 1.0;
  for (const Entity* e = ent; e != nullptr; e = e->parent) product *= e->*axis;
  return static_cast<float>(product);
}

}  // namespace

// --- matrix maintenance ----------------------------------------------------

void Entity::MQ_GetMatrix(Matrix& out) const {
  const float s[3] = {sx, sy, sz};
  const float t[3] = {px, py, -pz};
  const auto& r = rotmat.grid;
  Matrix local;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) local.grid[i][j] = s[i] * (r[i][j] + r[i][3] * t[j]);
    local.grid[i][3] = s[i] * r[i][3];
  }
  for (int j = 0; j < 3; ++j) local.grid[3][j] = r[3][j] + r[3][3] * t[j];
  local.grid[3][3] = r[3][3];
  if (parent != nullptr) local.Multiply2(parent->mat);
  out = local;
}

void Entity::MQ_Update() {
  MQ_GetMatrix(mat);
  // The subtree in pre-order, each entity after its parent.
  ForEachDescendant(*this, [](Entity* child) { child->MQ_GetMatrix(child->mat); });
}

void Entity::UpdateMat(bool /*load_identity*/) { MQ_Update(); }

void Entity::UpdateChildren(Entity* ent) {
  for (Entity* child : ent->child_list) child->MQ_Update();
}

void Entity::MQ_GetInvMatrix(Matrix& out) const {
  if (parent != nullptr) {
    parent->MQ_GetInvMatrix(out);
  } else {
    out.LoadIdentity();
  }

  Matrix inv_local = rotmat;
  inv_local.Transpose();

  float inv_s[3] = {1.0f, 1.0f, 1.0f};
  if (sx != 0.0f && sy != 0.0f && sz != 0.0f) {
    inv_s[0] = 1.0f / sx;
    inv_s[1] = 1.0f / sy;
    inv_s[2] = 1.0f / sz;
  }

  // Translation(-px, -py, pz) x R: rows 0-2 stay, row 3 picks up the
  // translation carried through R.
  const float t[3] = {-px, -py, pz};
  float row3[4];
  for (int j = 0; j < 4; ++j) {
    row3[j] = t[0] * inv_local.grid[0][j] + t[1] * inv_local.grid[1][j] +
              t[2] * inv_local.grid[2][j] + inv_local.grid[3][j];
  }
  for (int j = 0; j < 4; ++j) inv_local.grid[3][j] = row3[j];
  // ... x Scale(inverse scales): columns 0-2 scaled.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) inv_local.grid[i][j] *= inv_s[j];
  }

  out.Multiply2(inv_local);
}

void Entity::MQ_GetScaleXYZ(float& scale_x, float& scale_y, float& scale_z) const {
  Matrix m;
  MQ_GetMatrix(m);
  const auto& g = m.grid;
  const float k = 1.0f / (g[0][3] + g[1][3] + g[2][3] + g[3][3]);
  scale_x = std::sqrt(g[0][0] * g[0][0] + g[0][1] * g[0][1] + g[0][2] * g[0][2]) * k;
  scale_y = std::sqrt(g[1][0] * g[1][0] + g[1][1] * g[1][1] + g[1][2] * g[1][2]) * k;
  scale_z = std::sqrt(g[2][0] * g[2][0] + g[2][1] * g[2][1] + g[2][2] * g[2][2]) * k;
}

void Entity::MQ_Turn(float angle, float ax, float ay, float az, int global) {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
  AxisAngleToQuat(angle, ax, ay, az, x, y, z, w);
  Matrix q;
  q.FromQuaternion(x, y, z, w);
  if (global != 0) {
    rotmat.Multiply2(q);  // about the parent's axes
  } else {
    rotmat.Multiply(q);  // about the entity's own axes
  }
}

void Entity::MQ_ApplyNewtonTransform(const float* m) {
  for (int i = 0; i < 16; ++i) mat.grid[i / 4][i % 4] = m[i];
  float x = m[12], y = m[13], z = -m[14];
  if (parent != nullptr) {
    // The matrix is a world placement: the local position is that point in
    // the parent's space, so the next update puts the entity back where the
    // matrix says.
    Matrix inv;
    parent->MQ_GetInvMatrix(inv);
    inv.TransformVec(x, y, z, 1);
  }
  px = x;
  py = y;
  pz = z;
}

// --- placing ------------------------------------------------------------

void Entity::PositionEntity(float x, float y, float z, int global) {
  if (global == 1 && parent != nullptr) {
    TFormPoint(x, y, z, nullptr, parent);
    x = tformed_x;
    y = tformed_y;
    z = tformed_z;
  }
  px = x;
  py = y;
  pz = z;
  MQ_Update();
}

void Entity::MoveEntity(float x, float y, float z) {
  rotmat.TransformVec(x, y, z, 0);
  px += x;
  py += y;
  pz += z;
  MQ_Update();
}

void Entity::TranslateEntity(float x, float y, float z, int /*global*/) {
  px += x;
  py += y;
  pz += z;
  MQ_Update();
}

void Entity::ScaleEntity(float x, float y, float z, int global) {
  if (global != 0 && parent != nullptr) {
    const float chain_x = ChainScale(parent, &Entity::sx);
    const float chain_y = ChainScale(parent, &Entity::sy);
    const float chain_z = ChainScale(parent, &Entity::sz);
    if (chain_x != 0.0f) x /= chain_x;
    if (chain_y != 0.0f) y /= chain_y;
    if (chain_z != 0.0f) z /= chain_z;
  }
  sx = x;
  sy = y;
  sz = z;
  MQ_Update();
}

void Entity::RotateEntity(float pitch, float yaw, float roll, int global) {
  rotmat.LoadIdentity();
  rotmat.Rotate(pitch, yaw, roll);

  if (global != 0 && parent != nullptr) {
    Matrix inv;
    parent->MQ_GetInvMatrix(inv);
    // The parent's inverse rotation with the parent's own scale put back and
    // its translation left out.
    const float ps[3] = {parent->sx, parent->sy, parent->sz};
    Matrix k;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) k.grid[i][j] = inv.grid[i][j] * ps[i];
      k.grid[i][3] = inv.grid[i][3];
    }
    k.grid[3][0] = k.grid[3][1] = k.grid[3][2] = 0.0f;
    k.grid[3][3] = inv.grid[3][3];
    rotmat.Multiply2(k);
  }

  MQ_Update();
}

void Entity::TurnEntity(float pitch, float yaw, float roll, int global) {
  // A NaN angle is no turn at all.
  if (pitch != 0.0f && !std::isnan(pitch)) MQ_Turn(pitch, 1.0f, 0.0f, 0.0f, global);
  if (yaw != 0.0f && !std::isnan(yaw)) MQ_Turn(yaw, 0.0f, 1.0f, 0.0f, global);
  if (roll != 0.0f && !std::isnan(roll)) MQ_Turn(roll, 0.0f, 0.0f, 1.0f, global);
  MQ_Update();
}

void Entity::PointEntity(Entity* target, float roll) {
  const float dx = WorldX(target) - WorldX(this);
  const float dy = WorldY(target) - WorldY(this);
  const float dz = WorldZ(target) - WorldZ(this);
  const float pitch = static_cast<float>(Atan2Deg(dy, std::sqrt(dz * dz + dx * dx)));
  const float yaw = static_cast<float>(Atan2Deg(-dx, dz));
  RotateEntity(pitch, yaw, roll, 1);
}

void Entity::AlignToVector(float x, float y, float z, int axis, float rate) {
  if (axis < 1 || axis > 3) return;
  const float len = std::sqrt(x * x + y * y + z * z);
  if (len < 0.000001f) return;
  const float vx = x / len, vy = y / len, vz = z / len;

  TFormNormal(axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f, axis == 3 ? 1.0f : 0.0f, this,
              nullptr);
  const float ax = tformed_x, ay = tformed_y, az = tformed_z;

  // Both directions in the matrices' z-negated form.
  Matrix turn;
  turn.FromToRotation(ax, ay, -az, vx, vy, -vz);
  if (rate < 1.0f) SlerpMatrix(turn, turn, rate);
  turn.grid[3][0] = turn.grid[3][1] = turn.grid[3][2] = 0.0f;
  turn.grid[0][3] = turn.grid[1][3] = turn.grid[2][3] = 0.0f;
  turn.grid[3][3] = 1.0f;

  rotmat.Multiply2(turn);
  MQ_Update();
}

// --- reading back and measuring ------------------------------------------

float Entity::EntityX(int global) const { return global != 0 ? WorldX(this) : px; }
float Entity::EntityY(int global) const { return global != 0 ? WorldY(this) : py; }
float Entity::EntityZ(int global) const { return global != 0 ? WorldZ(this) : pz; }

void Entity::GlobalRotation(Matrix& out) const {
  out = rotmat;
  for (const Entity* a = parent; a != nullptr; a = a->parent) {
    const auto& r = a->rotmat.grid;
    for (int i = 0; i < 3; ++i) {
      float row[4];
      for (int j = 0; j < 4; ++j) {
        row[j] = out.grid[i][0] * r[0][j] + out.grid[i][1] * r[1][j] + out.grid[i][2] * r[2][j] +
                 out.grid[i][3] * r[3][j];
      }
      for (int j = 0; j < 4; ++j) out.grid[i][j] = row[j];
    }
  }
}

float Entity::EntityPitch(int global) const {
  if (global != 1 || parent == nullptr) return rotmat.GetPitch();
  Matrix world;
  GlobalRotation(world);
  return world.GetPitch();
}

float Entity::EntityYaw(int global) const {
  if (global != 1 || parent == nullptr) return rotmat.GetYaw();
  Matrix world;
  GlobalRotation(world);
  return world.GetYaw();
}

float Entity::EntityRoll(int global) const {
  if (global != 1 || parent == nullptr) return rotmat.GetRoll();
  Matrix world;
  GlobalRotation(world);
  return world.GetRoll();
}

float Entity::EntityScaleX(int global) const {
  if (global != 1) return sx;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  return WalkedScale(this, x, y, z) ? x : ChainScale(this, &Entity::sx);
}
float Entity::EntityScaleY(int global) const {
  if (global != 1) return sy;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  return WalkedScale(this, x, y, z) ? y : ChainScale(this, &Entity::sy);
}
float Entity::EntityScaleZ(int global) const {
  if (global != 1) return sz;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  return WalkedScale(this, x, y, z) ? z : ChainScale(this, &Entity::sz);
}

float Entity::EntityDistanceSquared(const Entity* other) const {
  const float dx = other->mat.grid[3][0] - mat.grid[3][0];
  const float dy = other->mat.grid[3][1] - mat.grid[3][1];
  const float dz = other->mat.grid[3][2] - mat.grid[3][2];
  return dx * dx + dy * dy + dz * dz;
}

float Entity::EntityDistance(const Entity* other) const {
  return std::sqrt(EntityDistanceSquared(other));
}

float Entity::DeltaYaw(const Entity* other) const {
  const float dx = WorldX(other) - WorldX(this);
  const float dz = WorldZ(other) - WorldZ(this);
  return static_cast<float>(-(static_cast<double>(EntityYaw(1)) + Atan2Deg(dx, dz)));
}

float Entity::DeltaPitch(const Entity* other) const {
  const float dx = WorldX(other) - WorldX(this);
  const float dy = WorldY(other) - WorldY(this);
  const float dz = WorldZ(other) - WorldZ(this);
  return static_cast<float>(
      -(static_cast<double>(EntityPitch(1)) + Atan2Deg(-dy, std::sqrt(dz * dz + dx * dx))));
}

// --- carrying points and directions between spaces -------------------------

void Entity::TForm(float x, float y, float z, Entity* src, Entity* dest, int is_point) {
  // Out of the source's space into the world first, then from the world into
  // the destination's space; either step is skipped for a null entity.
  if (src != nullptr) src->mat.TransformVec(x, y, z, is_point);
  if (dest != nullptr) {
    Matrix inv;
    dest->MQ_GetInvMatrix(inv);
    inv.TransformVec(x, y, z, is_point);
  }
  tformed_x = x;
  tformed_y = y;
  tformed_z = z;
}

void Entity::TFormPoint(float x, float y, float z, Entity* src, Entity* dest) {
  TForm(x, y, z, src, dest, 1);
}

void Entity::TFormVector(float x, float y, float z, Entity* src, Entity* dest) {
  TForm(x, y, z, src, dest, 0);
}

void Entity::TFormNormal(float x, float y, float z, Entity* src, Entity* dest) {
  TForm(x, y, z, src, dest, 0);
  const float len =
      std::sqrt(tformed_x * tformed_x + tformed_y * tformed_y + tformed_z * tformed_z);
  // A zero vector has no direction to keep; leave it zero rather than NaN.
  if (len == 0.0f) return;
  tformed_x /= len;
  tformed_y /= len;
  tformed_z /= len;
}

float Entity::TFormedX() { return tformed_x; }
float Entity::TFormedY() { return tformed_y; }
float Entity::TFormedZ() { return tformed_z; }
