// SPDX-License-Identifier: Apache-2.0
// The banded PNG writer: what it writes decodes to exactly the image given.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "support/test_support.h"
#include "io/png_writer.h"

using namespace vision;
using namespace vision::detail;

namespace {

TEST(PngWriter, RoundTripsOneAndManyBands) {
  testsupport::TempDir dir;
  // 1 x 1, one band; odd sizes; many bands (about 128 KB of pixels each);
  // colour and grey.
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(37, 5), cv::Size(1001, 703), cv::Size(2000, 1500)}) {
    const cv::Mat colour = testsupport::textured(size.width, size.height, 11);
    cv::Mat grey;
    cv::extractChannel(colour, grey, 1);
    for (const cv::Mat& image : {colour, grey}) {
      const std::string path = dir.file("out.png");
      ASSERT_TRUE(write_png_fast(path, image)) << size;
      const cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
      ASSERT_EQ(back.size(), size);
      ASSERT_EQ(back.type(), image.type());
      EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0) << size;
    }
  }
}

TEST(PngWriter, RefusesWhatItCannotWrite) {
  testsupport::TempDir dir;
  EXPECT_FALSE(write_png_fast(dir.file("a.png"), cv::Mat()));
  EXPECT_FALSE(write_png_fast(dir.file("b.png"), cv::Mat(4, 4, CV_8UC4, cv::Scalar(0))));
  EXPECT_FALSE(write_png_fast(dir.file("b.png"), cv::Mat(4, 4, CV_16UC3, cv::Scalar(0))));
  EXPECT_FALSE(write_png_fast(dir.file("no/such/dir/c.png"), cv::Mat(4, 4, CV_8UC3, cv::Scalar(0))));
}

// Pictures written at once from several threads (the image library's pool
// then runs one of the calls on its caller's thread alone), each with
// compressors kept from the calls before: every file holds its own picture.
TEST(PngWriter, PicturesWrittenAtOnceEachRoundTrip) {
  testsupport::TempDir dir;
  constexpr size_t kWriters = 4;
  std::vector<cv::Mat> pictures;
  for (size_t i = 0; i < kWriters; ++i) {
    pictures.push_back(testsupport::textured(1200 + 40 * static_cast<int>(i), 900, 20 + static_cast<unsigned>(i)));
  }
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> writers;
    std::vector<int> written(kWriters, 0);
    const auto path = [&](size_t i) { return dir.file("w" + std::to_string(i) + ".png"); };
    for (size_t i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] { written[i] = write_png_fast(path(i), pictures[i]); });
    }
    for (std::thread& t : writers) t.join();
    for (size_t i = 0; i < kWriters; ++i) {
      ASSERT_TRUE(written[i]) << i;
      const cv::Mat back = cv::imread(path(i), cv::IMREAD_UNCHANGED);
      ASSERT_EQ(back.size(), pictures[i].size()) << i;
      EXPECT_EQ(cv::norm(back, pictures[i], cv::NORM_INF), 0.0) << "writer " << i << ", round " << round;
    }
  }
}

}  // namespace
