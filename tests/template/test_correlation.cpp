// SPDX-License-Identifier: Apache-2.0
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "template/area_reduction.h"
#include "template/correlation.h"

using namespace vision;
using namespace vision::detail;

using testsupport::button;
using testsupport::textured;

namespace {

// The normalised correlation coefficient of one placement, straight from
// its definition in double precision (channel means apart, norms over all
// channels together), as cv::matchTemplate defines it.
double reference(const cv::Mat& source, const cv::Mat& templ, int x, int y) {
  const int cn = templ.channels();
  const cv::Scalar ms = cv::mean(source(cv::Rect(x, y, templ.cols, templ.rows)));
  const cv::Scalar mt = cv::mean(templ);
  double num = 0, ss = 0, tt = 0;
  for (int r = 0; r < templ.rows; ++r) {
    const uchar* s = source.ptr<uchar>(y + r) + x * cn;
    const uchar* t = templ.ptr<uchar>(r);
    for (int i = 0; i < templ.cols * cn; ++i) {
      const double a = s[i] - ms[i % cn];
      const double b = t[i] - mt[i % cn];
      num += a * b;
      ss += a * a;
      tt += b * b;
    }
  }
  return ss > 0 && tt > 0 ? num / std::sqrt(ss * tt) : 0.0;
}

cv::Mat grey(const cv::Mat& colour) {
  cv::Mat g;
  cv::cvtColor(colour, g, cv::COLOR_BGR2GRAY);
  return g;
}

// A low-contrast picture: values 200 to 203 only, where float sums of raw
// products lose most of their digits.
cv::Mat faint(int width, int height) {
  cv::Mat m(height, width, CV_8UC3);
  cv::RNG rng(5);
  rng.fill(m, cv::RNG::UNIFORM, 200, 204);
  return m;
}

// A colour picture with `part` made grey in all three channels: a grey
// template cut from there is correlated as one plane against the summed
// channels, which must give the same map.
cv::Mat grey_part(const cv::Mat& colour, cv::Rect part) {
  cv::Mat out = colour.clone();
  cv::Mat g;
  cv::cvtColor(grey(colour(part)), g, cv::COLOR_GRAY2BGR);
  g.copyTo(out(part));
  return out;
}

struct Case {
  std::string name;
  cv::Mat source;
  cv::Rect templ;
};

std::vector<Case> cases() {
  const cv::Mat tex = textured(150, 110, 21);
  return {
      {"small colour template", tex, {40, 30, 12, 9}},    // correlated directly
      {"large colour template", tex, {20, 15, 60, 45}},   // through transforms
      {"small grey template", grey(tex), {70, 50, 20, 14}},
      {"large grey template", grey(tex), {5, 5, 100, 70}},
      {"template as large as the source", tex, {0, 0, 150, 110}},
      {"faint colour picture", faint(120, 90), {30, 40, 40, 30}},
      {"small grey template on colour", grey_part(tex, {30, 20, 50, 40}), {40, 30, 24, 16}},
      {"large grey template on colour", grey_part(tex, {10, 10, 80, 60}), {20, 15, 60, 45}},
      {"faint grey template on colour", grey_part(faint(120, 90), {20, 30, 60, 50}), {30, 40, 40, 30}},
      // Grey inside, colour on a two-pixel border: the first channel
      // against the summed ones, plus the other channels' differences,
      // zero but on the border.
      {"small template grey but its border", grey_part(tex, {42, 32, 20, 12}), {40, 30, 24, 16}},
      {"large template grey but its border", grey_part(tex, {22, 17, 56, 41}), {20, 15, 60, 45}},
  };
}

}  // namespace

// Every cell equals the defined coefficient to float rounding, whichever
// way it was computed, prepared or not; OpenCV's map agrees up to its own
// rounding (which is far coarser on faint pictures, so it is not the
// reference here).
TEST(TemplateCorrelator, MatchesTheDefinitionAndOpenCv) {
  for (const Case& c : cases()) {
    const cv::Mat templ = c.source(c.templ).clone();
    cv::Mat once, cv_map;
    ccoeff_normed(c.source, templ, once);
    cv::matchTemplate(c.source, templ, cv_map, cv::TM_CCOEFF_NORMED);
    TemplateCorrelator prepared(templ);
    prepared.prepare(c.source.size());
    cv::Mat reused;
    TemplateCorrelator::Scratch scratch;
    prepared.match(c.source, reused, &scratch);
    ASSERT_EQ(once.size(), cv_map.size()) << c.name;
    EXPECT_EQ(cv::countNonZero(once != reused), 0) << c.name;

    double worst = 0;
    for (int y = 0; y < once.rows; y += 3) {
      for (int x = 0; x < once.cols; x += 3) {
        worst = std::max(worst, std::fabs(once.at<float>(y, x) - reference(c.source, templ, x, y)));
      }
    }
    EXPECT_LT(worst, 1e-5) << c.name;
    EXPECT_LT(cv::norm(once, cv_map, cv::NORM_INF), c.name.rfind("faint", 0) == 0 ? 5e-2 : 1e-4) << c.name;
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(once, nullptr, &best, nullptr, &at);
    EXPECT_EQ(at, c.templ.tl()) << c.name;
    EXPECT_NEAR(best, 1.0, 1e-6) << c.name;
  }
}

// Identical pictures score bit-identically wherever they lie, so equal
// placements are true ties and the first in row-major order wins.
TEST(TemplateCorrelator, CopiesAnywhereAreExactTies) {
  for (const cv::Size size : {cv::Size(16, 10), cv::Size(64, 40)}) {  // direct and transformed
    const cv::Mat templ = button("Save", size.width, size.height);
    cv::Mat source = textured(260, 180, 3);
    const cv::Point places[] = {{171, 20}, {9, 97}, {130, 97}, {40, 140}};
    for (const cv::Point& p : places) templ.copyTo(source(cv::Rect(p, size)));
    cv::Mat map;
    ccoeff_normed(source, templ, map);
    for (const cv::Point& p : places) EXPECT_EQ(map.at<float>(p), 1.0f) << size << " at " << p;
    cv::Point at;
    cv::minMaxLoc(map, nullptr, nullptr, nullptr, &at);
    EXPECT_EQ(at, places[0]) << size;
  }
}

// As with cv::matchTemplate: a window without variation scores exactly 0
// (so a walk over the map ends there).
TEST(TemplateCorrelator, FlatWindowsScoreZero) {
  cv::Mat source = textured(120, 90, 4);
  source(cv::Rect(10, 10, 60, 50)).setTo(cv::Scalar(90, 120, 150));
  const cv::Mat templ = textured(20, 15, 9);
  cv::Mat map, cv_map;
  ccoeff_normed(source, templ, map);
  cv::matchTemplate(source, templ, cv_map, cv::TM_CCOEFF_NORMED);
  const cv::Rect flat(10, 10, 60 - 20 + 1, 50 - 15 + 1);
  EXPECT_EQ(cv::countNonZero(map(flat)), 0);
  EXPECT_EQ(cv::countNonZero(cv_map(flat)), 0);
}

// A one-colour template has no correlation coefficient; it scores by the
// root mean square distance of each window from its colour.
TEST(TemplateCorrelator, OneColourTemplatesScoreByColourDistance) {
  const cv::Scalar grey(128, 128, 128);
  cv::Mat source(60, 80, CV_8UC3, grey);
  source(cv::Rect(10, 10, 30, 20)).setTo(cv::Scalar(0, 0, 255));       // red
  source(cv::Rect(50, 10, 20, 20)).setTo(cv::Scalar(144, 144, 144));    // 16 levels off grey
  const cv::Mat red(10, 12, CV_8UC3, cv::Scalar(0, 0, 255));
  TemplateCorrelator correlator(red);
  EXPECT_TRUE(correlator.one_colour());
  EXPECT_FALSE(TemplateCorrelator(textured(12, 10, 3)).one_colour());
  cv::Mat map;
  correlator.match(source, map);
  ASSERT_EQ(map.size(), cv::Size(80 - 12 + 1, 60 - 10 + 1));
  EXPECT_EQ(map.at<float>(10, 10), 1.0f);       // wholly on red
  EXPECT_EQ(map.at<float>(20, 28), 1.0f);       // the last placement on red
  EXPECT_EQ(map.at<float>(40, 60), -1.0f);      // on grey: far below any threshold
  EXPECT_LT(map.at<float>(21, 28), 1.0f);       // one row off the red
  EXPECT_EQ(cv::countNonZero(map == 1.0f), (30 - 12 + 1) * (20 - 10 + 1));

  const cv::Mat grey_template(10, 12, CV_8UC3, grey);
  TemplateCorrelator(grey_template).match(source, map);
  EXPECT_EQ(map.at<float>(40, 0), 1.0f);
  EXPECT_NEAR(map.at<float>(10, 52), 0.5f, 1e-6);  // 16 levels off in every channel: 1 - 16 / 32
  EXPECT_EQ(map.at<float>(12, 14), -1.0f);         // on red

  // A one-colour grey template on a grey source, and on a single pixel.
  TemplateCorrelator(cv::Mat(1, 1, CV_8UC1, cv::Scalar(7))).match(cv::Mat(3, 4, CV_8UC1, cv::Scalar(7)), map);
  EXPECT_EQ(cv::countNonZero(map != 1.0f), 0);
}

// Sources smaller than the prepared size (windows clipped at an image
// edge) and sources that cannot hold the template.
TEST(TemplateCorrelator, SmallerSourcesAndNoPlacement) {
  const cv::Mat source = textured(200, 150, 8);
  const cv::Mat templ = source(cv::Rect(100, 60, 70, 50)).clone();
  TemplateCorrelator correlator(templ);
  correlator.prepare(cv::Size(90, 70));
  for (const cv::Rect window : {cv::Rect(95, 55, 90, 70), cv::Rect(100, 60, 75, 50), cv::Rect(98, 58, 72, 52)}) {
    cv::Mat map, once;
    correlator.match(source(window), map);
    ccoeff_normed(source(window), templ, once);
    EXPECT_EQ(map.size(), cv::Size(window.width - 69, window.height - 49));
    EXPECT_EQ(cv::countNonZero(map != once), 0) << window;
  }
  cv::Mat map = cv::Mat::ones(3, 3, CV_32F);
  correlator.match(source(cv::Rect(0, 0, 69, 150)), map);
  EXPECT_TRUE(map.empty());
  ccoeff_normed(cv::Mat(), templ, map);
  EXPECT_TRUE(map.empty());
}

// The matchers' area reduction gives exactly cv::resize's INTER_AREA
// pixels, at scales that are whole numbers and at those that are not.
TEST(AreaReduction, SameAsOpenCv) {
  cv::RNG rng(12);
  const cv::Size sources[] = {{1920, 1080}, {641, 479}, {97, 33}, {20, 300}};
  const float factors[] = {1.04f, 2.0f, 2.5f, 4.1667f, 7.3f, 16.0f, 19.9f};
  for (const cv::Size& size : sources) {
    for (int cn : {1, 3, 4}) {
      cv::Mat image(size, CV_8UC(cn));
      rng.fill(image, cv::RNG::UNIFORM, 0, 256);
      for (float f : factors) {
        const cv::Size target(static_cast<int>(size.width / f), static_cast<int>(size.height / f));
        if (target.width < 1 || target.height < 1) continue;
        cv::Mat ours, theirs;
        reduce_area(image, target, ours);
        cv::resize(image, theirs, target, 0, 0, cv::INTER_AREA);
        EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0.0) << size << " x" << cn << " / " << f;
      }
    }
  }
}
