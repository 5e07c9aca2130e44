// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "vision/template_matcher.h"
#include "template/reduction.h"

using namespace vision;
using namespace vision::detail;

using testsupport::button;
using testsupport::textured;

namespace {

// Exposes the correlation map so tests can see what next() blanks.
struct ProbeMatcher : TemplateMatcher {
  using TemplateMatcher::result_image;
  using TemplateMatcher::TemplateMatcher;
};

struct ProbeDownsample : DownsampleTemplateMatcher {
  using DownsampleTemplateMatcher::coarse_candidate;
  using DownsampleTemplateMatcher::copy_floor;
  using DownsampleTemplateMatcher::DownsampleTemplateMatcher;
  using DownsampleTemplateMatcher::factor;
  using TemplateMatcher::result_image;
  using TemplateMatcher::source_image;
  using TemplateMatcher::template_image;
};

// The coarse walk alone, without the exact copies handed out ahead of it,
// set up at once so its factor can be read.
struct ProbeLookahead : LookaheadTemplateMatcher {
  ProbeLookahead(const cv::Mat& source, const cv::Mat& templ, float factor)
      : LookaheadTemplateMatcher(source, templ, factor) {
    exact_pass = false;
    set_up();
  }
  using DownsampleTemplateMatcher::factor;
  using LookaheadTemplateMatcher::candidates;
  using TemplateMatcher::result_image;
};

// Large smooth shapes in many colours: detail that survives reduction, so
// the coarse map is trustworthy and the factor stays as asked.
cv::Mat blobs(int width, int height, unsigned seed) {
  cv::Mat image(height, width, CV_8UC3, cv::Scalar(200, 190, 180));
  cv::RNG rng(seed);
  for (int i = 0; i < width * height / 900; ++i) {
    cv::circle(image, cv::Point(rng.uniform(0, width), rng.uniform(0, height)), rng.uniform(8, 30),
               cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), cv::FILLED);
  }
  return image;
}

cv::Mat paste(cv::Mat screen, const cv::Mat& picture, int x, int y) {
  picture.copyTo(screen(cv::Rect(x, y, picture.cols, picture.rows)));
  return screen;
}

}  // namespace

// The matchers rely on minMaxLoc reporting the first maximum in row-major
// order (lowest row, then lowest column) among equal values.
TEST(MinMaxLoc, ReportsFirstMaximumInRowMajorOrder) {
  cv::Mat map = cv::Mat::zeros(5, 6, CV_32F);
  map.at<float>(3, 1) = 0.75f;
  map.at<float>(1, 4) = 0.75f;
  map.at<float>(1, 5) = 0.75f;
  double max_value = 0;
  cv::Point loc;
  cv::minMaxLoc(map, nullptr, &max_value, nullptr, &loc);
  EXPECT_EQ(loc, cv::Point(4, 1));
  EXPECT_FLOAT_EQ(max_value, 0.75f);
}

TEST(TemplateMatcher, ExactCopyScoresOne) {
  const cv::Mat source = textured(120, 90, 1);
  const cv::Mat templ = source(cv::Rect(37, 21, 25, 18)).clone();
  TemplateMatcher matcher(source, templ);
  const Match m = matcher.next();
  EXPECT_EQ(m.x, 37);
  EXPECT_EQ(m.y, 21);
  EXPECT_EQ(m.w, 25);
  EXPECT_EQ(m.h, 18);
  EXPECT_NEAR(m.score, 1.0, 1e-5);
}

TEST(TemplateMatcher, SameSizeTemplateHasOneCell) {
  const cv::Mat source = textured(30, 20, 2);
  TemplateMatcher matcher(source, source.clone());
  const Match first = matcher.next();
  EXPECT_EQ(first.x, 0);
  EXPECT_EQ(first.y, 0);
  EXPECT_NEAR(first.score, 1.0, 1e-5);
  for (int i = 0; i < 3; ++i) {
    const Match later = matcher.next();
    EXPECT_EQ(later.x, 0);
    EXPECT_EQ(later.y, 0);
    EXPECT_EQ(later.score, 0.0);
  }
}

struct BlankCase {
  int tw, th, px, py;
  int r0, r1, c0, c1;  // blanked rows r0..r1-1, columns c0..c1-1
};

// Exactly the placements whose rectangles would overlap or touch the
// peak's are blanked: a copy one pixel further off stays in the walk.
TEST(TemplateMatcher, BlanksThePlacementsOverlappingThePeak) {
  const BlankCase cases[] = {
      {10, 10, 2, 5, 0, 16, 0, 13},         // near the origin
      {30, 12, 100, 50, 38, 63, 70, 131},   // away from the borders
      {30, 12, 260, 180, 168, 189, 230, 271}, // at the bottom-right corner (map 271 x 189)
  };
  for (const auto& c : cases) {
    const cv::Mat source(200, 300, CV_8UC3, cv::Scalar(0, 0, 0));
    ProbeMatcher matcher(source, cv::Mat(c.th, c.tw, CV_8UC3, cv::Scalar(0, 0, 0)));
    matcher.result_image.setTo(0.5);
    matcher.result_image.at<float>(c.py, c.px) = 0.9f;
    const Match m = matcher.next();
    EXPECT_EQ(m.x, c.px);
    EXPECT_EQ(m.y, c.py);
    EXPECT_FLOAT_EQ(static_cast<float>(m.score), 0.9f);
    const cv::Mat& map = matcher.result_image;
    for (int r = 0; r < map.rows; ++r) {
      for (int col = 0; col < map.cols; ++col) {
        const bool inside = r >= c.r0 && r < c.r1 && col >= c.c0 && col < c.c1;
        ASSERT_EQ(map.at<float>(r, col), inside ? 0.0f : 0.5f) << "peak (" << c.px << "," << c.py << ") cell (" << col
                                                                << "," << r << ")";
      }
    }
  }
}

TEST(TemplateMatcher, TemplateLargerThanSourceYieldsOnlyEndRecords) {
  TemplateMatcher matcher(textured(20, 20, 3), textured(30, 10, 4));
  const Match m = matcher.next();
  EXPECT_EQ(m.score, 0.0);
  EXPECT_EQ(m.w, 30);
  EXPECT_EQ(m.h, 10);
}

TEST(ReductionFactor, IsShorterSideOverTwelve) {
  EXPECT_FLOAT_EQ(reduction_factor(48, 30), 2.5f);
  EXPECT_FLOAT_EQ(reduction_factor(10, 200), 10 / 12.0f);
}

TEST(DownsampleTemplateMatcher, ReducesByTheFactorAndNeverEnlarges) {
  const cv::Mat source = textured(200, 100, 5);
  const cv::Mat templ = source(cv::Rect(50, 20, 48, 30)).clone();
  ProbeDownsample reduced(source, templ, 2.5f);
  ASSERT_EQ(reduced.factor, 2.5f);
  EXPECT_EQ(reduced.source_image.size(), cv::Size(80, 40));
  // The coarse template leaves out a cell's worth (3 pixels) on each side:
  // (48 - 6) / 2.5 and (30 - 6) / 2.5 cells.
  EXPECT_EQ(reduced.template_image.size(), cv::Size(16, 9));

  ProbeDownsample half(source, templ, 0.5f);
  EXPECT_EQ(half.factor, 1.0f);
  EXPECT_EQ(half.source_image.size(), source.size());
  DownsampleTemplateMatcher one(source, templ, 1.0f);
  for (int i = 0; i < 4; ++i) {
    const Match a = half.next();
    const Match b = one.next();
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.score, b.score);
  }
}

struct WindowCase {
  int cx, cy;
  float factor;
  cv::Size templ, source;
  cv::Rect expected;
};

TEST(DownsampleTemplateMatcher, VerificationWindow) {
  const WindowCase cases[] = {
      // (41, 10) at 2.5 scales back to (102, 25), less the inset of 3;
      // margins of 9: two cells of phase, the truncation, one cell more.
      {41, 10, 2.5f, {48, 30}, {1000, 800}, {90, 13, 66, 48}},
      // Clipped at the top-left corner.
      {1, 1, 2.5f, {48, 30}, {1000, 800}, {0, 0, 56, 38}},
      // Clipped at the right and bottom edges.
      {380, 300, 2.5f, {48, 30}, {1000, 800}, {938, 738, 62, 48}},
      // 1080 rows at 9.5 are 113 cells of 9.56 pixels: scaled back by the
      // real cell size, not the factor (39 x 9.5 would be 2 pixels short).
      {30, 39, 9.5f, {167, 114}, {1920, 1080}, {245, 332, 227, 174}},
      // No reduction: the candidate's own placement.
      {41, 10, 1.0f, {48, 30}, {1000, 800}, {41, 10, 48, 30}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verification_window(c.cx, c.cy, c.factor, c.templ, c.source), c.expected)
        << "coarse (" << c.cx << "," << c.cy << ") factor " << c.factor;
  }
}

TEST(DownsampleTemplateMatcher, EndRecordIsUnverified) {
  const cv::Mat source = textured(60, 60, 6);
  const cv::Mat templ = source(cv::Rect(0, 0, 60, 60)).clone();
  ProbeDownsample matcher(source, templ, 5.0f);
  EXPECT_NEAR(matcher.next().score, 1.0, 1e-5);
  EXPECT_FALSE(matcher.exhausted());
  const Match end = matcher.next();
  EXPECT_EQ(end.score, 0.0);
  EXPECT_EQ(end.w, matcher.template_image.cols);  // the coarse template's size
  EXPECT_EQ(end.h, matcher.template_image.rows);
  EXPECT_TRUE(matcher.exhausted());
}

TEST(VerifyMatch, WindowSmallerThanTemplateStaysInsideTheSource) {
  const cv::Mat source = textured(100, 80, 7);
  const cv::Mat templ = source(cv::Rect(70, 55, 30, 25)).clone();
  // A window hanging over the bottom-right corner, narrower than the template.
  const Match m = verify_match(source, templ, cv::Rect(85, 70, 15, 10));
  EXPECT_EQ(m.x, 70);
  EXPECT_EQ(m.y, 55);
  EXPECT_NEAR(m.score, 1.0, 1e-5);
}

// The first call verifies at least six coarse candidates and every one
// that scores above the copy floor (any of them could be an exact copy);
// later calls top the pool up to five before they hand out its best.
TEST(LookaheadTemplateMatcher, FirstCallVerifiesEveryPossibleCopy) {
  const cv::Mat source = blobs(400, 300, 8);
  const cv::Mat templ = source(cv::Rect(100, 100, 48, 48)).clone();
  ProbeLookahead lookahead(source, templ, reduction_factor(48, 48));
  ProbeDownsample reference(source, templ, reduction_factor(48, 48));
  ASSERT_EQ(lookahead.factor, reference.factor);
  ASSERT_GT(reference.factor, 1.0f);
  EXPECT_TRUE(lookahead.candidates.empty());

  lookahead.next();
  int drawn = 0;
  for (;;) {
    const Match m = reference.coarse_candidate();
    ++drawn;
    if (drawn > 5 && !(m.score >= reference.copy_floor())) break;
  }
  EXPECT_GE(drawn, 6);
  EXPECT_EQ(cv::countNonZero(lookahead.result_image != reference.result_image), 0);
  EXPECT_GE(lookahead.candidates.size(), 5u);

  for (int call = 0; call < 10; ++call) lookahead.next();
  EXPECT_GE(lookahead.candidates.size(), 4u);
  for (std::size_t i = 1; i < lookahead.candidates.size(); ++i) {
    EXPECT_GE(lookahead.candidates[i - 1].score, lookahead.candidates[i].score);
  }
}

TEST(LookaheadTemplateMatcher, ExhaustsOnASmallSource) {
  const cv::Mat source = textured(40, 40, 9);
  LookaheadTemplateMatcher matcher(source, source(cv::Rect(5, 5, 20, 20)).clone(), 1.0f);
  int calls = 0;
  while (!matcher.exhausted() && calls < 1000) {
    matcher.next();
    ++calls;
  }
  EXPECT_TRUE(matcher.exhausted());
  EXPECT_LT(calls, 1000);
}

// Reduced with area averaging, an exact copy of a text-bearing button wins
// over look-alikes at every reduction factor GUI targets produce.
TEST(LookaheadTemplateMatcher, ExactButtonBeatsLookAlikesAtLargeFactors) {
  const char* look_alikes[] = {"Advance", "Adjusted", "Advanced.", "Advise", "advanced", "Avanced"};
  for (int factor = 3; factor <= 15; factor += 2) {
    const int h = 12 * factor;
    const int w = h * 3;
    const cv::Mat target = button("Advanced", w, h);
    cv::Mat screen(h * 5 + 40, w * 3 + 60, CV_8UC3, cv::Scalar(236, 236, 236));
    int slot = 0;
    for (const char* label : look_alikes) {
      paste(screen, button(label, w, h), 7 + (slot % 3) * (w + 13), 11 + (slot / 3) * (h + 9));
      ++slot;
    }
    const int tx = 7 + 1 * (w + 13) + 3;
    const int ty = 11 + 3 * (h + 9) + 1;
    paste(screen, target, tx, ty);
    ProbeLookahead matcher(screen, target, reduction_factor(w, h));
    const Match m = matcher.next();
    EXPECT_EQ(m.x, tx) << "factor " << factor;
    EXPECT_EQ(m.y, ty) << "factor " << factor;
    EXPECT_GT(m.score, 0.99) << "factor " << factor;
  }
}

// A large target's scaled-back peak can be several pixels off; the exact
// copy must still be found in place.
TEST(LookaheadTemplateMatcher, LargeExactCopyFoundAtOddPositions) {
  cv::Mat target(170, 260, CV_8UC3, cv::Scalar(214, 210, 206));
  paste(target, button("OK", 80, 28), 20, 120);
  paste(target, button("Cancel", 80, 28), 150, 120);
  cv::putText(target, "Save changes to", cv::Point(14, 40), cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 1,
              cv::LINE_AA);
  cv::putText(target, "document.txt?", cv::Point(14, 70), cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 1,
              cv::LINE_AA);
  cv::rectangle(target, cv::Point(0, 0), cv::Point(259, 169), cv::Scalar(60, 60, 60), 1);
  // Positions half a reduced pixel off the grid (factor 14.17) are the worst case.
  const cv::Point places[] = {{13, 7}, {290, 163}, {446, 248}, {38, 301}};
  for (const cv::Point& p : places) {
    cv::Mat screen(600, 800, CV_8UC3, cv::Scalar(120, 90, 40));
    paste(screen, button("Open", 120, 40), 600, 20);
    paste(screen, button("Close", 120, 40), 600, 540);
    paste(screen, target, p.x, p.y);
    ProbeLookahead matcher(screen, target, reduction_factor(target.cols, target.rows));
    const Match m = matcher.next();
    EXPECT_EQ(cv::Point(m.x, m.y), p);
    EXPECT_GT(m.score, 0.999);
  }
}

// At factor 9.5 a 1920 x 1080 screen has 113 rows of cells 9.56 pixels
// high: a coarse peak scaled back by the factor drifts two pixels short by
// row 370, and its phase against the cells adds up to two cells more. A
// copy at each phase of a cell, there and at the far corner, is found in
// place.
TEST(LookaheadTemplateMatcher, CopyFoundAtTheWorstOffsetsOfALargeFactor) {
  const cv::Mat screen = blobs(1920, 1080, 31);
  cv::Mat target = blobs(167, 114, 32);
  cv::putText(target, "Save changes?", cv::Point(8, 40), cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 1,
              cv::LINE_AA);
  ASSERT_FLOAT_EQ(reduction_factor(167, 114), 9.5f);
  std::vector<cv::Point> places;
  for (int d = 0; d < 20; ++d) {
    places.emplace_back(1500 + d, 362 + d);       // every phase of a cell and then some
    places.emplace_back(1920 - 167 - d, 1080 - 114 - d);  // at the far corner
  }
  for (const cv::Point& p : places) {
    cv::Mat s = screen.clone();
    paste(s, target, p.x, p.y);
    ProbeLookahead matcher(s, target, reduction_factor(167, 114));
    ASSERT_EQ(matcher.factor, 9.5f);
    const Match m = matcher.next();
    EXPECT_EQ(cv::Point(m.x, m.y), p);
    EXPECT_GT(m.score, 0.9999) << p;
  }
}
