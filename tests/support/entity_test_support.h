#pragma once
// Small pieces the entity and mesh tests share.

#include <gtest/gtest.h>

#include "engine/core/entity.h"
#include "engine/core/matrix.h"

// Compares every entry; `what` and the entry's row and column go with a
// failure, so a wrong translation is told apart from a wrong rotation.
inline void ExpectMatrixNear(const Matrix& a, const Matrix& b, const char* what = "", float tol = 1e-4f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.grid[r][c], b.grid[r][c], tol) << what << " " << r << "," << c;
}

// An entity class that, like meshes and cameras, keeps a null parent when
// made without one (pivots take the scene's root instead).
class TestNode : public Entity {
 public:
  static TestNode* Create(Entity* parent) {
    TestNode* n = new TestNode();
    n->class_name = "Node";
    n->AttachNew(parent);
    return n;
  }
  TestNode* CopyEntity(Entity* parent) override {
    TestNode* copy = new TestNode();
    copy->CopyBaseFrom(this, parent);
    return copy;
  }
  void FreeEntity() override {
    Entity::FreeEntity();
    delete this;
  }
};
