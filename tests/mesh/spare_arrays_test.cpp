// Freed surfaces keep their large arrays for the next large array sized
// through FillArray: what comes back must hold exactly what was asked for,
// never what the last owner left, and the store must stay within its bound
// however much is freed, and be emptied when the world is cleared.

#include "engine/mesh/spare_arrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "engine/core/world.h"
#include "engine/mesh/surface.h"

namespace {

constexpr size_t kLarge = 200000;  // floats: 800 KB, far past what is kept

bool AllAre(const std::vector<float>& v, size_t n, float value) {
  return v.size() == n && std::all_of(v.begin(), v.end(), [&](float x) { return x == value; });
}

TEST(SpareArrays, AFreedSurfacesArraysAreFilledAgainWithWhatIsAsked) {
  DropKeptArrays();
  // Sizes at, below and far below what the freed arrays hold.
  struct Case {
    size_t n;
    float value;
  };
  const Case cases[] = {{kLarge, 1.0f}, {kLarge / 2, 0.0f}, {kLarge - 1, -3.5f}};
  for (const Case& c : cases) {
    auto old = std::make_unique<Surface>();
    FillArray(old->vert_coords, kLarge, 7.0f);
    FillArray(old->tris, kLarge, uint16_t{9});
    const float* held = old->vert_coords.data();
    old.reset();
    EXPECT_GE(KeptArrayBytes(), kLarge * sizeof(float)) << c.n;
    std::vector<float> v;
    FillArray(v, c.n, c.value);
    EXPECT_EQ(v.data(), held) << "the freed array is used again for " << c.n;
    EXPECT_TRUE(AllAre(v, c.n, c.value)) << c.n;
    std::vector<uint16_t> t;
    FillArray(t, c.n, uint16_t{2});
    EXPECT_TRUE(t.size() == c.n && std::all_of(t.begin(), t.end(), [](uint16_t x) { return x == 2; })) << c.n;
    DropKeptArrays();
  }
  // Small arrays are left to the allocator.
  auto small = std::make_unique<Surface>();
  FillArray(small->vert_coords, 100, 1.0f);
  small.reset();
  EXPECT_EQ(KeptArrayBytes(), 0u);
}

TEST(SpareArrays, TheSmallestKeptArrayThatFitsIsTaken) {
  DropKeptArrays();
  std::vector<float> big, mid;
  FillArray(big, kLarge * 4, 0.0f);
  FillArray(mid, kLarge, 0.0f);
  const float* mid_at = mid.data();
  const float* big_at = big.data();
  KeepArray(big);
  KeepArray(mid);
  EXPECT_TRUE(big.empty() && mid.empty());
  std::vector<float> want_mid, want_big;
  FillArray(want_mid, kLarge / 2, 1.0f);
  // Sized only, for a caller that writes every element itself.
  SizeArray(want_big, kLarge * 3);
  EXPECT_EQ(want_mid.data(), mid_at);
  EXPECT_EQ(want_big.data(), big_at);
  EXPECT_EQ(want_big.size(), kLarge * 3);
  EXPECT_EQ(KeptArrayBytes(), 0u);
}

TEST(SpareArrays, TheStoreStaysWithinItsBound) {
  DropKeptArrays();
  // Some 160 MB freed; at most 64 MB is kept.
  for (int k = 0; k < 50; ++k) {
    std::vector<float> v;
    FillArray(v, size_t{800000}, 1.0f);
    KeepArray(v);
    EXPECT_TRUE(v.empty());
  }
  EXPECT_GT(KeptArrayBytes(), 0u);
  EXPECT_LE(KeptArrayBytes(), size_t{64} << 20);
  // Clearing the world hands them back.
  ClearWorld();
  EXPECT_EQ(KeptArrayBytes(), 0u);
}

TEST(SpareArrays, ThreadsFillingAtOnceEachGetTheirOwnArray) {
  DropKeptArrays();
  constexpr int kThreads = 8;
  for (int k = 0; k < kThreads / 2; ++k) {
    std::vector<float> v;
    FillArray(v, kLarge, 0.0f);
    KeepArray(v);
  }
  std::vector<std::vector<float>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&got, t] { FillArray(got[static_cast<size_t>(t)], kLarge, static_cast<float>(t)); });
  }
  for (std::thread& t : threads) t.join();
  std::set<const float*> distinct;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(AllAre(got[static_cast<size_t>(t)], kLarge, static_cast<float>(t))) << t;
    distinct.insert(got[static_cast<size_t>(t)].data());
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  DropKeptArrays();
}

}  // namespace
