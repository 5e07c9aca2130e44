// SPDX-License-Identifier: Apache-2.0
// screendiff: detection, region filter, printed lines, annotated output and
// bad inputs.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "vision/screendiff.h"

using namespace vision;

namespace {

using testsupport::TempDir;
using testsupport::write_image;

// Each channel is 100, so a block's channel sum is easy to read: 120 in all three differs by 60,
// black by 300, white by 465.
const cv::Scalar kGrey(100, 100, 100);

// Takes width first, while the cv::Mat constructor takes rows first; the defaults give 96 columns
// by 72 rows.
cv::Mat flat(int w = 96, int h = 72) { return cv::Mat(h, w, CV_8UC3, kGrey); }

// Exact match of corner and size with no tolerance, so a box that is off by one pixel fails.
bool same(const DiffRegion& a, const DiffRegion& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// Joins the boxes as (x,y,w,h) for failure messages; an empty list gives an empty string.
std::string describe(const std::vector<DiffRegion>& regions) {
  std::string s;
  for (const DiffRegion& r : regions) {
    s += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
         std::to_string(r.h) + ") ";
  }
  return s;
}

// Finds a region wherever it stands in the list, so tests with several regions need not rely on
// the order of the contour search.
bool contains(const std::vector<DiffRegion>& regions, const DiffRegion& r) {
  for (const DiffRegion& q : regions) {
    if (same(q, r)) return true;
  }
  return false;
}

struct DiffRun {
  std::vector<DiffRegion> regions;
  std::string out;
  std::string err;
};

// Runs the file-based entry point with both output streams captured. A null output path is passed
// on as it is and asks for no annotated file.
DiffRun run(const std::string& a, const std::string& b, const char* output) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  DiffRun r;
  r.regions = screendiff(a.c_str(), b.c_str(), output);
  // Moves text still buffered by C stdio into the capture before it is read.
  std::fflush(stdout);
  // Reading a stream also ends its capture. Both must be ended here, since GoogleTest allows only
  // one open capture per stream and the next run starts new ones.
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

// GoogleTest builds a new fixture for each test, so each has its own directory member. Within one
// test, diff() reuses the names a.png, b.png and diff.png.
class ScreenDiffTest : public testing::Test {
 protected:
  // Writes both images and runs screendiff with an output path.
  DiffRun diff(const cv::Mat& a, const cv::Mat& b, bool with_output = true) {
    const std::string pa = write_image(dir.file("a.png"), a);
    const std::string pb = write_image(dir.file("b.png"), b);
    // Clears the result of an earlier call in the same test, so that written() tells only about
    // this run. Removing a file that does not exist is no error.
    std::filesystem::remove(out_path());
    // The temporary string behind c_str() lives until the full expression ends, which covers the
    // whole call to run().
    return run(pa, pb, with_output ? out_path().c_str() : nullptr);
  }
  std::string out_path() const { return dir.file("diff.png"); }
  bool written() const { return std::filesystem::exists(out_path()); }

  TempDir dir;
};

TEST_F(ScreenDiffTest, WorkedExampleBlockGivesShiftedRegionLinesAndFile) {
  const cv::Mat a = flat();
  // Copying a cv::Mat shares its pixels; without clone() the block would be painted into the first
  // image too and nothing would differ.
  cv::Mat b = a.clone();
  b(cv::Rect(12, 10, 5, 4)).setTo(cv::Scalar(255, 255, 255));  // columns 12-16, rows 10-13
  const DiffRun r = diff(a, b);
  ASSERT_EQ(r.regions.size(), 1u) << describe(r.regions);
  // The 5 x 4 block grows by one pixel each side to columns 11-17 and rows 9-14. The region starts
  // two pixels further up and left, at (9,7), and measures last minus first: 17 - 11 = 6 and 14 -
  // 9 = 5.
  EXPECT_TRUE(same(r.regions[0], DiffRegion{9, 7, 6, 5})) << describe(r.regions);
  // The second corner printed is x + w and y + h: 9 + 6 = 15 and 7 + 5 = 12.
  EXPECT_EQ(r.out, "(9,7)-(15,12)\nFound 1 diff regions.\n");
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(written());

  const cv::Mat out = cv::imread(out_path());
  // Stops the test here if the file could not be decoded, since the at() calls below need a
  // picture of full size.
  ASSERT_EQ(out.size(), b.size());
  // Green box on the region's corners.
  EXPECT_EQ(out.at<cv::Vec3b>(7, 9), cv::Vec3b(0, 255, 0));
  // at() takes row, then column, so this is the corner printed as (15,12). Pixels are in blue,
  // green, red order.
  EXPECT_EQ(out.at<cv::Vec3b>(12, 15), cv::Vec3b(0, 255, 0));
  // Dilated change area (columns 11-17, rows 9-14) has its red removed; the
  // block keeps blue and green.
  EXPECT_EQ(out.at<cv::Vec3b>(10, 12), cv::Vec3b(255, 255, 0));
  EXPECT_EQ(out.at<cv::Vec3b>(14, 17), cv::Vec3b(100, 100, 0));
  // Outside the dilated area the second image is untouched.
  EXPECT_EQ(out.at<cv::Vec3b>(15, 18), cv::Vec3b(100, 100, 100));
  EXPECT_EQ(out.at<cv::Vec3b>(40, 60), cv::Vec3b(100, 100, 100));
}

// The output path decides whether region lines and a file are produced; detection itself must not
// depend on it, and the count line is printed either way.
TEST_F(ScreenDiffTest, WithoutOutputPathSameRegionsButNoLinesNoFile) {
  const cv::Mat a = flat();
  cv::Mat b = a.clone();
  b(cv::Rect(12, 10, 5, 4)).setTo(cv::Scalar(255, 255, 255));
  b(cv::Rect(60, 40, 8, 6)).setTo(cv::Scalar(0, 0, 0));
  const DiffRun with = diff(a, b, true);
  const DiffRun without = diff(a, b, false);
  ASSERT_EQ(with.regions.size(), 2u);
  ASSERT_EQ(without.regions.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(same(with.regions[i], without.regions[i]));
  EXPECT_EQ(without.out, "Found 2 diff regions.\n");
  // The second diff() call removed the first run's file before it started, so a file found here
  // could only come from the run without a path.
  EXPECT_FALSE(written());
}

// Uses a textured picture, so equality is tested on varied pixels. An output path is given, yet no
// file may appear when nothing changed.
TEST_F(ScreenDiffTest, IdenticalImagesGiveNothingAndWriteNoFile) {
  const cv::Mat a = testsupport::textured(96, 72, 3);
  const DiffRun r = diff(a, a.clone());
  EXPECT_TRUE(r.regions.empty());
  EXPECT_EQ(r.out, "Found 0 diff regions.\n");
  EXPECT_FALSE(written());
}

// 19 changed pixels is "no change"; 20 goes on to the contour search.
TEST_F(ScreenDiffTest, NineteenVersusTwentyChangedPixels) {
  const cv::Mat a = flat();
  for (int n : {19, 20}) {
    cv::Mat b = a.clone();
    b(cv::Rect(40, 30, 5, 4)).setTo(cv::Scalar(255, 255, 255));
    // Row 33, column 44 is the block's bottom-right pixel; setting it back to grey turns 5 x 4 =
    // 20 changed pixels into 19.
    if (n == 19) b.at<cv::Vec3b>(33, 44) = cv::Vec3b(100, 100, 100);
    const DiffRun r = diff(a, b);
    if (n == 19) {
      EXPECT_TRUE(r.regions.empty());
      EXPECT_EQ(r.out, "Found 0 diff regions.\n");
      EXPECT_FALSE(written());
    } else {
      ASSERT_EQ(r.regions.size(), 1u) << describe(r.regions);
      // The block starts at (40,30): one pixel of dilation and two of shift give 40 - 3 = 37 and
      // 30 - 3 = 27, with size 5 + 1 by 4 + 1.
      EXPECT_TRUE(same(r.regions[0], DiffRegion{37, 27, 6, 5})) << describe(r.regions);
      EXPECT_TRUE(written());
    }
  }
}

// Sum of channel differences: 60 counts, 50 does not; black to white counts.
TEST_F(ScreenDiffTest, ChangeThresholdOnChannelSum) {
  struct Case {
    cv::Scalar second;
    bool changed;
  };
  // The sums lie on both sides of the limit: 51 in one channel counts and 50 does not, whether it
  // is spread over three channels or sits in one.
  const Case cases[] = {
      {cv::Scalar(120, 120, 120), true},   // 20 + 20 + 20
      {cv::Scalar(116, 117, 117), false},  // 16 + 17 + 17
      {cv::Scalar(100, 100, 151), true},   // one channel 51
      {cv::Scalar(100, 100, 150), false},  // one channel 50
  };
  const cv::Mat a = flat();
  for (const Case& c : cases) {
    cv::Mat b = a.clone();
    // 36 pixels are well above the minimum of 20, so only the channel sum decides whether a region
    // appears.
    b(cv::Rect(30, 30, 6, 6)).setTo(c.second);
    const DiffRun r = diff(a, b);
    EXPECT_EQ(r.regions.size(), c.changed ? 1u : 0u) << c.second;
  }
  // Covers the largest possible sum, 3 x 255 = 765, on a black picture instead of the grey one.
  cv::Mat black(72, 96, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::Mat white = black.clone();
  white(cv::Rect(30, 30, 6, 6)).setTo(cv::Scalar(255, 255, 255));
  EXPECT_EQ(diff(black, white).regions.size(), 1u);
}

// A block of bw x bh changed pixels ends as a contour of w = bw + 1 and
// h = bh + 1 (dilation adds one pixel each side, the closing keeps the size).
// A 6 x 6 anchor block far away keeps the count above 20 in every case.
TEST_F(ScreenDiffTest, RegionFilterTable) {
  struct Case {
    int bw, bh;
    bool kept;
  };
  // A contour is dropped when w x h is below 20 or either side is below 3. The 1 x 12 block gives
  // 2 x 13 = 26, so its area would pass and only its width drops it; 3 x 4 lands exactly on the
  // kept limit of 20.
  const Case cases[] = {
      {3, 4, true},    // w 4, h 5: area 20
      {4, 3, true},    // w 5, h 4
      {3, 3, false},   // w 4, h 4: area 16
      {1, 12, false},  // w 2
      {12, 1, false},  // h 2
      {2, 2, false},   // w 3, h 3: area 9
      {19, 2, true},   // w 20, h 3
  };
  const cv::Mat a = flat();
  // The 6 x 6 block at (70,50) gives 70 - 3 = 67, 50 - 3 = 47 and sides of 6 + 1 = 7.
  const DiffRegion anchor{67, 47, 7, 7};
  for (const Case& c : cases) {
    cv::Mat b = a.clone();
    b(cv::Rect(70, 50, 6, 6)).setTo(cv::Scalar(0, 0, 0));
    b(cv::Rect(20, 20, c.bw, c.bh)).setTo(cv::Scalar(0, 0, 0));
    const DiffRun r = diff(a, b);
    const DiffRegion spot{17, 17, c.bw + 1, c.bh + 1};
    EXPECT_TRUE(contains(r.regions, anchor)) << describe(r.regions);
    // Regions are looked up by value, and the count checked next shows that no other box slipped
    // in.
    EXPECT_EQ(contains(r.regions, spot), c.kept) << c.bw << "x" << c.bh << ": " << describe(r.regions);
    EXPECT_EQ(r.regions.size(), c.kept ? 2u : 1u) << describe(r.regions);
    if (!c.kept) {
      // A dropped contour is still outlined in red, without a green box.
      const cv::Mat out = cv::imread(out_path());
      // (17,17) is the corner of the dropped contour. A green box would have been drawn over this
      // red pixel.
      EXPECT_EQ(out.at<cv::Vec3b>(17, 17), cv::Vec3b(0, 0, 250)) << c.bw << "x" << c.bh;
    }
  }
}

// Only outer contours count: the inner edge of the ring must not become a second region.
TEST_F(ScreenDiffTest, HoleInsideChangedAreaGivesOneRegion) {
  const cv::Mat a = flat();
  cv::Mat b = a.clone();
  // A ring two pixels wide around an unchanged hole of 26 x 20.
  b(cv::Rect(20, 20, 30, 24)).setTo(cv::Scalar(0, 0, 255));
  // Painting the middle back to grey leaves walls two pixels thick, at columns 20-21 and 48-49 and
  // rows 20-21 and 42-43.
  b(cv::Rect(22, 22, 26, 20)).setTo(kGrey);
  const DiffRun r = diff(a, b);
  ASSERT_EQ(r.regions.size(), 1u) << describe(r.regions);
  // The size comes from the ring's outer block of 30 x 24, one added to each side, as if it were
  // filled.
  EXPECT_TRUE(same(r.regions[0], DiffRegion{17, 17, 31, 25})) << describe(r.regions);
  // The hole keeps its original colour: only the ring's neighbourhood is tinted.
  EXPECT_EQ(cv::imread(out_path()).at<cv::Vec3b>(32, 35), cv::Vec3b(100, 100, 100));
}

TEST_F(ScreenDiffTest, NearSpotsMergeFarSpotsDoNot) {
  const cv::Mat a = flat();
  cv::Mat near = a.clone();
  near(cv::Rect(20, 20, 5, 5)).setTo(cv::Scalar(255, 255, 255));
  // Columns 25-28 lie between the blocks. Dilation takes one from each side, and the closing step
  // bridges the two that remain.
  near(cv::Rect(29, 20, 5, 5)).setTo(cv::Scalar(255, 255, 255));  // 4 columns apart
  const DiffRun merged = diff(a, near);
  ASSERT_EQ(merged.regions.size(), 1u) << describe(merged.regions);
  // The joined spots span columns 20-33, 14 in all, which gives w = 15; the height stays 5 + 1 =
  // 6.
  EXPECT_TRUE(same(merged.regions[0], DiffRegion{17, 17, 15, 6})) << describe(merged.regions);

  cv::Mat far = a.clone();
  far(cv::Rect(20, 20, 5, 5)).setTo(cv::Scalar(255, 255, 255));
  // 25 unchanged columns lie between these blocks, too many for the closing to bridge.
  far(cv::Rect(50, 20, 5, 5)).setTo(cv::Scalar(255, 255, 255));
  const DiffRun apart = diff(a, far);
  EXPECT_EQ(apart.regions.size(), 2u) << describe(apart.regions);
  EXPECT_TRUE(contains(apart.regions, DiffRegion{17, 17, 6, 6}));
  EXPECT_TRUE(contains(apart.regions, DiffRegion{47, 17, 6, 6}));
}

// The shift to the upper left would put the first region at -3, so bounds must be clipped to the
// picture.
TEST_F(ScreenDiffTest, ChangeAtTheImageBorder) {
  const cv::Mat a = flat();
  cv::Mat b = a.clone();
  b(cv::Rect(0, 0, 8, 8)).setTo(cv::Scalar(0, 0, 0));
  b(cv::Rect(88, 64, 8, 8)).setTo(cv::Scalar(0, 0, 0));
  const DiffRun r = diff(a, b);
  EXPECT_EQ(r.regions.size(), 2u) << describe(r.regions);
  for (const DiffRegion& q : r.regions) {
    EXPECT_GE(q.x, 0);
    EXPECT_GE(q.y, 0);
    // Strictly less, because x + w is itself the last column of the drawn box; 95 is the highest
    // valid one here.
    EXPECT_LT(q.x + q.w, 96);
    EXPECT_LT(q.y + q.h, 72);
  }
  EXPECT_TRUE(written());
}

TEST_F(ScreenDiffTest, BadInputsGiveEmptyResultAndClearMessage) {
  const std::string good = write_image(dir.file("good.png"), flat());
  const std::string small = write_image(dir.file("small.png"), flat(48, 72));
  const std::string missing = dir.file("missing.png");
  const std::string garbage = testsupport::write_file(dir.file("garbage.png"), "not an image at all");
  // A PNG signature and an IHDR (with its CRC) that claims an absurd size.
  const std::string absurd = testsupport::write_file(
      dir.file("absurd.png"),
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\x7f\xff\xff\xff\x7f\xff\xff\xff\x08\x02\0\0\0\x9b\xab\x9c\x31", 33));
  const std::string truncated_bmp =
      testsupport::write_file(dir.file("absurd.bmp"), std::string("BM\xff\xff\xff\x7f\0\0\0\0\x36\0\0\0\x28\0\0\0", 18));
  // The decoder throws on this one rather than failing quietly.
  const std::string huge_pgm = testsupport::write_file(dir.file("huge.pgm"), "P5\n99999999 99999999\n255\n");

  struct Case {
    std::string a, b, expect_in_err;
  };
  // Broken files appear on both sides of the pair. The message must contain the path of the file
  // at fault, or for the last row the size of the first image.
  const Case cases[] = {
      {missing, good, missing}, {good, missing, missing}, {garbage, good, garbage},
      {good, absurd, absurd},   {truncated_bmp, good, truncated_bmp}, {good, huge_pgm, huge_pgm},
      {good, small, "96 x 72"},
  };
  for (const Case& c : cases) {
    // run() is called directly, without the clean-up that diff() does, so the old output is
    // removed here.
    std::filesystem::remove(out_path());
    const DiffRun r = run(c.a, c.b, out_path().c_str());
    EXPECT_TRUE(r.regions.empty()) << c.a << " " << c.b;
    EXPECT_EQ(r.out, "Found 0 diff regions.\n") << c.a << " " << c.b;
    EXPECT_NE(r.err.find(c.expect_in_err), std::string::npos) << r.err;
    EXPECT_FALSE(written());
  }
  // The table checked only the first image's size; this run checks that the message names the
  // second one too, as width x height.
  const DiffRun sizes = run(good, small, out_path().c_str());
  EXPECT_NE(sizes.err.find("48 x 72"), std::string::npos) << sizes.err;

  // run() takes std::string and cannot carry a null path, so the streams are captured by hand for
  // this call.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(screendiff(nullptr, good.c_str(), nullptr).empty());
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found 0 diff regions.\n");
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

// Failing to save the picture costs only the file: the regions are still returned and the error
// names the path.
TEST_F(ScreenDiffTest, UnwritableOutputPathIsReportedNotFatal) {
  const cv::Mat a = flat();
  cv::Mat b = a.clone();
  b(cv::Rect(12, 10, 5, 4)).setTo(cv::Scalar(255, 255, 255));
  const std::string pa = write_image(dir.file("a.png"), a);
  const std::string pb = write_image(dir.file("b.png"), b);
  // The parent directories do not exist, so the file cannot be created.
  const std::string bad = dir.file("no/such/dir/diff.png");
  const DiffRun r = run(pa, pb, bad.c_str());
  EXPECT_EQ(r.regions.size(), 1u);
  EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
}

// The format follows the extension: PNG (any case) and others such as JPEG.
TEST_F(ScreenDiffTest, OutputFormatFollowsTheExtension) {
  const cv::Mat a = flat();
  cv::Mat b = a.clone();
  b(cv::Rect(12, 10, 5, 4)).setTo(cv::Scalar(255, 255, 255));
  const std::string pa = write_image(dir.file("a.png"), a);
  const std::string pb = write_image(dir.file("b.png"), b);
  for (const char* name : {"out.PNG", "out.jpg", "out.bmp"}) {
    const std::string out = dir.file(name);
    const DiffRun r = run(pa, pb, out.c_str());
    EXPECT_EQ(r.regions.size(), 1u);
    // This local hides the fixture's written() for the rest of the loop body.
    const cv::Mat written = cv::imread(out);
    ASSERT_EQ(written.size(), b.size()) << name;
    // The green box corner survives even JPEG's losses roughly.
    const cv::Vec3b corner = written.at<cv::Vec3b>(7, 9);
    // (9,7) is the region's corner, pure green before encoding. The bounds on green and red leave
    // room for JPEG rounding.
    EXPECT_GT(corner[1], 200) << name;
    EXPECT_LT(corner[2], 60) << name;
  }
  // imread recognises a format by content, not by name, so the loop would also accept a wrongly
  // encoded file. The leading bytes show that out.bmp really is a BMP.
  std::FILE* f = std::fopen(dir.file("out.bmp").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char magic[2] = {0, 0};
  EXPECT_EQ(std::fread(magic, 1, 2, f), 2u);
  std::fclose(f);
  EXPECT_EQ(std::string(magic, 2), "BM");
}

}  // namespace

namespace {

// The silent detection in memory gives the regions and the annotated picture
// of the printing one, leaves its inputs alone and prints nothing.
TEST(DiffImages, SameRegionsAndPictureAsTheDriverSilently) {
  const cv::Mat a = flat();
  cv::Mat b = a.clone();
  b(cv::Rect(12, 10, 5, 4)).setTo(cv::Scalar(255, 255, 255));
  b(cv::Rect(60, 40, 8, 6)).setTo(cv::Scalar(0, 0, 0));
  // A deep copy, as a plain cv::Mat copy would share pixels with b and change along with it.
  const cv::Mat b_before = b.clone();

  // screendiff_images marks its second image in place, so it gets a clone, which then serves as
  // the expected picture.
  cv::Mat printed = b.clone();
  testing::internal::CaptureStdout();
  int printed_changed = 0;
  const std::vector<DiffRegion> expected = screendiff_images(a, printed, true, &printed_changed);
  // The driver's printed lines are dropped, but the capture must be ended before the loop opens
  // its own.
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(expected.size(), 2u);

  // The picture is optional: a null pointer must change neither the regions nor the count.
  for (const bool with_picture : {true, false}) {
    cv::Mat annotated;
    int changed = -1;
    // Starting from "stale" and -1 shows that a successful call clears the reason and sets the
    // count.
    std::string why = "stale";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::vector<DiffRegion> regions = diff_images(a, b, with_picture ? &annotated : nullptr, &changed, &why);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(why, "");
    EXPECT_EQ(changed, printed_changed);
    ASSERT_EQ(regions.size(), expected.size());
    for (std::size_t i = 0; i < regions.size(); ++i) EXPECT_TRUE(same(regions[i], expected[i])) << describe(regions);
    EXPECT_EQ(cv::norm(b, b_before, cv::NORM_INF), 0.0);  // the input is not marked
    if (with_picture) {
      ASSERT_EQ(annotated.size(), printed.size());
      EXPECT_EQ(cv::norm(annotated, printed, cv::NORM_INF), 0.0);
    }
  }

  // Below 20 changed pixels: no region, the picture unmarked.
  cv::Mat c = a.clone();
  // 4 x 4 = 16 changed pixels, under the minimum of 20; the annotated picture is still filled, as
  // a plain copy of the second image.
  c(cv::Rect(5, 5, 4, 4)).setTo(cv::Scalar(0, 0, 0));
  cv::Mat annotated;
  EXPECT_TRUE(diff_images(a, c, &annotated).empty());
  EXPECT_EQ(cv::norm(annotated, c, cv::NORM_INF), 0.0);
}

TEST(DiffImages, UnusablePairsGiveTheReason) {
  struct Row {
    cv::Mat first, second;
    const char* reason;
  };
  // Each row breaks one condition. The single-channel image has the same 96 x 72 size, so only its
  // type can be the reason.
  const std::vector<Row> rows = {
      {cv::Mat(), flat(), "the first image is empty"},
      {flat(), cv::Mat(), "the second image is empty"},
      {flat(), cv::Mat(72, 96, CV_8UC1, cv::Scalar(0)), "not 8-bit colour"},
      {flat(), flat(97, 72), "the images differ in size: 96 x 72 and 97 x 72"},
  };
  for (const Row& row : rows) {
    // Begins non-empty, and the count begins at -1, so the checks below prove that a refused pair
    // resets both outputs.
    cv::Mat annotated(2, 2, CV_8UC3);
    int changed = -1;
    std::string why;
    EXPECT_TRUE(diff_images(row.first, row.second, &annotated, &changed, &why).empty());
    EXPECT_NE(why.find(row.reason), std::string::npos) << why;
    EXPECT_TRUE(annotated.empty());
    EXPECT_EQ(changed, 0);
  }
}

}  // namespace
