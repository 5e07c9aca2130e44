// PNG decoding: OpenCV's decoder (libpng) against libspng on the same
// files, both from the bytes in memory, into 8-bit blue-green-red as the
// loader hands out. Prints one line per file with both medians side by
// side and whether the pixels are identical.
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
#include <spng.h>

namespace {

using Clock = std::chrono::steady_clock;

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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.png...\n", argv[0]);
    return 2;
  }
  constexpr int kRepetitions = 15;
  std::printf("%-28s %10s %12s %12s %8s %10s\n", "file", "size", "OpenCV ms", "libspng ms", "ratio", "pixels");
  double total_cv = 0, total_spng = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> by_cv, by_spng;
    cv::Mat a, b;
    // Interleaved, so that both see the same load of the machine.
    for (int k = 0; k < kRepetitions; ++k) {
      const auto t0 = Clock::now();
      a = cv::imdecode(bytes, cv::IMREAD_COLOR);
      const auto t1 = Clock::now();
      b = decode_spng(bytes);
      const auto t2 = Clock::now();
      by_cv.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      by_spng.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const bool same = !a.empty() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
    const double mc = median(by_cv), ms = median(by_spng);
    total_cv += mc;
    total_spng += ms;
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    std::printf("%-28s %5dx%-4d %12.2f %12.2f %7.2fx %10s\n", name.c_str(), a.cols, a.rows, mc, ms, mc / ms,
                same ? "identical" : "DIFFERENT");
  }
  std::printf("total of medians: OpenCV %.2f ms, libspng %.2f ms (libspng %s, %.2fx)\n", total_cv, total_spng,
              total_spng < total_cv ? "faster" : "slower", total_cv / total_spng);
  return 0;
}
