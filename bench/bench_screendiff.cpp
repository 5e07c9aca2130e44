// SPDX-License-Identifier: Apache-2.0
// screendiff timing.
//
//   bench_screendiff --pair A.png B.png OUT.png [RUNS]
//       times, RUNS times in this process and with the cache of decoded
//       pictures off (every call decodes both), screendiff(A, B, OUT) (decode both,
//       diff, write the annotated PNG), screendiff(A, B, null) (no picture),
//       and the stages one by one: both decodes (at once, as screendiff
//       does), the detection, the marking of the picture, the PNG encoding.
//       Prints "run WHOLE NO_PICTURE DECODE DETECT MARK ENCODE" (ms) per run,
//       then "regions N". bench/diff_vs_tools.sh uses this form.
//   bench_screendiff [Google Benchmark flags]
//       the same on generated GUI-like pairs at 1920 x 1080 and 3840 x 2160.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/image_io.h"
#include "vision/screendiff.h"

using namespace vision;

namespace {

// screendiff prints its result lines; keep them out of the timing output.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

template <typename F>
double time_ms(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int run_pair(const char* a, const char* b, const char* out, int runs) {
  // Every call must decode both files: with the cache of decoded pictures
  // on, the repeated calls would be served from it.
  setenv("VISION_CACHE_MB", "0", 1);
  const auto load = [](const char* path) { return load_image(path, cv::IMREAD_COLOR, nullptr); };
  {
    const cv::Mat first = load(a), second = load(b);
    if (first.empty() || second.empty() || first.size() != second.size()) {
      std::fprintf(stderr, "bench_screendiff: cannot use the pair %s %s\n", a, b);
      return 1;
    }
  }
  std::size_t regions = 0;
  for (int i = 0; i < runs; ++i) {
    double whole = 0, no_picture = 0, decode = 0, detect = 0, mark = 0, encode = 0;
    {
      QuietStdout quiet;
      whole = time_ms([&] { regions = screendiff(a, b, out).size(); });
      no_picture = time_ms([&] { benchmark::DoNotOptimize(screendiff(a, b, nullptr)); });
    }
    cv::Mat first, second;
    decode = time_ms([&] {
      std::future<cv::Mat> job = std::async(std::launch::async, load, a);
      second = load(b);
      first = job.get();
    });
    detect = time_ms([&] { benchmark::DoNotOptimize(diff_images(first, second)); });
    {
      QuietStdout quiet;
      mark = time_ms([&] { benchmark::DoNotOptimize(screendiff_images(first, second, true)); }) - detect;
    }
    encode = time_ms([&] { benchmark::DoNotOptimize(save_diff_picture(out, second)); });
    std::printf("run %.2f %.2f %.2f %.2f %.2f %.2f\n", whole, no_picture, decode, detect, std::max(0.0, mark), encode);
  }
  std::printf("regions %zu\n", regions);
  return 0;
}

// A GUI-like scene: a desktop, windows with title bars, text lines and
// buttons; the second frame moves a window, edits text and adds a dialog.
void scene(int w, int h, cv::Mat& a, cv::Mat& b) {
  a = cv::Mat(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) a.row(y).setTo(cv::Scalar(120 + 60 * y / h, 90, 40));
  cv::RNG rng(7);
  const double s = w / 1920.0;
  for (int i = 0; i < 8; ++i) {
    const cv::Rect win(rng.uniform(0, w * 3 / 4), rng.uniform(0, h * 3 / 4), static_cast<int>(rng.uniform(300, 700) * s),
                       static_cast<int>(rng.uniform(200, 500) * s));
    const cv::Rect r = win & cv::Rect(0, 0, w, h);
    a(r).setTo(cv::Scalar(240, 240, 240));
    cv::rectangle(a, cv::Rect(r.x, r.y, r.width, static_cast<int>(28 * s)), cv::Scalar(200, 120, 60), cv::FILLED);
    for (int line = 0; line < r.height / (22 * s) - 2; ++line) {
      cv::putText(a, "The quick brown fox jumps over the lazy dog 0123456789",
                  cv::Point(r.x + static_cast<int>(8 * s), r.y + static_cast<int>((50 + 20 * line) * s)),
                  cv::FONT_HERSHEY_SIMPLEX, 0.45 * s, cv::Scalar(30, 30, 30), 1, cv::LINE_AA);
    }
  }
  b = a.clone();
  cv::rectangle(b, cv::Rect(w / 3, h / 3, w / 5, h / 6), cv::Scalar(250, 250, 250), cv::FILLED);
  cv::putText(b, "Saved.", cv::Point(w / 3 + 20, h / 3 + h / 12), cv::FONT_HERSHEY_SIMPLEX, 1.0 * s,
              cv::Scalar(0, 0, 0), 2, cv::LINE_AA);
  cv::putText(b, "edited text", cv::Point(w / 10, h - h / 10), cv::FONT_HERSHEY_SIMPLEX, 0.8 * s, cv::Scalar(255, 255, 255),
              1, cv::LINE_AA);
}

struct Pair {
  cv::Mat a, b;
  std::string pa, pb, out;
};

Pair& pair_for(int w, int h) {
  static Pair p1080, p2160;
  Pair& p = w > 2000 ? p2160 : p1080;
  if (p.a.empty()) {
    scene(w, h, p.a, p.b);
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string tag = std::to_string(w) + "x" + std::to_string(h);
    p.pa = dir + "/bench_screendiff_a_" + tag + ".png";
    p.pb = dir + "/bench_screendiff_b_" + tag + ".png";
    p.out = dir + "/bench_screendiff_out_" + tag + ".png";
    cv::imwrite(p.pa, p.a);
    cv::imwrite(p.pb, p.b);
  }
  return p;
}

void BM_Detection(benchmark::State& state) {
  Pair& p = pair_for(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat copy = p.b.clone();
    state.ResumeTiming();
    benchmark::DoNotOptimize(screendiff_images(p.a, copy, false));
  }
  // Reported as time per megapixel.
  state.counters["per_MP"] = benchmark::Counter(static_cast<double>(p.a.total()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_Detection)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_ScreendiffFiles(benchmark::State& state) {
  Pair& p = pair_for(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  QuietStdout quiet;
  for (auto _ : state) benchmark::DoNotOptimize(screendiff(p.pa.c_str(), p.pb.c_str(), p.out.c_str()));
}
BENCHMARK(BM_ScreendiffFiles)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "--pair") == 0) {
    return run_pair(argv[2], argv[3], argv[4], argc >= 6 ? std::max(1, std::atoi(argv[5])) : 7);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int w : {1920, 3840}) {
    const Pair& p = pair_for(w, w * 9 / 16);
    for (const std::string& f : {p.pa, p.pb, p.out}) std::filesystem::remove(f);
  }
  return 0;
}
