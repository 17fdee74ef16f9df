// The animation state and the stepper: traces of every mode frame by frame,
// transitions, setting the time, and the reading commands. CPU only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/global.h"
#include "engine/core/pivot.h"
#include "engine/mesh/animation.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

constexpr float kNoStart = -1000.0f;

class AnimationTest : public ::testing::Test {
 protected:
  void SetUp() override { Global::anim_speed = 1.0f; }
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    Global::anim_speed = 1.0f;
  }

  // A skeletal mesh of one bone whose position key at every frame f of
  // 0 .. frames is (f, 0, 0): the bone's px after a pose is the frame shown
  // (clamped to the sequence by the posing). Sequence 1 spans first .. last.
  static Mesh* Timeline(int frames, int first, int last) {
    Mesh* m = Mesh::CreateMesh(nullptr);
    m->CreateSurface(nullptr)->AddVertex(0, 0, 0);
    Bone* b = m->CreateBone(m);
    b->keys->frames = frames;
    b->keys->Resize(static_cast<size_t>(frames) + 1);
    for (int f = 0; f <= frames; ++f) {
      b->keys->flags[static_cast<size_t>(f)] = AnimationKeys::kPosition;
      b->keys->px[static_cast<size_t>(f)] = static_cast<float>(f);
    }
    m->anim_seqs_last[0] = frames;
    m->anim_seqs_first.push_back(first);
    m->anim_seqs_last.push_back(last);
    m->no_seqs = 1;
    return m;
  }
};

TEST_F(AnimationTest, TracesFrameByFrame) {
  struct Case {
    const char* what;
    int first, last, mode;
    float speed;
    int trans;
    float start;  // anim_time set after Animate, or kNoStart
    int dir;
    std::vector<float> shown;  // the bone's px after each update
  } cases[] = {
      // 10 + 1 = 11 wraps one length back to 1, not 0.
      {"loop", 0, 10, 1, 1, 0, kNoStart, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2}},
      // 9 + 3 = 12 > 10: 12 + 0 - 10 = 2.
      {"loop speed 3", 0, 10, 1, 3, 0, 9, 1, {9, 2, 5, 8, 1}},
      // 0 + 25 = 25 > 10 gives 15 (shown clamped as 10), then 30, 45.
      {"loop faster than the sequence", 0, 10, 1, 25, 0, kNoStart, 1, {0, 10, 10, 10}},
      // Exactly on last: strict, no wrap.
      {"loop on the last frame", 0, 4, 1, 2, 0, kNoStart, 1, {0, 2, 4, 2}},
      {"loop backwards never wraps", 0, 10, 1, -1, 0, 2, 1, {2, 1, 0, 0, 0}},
      {"loop inside the time line", 3, 6, 1, 1, 0, kNoStart, 1, {3, 4, 5, 6, 4, 5}},
      // Each turn shows the end frame twice.
      {"ping-pong", 0, 4, 2, 1, 0, 3, 1, {3, 4, 4, 3, 2, 1, 0, 0, 1, 2}},
      {"ping-pong from backwards", 0, 4, 2, 1, 0, 1, -1, {1, 0, 0, 1, 2}},
      {"ping-pong on the first frame going back", 0, 4, 2, 2, 0, 2, -1, {2, 0, 0, 2}},
      {"ping-pong at negative speed runs down", 0, 4, 2, -1, 0, 2, 1, {2, 1, 0, 0}},
      {"ping-pong with no direction stands", 0, 4, 2, 1, 0, 2, 0, {2, 2, 2}},
      // The third update sets the time to 2 and mode 0; the fourth shows 2
      // again and stops; the fifth is not stepped.
      {"once", 0, 2, 3, 1, 0, kNoStart, 1, {0, 1, 2, 2}},
      {"once backwards", 0, 5, 3, -2, 0, 5, 1, {5, 3, 1, 0}},
      {"stop: one pose of the first frame", 2, 6, 0, 1, 0, kNoStart, 1, {2}},
      // Blend factors 1/4 .. 1 from the pose at frame 0 toward the key at
      // frame 4 (px 4): 1, 2, 3, 4; then the sequence from its first frame.
      {"transition into a loop", 4, 8, 1, 1, 5, kNoStart, 1, {1, 2, 3, 4, 4, 5, 6}},
      // A single-update transition blends nothing and starts at the first frame.
      {"single-update transition", 4, 8, 1, 1, 1, kNoStart, 1, {4, 5, 6}},
      // Two updates: one blend by the whole way, then the first frame.
      {"two-update transition", 4, 8, 3, 1, 2, kNoStart, 1, {4, 4, 5}},
  };
  for (const Case& c : cases) {
    Mesh* m = Timeline(20, c.first, c.last);
    AnimateMesh(m, 0.0f, 0, 20);  // the pose a transition starts from
    m->anim_dir = c.dir;
    m->Animate(c.mode, c.speed, 1, c.trans);
    if (c.start != kNoStart) m->anim_time = c.start;
    std::vector<float> shown;
    for (size_t i = 0; i < c.shown.size(); ++i) {
      ASSERT_EQ(m->anim_update, 1) << c.what << " update " << i;
      Entity::UpdateAnimation(m);
      shown.push_back(m->bones[0]->px);
    }
    EXPECT_EQ(shown, c.shown) << c.what;
    m->FreeEntity();
  }
}

TEST_F(AnimationTest, EndStatesOfTheTraces) {
  Mesh* m = Timeline(20, 0, 10);
  m->Animate(1, 25, 1, 0);
  for (int i = 0; i < 3; ++i) Entity::UpdateAnimation(m);
  // 25, then 15 + 25 - 10 = 30, then 45: one length back per update only.
  EXPECT_EQ(m->anim_time, 45.0f);

  Mesh* once = Timeline(20, 0, 2);
  once->Animate(3, 1, 1, 0);
  for (int i = 0; i < 3; ++i) Entity::UpdateAnimation(once);
  EXPECT_EQ(once->anim_mode, 0);
  EXPECT_EQ(once->anim_update, 1);
  Entity::UpdateAnimation(once);
  EXPECT_EQ(once->anim_update, 0);
}

TEST_F(AnimationTest, StepIsScaledByTheWorldSpeed) {
  Mesh* m = Timeline(20, 0, 10);
  Global::anim_speed = 2.0f;
  m->Animate(1, 1.5f, 1, 0);
  Entity::UpdateAnimation(m);
  EXPECT_EQ(m->anim_time, 3.0f);  // 1.5 x 2
}

TEST_F(AnimationTest, AnimateStartsTheSequenceAndListsTheEntityOnce) {
  Mesh* m = Timeline(20, 4, 8);
  m->anim_dir = -1;
  m->Animate(2, 0.5f, 1, 0);
  EXPECT_EQ(m->anim_mode, 2);
  EXPECT_EQ(m->anim_speed, 0.5f);
  EXPECT_EQ(m->anim_seq, 1);
  EXPECT_EQ(m->anim_time, 4.0f);
  EXPECT_EQ(m->anim_update, 1);
  EXPECT_EQ(m->anim_dir, -1);  // kept
  m->Animate(1, 1, 0, 3);
  EXPECT_EQ(m->anim_time, 0.0f);  // the blend factor starts at 0
  EXPECT_EQ(std::count(Entity::animate_list.begin(), Entity::animate_list.end(), m), 1);

  // Not a mesh: listed all the same.
  Pivot* p = Pivot::CreatePivot(nullptr);
  p->Animate(1, 1, 0, 0);
  EXPECT_EQ(p->anim_list, 1);
  EXPECT_EQ(std::count(Entity::animate_list.begin(), Entity::animate_list.end(), p), 1);
}

TEST_F(AnimationTest, SequenceNumbersOutsideTheRangeAreIgnored) {
  for (int seq : {-1, 2, 100}) {
    Mesh* m = Timeline(20, 4, 8);
    m->SetAnimTime(3, 0);
    m->Animate(1, 2, seq, 0);
    EXPECT_EQ(m->anim_update, 0) << seq;
    EXPECT_EQ(m->anim_seq, 0) << seq;
    EXPECT_EQ(m->anim_list, 0) << seq;
    m->SetAnimTime(1, seq);
    EXPECT_EQ(m->anim_time, 3.0f) << seq;
    EXPECT_EQ(m->anim_mode, -1) << seq;
    m->FreeEntity();
  }
}

TEST_F(AnimationTest, TransitionReadsAsTimeZero) {
  Mesh* m = Timeline(20, 4, 8);
  m->Animate(1, 1, 1, 5);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m->AnimTime(), 0.0f) << i;
    Entity::UpdateAnimation(m);
  }
  // The blend is over: frame 4 is shown next, and the time reads from the
  // sequence's first frame.
  EXPECT_EQ(m->AnimTime(), 0.0f);
  Entity::UpdateAnimation(m);
  EXPECT_EQ(m->AnimTime(), 1.0f);
}

TEST_F(AnimationTest, SetAnimTimeWrapsIntoTheSequenceAndPosesOnce) {
  struct Case {
    int first, last;
    float time;
    float want_time;  // anim_time afterwards
    float want_px;    // frame posed (clamped by the posing)
  } cases[] = {
      {10, 20, 25, 15, 15},   // 25 + 10 = 35, back by 10 twice
      {10, 20, 5, 15, 15},
      {10, 20, -3, 17, 17},   // 7 + 10
      {10, 20, 10, 20, 20},   // exactly on last: no wrap
      {10, 10, 25, 35, 10},   // length 0: unchanged, clamped to 10
  };
  for (const Case& c : cases) {
    Mesh* m = Timeline(40, c.first, c.last);
    m->Animate(1, 1, 1, 0);
    m->SetAnimTime(c.time, 1);
    EXPECT_EQ(m->anim_time, c.want_time) << c.time;
    EXPECT_EQ(m->bones[0]->px, c.want_px) << c.time;
    EXPECT_EQ(m->anim_mode, -1);
    EXPECT_EQ(m->anim_update, 0);
    EXPECT_EQ(m->anim_speed, 0.0f);
    EXPECT_EQ(m->AnimTime(), c.want_time - static_cast<float>(c.first));
    EXPECT_EQ(m->AnimLength(), c.last - c.first);
    m->FreeEntity();
  }
}

TEST_F(AnimationTest, ModeFourPosesFromTheBonesEveryUpdate) {
  Mesh* m = Timeline(20, 0, 10);
  m->Animate(4, 1, 1, 0);
  Bone* b = m->bones[0];
  for (float x : {3.0f, 7.0f}) {
    b->PositionEntity(x, 0, 1);
    Entity::UpdateAnimation(m);
    EXPECT_EQ(b->kx, x);
    EXPECT_EQ(b->kz, -1.0f);
  }
  EXPECT_EQ(m->anim_time, 0.0f);
  EXPECT_EQ(m->anim_update, 1);
}

}  // namespace
