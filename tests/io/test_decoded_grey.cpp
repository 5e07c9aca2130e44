// SPDX-License-Identifier: Apache-2.0
// grey_as_decoded against the PNG decoder itself: a colour picture saved as
// PNG and read back grey must give exactly the grey values the conversion
// gives for the pixels in memory.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "io/decoded_grey.h"
#include "vision/image_io.h"

using namespace vision;
using namespace vision::detail;

namespace {

// Four million random colours, the first rows ramps of each channel alone
// and of grey.
cv::Mat colours() {
  cv::Mat img(1024, 4096, CV_8UC3);
  cv::RNG rng(17);
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  for (int x = 0; x < 4096; ++x) {
    const auto v = static_cast<unsigned char>(x & 255);
    img.at<cv::Vec3b>(0, x) = {v, 0, 0};
    img.at<cv::Vec3b>(1, x) = {0, v, 0};
    img.at<cv::Vec3b>(2, x) = {0, 0, v};
    img.at<cv::Vec3b>(3, x) = {v, v, v};
  }
  return img;
}

int differing(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat ne;
  cv::compare(a, b, ne, cv::CMP_NE);
  return cv::countNonZero(ne);
}

TEST(DecodedGrey, EqualsThePngDecodersGreyForEveryPixel) {
  testsupport::TempDir dir;
  const cv::Mat bgr = colours();
  const std::string path = testsupport::write_image(dir.file("colours.png"), bgr);
  const cv::Mat decoded = load_image(path.c_str(), cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(decoded.empty());

  const cv::Mat grey = grey_as_decoded(bgr);
  ASSERT_EQ(grey.type(), CV_8UC1);
  EXPECT_EQ(differing(grey, decoded), 0);

  // The image library's own conversion is not the decoder's: the reason
  // this function exists.
  cv::Mat library;
  cv::cvtColor(bgr, library, cv::COLOR_BGR2GRAY);
  EXPECT_GT(differing(library, decoded), static_cast<int>(bgr.total() / 4));
}

TEST(DecodedGrey, ChannelsAnywhereAndRowsWithGaps) {
  const cv::Mat bgr = colours();
  const cv::Mat expected = grey_as_decoded(bgr);

  // Alpha first, then blue, green, red (as Java's 4-byte ABGR), viewed as a
  // window of a wider image so that rows are longer than the pixels.
  cv::Mat wide(bgr.rows, bgr.cols + 7, CV_8UC4, cv::Scalar(9, 9, 9, 9));
  cv::Mat abgr = wide(cv::Rect(5, 0, bgr.cols, bgr.rows));
  const int from_to[] = {0, 1, 1, 2, 2, 3};
  cv::mixChannels(&bgr, 1, &abgr, 1, from_to, 3);
  EXPECT_EQ(differing(grey_as_decoded(abgr, 1, 2, 3), expected), 0);

  // Blue, green, red, then an alpha that must not count.
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  std::vector<cv::Mat> planes;
  cv::split(bgra, planes);
  cv::randu(planes[3], 0, 256);
  cv::merge(planes, bgra);
  EXPECT_EQ(differing(grey_as_decoded(bgra), expected), 0);
}

TEST(DecodedGrey, UnsuitableImagesGiveNothing) {
  const cv::Mat bgr(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_TRUE(grey_as_decoded(cv::Mat()).empty());
  EXPECT_TRUE(grey_as_decoded(cv::Mat(4, 4, CV_8UC1)).empty());
  EXPECT_TRUE(grey_as_decoded(cv::Mat(4, 4, CV_16UC3)).empty());
  EXPECT_TRUE(grey_as_decoded(bgr, 0, 1, 3).empty());
  EXPECT_TRUE(grey_as_decoded(bgr, -1, 1, 2).empty());
  EXPECT_FALSE(grey_as_decoded(bgr).empty());
}

}  // namespace
