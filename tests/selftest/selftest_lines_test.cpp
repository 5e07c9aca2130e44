// SPDX-License-Identifier: Apache-2.0
// The lines and paths of visiontest's routines, byte for byte.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "selftest/selftest.h"

using namespace vision;
using namespace vision::selftest;

namespace {

// Returns what print_event writes, including the closing newline, so the tests compare the whole
// line.
std::string line(const Event& e) {
  std::ostringstream out;
  print_event(out, e);
  return out.str();
}

// The last two fields of an Event are printed in swapped order: 30, 120 comes out as 120 , 30. The
// row with 400 twice cannot show this; the others do.
TEST(SelftestLines, EventLinesPrintWidthBeforeHeight) {
  EXPECT_EQ(line({APPEAR, 1, 700, 650, 30, 120}), "APPEAR @ (700 , 650 , 120 , 30 )  --> handler 1\n");
  EXPECT_EQ(line({VANISH, 2, 450, 300, 400, 400}), "VANISH @ (450 , 300 , 400 , 400 )  --> handler 2\n");
  EXPECT_EQ(line({CHANGE, 3, -5, 0, 7, 9}), "CHANGE @ (-5 , 0 , 9 , 7 )  --> handler 3\n");
  // Another kind has no word: the line begins with " @ ".
  EXPECT_EQ(line({5, 4, 1, 2, 3, 4}), " @ (1 , 2 , 4 , 3 )  --> handler 4\n");
}

// Numbers are written without leading zeros, and the tag of a result stands in square brackets
// between the screen number and the target number.
TEST(SelftestLines, Paths) {
  EXPECT_EQ(screen_image_path(1), "testdata/images/1-screen.png");
  EXPECT_EQ(screen_image_path(12), "testdata/images/12-screen.png");
  EXPECT_EQ(target_image_path(1, 3), "testdata/images/1-target-3.png");
  EXPECT_EQ(result_image_path(1, 3, "above-0.8"), "testdata/results/1-[above-0.8]-target-3.png");
  EXPECT_EQ(result_image_path(2, 10, "roi-left-above-0.8"), "testdata/results/2-[roi-left-above-0.8]-target-10.png");
}

}  // namespace
