// SPDX-License-Identifier: Apache-2.0
// PNG decoding: OpenCV's decoder (libpng) against the library's own reader
// (vision/png_reader.h) and, where it is installed, libspng, all from the
// bytes in memory into 8-bit blue-green-red as the loader hands out. Prints
// one line per file with the medians side by side, the reader's speed-up
// over OpenCV and whether its pixels are identical to OpenCV's (or that it
// left the file to OpenCV, and why), and what the reader's walk over the
// compressed blocks (whether zlib would take them, io/deflate_check.h)
// costs of its time.
//   build/bench/bench_png_decode FILE.png...
// (bench/png_decode_vs_spng.sh captures real X desktops and runs it.)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#if defined(VISION_BENCH_SPNG)
#include <spng.h>
#endif

#include "io/deflate_check.h"
#include "io/png_reader.h"

using namespace vision;
using namespace vision::detail;

namespace {

using Clock = std::chrono::steady_clock;

#if defined(VISION_BENCH_SPNG)
cv::Mat decode_spng(const std::vector<unsigned char>& bytes) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) return cv::Mat();
  cv::Mat image;
  spng_ihdr ihdr{};
  if (spng_set_png_buffer(ctx, bytes.data(), bytes.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0) {
    image.create(static_cast<int>(ihdr.height), static_cast<int>(ihdr.width), CV_8UC3);
    if (spng_decode_image(ctx, image.data, image.total() * 3, SPNG_FMT_RGB8, 0) == 0) {
      cv::cvtColor(image, image, cv::COLOR_RGB2BGR);
    } else {
      image.release();
    }
  }
  spng_ctx_free(ctx);
  return image;
}
#endif

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double ms(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The file's compressed image data, its chunks joined.
std::vector<unsigned char> image_data(const std::vector<unsigned char>& png) {
  std::vector<unsigned char> out;
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const size_t length = (size_t{png[pos]} << 24) | (size_t{png[pos + 1]} << 16) | (size_t{png[pos + 2]} << 8) |
                          png[pos + 3];
    if (pos + 12 + length > png.size()) break;
    if (std::equal(png.begin() + static_cast<long>(pos) + 4, png.begin() + static_cast<long>(pos) + 8, "IDAT"))
      out.insert(out.end(), png.begin() + static_cast<long>(pos) + 8,
                 png.begin() + static_cast<long>(pos + 8 + length));
    pos += length + 12;
  }
  return out;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  return !a.empty() && a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.png...\n", argv[0]);
    return 2;
  }
  constexpr int kRepetitions = 15;
  std::printf("%-30s %10s %10s %10s %9s %10s %9s", "file", "size", "OpenCV ms", "reader ms", "speed-up", "pixels",
              "check ms");
#if defined(VISION_BENCH_SPNG)
  std::printf(" %11s %10s", "libspng ms", "pixels");
#endif
  std::printf("\n");
  double total_cv = 0, total_reader = 0;
  bool all_same = true;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> by_cv, by_reader, by_spng, by_check;
    const std::vector<unsigned char> stream = image_data(bytes);
    cv::Mat a, b, c;
    std::string why_not;
    bool handled = false;
    // Interleaved, so that all see the same load of the machine.
    for (int k = 0; k < kRepetitions; ++k) {
      by_cv.push_back(ms([&] { a = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION); }));
      by_reader.push_back(ms([&] { handled = read_png_fast(bytes.data(), bytes.size(), b, &why_not); }));
      if (stream.size() > 2)
        by_check.push_back(ms([&] { zlib_would_inflate(stream.data() + 2, stream.size() - 2); }));
#if defined(VISION_BENCH_SPNG)
      by_spng.push_back(ms([&] { c = decode_spng(bytes); }));
#endif
    }
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    const double mc = median(by_cv), mr = median(by_reader);
    if (!handled) {
      std::printf("%-30s %5dx%-4d %10.2f %10s %9s %10s  (left to OpenCV: %s)\n", name.c_str(), a.cols, a.rows, mc, "-",
                  "-", "-", why_not.c_str());
      continue;
    }
    const bool identical = same(a, b);
    all_same = all_same && identical;
    total_cv += mc;
    total_reader += mr;
    std::printf("%-30s %5dx%-4d %10.2f %10.2f %8.2fx %10s %9.2f", name.c_str(), a.cols, a.rows, mc, mr, mc / mr,
                identical ? "identical" : "DIFFERENT", by_check.empty() ? 0.0 : median(by_check));
#if defined(VISION_BENCH_SPNG)
    std::printf(" %11.2f %10s", median(by_spng), same(a, c) ? "identical" : "DIFFERENT");
#endif
    std::printf("\n");
  }
  if (total_reader > 0) {
    std::printf("total of medians of the files read: OpenCV %.2f ms, reader %.2f ms (%.2fx); pixels %s\n", total_cv,
                total_reader, total_cv / total_reader, all_same ? "all identical" : "SOME DIFFERENT");
  }
  return all_same ? 0 : 1;
}
