// SPDX-License-Identifier: Apache-2.0
// The safe loader: the pixel budget checked from every format's header,
// files far larger than their picture, a file replaced while it is read,
// and pixels as stored whatever the EXIF orientation says.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "vision/image_io.h"
#include "io/pixel_budget.h"

using namespace vision;
using namespace vision::detail;

using testsupport::TempDir;
using testsupport::be32;
using testsupport::png_chunk;
using testsupport::write_file;

namespace {

std::string encoded(const char* ext, const cv::Mat& image) {
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(cv::imencode(ext, image, bytes)) << ext;
  return std::string(bytes.begin(), bytes.end());
}

std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// Signature and header only, for a picture of width x height, 8-bit RGB.
std::string png_head(uint32_t width, uint32_t height, char depth = 8, char colour = 2) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", be32(width) + be32(height) + depth + colour + std::string(3, '\0'));
}

const std::string kBudget = "a picture of 20000x20000 pixels is more than the 134217728 pixels the library takes";

}  // namespace

TEST(ImageSizeAllowed, BudgetAndDegenerateSides) {
  struct Row {
    long long w, h;
    bool allowed;
  };
  const std::vector<Row> rows = {
      {7680, 4320, true},           // 8K
      {15360, 8640, true},          // its twice-enlarged copy
      {16384, 8192, true},          // exactly the budget
      {16384, 8193, false},         // one row more
      {1, kMaxImagePixels, true},   // any shape within the budget
      {2, kMaxImagePixels, false},
      {1LL << 40, 1LL << 40, false},  // no overflow
      {0, 10, false},
      {10, -1, false},
  };
  for (const Row& r : rows) {
    std::string why;
    EXPECT_EQ(image_size_allowed(r.w, r.h, &why), r.allowed) << r.w << "x" << r.h;
    EXPECT_EQ(why.empty(), r.allowed) << why;
  }
  std::string why;
  image_size_allowed(20000, 20000, &why);
  EXPECT_EQ(why, kBudget);
}

// Every format the loader reads: a small real file loads, and a header
// declaring 20000 x 20000 (400 M pixels, 1.2 GB as colour) is refused
// before decoding, with the budget's reason. The decoders took a few such
// bytes for gigabytes.
TEST(LoadImage, EveryFormatLoadsAndIsRefusedBeyondTheBudget) {
  TempDir dir;
  const cv::Mat picture = testsupport::textured(64, 40, 5);  // JPEG 2000 needs 32 a side
  const char* const readable[] = {".png", ".jpg", ".bmp", ".ppm", ".pgm", ".pbm", ".pam", ".pfm",
                                  ".tiff", ".webp", ".jp2", ".hdr", ".ras"};
  for (const char* ext : readable) {
    SCOPED_TRACE(ext);
    cv::Mat source = picture;
    const std::string e = ext;
    if (e == ".pfm" || e == ".hdr") picture.convertTo(source, CV_32FC3, 1.0 / 255);
    if (e == ".pgm" || e == ".pbm") cv::cvtColor(picture, source, cv::COLOR_BGR2GRAY);
    const std::string path = write_file(dir.file(std::string("small") + ext), encoded(ext, source));
    std::string why;
    const cv::Mat loaded = load_image(path.c_str(), cv::IMREAD_COLOR, &why);
    EXPECT_EQ(loaded.cols, 64) << why;
    EXPECT_EQ(loaded.rows, 40) << why;
  }

  struct Oversized {
    const char* name;
    std::string bytes;
  };
  std::string bmp = encoded(".bmp", picture);
  bmp.replace(18, 8, le32(20000) + le32(static_cast<uint32_t>(-20000)));  // top-down rows
  std::string jpeg = encoded(".jpg", picture);
  const size_t sof = jpeg.find("\xff\xc0");
  jpeg.replace(sof + 5, 4, std::string("\x4e\x20\x4e\x20", 4));
  const std::vector<Oversized> files = {
      {"a.png", png_head(20000, 20000) + png_chunk("IDAT", "x") + png_chunk("IEND", "")},
      {"a.jpg", jpeg},
      {"a.bmp", bmp},
      {"a.ppm", "P6\n# made by hand\n20000 20000\n255\n" + std::string(64, 'x')},
      {"a.pbm", "P1 20000\n20000 0 1 0 1"},
      {"a.pam", "P7\nWIDTH 20000\nHEIGHT 20000\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nxxxx"},
      {"a.pfm", "PF\n20000 20000\n-1.0\nxxxx"},
      {"a.tiff", std::string("II*\0", 4) + le32(8) + le16(2) + le16(256) + le16(4) + le32(1) + le32(20000) +
                     le16(257) + le16(3) + le32(1) + le32(20000) + le32(0)},
      {"big.tiff", std::string("MM\0*", 4) + be32(8) + std::string("\0\2\1\0\0\4\0\0\0\1", 10) + be32(20000) +
                       std::string("\1\1\0\4\0\0\0\1", 8) + be32(20000) + be32(0)},
      {"a.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 20000\nxxxx"},
      {"a.ras", std::string("\x59\xa6\x6a\x95", 4) + be32(20000) + be32(20000) + be32(24) + std::string(16, '\0')},
      {"a.j2k", std::string("\xff\x4f\xff\x51\0\x29\0\0", 8) + be32(20000) + be32(20000) + be32(0) + be32(0) +
                    std::string(16, '\0')},
      {"a.exr", std::string("\x76\x2f\x31\x01\x02\0\0\0", 8) + std::string("dataWindow\0box2i\0", 17) + le32(16) +
                    le32(0) + le32(0) + le32(19999) + le32(19999) + std::string(1, '\0')},
  };
  for (const Oversized& o : files) {
    SCOPED_TRACE(o.name);
    const std::string path = write_file(dir.file(o.name), o.bytes);
    std::string why;
    EXPECT_TRUE(load_image(path.c_str(), cv::IMREAD_COLOR, &why).empty());
    EXPECT_EQ(why, kBudget);
  }
  // WebP's extended header can declare at most 2^24 a side.
  const std::string webp = "RIFF" + le32(22) + "WEBPVP8X" + le32(10) + std::string(4, '\0') +
                           std::string("\x3f\x3f\0\x3f\x3f\0", 6);  // 16192 x 16192
  std::string why;
  EXPECT_TRUE(load_image(write_file(dir.file("a.webp"), webp).c_str(), cv::IMREAD_COLOR, &why).empty());
  EXPECT_EQ(why, "a picture of 16192x16192 pixels is more than the 134217728 pixels the library takes");
}

// A few kilobytes of header and then a hole, posing as a gigabyte-sized
// PNG: the chunk walk once read it 12 bytes at a time for half a minute.
TEST(LoadImage, SparseFilePosingAsAPictureIsRefusedWithoutReadingIt) {
  TempDir dir;
  struct Row {
    const char* name;
    std::string head;
    long long apparent;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"small picture, 1 GiB file", png_head(100, 100), 1LL << 30,
       "a file of 1073741824 bytes is far larger than a PNG picture of 100x100 pixels can need"},
      // A declared size that could need the file: the walk stops at the
      // first chunk of zeros.
      {"large picture, 1 GiB file", png_head(16384, 8192, 16, 6), 1LL << 30,
       "a corrupt PNG (a chunk of no valid type)"},
      {"JPEG, 1 GiB file", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11), 1LL << 30,
       "a truncated or corrupt JPEG header"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = write_file(dir.file("sparse.png"), r.head);
    ASSERT_EQ(truncate(path.c_str(), r.apparent), 0);
    std::string why;
    EXPECT_TRUE(load_image(path.c_str(), cv::IMREAD_COLOR, &why).empty());
    EXPECT_EQ(why, r.why);
  }
}

// A screen file replaced by rename over and over while it is loaded (as a
// capture tool does): every load is one of the two versions, whole. With
// the size taken from the path and the file opened again for the checks
// and the decoding, about one load in a hundred failed as "truncated".
TEST(LoadImage, FileReplacedWhileReadIsOneVersionWhole) {
  TempDir dir;
  const cv::Mat small = testsupport::textured(40, 30, 1);
  const cv::Mat large = testsupport::textured(400, 300, 2);
  const std::string a = testsupport::write_image(dir.file("a.png"), small);
  const std::string b = testsupport::write_image(dir.file("b.png"), large);
  const std::string screen = dir.file("screen.png");
  const std::string next = dir.file("next.png");
  ASSERT_EQ(link(a.c_str(), screen.c_str()), 0);

  std::atomic<bool> stop{false};
  std::thread replacer([&] {
    for (int i = 0; !stop; ++i) {
      if (link((i % 2 ? a : b).c_str(), next.c_str()) == 0) std::rename(next.c_str(), screen.c_str());
    }
  });
  int failures = 0, wrong = 0;
  std::string last_why;
  for (int i = 0; i < 3000; ++i) {
    std::string why;
    const cv::Mat got = load_image(screen.c_str(), cv::IMREAD_COLOR, &why);
    if (got.empty()) {
      ++failures;
      last_why = why;
    } else if (!(got.size() == small.size() && cv::norm(got, small, cv::NORM_INF) == 0) &&
               !(got.size() == large.size() && cv::norm(got, large, cv::NORM_INF) == 0)) {
      ++wrong;
    }
  }
  stop = true;
  replacer.join();
  EXPECT_EQ(failures, 0) << last_why;
  EXPECT_EQ(wrong, 0);
}

// Screens are pixels as stored: a JPEG whose EXIF says "rotate 90 degrees"
// (Orientation 6) loads at its stored 40 x 20, not turned to 20 x 40.
TEST(LoadImage, ExifOrientationIsIgnored) {
  TempDir dir;
  const cv::Mat picture = testsupport::textured(40, 20, 9);
  const std::string jpeg = encoded(".jpg", picture);
  // APP1 "Exif": a little-endian TIFF block whose one IFD entry is
  // Orientation (0x0112), SHORT, 1 value, 6.
  const std::string tiff = std::string("II*\0", 4) + le32(8) + le16(1) + le16(0x0112) + le16(3) + le32(1) +
                           le16(6) + le16(0) + le32(0);
  const std::string app1 = std::string("Exif\0\0", 6) + tiff;
  const std::string segment = std::string("\xff\xe1", 2) + static_cast<char>((app1.size() + 2) >> 8) +
                              static_cast<char>((app1.size() + 2) & 0xff) + app1;
  const std::string path = write_file(dir.file("rotated.jpg"), jpeg.substr(0, 2) + segment + jpeg.substr(2));
  // The image library itself does turn it.
  ASSERT_EQ(cv::imread(path, cv::IMREAD_COLOR).size(), cv::Size(20, 40));
  for (int flags : {cv::IMREAD_COLOR, cv::IMREAD_GRAYSCALE}) {
    const cv::Mat loaded = load_image(path.c_str(), flags);
    EXPECT_EQ(loaded.size(), cv::Size(40, 20)) << flags;
    EXPECT_EQ(cv::norm(loaded, cv::imread(path, flags | cv::IMREAD_IGNORE_ORIENTATION), cv::NORM_INF), 0);
  }
}
