// SPDX-License-Identifier: Apache-2.0
// What loading costs in memory, each case measured in a child process of
// its own: the resident size that stays once loads on many threads are
// done, and the peak of one picture at the pixel budget, against the image
// library's own decoder. Sizes, not times: the figures do not hang on the
// machine's speed or its number of cores.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "io/pages.h"
#include "support/test_support.h"
#include "vision/image_io.h"

using namespace vision;
using testsupport::kSanitized;
using testsupport::status_kb;
using testsupport::be32;
using testsupport::png_chunk;

namespace {

// Runs body in a child process and hands back the two numbers it reports
// (-1, -1 when it did not finish).
std::pair<long, long> in_child(const std::function<std::pair<long, long>()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, -1};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::pair<long, long> r = body();
    const long out[2] = {r.first, r.second};
    const bool sent = write(fds[1], out, sizeof out) == static_cast<ssize_t>(sizeof out);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  long in[2] = {-1, -1};
  if (read(fds[0], in, sizeof in) != static_cast<ssize_t>(sizeof in)) in[0] = in[1] = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {in[0], in[1]};
}

// A screen-like RGBA picture: a gradient, a photograph-like wallpaper (noise,
// which compresses badly, so that the file is of a photograph's size),
// filled windows with text, alpha that varies.
cv::Mat desktop(int w, int h, unsigned seed) {
  cv::Mat img(h, w, CV_8UC4);
  for (int y = 0; y < h; ++y) {
    auto* row = img.ptr<cv::Vec4b>(y);
    for (int x = 0; x < w; ++x)
      row[x] = cv::Vec4b(static_cast<uchar>(x * 255 / w), static_cast<uchar>(y * 255 / h), 90,
                         static_cast<uchar>(255 - (x + y) % 7));
  }
  cv::RNG rng(seed);
  cv::Mat wallpaper = img(cv::Rect(0, 0, w, h / 2));
  cv::Mat noise(wallpaper.size(), CV_8UC4);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 48);
  wallpaper += noise;
  for (int i = 0; i < 30; ++i) {
    const cv::Point a(rng.uniform(0, w), rng.uniform(0, h));
    cv::rectangle(img, cv::Rect(a, cv::Size(rng.uniform(w / 20 + 1, w / 3 + 2), rng.uniform(h / 20 + 1, h / 3 + 2))),
                  cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256), 255), cv::FILLED);
    cv::putText(img, "File Edit View Cancel", a + cv::Point(6, 16), cv::FONT_HERSHEY_PLAIN, 1.0,
                cv::Scalar(0, 0, 0, 255), 1, cv::LINE_AA);
  }
  return img;
}

// An RGBA PNG of zeros, compressed row by row: no picture-sized buffer.
std::string zero_rgba_png(uint32_t width, uint32_t height) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  const std::vector<unsigned char> row(size_t{width} * 4 + 1, 0);
  std::string stream;
  std::vector<unsigned char> out(1 << 16);
  for (uint32_t y = 0; y <= height; ++y) {
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
    const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      stream.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         png_chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5)) + png_chunk("IDAT", stream) +
         png_chunk("IEND", "");
}

}  // namespace

// Each of 16 threads loads a 4K RGBA screen and 200 small pictures, then
// ends. What stays resident once they have joined and malloc_trim has run
// is bounded whatever the threads did and whenever they did it: the
// loader's large buffers and pictures live in pages of their own, and at
// most one block is kept for the next picture. (They once came from
// malloc: after the host's first large free had raised glibc's mmap
// threshold they landed in the per-thread arenas and stayed, 25 MB and more
// for every thread.) The host here has freed one such block before.
TEST(LoadMemory, LittleStaysAfterLoadsOnManyThreads) {
  // What the loader itself leaves behind: the cache of decoded pictures
  // keeps its budget on purpose, and is off here.
  setenv("VISION_CACHE_MB", "0", 1);
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator keeps memory its own way";
  testsupport::TempDir dir;
  const std::string big = testsupport::write_image(dir.file("screen.png"), desktop(3840, 2160, 1));
  std::vector<std::string> small;
  const cv::Size sizes[] = {{120, 40}, {32, 32}, {300, 200}, {48, 24}};
  for (size_t i = 0; i < 4; ++i)
    small.push_back(testsupport::write_image(dir.file("small" + std::to_string(i) + ".png"),
                                             desktop(sizes[i].width, sizes[i].height, 10 + static_cast<unsigned>(i))));
  constexpr int kThreads = 16;
  auto run = [&](bool ours) {
    return in_child([&] {
      // A host whose large blocks come from the arenas: glibc raises its
      // mmap threshold (up to 32 MB) after the first large free, a host may
      // set it higher still. Arenas keep their tops after threads end.
      mallopt(M_MMAP_THRESHOLD, 64 << 20);
      mallopt(M_TRIM_THRESHOLD, 128 << 20);
      const long before = status_kb("VmRSS");
      std::vector<std::thread> threads;
      std::vector<int> loaded(kThreads, 0);
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          auto load = [&](const std::string& path) {
            return !(ours ? load_image(path.c_str(), cv::IMREAD_COLOR) : cv::imread(path, cv::IMREAD_COLOR)).empty();
          };
          int n = load(big);
          for (int i = 0; i < 200; ++i) n += load(small[static_cast<size_t>(i) % small.size()]);
          loaded[static_cast<size_t>(t)] = n;
        });
      }
      for (std::thread& th : threads) th.join();
      malloc_trim(0);
      for (int n : loaded)
        if (n != 201) return std::pair<long, long>(-1, -1);
      return std::pair<long, long>(before, status_kb("VmRSS"));
    });
  };
  const std::pair<long, long> ours = run(true), library = run(false);
  ASSERT_GE(ours.first, 0) << "a load failed";
  ASSERT_GE(library.first, 0) << "a load failed";
  const long ours_mb = (ours.second - ours.first) / 1024, library_mb = (library.second - library.first) / 1024;
  std::printf("resident after %d threads: load_image +%ld MB, cv::imread +%ld MB\n", kThreads, ours_mb, library_mb);
  // The kept block (a 4K RGBA screen's, 33 MB) and the arenas' small change.
  EXPECT_LE(ours_mb, static_cast<long>(detail::kKeptBytes >> 20) + 32)
      << "cv::imread left +" << library_mb << " MB";
}

// A small file that declares the most pixels the library takes (8192 x 16384
// RGBA, all zeros): one block holds the inflated rows and the picture, so
// the peak is the rows' size (a third more than the picture), not the rows
// and the picture side by side (once 980 MB against the image library's
// 465 MB).
TEST(LoadMemory, APictureAtThePixelBudgetTakesNoSecondCopy) {
  setenv("VISION_CACHE_MB", "0", 1);  // the loader's own peak, not the cache's
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator keeps memory its own way";
  testsupport::TempDir dir;
  constexpr uint32_t kWidth = 8192, kHeight = 16384;
  ASSERT_EQ(static_cast<long long>(kWidth) * kHeight, kMaxImagePixels);
  const std::string path = testsupport::write_file(dir.file("zeros.png"), zero_rgba_png(kWidth, kHeight));
  auto peak = [&](bool ours) {
    return in_child([&] {
      // The peak from here on.
      std::ofstream("/proc/self/clear_refs") << "5";
      const long before = status_kb("VmHWM");
      const cv::Mat m = ours ? load_image(path.c_str(), cv::IMREAD_COLOR) : cv::imread(path, cv::IMREAD_COLOR);
      const bool fine = m.rows == static_cast<int>(kHeight) && m.cols == static_cast<int>(kWidth) &&
                        cv::countNonZero(m.reshape(1, 1)) == 0;
      return std::pair<long, long>(fine ? before : -1, status_kb("VmHWM"));
    });
  };
  const std::pair<long, long> ours = peak(true), library = peak(false);
  ASSERT_GE(ours.first, 0) << "not loaded as zeros";
  ASSERT_GE(library.first, 0) << "not loaded by the image library";
  const long ours_mb = (ours.second - ours.first) / 1024, library_mb = (library.second - library.first) / 1024;
  std::printf("peak: load_image +%ld MB, cv::imread +%ld MB\n", ours_mb, library_mb);
  const long rows_mb = static_cast<long>(uint64_t{kHeight} * (kWidth * 4 + 1) >> 20);
  const long picture_mb = static_cast<long>(uint64_t{kHeight} * kWidth * 3 >> 20);
  EXPECT_LE(ours_mb, rows_mb + 32) << "the picture alone is " << picture_mb << " MB";
}

// The two pictures of a pair released together are both kept warm for the
// next pair (faulting in fresh pages costs more than decoding into them),
// each handed to the request it fits best; a block far larger than the
// request is left for a larger picture.
TEST(LoadMemory, BothBlocksOfAPairAreReused) {
  const std::pair<long, long> r = in_child([] {
    using detail::Pages;
    const size_t small = size_t{3} << 20, large = size_t{10} << 20;
    const unsigned char* given[2] = {nullptr, nullptr};
    {
      cv::Mat a = detail::mat_over_pages(Pages::reuse_or_map(small), 1024, 1024, CV_8UC3);
      cv::Mat b = detail::mat_over_pages(Pages::reuse_or_map(large), 1024, 1024 * 3, CV_8UC3);
      given[0] = a.data;
      given[1] = b.data;
    }
    const Pages tiny = Pages::reuse_or_map(size_t{1} << 20);  // both are more than twice its size
    const Pages for_large = Pages::reuse_or_map(large - 4096);
    const Pages for_small = Pages::reuse_or_map(small);
    const long reused = (for_small.data() == given[0]) + (for_large.data() == given[1]);
    return std::pair<long, long>(reused, tiny.data() != given[0] && tiny.data() != given[1]);
  });
  EXPECT_EQ(r.first, 2) << "blocks of the pair reused";
  EXPECT_EQ(r.second, 1) << "a small request took a large block";
}
