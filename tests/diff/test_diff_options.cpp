// SPDX-License-Identifier: Apache-2.0
// The screen diff's fast detection against the whole-image steps, and the
// options of diff_images: tolerance, anti-aliasing, ignored rectangles,
// reading order, the mask and covering boxes.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "diff/change_mask.h"
#include "diff/change_regions.h"
#include "support/test_support.h"
#include "vision/screendiff.h"

using namespace vision;
using namespace vision::detail;

namespace {

const cv::Scalar kGrey(100, 100, 100);

cv::Mat flat(int w = 96, int h = 72) { return cv::Mat(h, w, CV_8UC3, kGrey); }

std::string describe(const std::vector<DiffRegion>& regions) {
  std::string s;
  for (const DiffRegion& r : regions) {
    s += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
         std::to_string(r.h) + ") ";
  }
  return s;
}

bool same(const std::vector<DiffRegion>& a, const std::vector<DiffRegion>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].w != b[i].w || a[i].h != b[i].h) return false;
  }
  return true;
}

// The screen diff as its steps read on the whole image, one after the
// other: the reference the fast detection must equal.
std::vector<DiffRegion> reference(const cv::Mat& first, const cv::Mat& second, cv::Mat& marked, int& changed) {
  marked = second.clone();
  cv::Mat diff, mask;
  changed = changemask::diff_and_mask(first, second, diff, mask);
  if (changed < changemask::kMinChangedPixels) return {};
  changemask::threshold_and_dilate(mask);
  for (int y = 0; y < mask.rows; ++y) {
    for (int x = 0; x < mask.cols; ++x) {
      if (mask.at<unsigned char>(y, x) > 50) marked.at<cv::Vec3b>(y, x)[2] = 0;
    }
  }
  changemask::close_mask(mask);
  const auto contours = changemask::outer_contours(mask);
  cv::drawContours(marked, contours, -1, cv::Scalar(0, 0, 250), 1, cv::LINE_8, cv::noArray(), 1);
  std::vector<DiffRegion> regions;
  for (const auto& c : contours) {
    const changemask::Bounds b = changemask::contour_bounds(c, first.cols, first.rows);
    const int w = b.max_x - b.min_x, h = b.max_y - b.min_y;
    if (w * h < 20 || w < 3 || h < 3) continue;
    regions.push_back(DiffRegion{b.min_x, b.min_y, w, h});
    cv::rectangle(marked, cv::Point(b.min_x, b.min_y), cv::Point(b.max_x, b.max_y), cv::Scalar(0, 255, 0), 2);
  }
  return regions;
}

// Scattered changes of every kind: blocks, rings, lines, text, single
// pixels, at the borders too; some far apart, some close.
cv::Mat changed_copy(const cv::Mat& a, unsigned seed, int count) {
  cv::Mat b = a.clone();
  cv::RNG rng(seed);
  for (int i = 0; i < count; ++i) {
    const cv::Point p(rng.uniform(-10, a.cols), rng.uniform(-10, a.rows));
    const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    switch (rng.uniform(0, 5)) {
      case 0:
        cv::rectangle(b, cv::Rect(p.x, p.y, rng.uniform(1, 60), rng.uniform(1, 40)), colour, cv::FILLED);
        break;
      case 1:
        cv::circle(b, p, rng.uniform(2, 30), colour, rng.uniform(1, 4));
        break;
      case 2:
        cv::line(b, p, p + cv::Point(rng.uniform(-80, 80), rng.uniform(-80, 80)), colour, rng.uniform(1, 3));
        break;
      case 3:
        cv::putText(b, "Saved 12:04", p, cv::FONT_HERSHEY_SIMPLEX, 0.5, colour, 1, cv::LINE_AA);
        break;
      default:
        if (p.x >= 0 && p.y >= 0) b.at<cv::Vec3b>(p) = cv::Vec3b(255, 255, 255);
    }
  }
  return b;
}

TEST(FastDetection, EqualsTheWholeImageSteps) {
  struct Fixture {
    std::string what;
    cv::Mat a, b;
  };
  std::vector<Fixture> fixtures;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const cv::Mat a = seed % 2 ? testsupport::textured(320, 200, seed) : flat(300, 180);
    fixtures.push_back({"scattered " + std::to_string(seed), a, changed_copy(a, seed, 1 + seed % 12)});
  }
  const cv::Mat wide = testsupport::textured(1920, 1080, 5);
  fixtures.push_back({"1080p, far apart", wide, changed_copy(wide, 99, 30)});
  cv::Mat whole = wide.clone();
  whole.setTo(cv::Scalar(0, 0, 0));
  fixtures.push_back({"everything changed", wide, whole});
  const cv::Mat before = cv::imread(testsupport::source_dir() + "/testdata/before.png");
  const cv::Mat after = cv::imread(testsupport::source_dir() + "/testdata/after.png");
  ASSERT_FALSE(before.empty());
  fixtures.push_back({"testdata before/after", before, after});

  for (const Fixture& f : fixtures) {
    cv::Mat expected_picture;
    int expected_changed = 0;
    const std::vector<DiffRegion> expected = reference(f.a, f.b, expected_picture, expected_changed);
    cv::Mat annotated;
    int changed = -1;
    const std::vector<DiffRegion> regions = diff_images(f.a, f.b, &annotated, &changed);
    EXPECT_TRUE(same(regions, expected)) << f.what << ": " << describe(regions) << " vs " << describe(expected);
    EXPECT_EQ(changed, expected_changed) << f.what;
    if (expected_changed >= 20) {
      ASSERT_EQ(annotated.size(), expected_picture.size()) << f.what;
      EXPECT_EQ(cv::norm(annotated, expected_picture, cv::NORM_INF), 0.0) << f.what;
    }
    // The portable mask code gives the very mask and contours of the vector code.
    cv::Mat vector_mask, portable_mask;
    const changeregions::Detection vector_found =
        changeregions::detect(f.a, f.b, {}, false, false, nullptr, &vector_mask, true);
    const changeregions::Detection portable_found =
        changeregions::detect(f.a, f.b, {}, false, false, nullptr, &portable_mask, false);
    EXPECT_EQ(vector_found.changed, expected_changed) << f.what;
    EXPECT_EQ(portable_found.changed, expected_changed) << f.what;
    EXPECT_EQ(cv::norm(vector_mask, portable_mask, cv::NORM_INF), 0.0) << f.what;
    EXPECT_EQ(vector_found.contours, portable_found.contours) << f.what;
    // The options' defaults give the same.
    cv::Mat annotated_too;
    DiffCounts counts;
    const std::vector<DiffRegion> with_defaults = diff_images(f.a, f.b, DiffOptions(), &annotated_too, nullptr, &counts);
    EXPECT_TRUE(same(with_defaults, expected)) << f.what;
    EXPECT_EQ(counts.changed_pixels, expected_changed) << f.what;
    EXPECT_EQ(counts.total_pixels, static_cast<long long>(f.a.total())) << f.what;
    if (expected_changed >= 20) {
      EXPECT_EQ(cv::norm(annotated_too, expected_picture, cv::NORM_INF), 0.0) << f.what;
    }
  }
}

struct Outcome {
  std::vector<DiffRegion> regions;
  long long changed = 0;
  cv::Mat annotated, mask;
  std::string why;
};

Outcome compare(const cv::Mat& a, const cv::Mat& b, const DiffOptions& options) {
  Outcome r;
  DiffCounts counts;
  r.regions = diff_images(a, b, options, &r.annotated, &r.mask, &counts, &r.why);
  r.changed = counts.changed_pixels;
  return r;
}

// A 6 x 6 block in another colour at (30, 30) of the flat grey picture.
cv::Mat with_block(const cv::Scalar& colour) {
  cv::Mat b = flat();
  b(cv::Rect(30, 30, 6, 6)).setTo(colour);
  return b;
}

TEST(DiffOptions, ColourToleranceTable) {
  struct Case {
    const char* what;
    cv::Scalar block;  // over grey 100
    double threshold;
    long long changed;
  };
  // YIQ distances over grey 100: all three channels +12 gives 72.8 (a
  // brightness change only); blue +60 gives about 203 (mostly colour).
  const Case cases[] = {
      {"+12 grey, fixed rule (sum 36)", cv::Scalar(112, 112, 112), -1, 0},
      {"+12 grey, 0.04 (limit 56)", cv::Scalar(112, 112, 112), 0.04, 36},
      {"+12 grey, 0.05 (limit 88)", cv::Scalar(112, 112, 112), 0.05, 0},
      {"blue +60, fixed rule (sum 60)", cv::Scalar(160, 100, 100), -1, 36},
      {"blue +60, 0.05", cv::Scalar(160, 100, 100), 0.05, 36},
      {"blue +60, 0.1 (limit 352)", cv::Scalar(160, 100, 100), 0.1, 0},
      {"+1 red, 0: any difference", cv::Scalar(100, 100, 101), 0, 36},
      {"black to white, 1: nothing exceeds the largest", cv::Scalar(255, 255, 255), 1, 0},
  };
  for (const Case& c : cases) {
    DiffOptions options;
    options.threshold = c.threshold;
    const Outcome r = compare(flat(), with_block(c.block), options);
    EXPECT_EQ(r.changed, c.changed) << c.what;
    EXPECT_EQ(r.regions.size(), c.changed > 0 ? 1u : 0u) << c.what;
  }
  DiffOptions bad;
  bad.threshold = 1.5;
  const Outcome r = compare(flat(), with_block(cv::Scalar(0, 0, 0)), bad);
  EXPECT_TRUE(r.regions.empty());
  EXPECT_NE(r.why.find("threshold"), std::string::npos) << r.why;
}

TEST(DiffOptions, AntiAliasedEdgesTable) {
  // A triangle drawn hard-edged and smoothed: they differ only in the
  // blends along its slanted edges. A real change (a block) stays a change.
  // (Blends along an edge that is nearly level or upright have neighbours of
  // their own brightness on both sides and are not told from a line.)
  const auto draw = [](int line_type, bool block) {
    cv::Mat m(120, 160, CV_8UC3, cv::Scalar(255, 255, 255));
    const std::vector<cv::Point> triangle = {{20, 15}, {140, 40}, {50, 105}};
    cv::fillPoly(m, std::vector<std::vector<cv::Point>>{triangle}, cv::Scalar(40, 40, 40), line_type);
    if (block) m(cv::Rect(130, 10, 8, 8)).setTo(cv::Scalar(0, 0, 200));
    return m;
  };
  const cv::Mat hard = draw(cv::LINE_8, false);
  struct Case {
    const char* what;
    cv::Mat second;
    bool antialiasing;
    size_t regions;
  };
  const Case cases[] = {
      {"smoothed edges count", draw(cv::LINE_AA, false), false, 1},
      {"smoothed edges ignored", draw(cv::LINE_AA, false), true, 0},
      {"a block beside smoothed edges, ignored edges", draw(cv::LINE_AA, true), true, 1},
      {"a block on hard edges", draw(cv::LINE_8, true), true, 1},
  };
  for (const Case& c : cases) {
    DiffOptions options;
    options.antialiasing = c.antialiasing;
    const Outcome plain = compare(hard, c.second, DiffOptions());
    const Outcome r = compare(hard, c.second, options);
    EXPECT_EQ(r.regions.size(), c.regions) << c.what << ": " << describe(r.regions);
    EXPECT_LE(r.changed, plain.changed) << c.what;
    if (c.antialiasing && c.regions == 1) {
      // The block's 64 pixels are no blend.
      EXPECT_GE(r.changed, 64) << c.what;
      EXPECT_LE(r.changed, plain.changed) << c.what;
    }
  }
}

TEST(DiffOptions, IgnoredRectanglesTable) {
  cv::Mat b = flat();
  b(cv::Rect(10, 10, 6, 6)).setTo(cv::Scalar(0, 0, 0));
  b(cv::Rect(60, 40, 8, 8)).setTo(cv::Scalar(0, 0, 0));
  struct Case {
    const char* what;
    std::vector<cv::Rect> ignore;
    long long changed;
    size_t regions;
  };
  const Case cases[] = {
      {"none", {}, 36 + 64, 2},
      {"the first block", {cv::Rect(8, 8, 10, 10)}, 64, 1},
      {"both, two rectangles", {cv::Rect(8, 8, 10, 10), cv::Rect(60, 40, 8, 8)}, 0, 0},
      {"overlapping rectangles count once", {cv::Rect(0, 0, 14, 96), cv::Rect(8, 8, 10, 10)}, 64, 1},
      {"half of the second block", {cv::Rect(64, 0, 40, 100)}, 36 + 32, 2},
      {"outside the picture", {cv::Rect(200, 200, 5, 5), cv::Rect(-20, -20, 10, 10)}, 36 + 64, 2},
  };
  for (const Case& c : cases) {
    DiffOptions options;
    options.ignore = c.ignore;
    const Outcome r = compare(flat(), b, options);
    EXPECT_EQ(r.changed, c.changed) << c.what;
    EXPECT_EQ(r.regions.size(), c.regions) << c.what << ": " << describe(r.regions);
  }
}

TEST(DiffOptions, ReadingOrderTable) {
  // Blocks at (row, column): the contour search lists the bottom-most
  // first; reading order is top to bottom, then left to right.
  cv::Mat b = flat(200, 120);
  for (const cv::Point& p : {cv::Point(150, 10), cv::Point(20, 80), cv::Point(90, 10), cv::Point(20, 10)}) {
    b(cv::Rect(p.x, p.y, 6, 6)).setTo(cv::Scalar(0, 0, 0));
  }
  struct Case {
    bool reading_order, covering;
    std::vector<cv::Point> corners;
  };
  const Case cases[] = {
      {false, false, {{17, 77}, {147, 7}, {87, 7}, {17, 7}}},
      {true, false, {{17, 7}, {87, 7}, {147, 7}, {17, 77}}},
      {true, true, {{20, 10}, {90, 10}, {150, 10}, {20, 80}}},
  };
  for (const Case& c : cases) {
    DiffOptions options;
    options.reading_order = c.reading_order;
    options.covering_boxes = c.covering;
    const Outcome r = compare(flat(200, 120), b, options);
    ASSERT_EQ(r.regions.size(), c.corners.size()) << describe(r.regions);
    for (size_t i = 0; i < c.corners.size(); ++i) {
      EXPECT_EQ(cv::Point(r.regions[i].x, r.regions[i].y), c.corners[i]) << i << ": " << describe(r.regions);
    }
  }
}

TEST(DiffOptions, MaskShowsTheCountedPixelsOnly) {
  cv::Mat b = flat();
  b(cv::Rect(10, 10, 6, 6)).setTo(cv::Scalar(0, 0, 0));
  b(cv::Rect(60, 40, 8, 8)).setTo(cv::Scalar(0, 0, 0));
  b.at<cv::Vec3b>(70, 90) = cv::Vec3b(100, 100, 110);  // sum 10: no change
  struct Case {
    const char* what;
    std::vector<cv::Rect> ignore;
    std::vector<cv::Rect> expected;
  };
  const Case cases[] = {
      {"both blocks", {}, {cv::Rect(10, 10, 6, 6), cv::Rect(60, 40, 8, 8)}},
      {"the ignored block left out", {cv::Rect(55, 35, 20, 20)}, {cv::Rect(10, 10, 6, 6)}},
  };
  for (const Case& c : cases) {
    DiffOptions options;
    options.ignore = c.ignore;
    const Outcome r = compare(flat(), b, options);
    cv::Mat expected = cv::Mat::zeros(b.size(), CV_8UC1);
    for (const cv::Rect& e : c.expected) expected(e).setTo(255);
    ASSERT_EQ(r.mask.type(), CV_8UC1) << c.what;
    EXPECT_EQ(cv::norm(r.mask, expected, cv::NORM_INF), 0.0) << c.what;
    EXPECT_EQ(r.changed, cv::countNonZero(r.mask)) << c.what;
  }
  // Below 20 changed pixels: no region, the mask still shows them.
  cv::Mat few = flat();
  few(cv::Rect(5, 5, 3, 3)).setTo(cv::Scalar(0, 0, 0));
  const Outcome r = compare(flat(), few, DiffOptions());
  EXPECT_TRUE(r.regions.empty());
  EXPECT_EQ(cv::countNonZero(r.mask), 9);
}

TEST(DiffOptions, CoveringBoxesTable) {
  struct Case {
    const char* what;
    std::vector<cv::Rect> blocks;  // changed to black on the grey 96 x 72
    DiffRegion fixed;              // the region the entry points without options give
    DiffRegion covering;           // the box of every changed pixel
  };
  const Case cases[] = {
      {"the worked example: columns 12-16, rows 10-13", {cv::Rect(12, 10, 5, 4)}, {9, 7, 6, 5}, {12, 10, 4, 3}},
      {"top-left corner", {cv::Rect(0, 0, 8, 8)}, {0, 0, 6, 6}, {0, 0, 7, 7}},
      {"bottom-right corner", {cv::Rect(88, 64, 8, 8)}, {85, 61, 10, 10}, {88, 64, 7, 7}},
      {"two spots 4 apart join", {cv::Rect(20, 20, 5, 5), cv::Rect(29, 20, 5, 5)}, {17, 17, 15, 6}, {20, 20, 13, 4}},
  };
  for (const Case& c : cases) {
    cv::Mat b = flat();
    for (const cv::Rect& r : c.blocks) b(r).setTo(cv::Scalar(0, 0, 0));
    const std::vector<DiffRegion> fixed = diff_images(flat(), b);
    ASSERT_EQ(fixed.size(), 1u) << c.what << ": " << describe(fixed);
    EXPECT_TRUE(same(fixed, std::vector<DiffRegion>{c.fixed})) << c.what << ": " << describe(fixed);
    DiffOptions options;
    options.covering_boxes = true;
    const Outcome r = compare(flat(), b, options);
    EXPECT_TRUE(same(r.regions, std::vector<DiffRegion>{c.covering})) << c.what << ": " << describe(r.regions);
    // The green frame lies outside the box: the block's corner pixels keep
    // their colour (tinted: red removed, and black stays black).
    // (A box on the image's edge has its red outline along that edge.)
    const DiffRegion& box = c.covering;
    if (box.x == 0 || box.y == 0 || box.x + box.w == 95 || box.y + box.h == 71) continue;
    EXPECT_EQ(r.annotated.at<cv::Vec3b>(box.y, box.x), cv::Vec3b(0, 0, 0)) << c.what;
    EXPECT_EQ(r.annotated.at<cv::Vec3b>(box.y + box.h, box.x + box.w), cv::Vec3b(0, 0, 0)) << c.what;
    EXPECT_EQ(r.annotated.at<cv::Vec3b>(box.y - 2, box.x - 2), cv::Vec3b(0, 255, 0)) << c.what;
  }

  // On scattered changes every changed pixel of a kept region lies in its
  // box, and each box edge touches a changed pixel.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const cv::Mat a = flat(300, 200);
    const cv::Mat b = changed_copy(a, seed, 6);
    DiffOptions options;
    options.covering_boxes = true;
    const Outcome r = compare(a, b, options);
    for (const DiffRegion& box : r.regions) {
      const cv::Mat inside = r.mask(cv::Rect(box.x, box.y, box.w + 1, box.h + 1));
      EXPECT_GT(cv::countNonZero(inside.row(0)), 0) << seed << " " << describe(std::vector<DiffRegion>{box});
      EXPECT_GT(cv::countNonZero(inside.row(inside.rows - 1)), 0) << seed << " " << describe(std::vector<DiffRegion>{box});
      EXPECT_GT(cv::countNonZero(inside.col(0)), 0) << seed << " " << describe(std::vector<DiffRegion>{box});
      EXPECT_GT(cv::countNonZero(inside.col(inside.cols - 1)), 0) << seed << " " << describe(std::vector<DiffRegion>{box});
    }
    // A changed pixel outside every box belongs to a dropped small region:
    // no more than a handful of them near each other.
    cv::Mat outside = r.mask.clone();
    for (const DiffRegion& box : r.regions) outside(cv::Rect(box.x, box.y, box.w + 1, box.h + 1)).setTo(0);
    std::vector<std::vector<cv::Point>> spots;
    cv::findContours(outside, spots, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    for (const auto& spot : spots) {
      const cv::Rect s = cv::boundingRect(spot);
      EXPECT_TRUE(s.width < 3 || s.height < 3 || s.area() < 30) << seed << ": uncovered " << s;
    }
  }
}

}  // namespace
