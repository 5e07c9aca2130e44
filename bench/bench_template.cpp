// Template search speed: the matcher core against the full-resolution
// approach users would otherwise write, and the whole driver call against
// just decoding its two files. Prints the ratios after the benchmark table.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/vision.h"

namespace {

const int kSizes[] = {24, 48, 96, 192};

// A 1920 x 1080 desktop: windows with title bars, rows of labelled buttons
// and text, so look-alikes abound as on real screens.
const cv::Mat& screen() {
  static const cv::Mat image = [] {
    cv::Mat s(1080, 1920, CV_8UC3, cv::Scalar(140, 100, 50));
    std::mt19937 rng(7);
    const char* words[] = {"File", "Edit", "View", "Apply", "Cancel", "OK", "Save", "Open", "Help", "Close"};
    for (int win = 0; win < 6; ++win) {
      const cv::Rect r(40 + (win % 3) * 620, 40 + (win / 3) * 520, 580, 480);
      cv::rectangle(s, r, cv::Scalar(236, 236, 236), cv::FILLED);
      cv::rectangle(s, cv::Rect(r.x, r.y, r.width, 26), cv::Scalar(150 + win * 10, 90, 40), cv::FILLED);
      cv::putText(s, "Window " + std::to_string(win + 1), cv::Point(r.x + 8, r.y + 18), cv::FONT_HERSHEY_SIMPLEX,
                  0.55, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
      for (int row = 0; row < 12; ++row) {
        for (int col = 0; col < 4; ++col) {
          const cv::Rect b(r.x + 12 + col * 140, r.y + 40 + row * 36, 128, 28);
          cv::rectangle(s, b, cv::Scalar(220, 220, 220), cv::FILLED);
          cv::rectangle(s, b, cv::Scalar(90, 90, 90), 1);
          cv::putText(s, words[rng() % 10], cv::Point(b.x + 10, b.y + 20), cv::FONT_HERSHEY_SIMPLEX, 0.55,
                      cv::Scalar(20, 20, 20), 1, cv::LINE_AA);
        }
      }
    }
    return s;
  }();
  return image;
}

// An exact crop whose shorter side is `size` pixels (3:2 aspect). It starts
// on a window title's number, so it occurs once on the screen at every size
// and the best place is well defined (crops of buttons alone recur).
cv::Rect target_rect(int size) { return cv::Rect(716, 562, size * 3 / 2, size); }

std::vector<Match> core_top3(const cv::Mat& source, const cv::Mat& templ) {
  LookaheadTemplateMatcher matcher(source, templ, reduction_factor(templ.cols, templ.rows));
  std::vector<Match> results;
  while (results.size() < 3) {
    const Match m = matcher.next();
    if (!(m.score > 0.45)) break;
    if (!overlap_existing_matches(m, results)) results.push_back(m);
  }
  return results;
}

std::vector<Match> naive_top3(const cv::Mat& source, const cv::Mat& templ) {
  cv::Mat map;
  cv::matchTemplate(source, templ, map, cv::TM_CCOEFF_NORMED);
  std::vector<Match> results;
  while (results.size() < 3) {
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(map, nullptr, &best, nullptr, &at);
    if (best <= 0.45) break;
    results.emplace_back(at.x, at.y, templ.cols, templ.rows, best);
    const cv::Rect block(at.x - templ.cols / 2, at.y - templ.rows / 2, templ.cols, templ.rows);
    map(block & cv::Rect(0, 0, map.cols, map.rows)).setTo(-1.0);
  }
  return results;
}

void BM_Core(benchmark::State& state) {
  const cv::Mat templ = screen()(target_rect(static_cast<int>(state.range(0)))).clone();
  for (auto _ : state) benchmark::DoNotOptimize(core_top3(screen(), templ));
}

void BM_Naive(benchmark::State& state) {
  const cv::Mat templ = screen()(target_rect(static_cast<int>(state.range(0)))).clone();
  for (auto _ : state) benchmark::DoNotOptimize(naive_top3(screen(), templ));
}

struct Files {
  std::string dir = (std::filesystem::temp_directory_path() / "bench-template").string();
  std::string screen_path = dir + "/screen.png";
  std::map<int, std::string> target_paths;
  Files() {
    std::filesystem::create_directories(dir);
    cv::imwrite(screen_path, screen());
    for (int size : kSizes) {
      target_paths[size] = dir + "/target-" + std::to_string(size) + ".png";
      cv::imwrite(target_paths[size], screen()(target_rect(size)));
    }
  }
};
const Files& files() {
  static const Files f;
  return f;
}

void BM_Decode(benchmark::State& state) {
  const std::string& target = files().target_paths.at(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(cv::imread(files().screen_path, cv::IMREAD_COLOR));
    benchmark::DoNotOptimize(cv::imread(target, cv::IMREAD_COLOR));
  }
}

void BM_Call(benchmark::State& state) {
  const std::string& target = files().target_paths.at(static_cast<int>(state.range(0)));
  // The driver prints its table; keep it out of the benchmark report.
  fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        match_by_template(files().screen_path.c_str(), target.c_str(), 3, 0.9, false, 0, 0, 0, 0, false, nullptr));
  }
  fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
}

// Medians of three repetitions: the machine may be busy with other work.
BENCHMARK(BM_Core)->Arg(24)->Arg(48)->Arg(96)->Arg(192)->Unit(benchmark::kMillisecond)->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Naive)->Arg(24)->Arg(48)->Arg(96)->Arg(192)->Unit(benchmark::kMillisecond)->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Decode)->Arg(24)->Arg(48)->Arg(96)->Arg(192)->Unit(benchmark::kMillisecond)->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Call)->Arg(24)->Arg(48)->Arg(96)->Arg(192)->Unit(benchmark::kMillisecond)->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Collects the median real time per benchmark (or the single run's, when
// repetitions are turned off) while the console shows the table.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median") {
        ms[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  std::cout << "\nsize  core ms  naive ms  speed-up  same top-1\n";
  for (int size : kSizes) {
    const std::string arg = "/" + std::to_string(size);
    const double core = collector.ms["BM_Core" + arg];
    const double naive = collector.ms["BM_Naive" + arg];
    const cv::Mat templ = screen()(target_rect(size)).clone();
    const auto a = core_top3(screen(), templ);
    const auto b = naive_top3(screen(), templ);
    const bool same = !a.empty() && !b.empty() && a[0].x == b[0].x && a[0].y == b[0].y &&
                      a[0].x == target_rect(size).x && a[0].y == target_rect(size).y;
    printf("%4d  %7.2f  %8.2f  %7.1fx  %s\n", size, core, naive, naive / core, same ? "yes" : "NO");
  }
  printf("\nsize  match_by_template ms  decoding its two PNGs ms  call / decode\n");
  for (int size : kSizes) {
    const std::string arg = "/" + std::to_string(size);
    const double call = collector.ms["BM_Call" + arg];
    const double decode = collector.ms["BM_Decode" + arg];
    printf("%4d  %20.2f  %24.2f  %12.2fx\n", size, call, decode, call / decode);
  }
  benchmark::Shutdown();
  return 0;
}
