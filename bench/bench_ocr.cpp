// Text search speed on 1280x800 and 1920x1080 screenshots with text:
// match_by_ocr's first and tenth call in a fresh process against the
// engine's command-line program on the same twice-enlarged grey image, and
// against the engine alone in-process. Then the engine's worker threads:
// the library's serial recognition against the engine's own OpenMP threads.
// Prints one table; run from the repository root (or set VISION_SOURCE_DIR).
//
//   bench_ocr                  the whole comparison
//   bench_ocr --series PNG     (internal) ten calls in this process
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/vision.h"

namespace {

constexpr int kCalls = 10;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Ten match_by_ocr calls in this (fresh) process, then the engine alone on
// the pre-enlarged image. One line: first, tenth, median of 2..10, cpu per
// call of 2..10, engine-alone median, number of matches.
int run_series(const char* png) {
  std::vector<double> wall, cpu;
  size_t found = 0;
  for (int i = 0; i < kCalls; ++i) {
    const double c0 = cpu_seconds(), t0 = now();
    std::vector<Match> m = match_by_ocr(png, "Cancel", 3, 4.0, 0, 0, 0, 0, false, false);
    wall.push_back(now() - t0);
    cpu.push_back(cpu_seconds() - c0);
    found = m.size();
  }
  cv::Mat grey = cv::imread(png, cv::IMREAD_GRAYSCALE), big;
  cv::resize(grey, big, cv::Size(grey.cols * 2, grey.rows * 2), 0, 0, cv::INTER_LINEAR);
  std::vector<double> alone;
  for (int i = 0; i < 5; ++i) {
    const double t0 = now();
    std::unique_ptr<char[]> text(mytesseract(big.data, big.cols, big.rows, 8));
    alone.push_back(now() - t0);
  }
  std::printf("%f %f %f %f %f %zu\n", wall[0], wall[kCalls - 1], median({wall.begin() + 1, wall.end()}),
              median({cpu.begin() + 1, cpu.end()}), median(alone), found);
  return 0;
}

struct Series {
  double first = 0, tenth = 0, later = 0, cpu = 0, alone = 0;
  size_t found = 0;
  bool ok = false;
};

Series series_in_child(const std::string& self, const std::string& png, const std::string& env) {
  Series s;
  const std::string cmd = env + " '" + self + "' --series '" + png + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return s;
  s.ok = std::fscanf(p, "%lf %lf %lf %lf %lf %zu", &s.first, &s.tenth, &s.later, &s.cpu, &s.alone, &s.found) == 6;
  s.ok = (pclose(p) == 0) && s.ok;
  return s;
}

// Median wall time of the command-line program on the image, three runs.
double cli_seconds(const std::string& image, const std::string& env) {
  std::vector<double> t;
  for (int i = 0; i < 3; ++i) {
    const std::string cmd = env + " tesseract '" + image + "' stdout --psm 11 >/dev/null 2>&1";
    const double t0 = now();
    if (std::system(cmd.c_str()) != 0) return -1.0;
    t.push_back(now() - t0);
  }
  return median(t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--series") return run_series(argv[2]);

  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  std::string root = ".";
  if (const char* dir = std::getenv("VISION_SOURCE_DIR")) root = dir;
  if (std::system("command -v tesseract >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "bench_ocr: the tesseract program is not installed (package tesseract-ocr)\n");
    return 1;
  }
  const std::string tmp = (std::filesystem::temp_directory_path() / ("bench-ocr-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(tmp);

  std::printf("Text search (match_by_ocr \"Cancel\") against the OCR engine on the same 2x enlarged grey image\n");
  std::printf("%-18s %9s %9s %11s %12s %9s %12s %12s\n", "screen", "call 1", "call 10", "calls 2-10", "engine alone",
              "CLI", "call10/CLI", "2-10/alone");
  struct Threads {
    std::string name;
    Series s;
    double cli;
  };
  std::vector<std::pair<std::string, std::vector<Threads>>> thread_rows;
  bool all_ok = true;
  for (const char* name : {"screen_1280x800", "screen_1920x1080"}) {
    const std::string png = root + "/testdata/ocr/" + name + ".png";
    cv::Mat grey = cv::imread(png, cv::IMREAD_GRAYSCALE);
    if (grey.empty()) {
      std::fprintf(stderr, "bench_ocr: cannot read %s (run from the repository root)\n", png.c_str());
      return 1;
    }
    cv::Mat big;
    cv::resize(grey, big, cv::Size(grey.cols * 2, grey.rows * 2), 0, 0, cv::INTER_LINEAR);
    const std::string big_png = tmp + "/" + name + "_2x.png";
    cv::imwrite(big_png, big);

    // The library's setting (no OMP_THREAD_LIMIT: recognition runs serially)
    // against the program with one thread too, so both do the same work.
    Series lib = series_in_child(self, png, "env -u OMP_THREAD_LIMIT");
    const double cli1 = cli_seconds(big_png, "OMP_THREAD_LIMIT=1");
    all_ok = all_ok && lib.ok && cli1 > 0;
    std::printf("%-18s %8.3fs %8.3fs %10.3fs %11.3fs %8.3fs %11.2fx %11.2fx   (%zu matches)\n", name, lib.first,
                lib.tenth, lib.later, lib.alone, cli1, lib.tenth / cli1, lib.later / lib.alone, lib.found);

    // Worker threads: the engine's OpenMP threads (a limit set by the user
    // leaves OpenMP alone), against one thread.
    Series omp = series_in_child(self, png, "OMP_THREAD_LIMIT=64");
    const double cli_omp = cli_seconds(big_png, "env -u OMP_THREAD_LIMIT");
    all_ok = all_ok && omp.ok && cli_omp > 0;
    thread_rows.push_back({name, {{"serial (library default)", lib, cli1}, {"OpenMP threads", omp, cli_omp}}});
  }

  std::printf("\nEngine worker threads, repeated calls (median of calls 2-10)\n");
  std::printf("%-18s %-26s %11s %13s %10s\n", "screen", "setting", "wall/call", "cpu/call", "CLI");
  for (const auto& [name, rows] : thread_rows) {
    for (const Threads& t : rows) {
      std::printf("%-18s %-26s %10.3fs %12.3fs %9.3fs\n", name.c_str(), t.name.c_str(), t.s.later, t.s.cpu, t.cli);
    }
  }
  std::filesystem::remove_all(tmp);
  return all_ok ? 0 : 1;
}
