// Cameras without OpenGL: creation, copies, freeing, settings, the projection
// matrix, the inverse view matrix, culling and the projection of points.

#include "engine/core/camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <list>

#include "engine/core/global.h"
#include "engine/core/pivot.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"

namespace {

template <typename T>
bool Contains(const std::list<T*>& list, const Entity* e) {
  return std::find(list.begin(), list.end(), e) != list.end();
}

// row-vector product a x b of two grids.
Matrix Product(const Matrix& a, const Matrix& b) {
  // With row vectors the left matrix acts first: a point times a x b goes through a and then
  // through b.
  Matrix out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a.grid[r][k] * b.grid[k][c];
      out.grid[r][c] = s;
    }
  return out;
}

// Copies in order without transposing. GL keeps the translation in elements 12 to 14, which land
// in grid[3][0] to grid[3][2], the row where a row-vector matrix holds it. Element 14, for
// example, goes to grid[3][2].
Matrix FromGl(const float m[16]) {
  Matrix out;
  for (int i = 0; i < 16; ++i) out.grid[i / 4][i % 4] = m[i];
  return out;
}

// Every test starts and ends with no entity and no camera, and with the
// display size the engine starts with.
class CameraTest : public ::testing::Test {
 protected:
  // Leftovers from an earlier test stop this one here, before they can confuse its list checks.
  // The display size is set anew each time because one of the tests changes it.
  void SetUp() override {
    ASSERT_TRUE(root_ent->child_list.empty());
    ASSERT_TRUE(Entity::entity_list.empty());
    ASSERT_TRUE(Camera::cam_list.empty());
    Global::width = 640;
    Global::height = 480;
  }
  void TearDown() override {
    EXPECT_TRUE(root_ent->child_list.empty());
    EXPECT_TRUE(Entity::entity_list.empty());
    EXPECT_TRUE(Camera::cam_list.empty());
    // Freeing the camera in use clears this pointer, so a test that sets it must free that camera
    // before it ends.
    EXPECT_EQ(camera_in_use, nullptr);
  }
};

TEST_F(CameraTest, CreateGivesDefaultsAndJoinsRegistries) {
  Camera* cam = Camera::CreateCamera(nullptr);
  EXPECT_EQ(cam->class_name, "Camera");
  // A camera made without a parent reports nullptr, yet it still sits in root_ent's child list.
  // Code that walks up through parent therefore ends at nullptr and does not meet root_ent.
  EXPECT_EQ(cam->parent, nullptr);
  EXPECT_EQ(root_ent->child_list.back(), cam);
  EXPECT_EQ(Entity::entity_list.back(), cam);
  EXPECT_EQ(Camera::cam_list.back(), cam);

  const int ints[][2] = {{cam->vx, 0},          {cam->vy, 0},        {cam->vwidth, 640},
                         {cam->vheight, 480},   {cam->cls_color, 1}, {cam->cls_zbuffer, 1},
                         {cam->proj_mode, 1},   {cam->fog_mode, 0},  {cam->project_enabled, 0}};
  for (const auto& f : ints) EXPECT_EQ(f[0], f[1]);
  const float floats[][2] = {{cam->cls_r, 0},           {cam->cls_g, 0},          {cam->cls_b, 0},
                             {cam->range_near, 1},      {cam->range_far, 1000},   {cam->zoom, 1},
                             {cam->fog_r, 0},           {cam->fog_g, 0},          {cam->fog_b, 0},
                             {cam->fog_range_near, 1},  {cam->fog_range_far, 1000}};
  for (const auto& f : floats) EXPECT_FLOAT_EQ(f[0], f[1]);

  // Queries before the first draw see the camera's own viewport.
  const int viewport[4] = {0, 0, 640, 480};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cam->Viewport[i], viewport[i]) << i;

  // The display size counts only at creation.
  Global::width = 320;
  Global::height = 200;
  EXPECT_EQ(cam->vwidth, 640);
  EXPECT_EQ(cam->vheight, 480);
  Camera* small = Camera::CreateCamera(nullptr);
  EXPECT_EQ(small->vwidth, 320);
  EXPECT_EQ(small->vheight, 200);
  small->FreeEntity();
  cam->FreeEntity();
}

// Colours go in as 0 to 255 and are stored as 0 to 1, the range GL takes: 51 / 255 = 0.2 and 128 /
// 255 = 0.5019608. The clear flags are reduced to 0 or 1, while the fog mode is kept as given.
TEST_F(CameraTest, ColourAndModeSettersConvert) {
  Camera* cam = Camera::CreateCamera(nullptr);
  struct {
    float in[3];
    float out[3];
  } colours[] = {
      {{255, 128, 0}, {1.0f, 0.5019608f, 0.0f}},
      {{0, 51, 255}, {0.0f, 0.2f, 1.0f}},
  };
  for (const auto& c : colours) {
    cam->CameraClsColor(c.in[0], c.in[1], c.in[2]);
    cam->CameraFogColor(c.in[0], c.in[1], c.in[2]);
    const float cls[3] = {cam->cls_r, cam->cls_g, cam->cls_b};
    const float fog[3] = {cam->fog_r, cam->fog_g, cam->fog_b};
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(cls[i], c.out[i]);
      EXPECT_FLOAT_EQ(fog[i], c.out[i]);
    }
  }

  // Any non-zero flag counts as on, negative ones included: 5 and -3 are both stored as 1.
  struct {
    int color, zbuffer;
    int want_color, want_zbuffer;
  } modes[] = {{5, 0, 1, 0}, {0, 7, 0, 1}, {-1, -3, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}};
  for (const auto& m : modes) {
    cam->CameraClsMode(m.color, m.zbuffer);
    EXPECT_EQ(cam->cls_color, m.want_color) << m.color;
    EXPECT_EQ(cam->cls_zbuffer, m.want_zbuffer) << m.zbuffer;
  }

  // Unlike the clear flags, a negative fog mode is stored unchanged, so code that reads fog_mode
  // must expect values other than 0 and 1.
  cam->CameraFogMode(-1);
  cam->CameraFogRange(5, 50);
  EXPECT_EQ(cam->fog_mode, -1);
  EXPECT_FLOAT_EQ(cam->fog_range_near, 5);
  EXPECT_FLOAT_EQ(cam->fog_range_far, 50);

  // The setter fills the Viewport array at once. Projection can then use the new size without
  // waiting for a pass.
  cam->CameraViewport(10, 20, 300, 200);
  const int viewport[4] = {10, 20, 300, 200};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cam->Viewport[i], viewport[i]) << i;
  cam->FreeEntity();
}

TEST_F(CameraTest, ProjectionMatrixFollowsEverySetting) {
  // In perspective, element 0 is the zoom, 5 is zoom x width / height, 10 is -(far + near) / (far
  // - near) and 14 is -2 x far x near / (far - near). For zoom 2 with range 0.5 to 100 that gives
  // 2, 2, -100.5 / 99.5 and -100 / 99.5. The orthographic row has -2 / (far - near) in element 10
  // and -(far + near) / (far - near) in element 14.
  struct Case {
    const char* what;
    int w, h;
    float zoom, range_near, range_far;
    int mode;
    // Elements 0, 5, 10, 11, 14, 15; all others 0.
    float e0, e5, e10, e11, e14, e15;
  } cases[] = {
      {"default perspective", 640, 480, 1, 1, 1000, 1, 1, 4.0f / 3, -1001.0f / 999, -1, -2000.0f / 999, 0},
      {"zoom 2 square", 800, 800, 2, 0.5f, 100, 1, 2, 2, -100.5f / 99.5f, -1, -100.0f / 99.5f, 0},
      {"orthographic", 640, 480, 1, 1, 1000, 2, 1, 4.0f / 3, -2.0f / 999, 0, -1001.0f / 999, 1},
      {"mode 0 is identity", 640, 480, 1, 1, 1000, 0, 1, 1, 1, 0, 0, 1},
      {"mode 3 is identity", 640, 480, 1, 1, 1000, 3, 1, 1, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Camera* cam = Camera::CreateCamera(nullptr);
    // Each setter on its own must leave proj_mat current.
    cam->CameraViewport(0, 0, c.w, c.h);
    // No pass and no explicit rebuild follows these calls, so the matrix checked below is the one
    // the setters left.
    cam->CameraZoom(c.zoom);
    cam->CameraRange(c.range_near, c.range_far);
    cam->CameraProjMode(c.mode);
    // Starts as all zeros, so the loop also checks that the ten elements missing from the table
    // stay 0.
    float want[16] = {};
    want[0] = c.e0;
    want[5] = c.e5;
    want[10] = c.e10;
    want[11] = c.e11;
    want[14] = c.e14;
    want[15] = c.e15;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(cam->proj_mat[i], want[i], 1e-5f) << "element " << i;
    cam->FreeEntity();
  }
}

TEST_F(CameraTest, ProjModeSwitchesTheMatrixBothWays) {
  Camera* cam = Camera::CreateCamera(nullptr);
  // Elements 11 and 15 tell the two projections apart. Perspective has -1 and 0 there, which makes
  // w the depth; orthographic has 0 and 1, which keeps w at 1. Going back to mode 1 must restore
  // the first pair from the settings the camera kept.
  const float perspective11 = cam->proj_mat[11];
  cam->CameraProjMode(2);
  EXPECT_FLOAT_EQ(cam->proj_mat[11], 0.0f);
  EXPECT_FLOAT_EQ(cam->proj_mat[15], 1.0f);
  cam->CameraProjMode(1);
  EXPECT_FLOAT_EQ(cam->proj_mat[11], perspective11);
  EXPECT_FLOAT_EQ(cam->proj_mat[15], 0.0f);
  cam->FreeEntity();
}

TEST_F(CameraTest, CopyTakesSettingsAndIsShown) {
  Pivot* holder = Pivot::CreatePivot(nullptr);
  Camera* src = Camera::CreateCamera(nullptr);
  // The values differ from a new camera's, such as zoom 1.5 against 1 and range 2 to 200 against 1
  // to 1000. A setting the copy missed would show up as its default.
  src->CameraViewport(5, 6, 320, 240);
  src->CameraClsColor(255, 0, 0);
  src->CameraClsMode(0, 1);
  src->CameraRange(2, 200);
  src->CameraZoom(1.5f);
  src->CameraProjMode(2);
  src->CameraFogMode(1);
  src->CameraFogColor(0, 255, 0);
  src->CameraFogRange(10, 20);
  // A pending projection request belongs to the source alone: the copy is expected to start with
  // 0.
  src->project_enabled = 1;
  src->NameEntity("eye");
  src->PositionEntity(1, 2, 3);
  // The source is hidden on purpose, because a copy must come out shown whatever the state of its
  // source.
  src->HideEntity();

  struct {
    Entity* parent;
    Entity* want_parent;
  } rows[] = {{nullptr, nullptr}, {holder, holder}};
  for (const auto& row : rows) {
    // The copy's parent is the one passed in, not the source's. Passing nullptr gives a copy
    // without a parent.
    Camera* copy = src->CopyEntity(row.parent);
    EXPECT_EQ(copy->parent, row.want_parent);
    EXPECT_EQ(Camera::cam_list.back(), copy);
    EXPECT_EQ(copy->hide, 0);
    EXPECT_EQ(copy->name, "eye");
    EXPECT_EQ(copy->class_name, "Camera");
    EXPECT_FLOAT_EQ(copy->pz, 3);
    const int ints[][2] = {{copy->vx, 5},          {copy->vy, 6},           {copy->vwidth, 320},
                           {copy->vheight, 240},   {copy->cls_color, 0},    {copy->cls_zbuffer, 1},
                           {copy->proj_mode, 2},   {copy->fog_mode, 1},     {copy->project_enabled, 0}};
    for (const auto& f : ints) EXPECT_EQ(f[0], f[1]);
    const float floats[][2] = {{copy->cls_r, 1},         {copy->range_near, 2},    {copy->range_far, 200},
                               {copy->zoom, 1.5f},       {copy->fog_g, 1},         {copy->fog_range_near, 10},
                               {copy->fog_range_far, 20}};
    for (const auto& f : floats) EXPECT_FLOAT_EQ(f[0], f[1]);
    // The matrix has to match straight after copying, before any setter or pass has run on the
    // copy.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(copy->proj_mat[i], src->proj_mat[i]) << i;
    const int viewport[4] = {5, 6, 320, 240};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(copy->Viewport[i], viewport[i]) << i;
    copy->FreeEntity();
  }
  src->FreeEntity();
  holder->FreeEntity();
}

TEST_F(CameraTest, FreeLeavesEveryListAndTheCameraInUse) {
  // Directly, twice listed, and as a descendant of a freed pivot.
  Camera* twice = Camera::CreateCamera(nullptr);
  // Creation has already listed the camera once, so it now stands in the list twice. Freeing must
  // remove both entries, as one left behind would point at a deleted camera.
  Camera::cam_list.push_back(twice);
  camera_in_use = twice;
  twice->FreeEntity();
  EXPECT_TRUE(Camera::cam_list.empty());
  EXPECT_EQ(camera_in_use, nullptr);

  Pivot* holder = Pivot::CreatePivot(nullptr);
  Camera* child = Camera::CreateCamera(holder);
  Camera* other = Camera::CreateCamera(nullptr);
  // The camera in use is freed through its parent here, so the pointer has to be cleared for
  // descendants as well as for a direct call.
  camera_in_use = child;
  holder->FreeEntity();
  EXPECT_EQ(camera_in_use, nullptr);
  // An ASSERT, because front() on an empty list is undefined.
  ASSERT_EQ(Camera::cam_list.size(), 1u);
  EXPECT_EQ(Camera::cam_list.front(), other);

  // Freeing another camera leaves the one in use alone.
  Camera* spare = Camera::CreateCamera(nullptr);
  camera_in_use = other;
  spare->FreeEntity();
  EXPECT_EQ(camera_in_use, other);
  // This camera is still the one in use, so freeing it also clears the pointer that TearDown
  // checks.
  other->FreeEntity();
}

// Poses of a parent pivot for the camera; the camera itself is turned too.
struct Pose {
  const char* what;
  float pos[3], rot[3], scale[3];
};
// The scaled poses rule out the short cut of transposing the rotation part, which inverts a matrix
// only when it has no scale. The mirrored pose adds a negative determinant, and the uneven one
// puts a different scale on each axis.
const Pose kPoses[] = {
    {"identity", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
    {"moved and turned", {3, -2, 7}, {20, 135, -10}, {1, 1, 1}},
    {"uniformly scaled", {1, 2, 3}, {0, 45, 0}, {2, 2, 2}},
    {"scaled unevenly", {-4, 1, 2}, {30, -60, 15}, {1, 2, 3}},
    {"mirrored", {0, 0, 5}, {0, 90, 0}, {-1, 1, 1}},
};

// Builds a camera under a posed pivot and hands the pivot back through holder. The caller frees
// only the holder, which frees the returned camera with it.
Camera* CameraUnder(const Pose& p, Pivot*& holder) {
  holder = Pivot::CreatePivot(nullptr);
  holder->PositionEntity(p.pos[0], p.pos[1], p.pos[2]);
  holder->RotateEntity(p.rot[0], p.rot[1], p.rot[2]);
  holder->ScaleEntity(p.scale[0], p.scale[1], p.scale[2]);
  Camera* cam = Camera::CreateCamera(holder);
  cam->TurnEntity(10, -20, 5);
  cam->PositionEntity(0.5f, 0.25f, -1);
  // A new camera takes its view from its pose at creation; recreate the view
  // data after moving it, as a pass would.
  Camera* copy = cam->CopyEntity(holder);
  // Only the copy is wanted. The first camera goes once it has been copied, leaving the copy as
  // the holder's one child.
  cam->FreeEntity();
  return copy;
}

TEST_F(CameraTest, ModelviewIsTheFullInverseOfTheWorldMatrix) {
  for (const Pose& p : kPoses) {
    SCOPED_TRACE(p.what);
    Pivot* holder = nullptr;
    Camera* cam = CameraUnder(p, holder);
    // mat takes a point from the camera's space to the world and mod_mat takes it back, so their
    // product must be the identity. All sixteen elements are compared, which covers scale and
    // translation as well as rotation.
    const Matrix product = Product(cam->mat, FromGl(cam->mod_mat));
    // A default-made Matrix is the identity, so it serves as the expected value.
    const Matrix identity;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(product.grid[r][c], identity.grid[r][c], 1e-4f) << r << "," << c;
    holder->FreeEntity();
  }
}

TEST_F(CameraTest, PointStraightAheadProjectsToTheViewportCentre) {
  for (const Pose& p : kPoses) {
    SCOPED_TRACE(p.what);
    Pivot* holder = nullptr;
    Camera* cam = CameraUnder(p, holder);
    cam->CameraViewport(40, 30, 400, 300);
    // Takes the point from the camera's space to the world, where CameraProject expects it. The
    // view matrix undoes the pose and the scale, so the depth is 10 again for each pose, between
    // the near plane at 1 and the far plane at 1000.
    Entity::TFormPoint(0, 0, 10, cam, nullptr);
    cam->CameraProject(tformed_x, tformed_y, tformed_z);
    // Half of 400 by 300. The viewport's offset (40, 30) is not added to the result.
    EXPECT_NEAR(Camera::ProjectedX(), 200.0f, 1e-2f);
    EXPECT_NEAR(Camera::ProjectedY(), 150.0f, 1e-2f);
    EXPECT_GT(Camera::ProjectedZ(), 0.0f);
    EXPECT_LT(Camera::ProjectedZ(), 1.0f);
    // Projecting asks the next pass to read the viewport back. No pass runs in this test, so the
    // request stays up.
    EXPECT_EQ(cam->project_enabled, 1);

    // Behind the camera there is nothing to project.
    Entity::TFormPoint(0.3f, 0.2f, -10, cam, nullptr);
    // This point lies off the axis, so a result of 0 cannot come from its own position. All three
    // outputs are zeroed when a point does not project.
    cam->CameraProject(tformed_x, tformed_y, tformed_z);
    EXPECT_EQ(Camera::ProjectedX(), 0.0f);
    EXPECT_EQ(Camera::ProjectedY(), 0.0f);
    EXPECT_EQ(Camera::ProjectedZ(), 0.0f);
    holder->FreeEntity();
  }
}

TEST_F(CameraTest, ProjectedPointsTable) {
  // Traced for 640 by 480: x 0.5 at depth 10 gives 0.5 / 10 = 0.05, and 320 + 0.05 x 320 = 336. y
  // 1 gives 4/3 / 10, and 240 - 0.1333 x 240 = 208. The centre's depth is (8010 / 9990 + 1) / 2 =
  // 0.9009009. Orthographic does not divide by depth, so x 0.5 gives 320 + 0.5 x 320 = 480.
  struct Case {
    const char* what;
    int viewport[4];
    int mode;
    float point[3];
    bool projects;
    float x, y, z;  // z < 0: only checked to lie in (0, 1)
  } cases[] = {
      {"centre", {0, 0, 640, 480}, 1, {0, 0, 10}, true, 320, 240, 0.9009009f},
      {"right of centre", {0, 0, 640, 480}, 1, {0.5f, 0, 10}, true, 336, 240, -1},
      {"above centre, y grows downwards", {0, 0, 640, 480}, 1, {0, 1, 10}, true, 320, 208, -1},
      {"offset viewport", {100, 50, 200, 100}, 1, {0, 0, 10}, true, 100, 50, -1},
      {"orthographic keeps size", {0, 0, 640, 480}, 2, {0.5f, 0, 10}, true, 480, 240, -1},
      {"behind", {0, 0, 640, 480}, 1, {0, 0, -10}, false, 0, 0, 0},
      {"on the eye plane", {0, 0, 640, 480}, 1, {5, 0, 0}, false, 0, 0, 0},
      {"behind an orthographic camera", {0, 0, 640, 480}, 2, {0, 0, -3}, false, 0, 0, 0},
  };
  // The last rows pin down what does not project. On the eye plane w is 0, so dividing by it is
  // impossible. Behind an orthographic camera w is still 1, so the sign of w alone cannot tell
  // that the point lies behind.
  Camera* cam = Camera::CreateCamera(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cam->CameraViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
    cam->CameraProjMode(c.mode);
    // The outputs are static and outlast each call. Starting from -7 shows that the zeros for
    // rejected points were written and not merely left over.
    Camera::projected_x = Camera::projected_y = Camera::projected_z = -7.0f;
    cam->CameraProject(c.point[0], c.point[1], c.point[2]);
    EXPECT_NEAR(Camera::projected_x, c.x, 1e-2f);
    EXPECT_NEAR(Camera::projected_y, c.y, 1e-2f);
    // A negative z in a row that projects asks only for a depth between 0 and 1. Rejected rows go
    // to the other branch, where z must be 0.
    if (c.projects && c.z < 0) {
      EXPECT_GT(Camera::projected_z, 0.0f);
      EXPECT_LT(Camera::projected_z, 1.0f);
    } else {
      EXPECT_NEAR(Camera::projected_z, c.z, 1e-5f);
    }
  }
  cam->FreeEntity();
}

TEST_F(CameraTest, FrustumPlanesAreNormalisedAndFaceInward) {
  Camera* cam = Camera::CreateCamera(nullptr);
  // Camera at the origin looking along +z (GL -z).
  const float inner[4] = {0, 0, -10, 1};  // GL coordinates
  for (int p = 0; p < 6; ++p) {
    // Each plane holds a normal in elements 0 to 2 and an offset in element 3. The normal times a
    // point, plus the offset, is the point's distance, positive on the inner side.
    const float* pl = cam->frustum[p];
    // Without unit normals these distances would not be in world units, and comparing them with a
    // cull radius would be wrong.
    EXPECT_NEAR(pl[0] * pl[0] + pl[1] * pl[1] + pl[2] * pl[2], 1.0f, 1e-5f) << p;
    EXPECT_GT(pl[0] * inner[0] + pl[1] * inner[1] + pl[2] * inner[2] + pl[3], 0.0f) << p;
  }
  // Near and far: distances along the view axis.
  EXPECT_NEAR(cam->frustum[5][2], -1.0f, 1e-5f);
  EXPECT_NEAR(cam->frustum[5][3], -1.0f, 1e-4f);
  EXPECT_NEAR(cam->frustum[4][2], 1.0f, 1e-5f);
  EXPECT_NEAR(cam->frustum[4][3], 1000.0f, 1e-1f);
  cam->FreeEntity();
}

TEST_F(CameraTest, EntityInFrustumTable) {
  // A visible entity returns its distance past the near plane plus its radius: 10 - 1 = 9 at depth
  // 10, and 0.5 - 1 + 1 = 0.5 in front of the near plane. The radius counts by its size, so -2
  // gives 9 + 2 = 11. At depth 1002, a radius of 1 falls short of the far plane at 1000 and one of
  // 3 reaches it. The perspective view is 10 wide to each side at depth 10, the orthographic one
  // always 1.
  struct Case {
    const char* what;
    int mode;
    float pos[3];
    float radius;
    float want;  // < 0: only checked to be positive
  } cases[] = {
      {"ahead", 1, {0, 0, 10}, 0, 9},
      {"ahead with radius", 1, {0, 0, 10}, -2, 11},
      {"behind", 1, {0, 0, -10}, 1, 0},
      {"beyond the far plane", 1, {0, 0, 1002}, 1, 0},
      {"reaches back across the far plane", 1, {0, 0, 1002}, 3, -1},
      {"between camera and near plane", 1, {0, 0, 0.5f}, 1, 0.5f},
      {"wide of the view", 1, {30, 0, 10}, 1, 0},
      {"above the view", 1, {0, 20, 10}, 1, 0},
      {"inside a wide perspective", 1, {1.5f, 0, 10}, 0, 9},
      {"outside the orthographic box", 2, {1.5f, 0, 10}, 0, 0},
      {"inside the orthographic box", 2, {0.5f, 0, 10}, 0, 9},
  };
  Camera* cam = Camera::CreateCamera(nullptr);
  Pivot* target = Pivot::CreatePivot(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cam->CameraProjMode(c.mode);
    // The planes are derived from the projection, so they are taken again after the mode is set.
    // The orthographic rows are then tested against the box and not against the perspective
    // planes.
    cam->ExtractFrustum();
    target->PositionEntity(c.pos[0], c.pos[1], c.pos[2]);
    target->cull_radius = c.radius;
    const float got = cam->EntityInFrustum(target);
    // A negative want asks only for a visible result, where the exact distance is of no interest.
    if (c.want < 0) {
      EXPECT_GT(got, 0.0f);
    } else {
      EXPECT_NEAR(got, c.want, 1e-3f);
    }
  }
  target->FreeEntity();
  cam->FreeEntity();
}

TEST_F(CameraTest, SphereTouchingAPlaneFromOutsideIsCulled) {
  Camera* cam = Camera::CreateCamera(nullptr);
  Pivot* target = Pivot::CreatePivot(nullptr);
  // Outside the right plane only; its distance computed as the test does.
  const float x = 5, y = 0, z = 3;
  target->PositionEntity(x, y, z);
  const float* pl = cam->frustum[0];
  // The same sum in the same order as the culling, with z negated for GL, so that both round
  // alike. Here it is about (3 - 5) / sqrt 2 = -1.41.
  const float d = pl[0] * x + pl[1] * y + pl[2] * -z + pl[3];
  // The rest makes sense only for a centre outside the plane, as the radius is set to -d and must
  // be positive.
  ASSERT_LT(d, 0.0f);
  // Distance plus radius is now exactly 0: the sphere touches the plane, and touching counts as
  // outside.
  target->cull_radius = -d;
  EXPECT_EQ(cam->EntityInFrustum(target), 0.0f);
  // The next larger float is enough to bring the sphere into view, so the limit is tested to the
  // last bit.
  target->cull_radius = std::nextafter(-d, 10.0f);
  EXPECT_GT(cam->EntityInFrustum(target), 0.0f);
  target->FreeEntity();
  cam->FreeEntity();
}

TEST_F(CameraTest, MeshIsCulledByItsBoxCentreAndLargestScale) {
  Camera* cam = Camera::CreateCamera(nullptr);
  Mesh* mesh = Mesh::CreateMesh(nullptr);
  // Marks the bounds as up to date, since they are filled in by hand and the mesh has no surfaces
  // to measure.
  mesh->reset_bounds = 0;
  mesh->min_x = 0, mesh->max_x = 2;
  mesh->min_y = -1, mesh->max_y = 1;
  mesh->min_z = 9, mesh->max_z = 11;
  mesh->cull_radius = 1;

  // Culling a mesh leaves its box centre in these shared globals. The 99s prove they were written,
  // and a caller that still needs an earlier TFormPoint result must read it before culling.
  tformed_x = tformed_y = tformed_z = 99;
  // The box centre is (1, 0, 10), so the result is 10 - 1 plus the radius 1.
  EXPECT_NEAR(cam->EntityInFrustum(mesh), 10.0f, 1e-3f);
  EXPECT_NEAR(tformed_x, 1.0f, 1e-5f);
  EXPECT_NEAR(tformed_y, 0.0f, 1e-5f);
  EXPECT_NEAR(tformed_z, 10.0f, 1e-5f);

  // Behind the camera: a radius of 2 is too small to reach into view, the
  // mesh's scale of 3 (mirrored or not) makes it reach.
  mesh->min_x = mesh->max_x = mesh->min_y = mesh->max_y = mesh->min_z = mesh->max_z = 0;
  mesh->cull_radius = 2;
  // The near plane lies 4 + 1 = 5 away from here. A radius of 2 falls short of that, while 2 x 3 =
  // 6 reaches it.
  mesh->PositionEntity(0, 0, -4);
  // The scale counts by its largest size on any axis, without its sign: {1, -1, -3} gives 3 and
  // {-1, -1, -1} gives 1. The box is a single point at the mesh's origin, so scaling changes the
  // radius without moving the centre.
  struct {
    float scale[3];
    bool visible;
  } rows[] = {
      {{1, 1, 1}, false}, {{3, 1, 1}, true}, {{-3, 1, 1}, true}, {{1, -1, -3}, true}, {{-1, -1, -1}, false},
  };
  for (const auto& r : rows) {
    mesh->ScaleEntity(r.scale[0], r.scale[1], r.scale[2]);
    EXPECT_EQ(cam->EntityInFrustum(mesh) > 0.0f, r.visible)
        << r.scale[0] << "," << r.scale[1] << "," << r.scale[2];
  }
  mesh->FreeEntity();
  cam->FreeEntity();
}

// A sprite's sphere covers the quad as drawn, scaled and offset. At
// (13, 0, 10) the plain quad (x 12 to 14) lies right of the view, whose edge
// at that depth is x = 10, and its sphere of radius sqrt 3 stays 3 / sqrt 2
// = 2.12 outside the plane; scaled by 10 the quad reaches x = 3, and with the
// handle at (2.5, 0) it spans x 9.5 to 11.5: both partly in view.
TEST_F(CameraTest, SpritesAreCulledByTheQuadTheyDraw) {
  struct Case {
    const char* what;
    float scale_x, scale_y, handle_x, handle_y;
    bool visible;
  } cases[] = {
      {"plain quad", 1, 1, 0, 0, false},
      {"scaled by 10", 10, 10, 0, 0, true},
      {"handle at (2.5, 0)", 1, 1, 2.5f, 0, true},
  };
  Camera* cam = Camera::CreateCamera(nullptr);
  Sprite* sprite = Sprite::CreateSprite(nullptr);
  sprite->PositionEntity(13, 0, 10);
  // Each row sets both scale and handle, so the enlarged quad of the second row does not carry
  // over into the third.
  for (const Case& c : cases) {
    sprite->ScaleSprite(c.scale_x, c.scale_y);
    sprite->HandleSprite(c.handle_x, c.handle_y);
    EXPECT_EQ(cam->EntityInView(sprite) > 0.0f, c.visible) << c.what;
  }
  sprite->FreeEntity();
  cam->FreeEntity();
}

TEST_F(CameraTest, EntityInViewRefreshesMeshBounds) {
  Camera* cam = Camera::CreateCamera(nullptr);
  Mesh* mesh = Mesh::CreateMesh(nullptr);
  Surface* surf = mesh->CreateSurface();
  ASSERT_NE(surf, nullptr);
  // Two opposite corners are enough to fix the box: z runs from 20 to 22 and the centre lies at
  // (0, 0, 21).
  surf->AddVertex(-1, -1, 20);
  surf->AddVertex(1, 1, 22);
  // The bounds must be stale at this point, or the check after the call would not show that
  // EntityInView brought them up to date.
  ASSERT_EQ(mesh->reset_bounds, 1);
  // EntityInView measures the mesh again before testing it against the planes, and lowers
  // reset_bounds once that is done. The distance it returns therefore already uses the new centre
  // and radius.
  const float got = cam->EntityInView(mesh);
  EXPECT_EQ(mesh->reset_bounds, 0);
  EXPECT_FLOAT_EQ(mesh->min_z, 20);
  EXPECT_FLOAT_EQ(mesh->max_z, 22);
  EXPECT_GT(got, 19.0f);  // centre at 21, 20 beyond the near plane, plus the radius
  mesh->FreeEntity();
  cam->FreeEntity();
}

}  // namespace
