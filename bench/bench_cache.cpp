// SPDX-License-Identifier: Apache-2.0
// Repeated work on one screenshot: the first call on a screen file against
// the later ones with other targets or words, in one run, whole driver
// calls from files (decode included), and what the content hash costs
// beside the decode it saves.
//
//   bench_cache [ROUNDS]      (from the source root: reads testdata/)
//
// Screens: the real 1920x1080 desktop of testdata/ocr, and a 3840x2160
// screen made of four real 1080p screens. Each round starts with empty
// caches; the first call decodes the screen, the next ones (other targets)
// are served from the cache.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "io/content_cache.h"
#include "text/recognition_cache.h"
#include "vision/vision.h"

using namespace vision;
using namespace vision::detail;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The drivers print their progress lines; the benchmark's table is what
// matters here.
class Quiet {
 public:
  Quiet() : saved_(dup(1)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

void clear_all() {
  clear_picture_cache();
  clear_recognition_cache();
}

struct Case {
  std::string name;
  std::string screen;
  std::vector<std::string> targets;
};

Case make_case(const std::string& name, const cv::Mat& screen, const std::string& dir) {
  Case c{name, dir + "/" + name + ".png", {}};
  cv::imwrite(c.screen, screen);
  // Targets spread over the screen: icons, words, window corners.
  const int w = screen.cols, h = screen.rows;
  const cv::Rect places[] = {{w / 10, h / 12, 64, 40},        {w / 2, h / 3, 120, 30},
                             {w / 3, (2 * h) / 3, 48, 48},     {(3 * w) / 4, h / 5, 90, 24},
                             {w / 6, (4 * h) / 5, 150, 60},    {(2 * w) / 3, (3 * h) / 4, 40, 32}};
  int i = 0;
  for (const cv::Rect& r : places) {
    const std::string path = dir + "/" + name + "-target" + std::to_string(i++) + ".png";
    cv::imwrite(path, screen(r));
    c.targets.push_back(path);
  }
  return c;
}

std::size_t file_size(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return static_cast<std::size_t>(in.tellg());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  char dir_template[] = "/tmp/bench-cache-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return 1;
  const cv::Mat desktop = cv::imread("testdata/ocr/desktop_1920x1080.png", cv::IMREAD_COLOR);
  const cv::Mat dialogs = cv::imread("testdata/ocr/screen_1920x1080.png", cv::IMREAD_COLOR);
  if (desktop.empty() || dialogs.empty()) {
    std::fprintf(stderr, "bench_cache: run from the source root (testdata/ocr)\n");
    return 1;
  }
  cv::Mat flipped_desktop, flipped_dialogs, top, bottom, uhd;
  cv::flip(desktop, flipped_desktop, 1);
  cv::flip(dialogs, flipped_dialogs, 1);
  cv::hconcat(desktop, dialogs, top);
  cv::hconcat(flipped_dialogs, flipped_desktop, bottom);
  cv::vconcat(top, bottom, uhd);
  const std::vector<Case> cases = {make_case("1920x1080", dialogs, dir), make_case("3840x2160", uhd, dir)};

  std::printf("Template search, whole calls from files (%d rounds, %d threads)\n", rounds, cv::getNumThreads());
  std::printf("%-10s %10s %10s %8s %10s %10s %10s\n", "screen", "first ms", "later ms", "speedup", "decode ms",
              "hash ms", "hash/dec");
  for (const Case& c : cases) {
    std::vector<double> first, later, decode, hash;
    for (int r = 0; r < rounds; ++r) {
      clear_all();
      {
        Quiet quiet;
        auto t = Clock::now();
        match_by_template(c.screen.c_str(), c.targets[0].c_str(), 1, 0.8, false, 0, 0, 0, 0, false, nullptr);
        first.push_back(ms_since(t));
        for (std::size_t i = 1; i < c.targets.size(); ++i) {
          t = Clock::now();
          match_by_template(c.screen.c_str(), c.targets[i].c_str(), 1, 0.8, false, 0, 0, 0, 0, false, nullptr);
          later.push_back(ms_since(t));
        }
      }
      // What the hit costs against what it saves: hashing the file's bytes
      // against decoding them.
      std::ifstream in(c.screen, std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto t = Clock::now();
      volatile std::uint64_t sink = hash_bytes(bytes.data(), bytes.size()).low;
      (void)sink;
      hash.push_back(ms_since(t));
      setenv("VISION_CACHE_MB", "0", 1);
      t = Clock::now();
      load_image(c.screen.c_str(), kLoadColour);
      decode.push_back(ms_since(t));
      unsetenv("VISION_CACHE_MB");
    }
    std::printf("%-10s %10.2f %10.2f %7.1fx %10.2f %10.3f %9.1f%%\n", c.name.c_str(), median(first), median(later),
                median(first) / median(later), median(decode), median(hash),
                100.0 * median(hash) / median(decode));
  }

  std::printf("\nText search, whole calls from files: the first word on a screen, then others\n");
  std::printf("%-10s %10s %10s %8s %12s %14s\n", "screen", "first ms", "later ms", "speedup", "pixels MB",
              "pixel hash ms");
  const char* words[] = {"File", "Cancel", "Apply", "Help", "Open"};
  const int text_rounds = std::max(1, rounds / 3);
  for (const Case& c : cases) {
    std::vector<double> first, later, hashing;
    for (int r = 0; r < text_rounds; ++r) {
      clear_all();
      Quiet quiet;
      auto t = Clock::now();
      match_by_ocr(c.screen.c_str(), words[0], 1, 3, 0, 0, 0, 0, false, false);
      first.push_back(ms_since(t));
      for (int i = 1; i < 5; ++i) {
        t = Clock::now();
        match_by_ocr(c.screen.c_str(), words[i], 1, 3, 0, 0, 0, 0, false, false);
        later.push_back(ms_since(t));
      }
    }
    // The in-memory searches hash the pixels they are given.
    const cv::Mat grey = load_image(c.screen.c_str(), kLoadGrey);
    for (int r = 0; r < rounds; ++r) {
      const auto t = Clock::now();
      volatile std::uint64_t sink = hash_pixels(grey).low;
      (void)sink;
      hashing.push_back(ms_since(t));
    }
    std::printf("%-10s %10.1f %10.2f %7.0fx %12.1f %14.3f\n", c.name.c_str(), median(first), median(later),
                median(first) / median(later), grey.total() / 1e6, median(hashing));
  }
  std::printf("\n(screen files of %zu and %zu bytes)\n", file_size(cases[0].screen), file_size(cases[1].screen));
  clear_all();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
