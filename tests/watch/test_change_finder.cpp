// SPDX-License-Identifier: Apache-2.0
// ChangeFinder: regions of the region of interest that changed against
// another image, in screen coordinates.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "support/test_support.h"
#include "vision/finder.h"

using namespace vision;

namespace {

using testsupport::TempDir;
using testsupport::write_image;

const cv::Scalar kGrey(100, 100, 100);
const cv::Scalar kWhite(255, 255, 255);

std::vector<Match> take_all(ChangeFinder& f) {
  std::vector<Match> out;
  while (f.hasNext() && out.size() < 100) out.push_back(f.next());
  return out;
}

std::string describe(const std::vector<Match>& ms) {
  std::string s;
  for (const Match& m : ms) {
    s += "(" + std::to_string(m.x) + "," + std::to_string(m.y) + "," + std::to_string(m.w) + "," +
         std::to_string(m.h) + ") ";
  }
  return s;
}

bool has(const std::vector<Match>& ms, int x, int y, int w, int h) {
  for (const Match& m : ms) {
    if (m.x == x && m.y == y && m.w == w && m.h == h && m.score == -1.0) return true;
  }
  return false;
}

class ChangeFinderTest : public testing::Test {
 protected:
  void SetUp() override {
    screen = cv::Mat(300, 400, CV_8UC3, kGrey);
    screen_path = write_image(dir.file("screen.png"), screen);
  }
  std::string other_with(const std::vector<cv::Rect>& blocks, const std::string& name = "other.png") {
    cv::Mat other = screen.clone();
    for (const cv::Rect& r : blocks) other(r).setTo(kWhite);
    return write_image(dir.file(name), other);
  }

  TempDir dir;
  cv::Mat screen;
  std::string screen_path;
};

TEST_F(ChangeFinderTest, WorkedExampleCountsPixelsInclusively) {
  ChangeFinder f(screen_path.c_str());
  EXPECT_FALSE(f.hasNext());  // fresh
  f.find(other_with({cv::Rect(12, 10, 5, 4)}).c_str());
  const std::vector<Match> ms = take_all(f);
  ASSERT_EQ(ms.size(), 1u) << describe(ms);
  EXPECT_TRUE(has(ms, 9, 7, 7, 6)) << describe(ms);
  EXPECT_FALSE(f.hasNext());  // exhausted
}

TEST_F(ChangeFinderTest, IdenticalImagesAndNineteenPixelsAreNoChange) {
  ChangeFinder f(screen_path.c_str());
  f.find(screen);
  EXPECT_FALSE(f.hasNext());

  cv::Mat nineteen = screen.clone();
  nineteen(cv::Rect(50, 50, 5, 4)).setTo(kWhite);
  nineteen.at<cv::Vec3b>(53, 54) = cv::Vec3b(100, 100, 100);
  f.find(nineteen);
  EXPECT_FALSE(f.hasNext());

  nineteen.at<cv::Vec3b>(53, 54) = cv::Vec3b(255, 255, 255);
  f.find(nineteen);
  EXPECT_TRUE(f.hasNext());
}

// With the region at (150, 100): a 3 x 1 spot at region columns 13-15, row
// 23 gives an outer contour over region columns 10-14 and rows 20-22. A
// second block in the region brings the count above 20; a two-pixel spot
// shows that the finder drops nothing for being small.
TEST_F(ChangeFinderTest, RegionOffsetAndNoSizeFilter) {
  const std::string other = other_with({cv::Rect(163, 123, 3, 1), cv::Rect(250, 200, 6, 6), cv::Rect(300, 150, 2, 1)});
  ChangeFinder f(screen_path.c_str());
  f.setROI(150, 100, 200, 150);
  f.find(other.c_str());
  const std::vector<Match> ms = take_all(f);
  EXPECT_EQ(ms.size(), 3u) << describe(ms);
  EXPECT_TRUE(has(ms, 160, 120, 5, 3)) << describe(ms);
  EXPECT_TRUE(has(ms, 247, 197, 8, 8)) << describe(ms);
  EXPECT_TRUE(has(ms, 297, 147, 4, 3)) << describe(ms);
}

TEST_F(ChangeFinderTest, ChangesOutsideTheRegionAreNotSeen) {
  const std::string other = other_with({cv::Rect(20, 20, 10, 10), cv::Rect(300, 200, 10, 10)});
  ChangeFinder f(screen_path.c_str());
  f.setROI(200, 150, 200, 150);
  f.find(other.c_str());
  const std::vector<Match> ms = take_all(f);
  ASSERT_EQ(ms.size(), 1u) << describe(ms);
  EXPECT_TRUE(has(ms, 297, 197, 12, 12)) << describe(ms);
}

TEST_F(ChangeFinderTest, SeveralSearchesWithDifferentRegions) {
  const std::string other = other_with({cv::Rect(20, 20, 10, 10), cv::Rect(300, 200, 10, 10)});
  ChangeFinder f(screen_path.c_str());
  struct Step {
    cv::Rect roi;
    std::vector<cv::Rect> expected;
  };
  const Step steps[] = {
      {{0, 0, 100, 100}, {{17, 17, 12, 12}}},
      {{100, 0, 100, 100}, {}},  // no change after a change
      {{250, 150, 150, 150}, {{297, 197, 12, 12}}},
      {{0, 0, 400, 300}, {{17, 17, 12, 12}, {297, 197, 12, 12}}},
  };
  for (const Step& s : steps) {
    f.setROI(s.roi.x, s.roi.y, s.roi.width, s.roi.height);
    f.find(other.c_str());
    const std::vector<Match> ms = take_all(f);
    EXPECT_EQ(ms.size(), s.expected.size()) << s.roi << ": " << describe(ms);
    for (const cv::Rect& r : s.expected) EXPECT_TRUE(has(ms, r.x, r.y, r.width, r.height)) << describe(ms);
  }
}

TEST_F(ChangeFinderTest, BadInputsGiveNoRegionsAndNoCrash) {
  const std::string other = other_with({cv::Rect(20, 20, 10, 10)});
  {
    ChangeFinder f(screen_path.c_str());
    EXPECT_EQ(f.next().score, -1.0);  // next() without a pending region: the empty Match
    f.find(other.c_str());
    ASSERT_TRUE(f.hasNext());
    f.next();
    const Match extra = f.next();
    EXPECT_EQ(extra.w, 0);
    EXPECT_EQ(extra.score, -1.0);
  }
  {
    testing::internal::CaptureStderr();
    ChangeFinder f(dir.file("missing.png").c_str());
    f.find(other.c_str());
    EXPECT_FALSE(f.hasNext());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot load screen image " + dir.file("missing.png") + "\n");
  }
  ChangeFinder f(screen_path.c_str());
  f.find(other.c_str());
  ASSERT_TRUE(f.hasNext());
  // Each failed search discards the regions of the one before.
  testing::internal::CaptureStderr();
  f.find(dir.file("missing-other.png").c_str());
  EXPECT_FALSE(f.hasNext());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("missing-other.png"), std::string::npos);

  f.find(other.c_str());
  testing::internal::CaptureStderr();
  f.find(cv::Mat(100, 100, CV_8UC3, kWhite));  // does not cover the whole-screen region
  EXPECT_FALSE(f.hasNext());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("does not cover"), std::string::npos);

  testing::internal::CaptureStderr();
  f.find(cv::Mat(300, 400, CV_8UC1, cv::Scalar(0)));  // grey, not colour
  f.find(cv::Mat());
  EXPECT_FALSE(f.hasNext());
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");

  // A small other image that covers a small region is fine.
  f.setROI(10, 10, 40, 40);
  f.find(cv::Mat(60, 60, CV_8UC3, kWhite));
  EXPECT_TRUE(f.hasNext());

  // A region outside the screen searches nothing.
  testing::internal::CaptureStderr();
  f.setROI(500, 500, 40, 40);
  f.find(other.c_str());
  EXPECT_FALSE(f.hasNext());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("outside the screen"), std::string::npos);
}

TEST_F(ChangeFinderTest, DebugImageFramesEveryRegionInBlack) {
  const std::string other = other_with({cv::Rect(40, 40, 30, 20), cv::Rect(200, 150, 60, 40)});
  ChangeFinder f(screen_path.c_str());
  f.debug(1);
  f.setROI(20, 20, 300, 250);
  f.find(other.c_str());
  const std::vector<Match> ms = take_all(f);
  ASSERT_EQ(ms.size(), 2u) << describe(ms);
  const cv::Mat& img = f.get_debug_image();
  ASSERT_EQ(img.size(), screen.size());
  for (const Match& m : ms) {
    EXPECT_EQ(img.at<cv::Vec3b>(m.y, m.x), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(img.at<cv::Vec3b>(m.y + m.h, m.x + m.w), cv::Vec3b(0, 0, 0));
    // No score text and no label: the inside stays as the screen was.
    EXPECT_EQ(img.at<cv::Vec3b>(m.y + m.h / 2, m.x + m.w / 2), cv::Vec3b(100, 100, 100));
  }
  EXPECT_EQ(img.at<cv::Vec3b>(20, 100), cv::Vec3b(255, 0, 255));  // region frame
  const std::string saved = dir.file("changes.png");
  f.debug_save_image(saved.c_str());
  EXPECT_FALSE(cv::imread(saved).empty());
  f.debug_show_image();  // headless in CI: one line on stderr, returns

  // A new search starts from a clean copy of the screen.
  f.find(screen);
  EXPECT_EQ(cv::norm(f.get_debug_image(), screen, cv::NORM_INF), 0.0);
}

}  // namespace
