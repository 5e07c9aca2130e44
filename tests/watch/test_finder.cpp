// SPDX-License-Identifier: Apache-2.0
// BaseFinder and Finder: regions, one-ahead iteration, minimum similarity,
// debug drawing and bad inputs.
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "vision/finder.h"

using namespace vision;

namespace {

using testsupport::TempDir;
using testsupport::write_image;

std::vector<Match> take_all(Finder& f) {
  std::vector<Match> out;
  while (f.hasNext() && out.size() < 50) out.push_back(f.next());
  return out;
}

std::string describe(const std::vector<Match>& ms) {
  std::string s;
  for (const Match& m : ms) {
    s += "(" + std::to_string(m.x) + "," + std::to_string(m.y) + "," + std::to_string(m.w) + "," +
         std::to_string(m.h) + " " + std::to_string(m.score) + ") ";
  }
  return s;
}

// A textured 400 x 300 screen with the "OK" button at (40, 60) and
// (250, 200), and a "Cancel" button at (150, 20).
class FinderTest : public testing::Test {
 protected:
  void SetUp() override {
    screen = testsupport::textured(400, 300, 9);
    ok = testsupport::button("OK", 48, 30);
    cancel = testsupport::button("Cancel", 80, 30);
    ok.copyTo(screen(cv::Rect(40, 60, 48, 30)));
    ok.copyTo(screen(cv::Rect(250, 200, 48, 30)));
    cancel.copyTo(screen(cv::Rect(150, 20, 80, 30)));
    screen_path = write_image(dir.file("screen.png"), screen);
    ok_path = write_image(dir.file("ok.png"), ok);
    cancel_path = write_image(dir.file("cancel.png"), cancel);
  }

  TempDir dir;
  cv::Mat screen, ok, cancel;
  std::string screen_path, ok_path, cancel_path;
};

TEST_F(FinderTest, DefaultRegionGivesScreenCoordinates) {
  Finder f(screen_path.c_str());
  EXPECT_EQ(f.get_screen_width(), 400);
  EXPECT_EQ(f.get_screen_height(), 300);
  f.find(ok_path.c_str(), 0.8);
  const std::vector<Match> ms = take_all(f);
  ASSERT_EQ(ms.size(), 2u) << describe(ms);
  for (const Match& m : ms) {
    EXPECT_TRUE((m.x == 40 && m.y == 60) || (m.x == 250 && m.y == 200)) << describe(ms);
    EXPECT_EQ(m.w, 48);
    EXPECT_EQ(m.h, 30);
    EXPECT_GT(m.score, 0.99);
  }
  EXPECT_NE(ms[0].x, ms[1].x);
}

TEST_F(FinderTest, RegionsRestrictTheSearchAndShiftResults) {
  struct Case {
    cv::Rect roi;
    std::vector<cv::Point> expected;
  };
  const Case cases[] = {
      {{0, 0, 200, 300}, {{40, 60}}},                     // left half
      {{100, 100, 300, 200}, {{250, 200}}},               // offset region
      {{30, 50, 300, 200}, {{40, 60}, {250, 200}}},       // both inside
      {{-50, -40, 200, 200}, {{40, 60}}},                 // negative origin: cut to the screen
      {{200, 150, 400, 400}, {{250, 200}}},               // reaching past the bottom right
  };
  Finder f(screen_path.c_str());
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    f.setROI(c.roi.x, c.roi.y, c.roi.width, c.roi.height);
    f.find(ok_path.c_str(), 0.8);
    const std::vector<Match> ms = take_all(f);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ms.size(), c.expected.size()) << c.roi << ": " << describe(ms);
    for (const cv::Point& p : c.expected) {
      bool found = false;
      for (const Match& m : ms) found = found || (m.x == p.x && m.y == p.y);
      EXPECT_TRUE(found) << c.roi << ": " << describe(ms);
    }
    const bool cut = (c.roi & cv::Rect(0, 0, 400, 300)) != c.roi;
    EXPECT_EQ(err.find("cut to the screen") != std::string::npos, cut) << err;
  }
}

TEST_F(FinderTest, RegionOutsideTheScreenFindsNothing) {
  Finder f(screen_path.c_str());
  for (const cv::Rect& roi : {cv::Rect(500, 0, 100, 100), cv::Rect(-200, -200, 100, 100), cv::Rect(10, 10, 0, 0)}) {
    testing::internal::CaptureStderr();
    f.setROI(roi.x, roi.y, roi.width, roi.height);
    f.find(ok_path.c_str(), 0.8);
    EXPECT_FALSE(f.hasNext()) << roi;
    EXPECT_EQ(f.next().score, -1.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("outside the screen"), std::string::npos) << roi;
  }
}

// The minimum is inclusive: a match scoring exactly min_similarity is
// returned, one a hair above it is not.
TEST_F(FinderTest, MinimumSimilarityIsInclusive) {
  // A slightly altered copy so the best score is below 1.
  cv::Mat altered = ok.clone();
  cv::line(altered, cv::Point(3, 25), cv::Point(44, 25), cv::Scalar(0, 0, 0), 1, cv::LINE_8);
  const std::string altered_path = write_image(dir.file("altered.png"), altered);
  Finder f(screen_path.c_str());
  f.find(altered_path.c_str(), 0.5);
  ASSERT_TRUE(f.hasNext());
  const double s = f.next().score;
  ASSERT_LT(s, 1.0);
  ASSERT_GT(s, 0.5);

  f.find(altered_path.c_str(), s);
  ASSERT_TRUE(f.hasNext());
  EXPECT_EQ(f.next().score, s);
  f.find(altered_path.c_str(), std::nextafter(s, 2.0));
  EXPECT_FALSE(f.hasNext());
}

TEST_F(FinderTest, ImageFormKeepsTheMinimumAndCopiesTheTarget) {
  Finder f(screen_path.c_str());
  f.find(ok_path.c_str(), 0.8);
  cv::Mat target = ok.clone();
  f.find(target);
  target.setTo(cv::Scalar(0, 0, 0));  // the finder searches its own copy
  EXPECT_EQ(take_all(f).size(), 2u);

  f.find(ok_path.c_str(), 1.5);  // nothing can reach 1.5
  EXPECT_FALSE(f.hasNext());
  f.find(ok);
  EXPECT_FALSE(f.hasNext());  // still 1.5

  // Grey and four-channel targets are searched as colour.
  f.find(ok_path.c_str(), 0.8);
  cv::Mat grey, bgra;
  cv::cvtColor(ok, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(ok, bgra, cv::COLOR_BGR2BGRA);
  f.find(bgra);
  EXPECT_EQ(take_all(f).size(), 2u);
  f.find(grey);
  EXPECT_TRUE(f.hasNext());
}

// With a minimum of 0 the matcher's endless stream of 0.0 records would keep
// hasNext() true for ever; the iteration stops once the matcher is spent.
TEST_F(FinderTest, NonPositiveMinimumStillEnds) {
  const cv::Mat small_screen = testsupport::textured(60, 40, 2);
  const std::string small_path = write_image(dir.file("small.png"), small_screen);
  Finder f(small_path.c_str());
  f.find(write_image(dir.file("t.png"), small_screen(cv::Rect(10, 10, 24, 24)).clone()).c_str(), 0.0);
  const std::vector<Match> ms = take_all(f);
  EXPECT_LT(ms.size(), 50u);
  ASSERT_FALSE(ms.empty());
  EXPECT_EQ(ms[0].x, 10);
  EXPECT_EQ(ms[0].y, 10);
}

TEST_F(FinderTest, SeveralSearchesOnOneFinderRestartLabelsAndDebugImage) {
  Finder used(screen_path.c_str());
  used.debug(1);
  used.find(ok_path.c_str(), 0.8);
  take_all(used);
  used.setROI(100, 0, 300, 300);
  used.find(cancel_path.c_str(), 0.8);
  const std::vector<Match> ms = take_all(used);
  ASSERT_EQ(ms.size(), 1u) << describe(ms);
  EXPECT_EQ(ms[0].x, 150);
  EXPECT_EQ(ms[0].y, 20);

  Finder fresh(screen_path.c_str());
  fresh.debug(1);
  fresh.setROI(100, 0, 300, 300);
  fresh.find(cancel_path.c_str(), 0.8);
  take_all(fresh);
  // Same picture: label 1, no drawings of the earlier search.
  EXPECT_EQ(cv::norm(used.get_debug_image(), fresh.get_debug_image(), cv::NORM_INF), 0.0);
}

TEST_F(FinderTest, DebugImageShowsTargetFrameAndMatches) {
  Finder f(screen_path.c_str());
  f.debug(1);
  f.find(ok_path.c_str(), 0.8);
  const std::vector<Match> ms = take_all(f);
  ASSERT_EQ(ms.size(), 2u);
  const cv::Mat& img = f.get_debug_image();
  ASSERT_EQ(img.size(), screen.size());
  // Target pasted at (5, 5); grey frame on its edge, black rim outside.
  EXPECT_EQ(img.at<cv::Vec3b>(5 + 15, 5 + 10), ok.at<cv::Vec3b>(15, 10));
  EXPECT_EQ(img.at<cv::Vec3b>(20, 5), cv::Vec3b(180, 180, 180));
  EXPECT_EQ(img.at<cv::Vec3b>(20, 3), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(img.at<cv::Vec3b>(20, 5 + 48), cv::Vec3b(180, 180, 180));
  // Red frames of score-1 matches, the magenta whole-screen region.
  for (const Match& m : ms) EXPECT_EQ(img.at<cv::Vec3b>(m.y + 10, m.x), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(img.at<cv::Vec3b>(150, 0), cv::Vec3b(255, 0, 255));

  const std::string saved = dir.file("debug.png");
  f.debug_save_image(saved.c_str());
  EXPECT_EQ(cv::norm(cv::imread(saved), img, cv::NORM_INF), 0.0);
  f.debug_show_image();  // headless: one line on stderr
}

// Drawing a match: red scaled by the score, score text below the centre when
// positive, label at the centre when positive.
TEST_F(FinderTest, DrawMatchColoursAndTexts) {
  const cv::Mat grey(200, 300, CV_8UC3, cv::Scalar(100, 100, 100));
  const std::string path = write_image(dir.file("grey.png"), grey);
  const cv::Vec3b blue(255, 0, 0);
  auto blue_pixels = [&](const cv::Mat& img, cv::Rect r) {
    int n = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) n += img.at<cv::Vec3b>(y, x) == blue;
    return n;
  };
  struct Case {
    double score;
    int label;
    uchar red;
    bool score_text, label_text;
  };
  const Case cases[] = {
      {0.5, 0, 128, true, false}, {1.0, 3, 255, true, true}, {-1.0, 0, 0, false, false},
      {0.0, 2, 0, false, true},   {2.0, -1, 255, true, false},
  };
  for (const Case& c : cases) {
    BaseFinder f(path.c_str());
    f.debug(1);
    f.debug_init_image();
    f.debug_draw_match(Match(100, 60, 80, 60, c.score), c.label);
    const cv::Mat& img = f.get_debug_image();
    EXPECT_EQ(img.at<cv::Vec3b>(90, 100), cv::Vec3b(0, 0, c.red)) << c.score;
    // Score text: bottom-left at (140, 110); label: bottom-left at (140, 90).
    EXPECT_EQ(blue_pixels(img, cv::Rect(140, 98, 60, 13)) > 0, c.score_text) << c.score;
    EXPECT_EQ(blue_pixels(img, cv::Rect(138, 65, 30, 26)) > 0, c.label_text) << c.label;
  }
}

TEST_F(FinderTest, DebugOffDrawsAndSavesNothing) {
  const std::string saved = dir.file("never.png");
  Finder off(screen_path.c_str());
  off.find(ok_path.c_str(), 0.8);
  take_all(off);
  off.debug_save_image(saved.c_str());
  off.debug_show_image();
  EXPECT_TRUE(off.get_debug_image().empty());
  EXPECT_FALSE(std::filesystem::exists(saved));

  Finder toggled(screen_path.c_str());
  toggled.debug(1);
  toggled.debug(0);
  toggled.find(ok_path.c_str(), 0.8);
  take_all(toggled);
  toggled.debug_save_image(saved.c_str());
  EXPECT_FALSE(std::filesystem::exists(saved));
}

TEST_F(FinderTest, BadInputs) {
  {
    testing::internal::CaptureStderr();
    Finder f(dir.file("missing.png").c_str());
    f.find(ok_path.c_str(), -0.5);
    EXPECT_FALSE(f.hasNext());
    EXPECT_EQ(f.next().score, -1.0);
    EXPECT_EQ(f.get_screen_width(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot load screen image " + dir.file("missing.png") + "\n");
  }
  {
    Finder f(screen_path.c_str());
    testing::internal::CaptureStderr();
    f.find(dir.file("none.png").c_str(), -0.5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot load target image " + dir.file("none.png") + "\n");
    EXPECT_FALSE(f.hasNext());

    // A failed load after a search ends that search.
    f.find(ok_path.c_str(), 0.8);
    ASSERT_TRUE(f.hasNext());
    testing::internal::CaptureStderr();
    f.find(testsupport::write_file(dir.file("junk.png"), "junk").c_str(), 0.8);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(f.hasNext());
    EXPECT_EQ(f.next().score, -1.0);

    testing::internal::CaptureStderr();
    f.find(cv::Mat());
    f.find(cv::Mat(10, 10, CV_32FC1, cv::Scalar(0)));
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(f.hasNext());
  }
  {
    // A target larger than the screen: no match; it is pasted only as far as it fits.
    const cv::Mat small_screen = testsupport::textured(60, 40, 4);
    Finder f(write_image(dir.file("small.png"), small_screen).c_str());
    f.debug(1);
    f.find(ok_path.c_str(), 0.8);
    EXPECT_TRUE(take_all(f).empty());
    // A target that fits in the screen but not at (5, 5).
    f.find(write_image(dir.file("big.png"), small_screen(cv::Rect(2, 4, 56, 34)).clone()).c_str(), 0.8);
    const std::vector<Match> ms = take_all(f);
    ASSERT_FALSE(ms.empty());
    EXPECT_EQ(ms[0].x, 2);
    EXPECT_EQ(ms[0].y, 4);
    EXPECT_EQ(f.get_debug_image().size(), small_screen.size());
  }
}

}  // namespace
