/*
 * Checks that equal seeds give equal sequences and that integer ranges include both ends.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/platform/Random.h"

namespace {

std::vector<int> draws(engine::Random& random, int count, int low, int high) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) values.push_back(random.uniformInt(low, high));
  return values;
}

TEST(RandomTest, SameSeedGivesTheSameSequence) {
  engine::Random a;
  engine::Random b;
  a.seed(42);
  b.seed(42);
  EXPECT_EQ(draws(a, 50, 0, 1000), draws(b, 50, 0, 1000));
  // Seeding again restarts the sequence: a has already given 50 values, yet has to match a fresh
  // c.
  a.seed(42);
  engine::Random c;
  c.seed(42);
  EXPECT_EQ(draws(a, 5, 0, 8), draws(c, 5, 0, 8));
}

TEST(RandomTest, RangeIsClosedAtBothEnds) {
  engine::Random random;  // unseeded: seeds itself on first use
  std::set<int> seen;
  for (int value : draws(random, 2000, 0, 8)) {
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 8);
    seen.insert(value);
  }
  // With 2000 draws over nine values, missing one by chance is practically impossible.
  EXPECT_EQ(seen.size(), 9u);
  EXPECT_EQ(random.uniformInt(5, 5), 5);
  // Reversed bounds are read as the range 1 to 3.
  int swapped = random.uniformInt(3, 1);
  EXPECT_GE(swapped, 1);
  EXPECT_LE(swapped, 3);
}

}  // namespace
