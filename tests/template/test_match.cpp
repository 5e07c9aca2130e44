// SPDX-License-Identifier: Apache-2.0
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vision/match.h"

using namespace vision;

TEST(Match, DefaultIsTheEmptyRecord) {
  const Match m;
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 0);
  EXPECT_EQ(m.w, 0);
  EXPECT_EQ(m.h, 0);
  // A default record scores below 0, so descend_sort_function ranks it behind a match that scored
  // 0 or more.
  EXPECT_EQ(m.score, -1.0);
}

constexpr int kMax = std::numeric_limits<int>::max();
constexpr int kMin = std::numeric_limits<int>::min();

// Matches are written as x, y, w, h, score; the score stays 0 because only the geometry matters
// here.
struct OverlapCase {
  Match a;
  Match b;
  bool expected;
  const char* what;
};

// Closed means that equal edges count as touching: 0 + 10 reaches a rectangle starting at 10 but
// not one at 11. Near INT_MAX, kMax - 5 + 10 wrapped to int would turn hugely negative and miss
// the rectangle at kMax - 1.
TEST(Match, OverlapTreatsRectanglesAsClosed) {
  const OverlapCase cases[] = {
      {{0, 0, 10, 10, 0}, {10, 0, 5, 5, 0}, true, "shared edge"},
      {{0, 0, 10, 10, 0}, {11, 0, 5, 5, 0}, false, "one-pixel gap"},
      {{0, 0, 10, 10, 0}, {10, 10, 5, 5, 0}, true, "shared corner"},
      {{0, 0, 10, 10, 0}, {3, 3, 2, 2, 0}, true, "containment"},
      {{0, 0, 10, 10, 0}, {0, 11, 10, 10, 0}, false, "gap below"},
      {{5, 5, 0, 0, 0}, {0, 0, 5, 5, 0}, true, "point on the corner"},
      {{5, 5, 0, 0, 0}, {6, 0, 5, 10, 0}, false, "point left of a rectangle"},
      // Edges past the int range: x + w and y + h are not wrapped round.
      {{kMax - 5, 0, 10, 10, 0}, {kMax - 1, 0, 1, 1, 0}, true, "right edge beyond INT_MAX"},
      {{0, kMax - 5, 10, 10, 0}, {0, kMax - 1, 1, 1, 0}, true, "bottom edge beyond INT_MAX"},
      {{kMax - 5, 0, 10, 10, 0}, {kMin, 0, 10, 10, 0}, false, "far apart at both ends"},
      {{kMin, kMin, kMax, kMax, 0}, {-2, -2, 1, 1, 0}, true, "spanning almost the whole range"},
      {{kMin + 2, 0, -5, 5, 0}, {kMax, 0, 5, 5, 0}, false, "negative width at INT_MIN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlap(c.a, c.b), c.expected) << c.what;
    // The answer must not depend on the argument order, so each pair is tried both ways.
    EXPECT_EQ(overlap(c.b, c.a), c.expected) << c.what << " (swapped)";
  }
}

// Only the last entry, spanning 8 to 12, touches the 0 to 10 match, so a scan that stopped early
// would return false.
TEST(Match, OverlapExistingScansTheWholeList) {
  std::vector<Match> none;
  EXPECT_FALSE(overlap_existing_matches(Match(0, 0, 10, 10, 1), none));
  std::vector<Match> list = {{100, 100, 5, 5, 0.9}, {200, 0, 5, 5, 0.8}, {8, 8, 4, 4, 0.7}};
  EXPECT_TRUE(overlap_existing_matches(Match(0, 0, 10, 10, 1), list));
  EXPECT_FALSE(overlap_existing_matches(Match(30, 30, 10, 10, 1), list));
  EXPECT_EQ(list.size(), 3u);
}

// Equal scores rank neither way, whatever the positions, as std::sort requires of its comparator.
TEST(Match, RankingIsStrict) {
  const Match a(0, 0, 1, 1, 0.5);
  const Match b(5, 5, 1, 1, 0.5);
  EXPECT_FALSE(descend_sort_function(a, b));
  EXPECT_FALSE(descend_sort_function(b, a));
  EXPECT_TRUE(descend_sort_function(Match(0, 0, 0, 0, 0.6), a));
  // Ordered comparisons with NaN are false, so it goes ahead of nothing and nothing goes ahead of
  // it.
  const Match nan(0, 0, 0, 0, std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(descend_sort_function(nan, a));
  EXPECT_FALSE(descend_sort_function(a, nan));
}

TEST(Match, SortPutsHighestFirst) {
  std::vector<Match> list = {{0, 0, 0, 0, 0.7}, {1, 0, 0, 0, 0.9}, {2, 0, 0, 0, 0.8}};
  sort_matches(list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].score, 0.9);
  EXPECT_EQ(list[1].score, 0.8);
  EXPECT_EQ(list[2].score, 0.7);

  // Lists with nothing to swap must come through intact.
  std::vector<Match> empty;
  sort_matches(empty);
  EXPECT_TRUE(empty.empty());
  std::vector<Match> one = {{3, 4, 5, 6, 0.1}};
  sort_matches(one);
  EXPECT_EQ(one[0].x, 3);
}
