// SPDX-License-Identifier: Apache-2.0
// Large screens: an 8K screen (7680 x 4320) goes through template search,
// screen diff and visual events within a desktop's memory, and pictures
// whose header declares a size beyond the decoder's limits are refused by
// every entry point with a message, never an exception.
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "vision/event_manager.h"
#include "vision/finder.h"
#include "vision/image_io.h"
#include "vision/ocr_search.h"
#include "vision/screendiff.h"
#include "vision/template_search.h"

using namespace vision;

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using testsupport::TempDir;
using testsupport::write_file;
using testsupport::kSanitized;
using testsupport::write_image;

namespace {

constexpr int kWidth = 7680;
constexpr int kHeight = 4320;

// Peak resident memory of this process so far, in MiB.
long peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// A desktop has a few GiB for the user's whole automation run; one call on
// an 8K screen (about 100 MB per colour copy) stays well below one GiB of
// its own. The sanitizer build keeps shadow memory and freed blocks around,
// so there the figure means nothing.
constexpr long kPeakLimitMib = 1536;

void expect_desktop_memory() {
  if (kSanitized) return;
  EXPECT_LT(peak_mib(), kPeakLimitMib) << "peak resident memory in MiB";
}

// A plain 8K desktop: flat background, a grid of window frames, and a
// textured picture (the target) at a known place near the far corner.
struct EightK {
  TempDir dir;
  cv::Mat target = testsupport::textured(96, 64, 7);
  cv::Point target_at{6100, 3950};
  cv::Mat screen;
  std::string screen_path;

  EightK() : screen(kHeight, kWidth, CV_8UC3, cv::Scalar(200, 170, 120)) {
    for (int y = 100; y < kHeight - 300; y += 700) {
      for (int x = 100; x < kWidth - 500; x += 900) {
        cv::rectangle(screen, cv::Rect(x, y, 600, 400), cv::Scalar(236, 236, 236), cv::FILLED);
        cv::rectangle(screen, cv::Rect(x, y, 600, 24), cv::Scalar(140, 90, 40), cv::FILLED);
      }
    }
    target.copyTo(screen(cv::Rect(target_at, target.size())));
    screen_path = write_image(dir.file("screen.png"), screen);
  }

  // The screen with a block changed elsewhere.
  std::string changed(const std::string& name, cv::Rect block) const {
    cv::Mat other = screen.clone();
    other(block).setTo(cv::Scalar(0, 0, 255));
    return write_image(dir.file(name), other);
  }
};

}  // namespace

TEST(EightKScreen, TemplateSearchFindsTheTargetNearTheFarCorner) {
  EightK f;
  const std::string templ = write_image(f.dir.file("target.png"), f.target);
  CaptureStdout();
  const std::vector<Match> found =
      match_by_template(f.screen_path.c_str(), templ.c_str(), 1, 0.9, false, 0, 0, 0, 0, false, nullptr);
  GetCapturedStdout();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].x, f.target_at.x);
  EXPECT_EQ(found[0].y, f.target_at.y);
  EXPECT_EQ(found[0].w, 96);
  EXPECT_EQ(found[0].h, 64);
  EXPECT_GT(found[0].score, 0.99);
  expect_desktop_memory();
}

TEST(EightKScreen, ScreendiffFindsOneSmallChange) {
  EightK f;
  const std::string second = f.changed("second.png", cv::Rect(7000, 4100, 40, 30));
  CaptureStdout();
  const std::vector<DiffRegion> regions = screendiff(f.screen_path.c_str(), second.c_str(), nullptr);
  const std::string out = GetCapturedStdout();
  ASSERT_EQ(regions.size(), 1u) << out;
  // The block, widened by the dilation and moved up and left by the closing.
  EXPECT_EQ(regions[0].x, 7000 - 3);
  EXPECT_EQ(regions[0].y, 4100 - 3);
  EXPECT_EQ(regions[0].w, 40 + 1);
  EXPECT_EQ(regions[0].h, 30 + 1);
  EXPECT_EQ(out, "Found 1 diff regions.\n");
  expect_desktop_memory();
}

TEST(EightKScreen, EventsFireOnEightKFrames) {
  EightK f;
  const std::string templ = write_image(f.dir.file("target.png"), f.target);
  const std::string second = f.changed("second.png", cv::Rect(7000, 4100, 40, 30));
  QuarvelEventManager manager;
  manager.addObserver(APPEAR, templ.c_str(), 1, 5900, 3800, 500, 400);
  manager.addObserver(CHANGE, "", 2, 6900, 4000, 400, 300);
  manager.addObserver(VANISH, templ.c_str(), 3, 5900, 3800, 500, 400);

  CaptureStdout();
  const std::vector<Event> first = manager.update(f.screen_path.c_str());
  const std::vector<Event> next = manager.update(second.c_str());
  GetCapturedStdout();

  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].type, APPEAR);
  EXPECT_EQ(first[0].handler, 1);
  EXPECT_EQ(first[0].x, f.target_at.x);
  EXPECT_EQ(first[0].y, f.target_at.y);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].type, CHANGE);
  EXPECT_EQ(next[0].handler, 2);
  expect_desktop_memory();
}

// A screen within the budget whose twice-enlarged copy is not (8192 x 8192
// is 64 Mi pixels, its copy 256 Mi): refused before it is enlarged. It was
// recognised whole, taking gigabytes and tens of seconds.
TEST(LargeScreen, TextSearchRefusesAnEnlargedCopyBeyondTheBudget) {
  TempDir dir;
  const std::string path = write_image(dir.file("square.png"), cv::Mat(8192, 8192, CV_8UC1, cv::Scalar(230)));
  CaptureStderr();
  const std::vector<Match> found = match_by_ocr(path.c_str(), "Apply", 3, 1.0, 0, 0, 0, 0, false, false);
  const std::string err = GetCapturedStderr();
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(err, "match_by_ocr: the enlarged screen is too large (a picture of 16384x16384 pixels is more than the "
                 "134217728 pixels the library takes); no text searched in " + path + "\n");
  expect_desktop_memory();
}

// ---------------------------------------------------------------------------
// Headers that declare more than the decoder takes.

namespace {

uint32_t crc32(const unsigned char* data, size_t size) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_be32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
}

std::string encoded(const char* ext) {
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(cv::imencode(ext, testsupport::textured(16, 12, 3), bytes));
  return std::string(bytes.begin(), bytes.end());
}

// A real PNG whose IHDR says width x height, with the CRC mended so that
// the decoder believes it.
std::string png_declaring(uint32_t width, uint32_t height) {
  std::string png = encoded(".png");
  // signature (8), IHDR length (4), "IHDR" (4), width, height, ...
  put_be32(png, 16, width);
  put_be32(png, 20, height);
  put_be32(png, 29, crc32(reinterpret_cast<const unsigned char*>(png.data()) + 12, 17));
  return png;
}

// A real baseline JPEG whose frame header says width x height.
std::string jpeg_declaring(uint16_t width, uint16_t height) {
  std::string jpg = encoded(".jpg");
  const size_t sof = jpg.find("\xff\xc0");
  EXPECT_NE(sof, std::string::npos);
  // marker (2), length (2), precision (1), height (2), width (2)
  jpg[sof + 5] = static_cast<char>(height >> 8);
  jpg[sof + 6] = static_cast<char>(height & 0xff);
  jpg[sof + 7] = static_cast<char>(width >> 8);
  jpg[sof + 8] = static_cast<char>(width & 0xff);
  return jpg;
}

struct Oversized {
  const char* name;
  std::string bytes;
  const char* why;  // the loader's reason
};

const char* const kRefused = "the picture's size or format is refused by the decoder";

std::vector<Oversized> oversized_files() {
  return {
      {"ihdr_100000x100000.png", png_declaring(100000, 100000),
       "a picture of 100000x100000 pixels is more than the 134217728 pixels the library takes"},
      // Beyond the PNG library's own limit of a million pixels a side: refused
      // before the library can print its own complaint.
      {"ihdr_2000000x1.png", png_declaring(2000000, 1), kRefused},
      {"ihdr_0x10.png", png_declaring(0, 10), kRefused},
      {"sof_65500x65500.jpg", jpeg_declaring(65500, 65500),
       "a picture of 65500x65500 pixels is more than the 134217728 pixels the library takes"},
  };
}

}  // namespace

TEST(OversizedHeader, LoaderRefusesWithAReason) {
  TempDir dir;
  for (const Oversized& o : oversized_files()) {
    SCOPED_TRACE(o.name);
    const std::string path = write_file(dir.file(o.name), o.bytes);
    std::string why;
    cv::Mat image;
    CaptureStderr();
    EXPECT_NO_THROW(image = load_image(path.c_str(), cv::IMREAD_COLOR, &why));
    EXPECT_EQ(GetCapturedStderr(), "") << "the image library's own complaints reach the user";
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(why, o.why);
  }
}

// Each public entry point, handed such a file where it expects a picture:
// the documented load-failure message, an empty result, no exception.
TEST(OversizedHeader, EveryEntryPointRefusesWithItsMessage) {
  TempDir dir;
  const std::string good = write_image(dir.file("good.png"), testsupport::textured(64, 48, 1));
  for (const Oversized& o : oversized_files()) {
    SCOPED_TRACE(o.name);
    const std::string bad = write_file(dir.file(o.name), o.bytes);
    const char* p = bad.c_str();

    CaptureStdout();
    CaptureStderr();
    std::vector<Match> as_screen, as_template, by_ocr;
    std::vector<DiffRegion> diff_first, diff_second;
    EXPECT_NO_THROW(as_screen = match_by_template(p, good.c_str(), 3, 0.9, true, 0, 0, 0, 0, false, nullptr));
    EXPECT_NO_THROW(as_template = match_by_template(good.c_str(), p, 3, 0.9, true, 0, 0, 0, 0, false, nullptr));
    EXPECT_NO_THROW(by_ocr = match_by_ocr(p, "Apply", 3, 1.0, 0, 0, 0, 0, false, false));
    EXPECT_NO_THROW(diff_first = screendiff(p, good.c_str(), nullptr));
    EXPECT_NO_THROW(diff_second = screendiff(good.c_str(), p, nullptr));
    GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    EXPECT_TRUE(as_screen.empty());
    EXPECT_TRUE(as_template.empty());
    EXPECT_TRUE(by_ocr.empty());
    EXPECT_TRUE(diff_first.empty());
    EXPECT_TRUE(diff_second.empty());
    // Twice for the template search (screen, then template), and the other
    // drivers name the file in their own words.
    const std::string cannot = "Cannot load file " + bad + "!\n";
    const size_t first = err.find(cannot);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_NE(err.find(cannot, first + 1), std::string::npos) << err;
    EXPECT_NE(err.find("Cannot load screen image " + bad), std::string::npos) << err;
    EXPECT_NE(err.find("screendiff: cannot load image " + bad), std::string::npos) << err;

    CaptureStderr();
    {
      Finder finder(p);
      finder.find(good.c_str(), 0.8);
      EXPECT_FALSE(finder.hasNext());
      Finder on_good(good.c_str());
      on_good.find(p, 0.8);
      EXPECT_FALSE(on_good.hasNext());
      ChangeFinder change(p);
      change.find(good.c_str());
      EXPECT_FALSE(change.hasNext());
      QuarvelEventManager manager;
      manager.addObserver(APPEAR, p, 1, 0, 0, 10, 10);
      manager.addObserver(CHANGE, "", 2, 0, 0, 10, 10);
      EXPECT_TRUE(manager.update(p).empty());
      EXPECT_TRUE(manager.update(good.c_str()).empty());
    }
    const std::string finder_err = GetCapturedStderr();
    EXPECT_NE(finder_err.find("Cannot load screen image " + bad), std::string::npos) << finder_err;
    EXPECT_NE(finder_err.find("Cannot load target image " + bad), std::string::npos) << finder_err;
    EXPECT_NE(finder_err.find("can not load the image for the observer from:" + bad + "\n"), std::string::npos)
        << finder_err;
  }
}
