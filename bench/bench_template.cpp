// SPDX-License-Identifier: Apache-2.0
// Template search speed: the matcher core against the full-resolution
// approach users would otherwise write, and the whole driver call against
// just decoding its two files. Prints the ratios after the benchmark table.
//
// With --desktops DIR [RUNS [--near]] (a corpus from bench/make_template_desktops.sh) it compares,
// case by case on real X desktops, whole calls from files: match_by_template
// against cv::imread plus full-resolution cv::matchTemplate (colour,
// TM_CCOEFF_NORMED) with repeated minMaxLoc and suppression; exact copies
// found by each, the speed-up, and the share of decoding in our call.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "template/correlation.h"
#include "vision/vision.h"
#include "template/reduction.h"

using namespace vision;
using namespace vision::detail;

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

// ---- Real desktops, whole calls from files ----

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename F>
double median_ms(int runs, const F& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const double start = now_ms();
    f();
    t.push_back(now_ms() - start);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

bool exact_at(const cv::Mat& screen, const cv::Mat& templ, int x, int y) {
  if (x < 0 || y < 0 || x + templ.cols > screen.cols || y + templ.rows > screen.rows) return false;
  return cv::norm(screen(cv::Rect(x, y, templ.cols, templ.rows)), templ, cv::NORM_INF) == 0;
}

// Non-overlapping places where the screen holds exactly the template's
// pixels, in row-major order.
std::vector<Match> copies_by_sqdiff(const cv::Mat& screen, const cv::Mat& templ) {
  cv::Mat sq;
  cv::matchTemplate(screen, templ, sq, cv::TM_SQDIFF);
  std::vector<Match> copies;
  for (int y = 0; y < sq.rows; ++y) {
    const float* row = sq.ptr<float>(y);
    for (int x = 0; x < sq.cols; ++x) {
      if (row[x] > 0.5f * templ.total()) continue;  // far from exact: float rounding stays far below this
      const Match m(x, y, templ.cols, templ.rows, 1.0);
      if (exact_at(screen, templ, x, y) && !overlap_existing_matches(m, copies)) copies.push_back(m);
    }
  }
  return copies;
}

// The full-resolution search users would write: decode both files, the
// whole colour map, then n times its maximum with the overlapping
// placements suppressed, while the score exceeds t / 2.
std::vector<Match> full_resolution_call(const std::string& screen_path, const std::string& target_path, int n,
                                        double t) {
  const cv::Mat screen = cv::imread(screen_path, cv::IMREAD_COLOR);
  const cv::Mat templ = cv::imread(target_path, cv::IMREAD_COLOR);
  cv::Mat map;
  cv::matchTemplate(screen, templ, map, cv::TM_CCOEFF_NORMED);
  std::vector<Match> results;
  while (static_cast<int>(results.size()) < n) {
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(map, nullptr, &best, nullptr, &at);
    if (!(best > t / 2)) break;
    results.emplace_back(at.x, at.y, templ.cols, templ.rows, best);
    map(cv::Rect(at.x - templ.cols, at.y - templ.rows, 2 * templ.cols + 1, 2 * templ.rows + 1) &
        cv::Rect(0, 0, map.cols, map.rows))
        .setTo(-1.0);
  }
  return results;
}

std::vector<Match> our_call(const std::string& screen_path, const std::string& target_path, int n, double t) {
  fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  auto results = match_by_template(screen_path.c_str(), target_path.c_str(), n, t, false, 0, 0, 0, 0, false, nullptr);
  fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
  return results;
}

// With `near`, each target is made one level brighter in every channel
// (saturating) before it is searched: the screen then holds no exact copy,
// only a near one at the crop's places, which the full-resolution map
// still scores about 1. That measures the search where it cannot take the
// exact copies and must walk its coarse map.
int desktops(const std::string& dir, int runs, bool near) {
  struct Row {
    std::string name;
    double ours, peer, decode;
  };
  std::vector<Row> rows;
  long present_total = 0, ours_total = 0, peer_total = 0;
  int ours_lost = 0;
  printf("%-30s %9s %5s %7s %9s %9s %9s %8s %7s\n", "case", "target", "exact", "found", "ours ms", "full ms",
         "speed-up", "decode", "share");
  for (const char* geom : {"1280x800", "1920x1080", "3840x2160"}) {
    const std::string screen_path = dir + "/desktop-" + geom + ".png";
    const cv::Mat screen = cv::imread(screen_path, cv::IMREAD_COLOR);
    std::ifstream list(dir + "/desktop-" + geom + ".txt");
    if (screen.empty() || !list) {
      fprintf(stderr, "no desktop %s in %s (make it with bench/make_template_desktops.sh)\n", geom, dir.c_str());
      return 1;
    }
    std::string name;
    int x, y, w, h;
    while (list >> name >> x >> y >> w >> h) {
      const cv::Rect r = cv::Rect(x, y, w, h) & cv::Rect(0, 0, screen.cols, screen.rows);
      if (r.width < 2 || r.height < 2) continue;
      const cv::Mat crop = screen(r).clone();
      const cv::Mat templ = near ? cv::Mat(crop + cv::Scalar::all(1)) : crop;
      if (TemplateCorrelator(templ).one_colour()) {
        // The correlation coefficient is undefined there: nothing to compare.
        printf("%-30s %9s  skipped: one colour\n", (std::string(geom) + " " + name).c_str(),
               (std::to_string(r.width) + "x" + std::to_string(r.height)).c_str());
        continue;
      }
      const std::string target_path = dir + "/target-" + geom + "-" + name + ".png";
      cv::imwrite(target_path, templ);
      const auto copies = copies_by_sqdiff(screen, crop);
      const int n = static_cast<int>(copies.size());
      const double t = 0.9;
      const auto ours = our_call(screen_path, target_path, n, t);
      const auto peer = full_resolution_call(screen_path, target_path, n, t);
      auto count_exact = [&](const std::vector<Match>& found) {
        int k = 0;
        for (const Match& m : found) {
          bool at_copy = false;
          for (const Match& c : copies) at_copy |= c.x == m.x && c.y == m.y;
          k += m.score > (near ? 0.99 : 0.999) && at_copy;
        }
        return k;
      };
      const int found_ours = count_exact(ours), found_peer = count_exact(peer);
      ours_lost += found_ours < found_peer;
      present_total += n;
      ours_total += found_ours;
      peer_total += found_peer;
      const double ours_ms = median_ms(runs, [&] { our_call(screen_path, target_path, n, t); });
      const double peer_ms = median_ms(runs, [&] { full_resolution_call(screen_path, target_path, n, t); });
      const double decode_ms = median_ms(runs, [&] {
        load_image(screen_path.c_str(), cv::IMREAD_COLOR);
        load_image(target_path.c_str(), cv::IMREAD_COLOR);
      });
      const std::string label = std::string(geom) + " " + name;
      const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
      const std::string found = std::to_string(found_ours) + "/" + std::to_string(found_peer);
      printf("%-30s %9s %5d %7s %9.1f %9.1f %8.1fx %8.1f %6.0f%%\n", label.c_str(), size.c_str(), n, found.c_str(),
             ours_ms, peer_ms, peer_ms / ours_ms, decode_ms, 100 * decode_ms / ours_ms);
      fflush(stdout);
      rows.push_back({label, ours_ms, peer_ms, decode_ms});
    }
  }
  std::vector<double> speed, share;
  const Row* slowest = nullptr;
  for (const Row& r : rows) {
    speed.push_back(r.peer / r.ours);
    share.push_back(r.decode / r.ours);
    if (!slowest || r.peer / r.ours < slowest->peer / slowest->ours) slowest = &r;
  }
  std::sort(speed.begin(), speed.end());
  std::sort(share.begin(), share.end());
  printf("\n%s copies present %ld: found by match_by_template %ld (recall %.3f), by full-resolution "
         "matchTemplate %ld (recall %.3f)\n",
         near ? "near" : "exact", present_total, ours_total, double(ours_total) / present_total, peer_total, double(peer_total) / present_total);
  printf("cases %zu, threads %d, median speed-up %.1fx, slowest case %s at %.1fx (%.1f ms against %.1f ms)\n",
         rows.size(), cv::getNumThreads(), speed[speed.size() / 2], slowest->name.c_str(),
         slowest->peer / slowest->ours, slowest->ours, slowest->peer);
  printf("decoding both files: median %.0f%% of our call\n", 100 * share[share.size() / 2]);
  // A copy only the full-resolution search finds is a fault of ours; the
  // other way round is the float map's rounding ranking a near copy above
  // the exact one (the "found" column shows where).
  if (ours_lost > 0) {
    printf("FAULT: %d case(s) where full-resolution matchTemplate finds exact copies match_by_template misses\n",
           ours_lost);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--desktops") {
    const bool near = argc >= 5 && std::string(argv[4]) == "--near";
    return desktops(argv[2], argc >= 4 ? std::atoi(argv[3]) : 3, near);
  }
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
