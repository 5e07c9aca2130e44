// SPDX-License-Identifier: Apache-2.0
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <zlib.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace testsupport {

// mkdtemp replaces the X's inside `tmpl` itself, so the path is copied only after the call. A
// failure is recorded without leaving the constructor.
TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "visiontest-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string write_image(const std::string& path, const cv::Mat& image) {
  EXPECT_TRUE(cv::imwrite(path, image)) << path;
  return path;
}

std::string write_file(const std::string& path, const std::string& bytes) {
  // Binary mode keeps line ends as given, and zero bytes are written too because the string
  // carries its length.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  EXPECT_TRUE(out.good()) << path;
  return path;
}

// Blue is noise drawn from `seed`, while green and red are ramps that wrap at 256, so two seeds
// differ only in blue.
cv::Mat textured(int width, int height, unsigned seed) {
  cv::Mat image(height, width, CV_8UC3);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(0, 255);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(noise(rng)), static_cast<uchar>((x * 3 + y) & 255),
                                            static_cast<uchar>((y * 5 + x * 2) & 255));
    }
  }
  cv::GaussianBlur(image, image, cv::Size(5, 5), 1.5);
  return image;
}

cv::Mat button(const std::string& label, int width, int height) {
  cv::Mat b(height, width, CV_8UC3, cv::Scalar(225, 225, 225));
  cv::rectangle(b, cv::Point(0, 0), cv::Point(width - 1, height - 1), cv::Scalar(90, 90, 90), 1, cv::LINE_8);
  cv::line(b, cv::Point(1, 1), cv::Point(width - 2, 1), cv::Scalar(255, 255, 255), 1, cv::LINE_8);
  cv::line(b, cv::Point(1, 1), cv::Point(1, height - 2), cv::Scalar(255, 255, 255), 1, cv::LINE_8);
  // Height 30 gives a scale of 0.75; heights below 12 stay at 0.3.
  const double scale = std::max(0.3, height / 40.0);
  int baseline = 0;
  const cv::Size text = cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &baseline);
  // putText takes the bottom left corner of the text, hence half the sum of both heights for the
  // vertical centre.
  cv::putText(b, label, cv::Point((width - text.width) / 2, (height + text.height) / 2), cv::FONT_HERSHEY_SIMPLEX,
              scale, cv::Scalar(20, 20, 20), 1, cv::LINE_AA);
  return b;
}

std::string source_dir() {
  const char* dir = std::getenv("VISION_SOURCE_DIR");
  return dir ? dir : std::filesystem::current_path().string();
}

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The colon makes the whole field name match, not just its beginning. atol then skips the blanks
  // and stops at the unit; -1 means that no line matched.
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

std::string be32(uint32_t v) {
  // The highest byte comes first: 13 becomes 00 00 00 0d, with the zero bytes kept in the string.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  // The length counts the data alone, whereas the checksum covers type and data, so empty data
  // gives a length of 0 and a checksum of the type.
  return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

}  // namespace testsupport
