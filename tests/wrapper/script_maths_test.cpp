// Script maths: vector angles and ordering, quaternion rotations and their
// interpolation, and the matrix wrapper's own rigid inverse.

#include <cmath>
#include <vector>

#include "api/commands/commands.h"
#include "engine/core/matrix.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_utility.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace {

// Matrices made by Copy and Inverse belong to the caller, and the wrapper
// has no command to free them: the tests delete theirs.
class ScriptMathsTest : public WrapperTest {
 protected:
  TMatrix* Own(TMatrix* m) {
    owned_.push_back(m);
    return m;
  }
  void TearDown() override {
    for (TMatrix* m : owned_) {
      Matrix* engine = TMatrix::GetInstance(m);
      TMatrix::FreeObject(engine);
      delete engine;
    }
    WrapperTest::TearDown();
  }

 private:
  std::vector<TMatrix*> owned_;
};

TEST_F(ScriptMathsTest, VectorAnglesPointUpAsMinusNinety) {
  struct Case {
    float x, y, z, pitch, yaw;
  };
  // pitch = atan2(sqrt(x^2 + z^2), y) - 90; yaw = atan2(-x, z).
  const Case cases[] = {
      {0, 1, 0, -90, 0},          // up: atan2(0, 1) - 90
      {0, -1, 0, 90, 0},          // down: atan2(0, -1) = 180
      {1, 0, 0, 0, -90},          // level, to the right
      {0, 0, 1, 0, 0},            // straight ahead
      {0.00001f, 1000, 0, -90, -90},  // within tolerance of straight up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
    EXPECT_NEAR(TVector::VectorPitch(c.x, c.y, c.z), c.pitch, 1e-4f);
    EXPECT_NEAR(TVector::VectorYaw(c.x, c.y, c.z), c.yaw, 1e-4f);
  }
  // atan2(1, 1e-6 * 57.3 ...) : a result this close to 0 is 0 exactly.
  EXPECT_EQ(TVector::VectorPitch(1, 0.0000005f, 0), 0.0f);
}

TEST_F(ScriptMathsTest, VectorArithmeticMakesNewVectors) {
  TVector* a = TVector::Create(1, 2, 3);
  TVector* b = TVector::Create(4, 5, 6);
  TVector* cross = a->Cross(b);  // (2*6 - 5*3, 3*4 - 6*1, 1*5 - 4*2)
  EXPECT_FLOAT_EQ(cross->x, -3);
  EXPECT_FLOAT_EQ(cross->y, 6);
  EXPECT_FLOAT_EQ(cross->z, -3);
  EXPECT_FLOAT_EQ(a->Dot(b), 32);
  EXPECT_FLOAT_EQ(a->Subtract(b)->x, -3);
  EXPECT_FLOAT_EQ(a->x, 1);  // operands unchanged
  EXPECT_FLOAT_EQ(b->Divide(2)->z, 3);
  EXPECT_FALSE(std::isfinite(a->Divide(0)->x));
  TVector* c = TVector::Create(3, 0, 4);
  c->SetLength(10);  // length 5 scaled to 10
  EXPECT_FLOAT_EQ(c->x, 6);
  EXPECT_FLOAT_EQ(c->z, 8);
  EXPECT_FLOAT_EQ(c->Length(), 10);
  // x within tolerance, y decides.
  EXPECT_EQ(a->Compare(TVector::Create(1.00005f, 5, 0)), -1);
  EXPECT_EQ(a->Compare(TVector::Create(1, 2, 2)), 1);
  EXPECT_EQ(a->Compare(TVector::Create(1, 2, 3.00005f)), 0);
  EXPECT_FLOAT_EQ(TUtility::UpdateValue(2, 6, 0.25f), 3);
}

TEST_F(ScriptMathsTest, QuaternionsBecomeMatricesAndAngles) {
  // A quarter turn about y: m8 = 2(zx - yw) = -1, m10 = 1 - 2y^2 = 0, so
  // yaw = atan2(-1, 0) = -90; m9 = 0 and m1 = 0 give pitch and roll 0.
  float pitch = 1, yaw = 1, roll = 1;
  TQuaternion::QuatToEuler(0.7071068f, 0, 0.7071068f, 0, &pitch, &yaw, &roll);
  EXPECT_NEAR(yaw, -90.0f, 1e-4f);
  EXPECT_EQ(pitch, 0.0f);
  EXPECT_EQ(roll, 0.0f);

  // A matrix made only by construction has no engine matrix to copy.
  EXPECT_EQ(host::New<TMatrix>()->Copy(), nullptr);
  TPivot* pivot = TPivot::CreatePivot(nullptr);
  TMatrix* grid = Own(pivot->mat->Copy());
  grid->Rotate(10, 20, 30);
  grid->SetTranslate(5, 0.00005f, 7);
  TQuaternion::QuatToMat(1, 0, 0, 0, grid);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(grid->grid[4 * r + c], r == c ? 1.0f : 0.0f);
  }
  EXPECT_FLOAT_EQ(grid->grid[12], 5);
  EXPECT_EQ(grid->grid[13], 0.0f);  // strictly inside the tolerance
  EXPECT_FLOAT_EQ(grid->grid[14], 7);
}

TEST_F(ScriptMathsTest, SlerpTakesTheShortWayAndCopiesEqualInputs) {
  const float q[4] = {0.9238795f, 0, 0.3826834f, 0};  // 45 degrees about y
  float w, x, y, z;
  EXPECT_EQ(TQuaternion::Slerp(q[0], q[1], q[2], q[3], q[0], q[1], q[2], q[3], &w, &x, &y, &z, 0.7f), 1);
  EXPECT_EQ(w, q[0]);
  EXPECT_EQ(y, q[2]);
  // -q is the same rotation: negated, the cosine is 1 and the linear blend
  // of q with q gives q for every t.
  for (float t : {0.0f, 0.3f, 1.0f}) {
    EXPECT_EQ(TQuaternion::Slerp(q[0], q[1], q[2], q[3], -q[0], -q[1], -q[2], -q[3], &w, &x, &y, &z, t), 0);
    EXPECT_NEAR(w, q[0], 1e-6f);
    EXPECT_NEAR(y, q[2], 1e-6f);
  }
  // Identity to a half turn about y (cosine 0, negated to 0): theta = 90,
  // halfway k1 = k2 = sin 45 / sin 90, so w = -y... the second is negated.
  EXPECT_EQ(TQuaternion::Slerp(1, 0, 0, 0, 0, 0, 1, 0, &w, &x, &y, &z, 0.5f), 0);
  EXPECT_NEAR(w, 0.7071068f, 1e-5f);
  EXPECT_NEAR(y, -0.7071068f, 1e-5f);
  // t = 1 gives the second quaternion (negated here).
  TQuaternion::Slerp(1, 0, 0, 0, 0, 0, 1, 0, &w, &x, &y, &z, 1.0f);
  EXPECT_NEAR(w, 0.0f, 1e-5f);
  EXPECT_NEAR(y, -1.0f, 1e-5f);
}

TEST_F(ScriptMathsTest, InverseTimesSourceIsTheIdentity) {
  TPivot* pivot = TPivot::CreatePivot(nullptr);
  TMatrix* source = Own(pivot->mat->Copy());
  source->LoadIdentity();
  source->Rotate(25, -40, 60);
  source->SetTranslate(3, -2, 7);
  TMatrix* inverse = Own(source->Inverse());
  ASSERT_NE(inverse, nullptr);
  EXPECT_NE(inverse, source);
  TMatrix* product = Own(inverse->Copy());
  product->Multiply(source);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product->grid[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5f) << i;
  // GetInverse writes the same into its argument and gives this handle.
  TMatrix* out = Own(pivot->mat->Copy());
  EXPECT_EQ(source->GetInverse(out), source);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(out->grid[i], inverse->grid[i], 1e-5f) << i;
}

}  // namespace
