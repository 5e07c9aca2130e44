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
#include <cstdlib>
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
  printf("cases %zu, threads %d, decoded-picture cache off, median speed-up %.1fx, slowest case %s at %.1fx (%.1f ms against %.1f ms)\n",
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


// ---- Near copies: targets that are not bit-exact crops of the screen ----
//
// --make-near DESKTOPS OUT makes the cases from the desktops of
// bench/make_template_desktops.sh: the screen degraded (saved as JPEG 90
// and 75, Gaussian noise of sigma 1 and 3, the mouse pointer drawn over the
// target) or the target changed (1-4 levels brighter, gamma 1.1, shifted by
// half a pixel, scaled by 0.95 or 1.05 and searched at one scale or at
// all, a ring of another background, 16-bit colour). A case is kept only
// where full-resolution matchTemplate ranks the target's place first, by
// a margin of at least kNearMargin over the best placement not overlapping
// it: there the answer is well defined. OUT/cases.txt lists the cases.
//
// --near-copies OUT [RUNS [THREADS]] compares, case by case, whole calls
// from files: match_by_template against cv::imread plus full-resolution
// matchTemplate, the first result and the speed-up, per kind and per
// screen size.

constexpr double kNearMargin = 0.02;
const float kDriverScales[] = {0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f};

struct NearCase {
  std::string kind, geom, name, screen_file, target_file;
  int x = 0, y = 0, w = 0, h = 0;  // full resolution's first result
  bool multi = false;
  double score = 0, margin = 0;
};

// The first result of the full-resolution search (over the driver's
// scales when `multi`) and its margin over the best placement that does
// not overlap it.
struct FullFirst {
  Match first{0, 0, 0, 0, 0.0};
  double margin = 0;
};
FullFirst full_first(const cv::Mat& screen, const cv::Mat& templ, bool multi) {
  std::vector<cv::Mat> maps;
  std::vector<cv::Size> sizes;
  for (float s : kDriverScales) {
    if (!multi && s != 1.0f) continue;
    const cv::Size size(static_cast<int>(templ.cols * s), static_cast<int>(templ.rows * s));
    if (size.width < 1 || size.height < 1 || size.width > screen.cols || size.height > screen.rows) continue;
    cv::Mat scaled = templ;
    if (size != templ.size()) cv::resize(templ, scaled, size, 0, 0, cv::INTER_LINEAR);
    cv::Mat map;
    cv::matchTemplate(screen, scaled, map, cv::TM_CCOEFF_NORMED);
    maps.push_back(map);
    sizes.push_back(size);
  }
  FullFirst r;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    double best;
    cv::Point at;
    cv::minMaxLoc(maps[i], nullptr, &best, nullptr, &at);
    if (best > r.first.score) r.first = Match(at.x, at.y, sizes[i].width, sizes[i].height, best);
  }
  double second = -1;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    // Placements sharing pixels with the first; one whose edge only touches
    // it is a rival (a line of text repeated just below).
    const Match& f = r.first;
    const cv::Rect block(f.x - sizes[i].width + 1, f.y - sizes[i].height + 1, sizes[i].width + f.w - 1,
                         sizes[i].height + f.h - 1);
    maps[i](block & cv::Rect(0, 0, maps[i].cols, maps[i].rows)).setTo(-1.0);
    double best;
    cv::minMaxLoc(maps[i], nullptr, &best);
    second = std::max(second, best);
  }
  r.margin = r.first.score - second;
  return r;
}

// An arrow pointer (black, white outline, 12 x 18) with its tip at `tip`.
void draw_pointer(cv::Mat& screen, cv::Point tip) {
  std::vector<cv::Point> arrow{{0, 0}, {0, 15}, {4, 11}, {7, 17}, {9, 16}, {6, 10}, {11, 10}};
  for (cv::Point& p : arrow) p += tip;
  cv::fillPoly(screen, std::vector<std::vector<cv::Point>>{arrow}, cv::Scalar(0, 0, 0), cv::LINE_8);
  cv::polylines(screen, std::vector<std::vector<cv::Point>>{arrow}, true, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
}

cv::Mat rgb565(const cv::Mat& image) {
  cv::Mat out = image.clone();
  for (int y = 0; y < out.rows; ++y) {
    cv::Vec3b* p = out.ptr<cv::Vec3b>(y);
    for (int x = 0; x < out.cols; ++x) {
      const int b = p[x][0] >> 3, g = p[x][1] >> 2, r = p[x][2] >> 3;
      p[x] = cv::Vec3b(static_cast<uchar>(b << 3 | b >> 2), static_cast<uchar>(g << 2 | g >> 4),
                       static_cast<uchar>(r << 3 | r >> 2));
    }
  }
  return out;
}

int make_near(const std::string& desktops_dir, const std::string& out) {
  std::filesystem::create_directories(out);
  std::ofstream cases(out + "/cases.txt");
  std::mt19937 rng(24);
  const char* kinds[] = {"jpeg90",    "jpeg75",    "noise1", "noise3", "brighter", "gamma1.1", "half-shift",
                         "scale0.95", "scale1.05", "multi-scale", "ring", "rgb565", "pointer"};
  int kept = 0, dropped = 0;
  for (const char* geom : {"1280x800", "1920x1080", "2560x1600", "3840x2160"}) {
    const std::string screen_path = desktops_dir + "/desktop-" + geom + ".png";
    const cv::Mat screen = cv::imread(screen_path, cv::IMREAD_COLOR);
    std::ifstream list(desktops_dir + "/desktop-" + geom + ".txt");
    if (screen.empty() || !list) {
      fprintf(stderr, "no desktop %s in %s (make it with bench/make_template_desktops.sh)\n", geom,
              desktops_dir.c_str());
      return 1;
    }
    struct Target {
      std::string name;
      cv::Rect r;
    };
    std::vector<Target> targets;
    std::string name;
    int x, y, w, h;
    while (list >> name >> x >> y >> w >> h) {
      const cv::Rect r = cv::Rect(x, y, w, h) & cv::Rect(0, 0, screen.cols, screen.rows);
      if (r.width >= 8 && r.height >= 8 && !TemplateCorrelator(screen(r)).one_colour()) targets.push_back({name, r});
    }
    // Small targets too: words cut to 13-14 rows (their letters without the
    // line spacing) and the labels of calculator keys.
    for (std::size_t i = 0, n = targets.size(); i < n; ++i) {
      const cv::Rect r = targets[i].r;
      cv::Rect tight;
      if (targets[i].name.rfind("xterm", 0) == 0 && r.height > 14) {
        const int trim = (r.height - 13) / 2;
        tight = cv::Rect(r.x, r.y + trim, std::min(r.width, 8 * r.height), r.height - 2 * trim);
      } else if (targets[i].name.rfind("xcalc", 0) == 0) {
        tight = cv::Rect(r.x + 5, r.y + 7, r.width - 10, r.height - 14);
      }
      if (tight.area() > 0 && !TemplateCorrelator(screen(tight)).one_colour())
        targets.push_back({targets[i].name + "-tight", tight});
    }
    std::vector<int> keys;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (targets[i].name.rfind("xcalc-key", 0) == 0 && targets[i].name.find("tight") == std::string::npos)
        keys.push_back(static_cast<int>(i));
    }
    // Screens shared by the cases of a kind.
    std::map<std::string, std::string> shared;
    auto write_screen = [&](const std::string& file, const cv::Mat& image, const std::vector<int>& params = {}) {
      cv::imwrite(out + "/" + file, image, params);
      return file;
    };
    const std::string clean = write_screen(std::string("screen-") + geom + ".png", screen);
    for (int q : {90, 75}) {
      std::vector<uchar> bytes;
      const std::string file = std::string("screen-") + geom + "-jpeg" + std::to_string(q) + ".jpg";
      write_screen(file, screen, {cv::IMWRITE_JPEG_QUALITY, q});
      shared["jpeg" + std::to_string(q)] = file;
    }
    for (int sigma : {1, 3}) {
      cv::Mat noise(screen.size(), CV_16SC3), noisy;
      cv::randn(noise, 0, sigma);
      screen.convertTo(noisy, CV_16SC3);
      noisy += noise;
      noisy.convertTo(noisy, CV_8UC3);
      shared["noise" + std::to_string(sigma)] =
          write_screen(std::string("screen-") + geom + "-noise" + std::to_string(sigma) + ".png", noisy);
    }
    const int per_kind = 4;
    for (int k = 0; k < static_cast<int>(std::size(kinds)); ++k) {
      const std::string kind = kinds[k];
      // Every key under the pointer (the case that loses the key to its
      // look-alikes); all targets at the scales, where few survive.
      std::vector<int> chosen;
      if (kind == "pointer") chosen = keys;
      const bool scaled = kind.rfind("scale", 0) == 0;
      const int count = scaled ? static_cast<int>(targets.size()) : kind == "multi-scale" ? 6 : per_kind + 2;
      for (int j = 0; j < count; ++j) chosen.push_back(scaled ? j : (k * per_kind + j * 5) % targets.size());
      for (int index : chosen) {
        const int j = index;
        const Target& tg = targets[index];
        const cv::Mat crop = screen(tg.r).clone();
        // (screen file, target image, true place) of each variant.
        struct Variant {
          std::string screen_file, tag;
          cv::Mat target;
        };
        std::vector<Variant> variants;
        const bool multi = kind == "multi-scale";
        if (shared.count(kind)) {
          variants.push_back({shared[kind], "", crop});
        } else if (kind == "brighter") {
          const int level = 1 + j % 4;
          variants.push_back({clean, "+" + std::to_string(level), cv::Mat(crop + cv::Scalar::all(level))});
        } else if (kind == "gamma1.1") {
          cv::Mat lut(1, 256, CV_8U);
          for (int v = 0; v < 256; ++v) lut.at<uchar>(v) = cv::saturate_cast<uchar>(255 * std::pow(v / 255.0, 1 / 1.1));
          cv::Mat g;
          cv::LUT(crop, lut, g);
          variants.push_back({clean, "", g});
        } else if (kind == "half-shift") {
          // Resampled half a pixel right and down, from the screen around it.
          const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, tg.r.x + 0.5, 0, 1, tg.r.y + 0.5);
          cv::Mat shifted;
          cv::warpAffine(screen, shifted, m, tg.r.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                         cv::BORDER_REPLICATE);
          variants.push_back({clean, "", shifted});
        } else if (kind == "scale0.95" || kind == "scale1.05" || multi) {
          const double s = kind == "scale0.95" || (multi && j % 2 == 0) ? 0.95 : 1.05;
          cv::Mat scaled;
          cv::resize(crop, scaled, cv::Size(), s, s, s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
          variants.push_back({clean, multi ? (s < 1 ? "0.95" : "1.05") : "", scaled});
        } else if (kind == "ring") {
          // Captured on another background: the outer pixels differ.
          cv::Mat ringed = crop.clone();
          const int r = std::max(1, std::min(crop.cols, crop.rows) / 12);
          cv::Mat mask(crop.size(), CV_8U, cv::Scalar(255));
          mask(cv::Rect(r, r, crop.cols - 2 * r, crop.rows - 2 * r)).setTo(0);
          ringed.setTo(cv::Scalar(60, 140, 200), mask);
          variants.push_back({clean, "", ringed});
        } else if (kind == "rgb565") {
          variants.push_back({clean, "", rgb565(crop)});
        } else if (kind == "pointer") {
          const double at[][2] = {{0.5, 0.3}, {0.15, 0.1}, {0.7, 0.55}};
          for (int p = 0; p < 3; ++p) {
            cv::Mat covered = screen.clone();
            draw_pointer(covered, cv::Point(tg.r.x + static_cast<int>(at[p][0] * tg.r.width),
                                            tg.r.y + static_cast<int>(at[p][1] * tg.r.height)));
            const std::string file = std::string("screen-") + geom + "-pointer-" + tg.name + "-" +
                                     std::to_string(p) + ".png";
            variants.push_back({write_screen(file, covered), "@" + std::to_string(p), crop});
          }
        }
        for (const Variant& v : variants) {
          const cv::Mat shown = cv::imread(out + "/" + v.screen_file, cv::IMREAD_COLOR);
          const FullFirst f = full_first(shown, v.target, multi);
          const int tolerance = kind.rfind("scale", 0) == 0 || multi ? 3 : 1;
          const bool in_place =
              std::abs(f.first.x - tg.r.x) <= tolerance && std::abs(f.first.y - tg.r.y) <= tolerance;
          const std::string label = std::string(geom) + " " + kind + " " + tg.name + v.tag;
          if (!in_place || f.margin < kNearMargin || f.first.score <= 0.5) {
            printf("dropped %-45s first (%d, %d) %.3f margin %.3f\n", label.c_str(), f.first.x, f.first.y,
                   f.first.score, f.margin);
            ++dropped;
            continue;
          }
          const std::string target_file = std::string("target-") + geom + "-" + kind + "-" + tg.name + v.tag + ".png";
          cv::imwrite(out + "/" + target_file, v.target);
          cases << kind << ' ' << geom << ' ' << tg.name + v.tag << ' ' << v.screen_file << ' ' << target_file << ' '
                << f.first.x << ' ' << f.first.y << ' ' << f.first.w << ' ' << f.first.h << ' ' << multi << ' '
                << f.first.score << ' ' << f.margin << '\n';
          ++kept;
        }
      }
    }
    (void)rng;
  }
  printf("near copies: %d cases kept, %d dropped (full resolution not first by %.2f there)\n", kept, dropped,
         kNearMargin);
  return 0;
}

std::vector<Match> full_resolution_first(const std::string& screen_path, const std::string& target_path,
                                         bool multi) {
  const cv::Mat screen = cv::imread(screen_path, cv::IMREAD_COLOR);
  const cv::Mat templ = cv::imread(target_path, cv::IMREAD_COLOR);
  const FullFirst f = full_first(screen, templ, multi);
  if (!(f.first.score > 0.45)) return {};
  return {f.first};
}

std::vector<Match> our_first(const std::string& screen_path, const std::string& target_path, bool multi) {
  fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  auto results = match_by_template(screen_path.c_str(), target_path.c_str(), 1, 0.9, multi, 0, 0, 0, 0, false,
                                   nullptr);
  fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
  return results;
}

int near_copies(const std::string& dir, int runs, int per_kind) {
  std::ifstream list(dir + "/cases.txt");
  std::vector<NearCase> cases;
  std::map<std::string, int> taken;
  NearCase c;
  while (list >> c.kind >> c.geom >> c.name >> c.screen_file >> c.target_file >> c.x >> c.y >> c.w >> c.h >>
         c.multi >> c.score >> c.margin) {
    // At most `per_kind` cases of a kind and size (twice that under the
    // pointer), so that a run takes minutes.
    if (++taken[c.kind + c.geom] <= (c.kind == "pointer" ? 2 * per_kind : per_kind)) cases.push_back(c);
  }
  if (cases.empty()) {
    fprintf(stderr, "no near-copy cases in %s (make them with --make-near)\n", dir.c_str());
    return 1;
  }
  struct Tally {
    int cases = 0, ours = 0;
    std::vector<double> speed;
  };
  std::map<std::string, Tally> by_kind, by_size, by_short;
  Tally all;
  printf("%-48s %9s %6s %6s %9s %9s %8s\n", "case", "target", "full", "ours", "ours ms", "full ms", "speed-up");
  for (const NearCase& k : cases) {
    const std::string screen_path = dir + "/" + k.screen_file;
    const std::string target_path = dir + "/" + k.target_file;
    std::vector<Match> ours;
    const double ours_ms = median_ms(runs, [&] { ours = our_first(screen_path, target_path, k.multi); });
    const double peer_ms = median_ms(runs, [&] { full_resolution_first(screen_path, target_path, k.multi); });
    const bool found = !ours.empty() && std::abs(ours[0].x - k.x) <= 1 && std::abs(ours[0].y - k.y) <= 1 &&
                       ours[0].w == k.w && ours[0].h == k.h;
    const double speed = peer_ms / ours_ms;
    const std::string label = k.geom + " " + k.kind + " " + k.name;
    const std::string size = std::to_string(k.w) + "x" + std::to_string(k.h);
    printf("%-48s %9s %6.3f %6.3f %9.1f %9.1f %7.1fx%s\n", label.c_str(), size.c_str(), k.score,
           ours.empty() ? 0.0 : ours[0].score, ours_ms, peer_ms, speed, found ? "" : "  MISSED");
    fflush(stdout);
    const std::string short_side = std::min(k.w, k.h) <= 15 ? "short side <= 15 px" : "short side > 15 px";
    for (Tally* t : {&by_kind[k.kind], &by_size[k.geom], &by_short[short_side], &all}) {
      ++t->cases;
      t->ours += found;
      t->speed.push_back(speed);
    }
  }
  auto row = [](const std::string& name, Tally& t) {
    std::sort(t.speed.begin(), t.speed.end());
    printf("| %-20s | %3d/%-3d | %3d/%-3d | %6.1fx | %6.1fx |\n", name.c_str(), t.ours, t.cases, t.cases, t.cases,
           t.speed[t.speed.size() / 2], t.speed.front());
  };
  printf("\nnear copies, threads %d, decoded-picture cache off: first result in place (within 1 px of full "
         "resolution's)\n",
         cv::getNumThreads());
  printf("| %-20s | %-7s | %-7s | %-7s | %-7s |\n", "", "ours", "full", "median", "worst");
  row("all", all);
  for (auto& [name, t] : by_kind) row(name, t);
  for (auto& [name, t] : by_size) row(name, t);
  for (auto& [name, t] : by_short) row(name, t);
  return all.ours == all.cases ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Whole calls include decoding: the library's cache of decoded pictures
  // would skip it on every repetition after the first.
  setenv("VISION_CACHE_MB", "0", 1);
  if (argc >= 4 && std::string(argv[1]) == "--make-near") return make_near(argv[2], argv[3]);
  if (argc >= 3 && std::string(argv[1]) == "--near-copies") {
    if (argc >= 5 && std::atoi(argv[4]) > 0) cv::setNumThreads(std::atoi(argv[4]));
    return near_copies(argv[2], argc >= 4 ? std::atoi(argv[3]) : 3, argc >= 6 ? std::atoi(argv[5]) : 4);
  }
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
