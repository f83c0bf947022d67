// The model memory: layout, size classes, free lists, merging, exhaustion.
#include <gtest/gtest.h>

#include "unpack/model_allocator.h"

namespace {

class AllocatorTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(a.reserveArena(1));
    a.resetArena();
  }
  // Hands out the whole never-used range so that every later request must
  // come from the free lists or the slow path.
  void useUpFreshRange() {
    while (a.highFree - a.lowFree >= 128 * PPM_UNIT_SIZE) a.takeUnits(128);
    while (a.highFree != a.lowFree) a.takeContext();
  }
  ModelAllocator a;
};

TEST_F(AllocatorTest, LayoutOfOneMegabyte) {
  // size2 = 12 * ((1048576 / 8 / 12) * 7) = 12 * 10922 * 7 = 917448.
  EXPECT_EQ(a.modelSize, 1048576u);
  EXPECT_EQ(a.textTop, 0u);
  EXPECT_EQ(a.unitsBase, 131128u);
  EXPECT_EQ(a.lowFree, 131128u);
  EXPECT_EQ(a.highFree, 131128u + 917448u);
  EXPECT_EQ(a.arenaLastUnit, 1048572u);
  EXPECT_EQ(a.allocationSize(), 1048584u);
  EXPECT_EQ(a.mergeCountdown, 0);
}

TEST_F(AllocatorTest, SizeClasses) {
  const u8 expectedStart[14] = {1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28, 32};
  for (int i = 0; i < 14; i++) EXPECT_EQ(a.classUnits[i], expectedStart[i]) << i;
  EXPECT_EQ(a.classUnits[37], 128);
  for (u32 k = 0; k < PPM_MAX_BLOCK_UNITS; k++) {
    u32 c = a.unitsClass[k];
    EXPECT_GE(a.classUnits[c], k + 1);
    if (c > 0) {
      EXPECT_LT(a.classUnits[c - 1], k + 1);
    }
  }
  // Requests round up to their class: 5 and 6 units take 6, 7 takes 8.
  struct Case {
    u32 request, units;
  } cases[] = {{1, 1}, {4, 4}, {5, 6}, {6, 6}, {7, 8}, {13, 15}, {125, 128}, {128, 128}};
  for (const Case& c : cases) {
    u32 before = a.lowFree;
    u32 block = a.takeUnits(c.request);
    EXPECT_EQ(block, before);
    EXPECT_EQ(a.lowFree - before, c.units * PPM_UNIT_SIZE) << "request " << c.request;
  }
}

TEST_F(AllocatorTest, ContextsComeFromTheTopAndListsAreReused) {
  u32 top = a.highFree;
  u32 c1 = a.takeContext();
  u32 c2 = a.takeContext();
  EXPECT_EQ(c1, top - 12);
  EXPECT_EQ(c2, top - 24);
  u32 b = a.takeUnits(3);
  a.releaseUnits(b, 3);
  // The freed block is the head of its list: the next request of the class
  // gets it back, before any fresh memory.
  u32 lowBefore = a.lowFree;
  EXPECT_EQ(a.takeUnits(3), b);
  EXPECT_EQ(a.lowFree, lowBefore);
  // A freed context is reused once the fresh range is gone.
  a.releaseUnits(c1, 1);
  useUpFreshRange();
  EXPECT_EQ(a.takeContext(), c1);
}

TEST_F(AllocatorTest, GrowAndShrink) {
  u32 b = a.takeUnits(5);  // class of 6 units
  memset(a.at(b), 0xAB, 5 * PPM_UNIT_SIZE);
  // 5 -> 6 units stays in the class.
  EXPECT_EQ(a.growBlock(b, 5), b);
  // 6 -> 7 needs the 8-unit class: moved, content kept, old block freed.
  u32 g = a.growBlock(b, 6);
  ASSERT_NE(g, 0u);
  EXPECT_NE(g, b);
  EXPECT_EQ(a.at(g)[0], 0xAB);
  EXPECT_EQ(a.at(g)[5 * PPM_UNIT_SIZE - 1], 0xAB);
  EXPECT_EQ(a.takeUnits(6), b);

  // Shrinking takes a block from the smaller class's list when it has one.
  u32 small = a.takeUnits(2);
  a.releaseUnits(small, 2);
  u32 s = a.shrinkBlock(g, 7, 2);
  EXPECT_EQ(s, small);
  EXPECT_EQ(a.at(s)[0], 0xAB);
  EXPECT_EQ(a.takeUnits(7), g);
}

TEST_F(AllocatorTest, ShrinkSplitsWhenTheSmallerListIsEmpty) {
  u32 b = a.takeUnits(128);
  // 128 -> 1: the block stays; 124 units behind the first go to list 36 and
  // the last 3 to list 2.
  EXPECT_EQ(a.shrinkBlock(b, 128, 1), b);
  u32 lowBefore = a.lowFree;
  EXPECT_EQ(a.takeUnits(124), b + 1 * PPM_UNIT_SIZE);
  EXPECT_EQ(a.takeUnits(3), b + 125 * PPM_UNIT_SIZE);
  EXPECT_EQ(a.lowFree, lowBefore);
}

TEST_F(AllocatorTest, FirstSlowPathMergesNeighbours) {
  // Blocks cut from the fresh range lie one behind the other; the fences
  // (in use, as a model would write them) keep the groups apart.
  auto fence = [this]() {
    u32 f = a.takeUnits(1);
    memset(a.at(f), 0, PPM_UNIT_SIZE);
  };
  u32 x = a.takeUnits(1);
  u32 y = a.takeUnits(1);
  fence();
  u32 big = a.takeUnits(128);
  u32 afterBig = a.takeUnits(3);
  fence();
  u32 four = a.takeUnits(4);
  u32 one = a.takeUnits(1);
  fence();
  ASSERT_EQ(y, x + 12);
  ASSERT_EQ(afterBig, big + 128 * 12);
  ASSERT_EQ(one, four + 48);
  useUpFreshRange();
  const u32 freed[6][2] = {{x, 1}, {y, 1}, {big, 128}, {afterBig, 3}, {four, 4}, {one, 1}};
  for (const auto& f : freed) a.releaseUnits(f[0], f[1]);
  // List 1 (2 units) is empty and the countdown starts at 0: the slow path
  // merges first. x+y, big+afterBig (131 = 128 + 3 units) and four+one
  // (5 = 4 + 1 units, 5 being no class) go back in class-sized pieces.
  EXPECT_EQ(a.mergeCountdown, 0);
  EXPECT_EQ(a.takeUnits(2), x);
  EXPECT_EQ(a.mergeCountdown, 255);
  EXPECT_EQ(a.takeUnits(3), big + 128 * 12);
  EXPECT_EQ(a.takeUnits(128), big);
  EXPECT_EQ(a.takeUnits(4), four);
  EXPECT_EQ(a.takeContext(), four + 48);
  // Nothing else is free: the next request grows into the text area, and
  // a slow path that finds no larger block counts down to the next merge.
  u32 base = a.unitsBase;
  EXPECT_EQ(a.takeUnits(1), base - 12);
  EXPECT_EQ(a.unitsBase, base - 12);
  EXPECT_EQ(a.mergeCountdown, 254);
}

TEST_F(AllocatorTest, SlowPathSplitsALargerFreeBlock) {
  u32 w = a.takeUnits(10);
  u32 fence = a.takeUnits(1);
  (void)fence;
  useUpFreshRange();
  a.takeUnits(1);  // the first slow path merges and grows into the text
  ASSERT_EQ(a.mergeCountdown, 254);
  a.releaseUnits(w, 10);
  // No 3-unit block: the 10-unit one is split into 3 (returned), 6 and 1.
  EXPECT_EQ(a.takeUnits(3), w);
  EXPECT_EQ(a.mergeCountdown, 254);
  EXPECT_EQ(a.takeUnits(6), w + 3 * 12);
  EXPECT_EQ(a.takeContext(), w + 9 * 12);
}

TEST_F(AllocatorTest, GrowingIntoTheTextNeedsStrictlyMoreRoom) {
  useUpFreshRange();
  // Free bytes between the text and the units area, units wanted, result.
  struct Case {
    u32 gap, units;
    bool granted;
  } cases[] = {{12, 1, false}, {13, 1, true}, {24, 2, false}, {25, 2, true}, {1, 1, false}};
  for (const Case& c : cases) {
    a.textTop = a.unitsBase - c.gap;
    u32 base = a.unitsBase;
    u32 got = a.takeUnits(c.units);
    if (c.granted) {
      EXPECT_EQ(got, base - c.units * PPM_UNIT_SIZE) << c.gap;
    } else {
      EXPECT_EQ(got, 0u) << c.gap;
      EXPECT_EQ(a.unitsBase, base);
    }
  }
}

TEST(ModelAllocator, ReserveKeepsTheSameSizeAndReplacesOthers) {
  ModelAllocator a;
  EXPECT_EQ(a.modelSize, 0u);
  ASSERT_TRUE(a.reserveArena(2));
  u8* first = a.arenaStart;
  EXPECT_EQ(a.modelSize, 2u << 20);
  // The bytes beyond the model size are clear (no stale free-block mark).
  for (u32 i = a.modelSize; i < a.allocationSize(); i++) EXPECT_EQ(a.arenaStart[i], 0) << i;
  a.arenaStart[0] = 0x5A;
  ASSERT_TRUE(a.reserveArena(2));
  EXPECT_EQ(a.arenaStart, first);
  EXPECT_EQ(a.arenaStart[0], 0x5A);
  ASSERT_TRUE(a.reserveArena(1));
  EXPECT_EQ(a.modelSize, 1u << 20);
  a.releaseArena();
  EXPECT_EQ(a.modelSize, 0u);
  EXPECT_EQ(a.arenaStart, nullptr);
}

}  // namespace
