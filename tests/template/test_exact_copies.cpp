// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "template/correlation.h"
#include "template/exact_copies.h"
#include "vision/template_matcher.h"
#include "template/reduction.h"

using namespace vision;
using namespace vision::detail;

using testsupport::textured;

namespace {

cv::Mat paste(cv::Mat screen, const cv::Mat& picture, cv::Point at) {
  picture.copyTo(screen(cv::Rect(at, picture.size())));
  return screen;
}

// A colour picture as grey, or with an alpha channel, or as it is.
cv::Mat as_type(const cv::Mat& colour, int type) {
  cv::Mat converted;
  if (type == CV_8UC1) {
    cv::cvtColor(colour, converted, cv::COLOR_BGR2GRAY);
  } else if (type == CV_8UC4) {
    cv::cvtColor(colour, converted, cv::COLOR_BGR2BGRA);
  } else {
    converted = colour;
  }
  return converted;
}

// The places the plain full-resolution walk hands out at the top score.
std::vector<cv::Point> walk_top(const cv::Mat& screen, const cv::Mat& templ) {
  TemplateMatcher walk(screen, templ);
  std::vector<cv::Point> top;
  const Match first = walk.next();
  for (Match m = first; m.score == first.score && m.score > 0.99; m = walk.next()) top.emplace_back(m.x, m.y);
  return top;
}

// Exposes whether the coarse map was ever built.
struct Lookahead : LookaheadTemplateMatcher {
  using LookaheadTemplateMatcher::LookaheadTemplateMatcher;
  using TemplateMatcher::result_image;
};

}  // namespace

// Copies alone, side by side, overlapping (the walk hands out the first
// and blanks the other), touching the right and bottom edges, and a
// template as large as the screen: the places and their order are those
// the full-resolution walk gives at its top score.
TEST(ExactCopies, AreWhatTheFullResolutionWalkHandsOutFirst) {
  struct Case {
    const char* what;
    cv::Size templ;
    std::vector<cv::Point> places;
    int type;
  };
  const Case cases[] = {
      {"one copy", {40, 20}, {{100, 50}}, CV_8UC3},
      {"rows of copies one line apart", {30, 13}, {{10, 10}, {10, 24}, {10, 38}, {41, 38}}, CV_8UC3},
      {"overlapping copies", {30, 20}, {{50, 60}, {65, 70}, {200, 60}}, CV_8UC3},
      {"copies at the right and bottom edges", {25, 15}, {{295, 0}, {0, 185}, {295, 185}}, CV_8UC3},
      {"grey", {17, 14}, {{3, 4}, {150, 90}}, CV_8UC1},
      {"with alpha", {20, 16}, {{60, 70}, {61, 150}}, CV_8UC4},
  };
  for (const Case& c : cases) {
    cv::Mat screen = as_type(textured(320, 200, 41), c.type);
    const cv::Mat t = as_type(textured(c.templ.width, c.templ.height, 42), c.type);
    for (const cv::Point& p : c.places) paste(screen, t, p);
    const std::vector<cv::Point> expected = walk_top(screen, t);
    EXPECT_FALSE(expected.empty()) << c.what;
    EXPECT_EQ(exact_copies(screen, t), expected) << c.what;
  }
  const cv::Mat whole = textured(64, 48, 43);
  EXPECT_EQ(exact_copies(whole, whole), std::vector<cv::Point>{cv::Point(0, 0)});
}

TEST(ExactCopies, NoneForImagesThatCannotHoldOne) {
  const cv::Mat screen = textured(80, 60, 44);
  cv::Mat grey;
  cv::cvtColor(screen, grey, cv::COLOR_BGR2GRAY);
  cv::Mat wide;
  screen.convertTo(wide, CV_16UC3);
  EXPECT_TRUE(exact_copies(screen, screen(cv::Rect(5, 5, 20, 20)).clone() + cv::Scalar(1, 0, 0)).empty());
  EXPECT_TRUE(exact_copies(screen(cv::Rect(0, 0, 30, 30)), screen).empty());  // larger than the screen
  EXPECT_TRUE(exact_copies(screen, grey(cv::Rect(5, 5, 20, 20))).empty());   // other type
  EXPECT_TRUE(exact_copies(wide, wide(cv::Rect(5, 5, 20, 20))).empty());    // not 8-bit
  EXPECT_TRUE(exact_copies(cv::Mat(), screen).empty());
  EXPECT_TRUE(exact_copies(screen, cv::Mat()).empty());
}

// A reduced search hands out the exact copies first, at the score the full
// map gives them, without building its coarse map; then the coarse walk
// goes on and never hands out a copy again.
TEST(ExactCopies, ComeFirstFromTheLookaheadSearch) {
  cv::Mat screen = textured(400, 300, 45);
  const cv::Mat templ = screen(cv::Rect(20, 30, 48, 36)).clone();
  paste(screen, templ, {300, 30});
  paste(screen, templ, {150, 200});
  cv::Mat map;
  ccoeff_normed(screen, templ, map);
  Lookahead search(screen, templ, reduction_factor(templ.cols, templ.rows));
  const cv::Point copies[] = {{20, 30}, {300, 30}, {150, 200}};
  for (const cv::Point& p : copies) {
    const Match m = search.next();
    EXPECT_EQ(cv::Point(m.x, m.y), p);
    EXPECT_EQ(m.score, map.at<float>(p.y, p.x));
  }
  EXPECT_TRUE(search.result_image.empty());
  for (int i = 0; i < 5; ++i) {
    const Match m = search.next();
    for (const cv::Point& p : copies) EXPECT_NE(cv::Point(m.x, m.y), p);
    EXPECT_LT(m.score, 0.99);
  }
  EXPECT_FALSE(search.result_image.empty());
}
