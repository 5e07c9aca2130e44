// SPDX-License-Identifier: Apache-2.0
// The live screen: a grab into memory and a search on it, against what a
// shell user does otherwise (import -window root writes a PNG, the search
// reads it back). Run on a desktop under Xvfb by bench/live_screen.sh:
//   bench_capture TARGET.png VISION_TOOL
// Prints the median of each step over the repetitions and the ratios.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "vision/vision.h"

using namespace vision;

namespace {

// Each step is a lambda handed to median_ms, so all figures come from the same warm-up, repetition
// count and clock. Before any timing, main grabs the screen once and searches it, and it goes on
// only if the target is there, so every search has something to find. The steps depend on order
// through one PNG in the working directory: the import step writes it, the file search reads what
// that step left, and it is removed after the last shell step. QuietStdout silences calls inside
// this process, while run silences shell commands.
constexpr int kRepetitions = 15;

// Runs step 16 times and times the last 15. Anything the lambda does counts, including setting up
// and undoing a QuietStdout.
double median_ms(const std::function<void()>& step) {
  std::vector<double> ms;
  step();  // warm: libraries loaded, caches filled
  for (int i = 0; i < kRepetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 15 sorted samples this is index 7, with seven on either side, so a single slow run does
  // not shift the figure.
  return ms[ms.size() / 2];
}

// The file driver's progress lines go to /dev/null while it is timed.
class QuietStdout {
 public:
  QuietStdout() : saved(dup(1)) {
    // Text already buffered has to leave while descriptor 1 still points at the real output, or it
    // would be lost to /dev/null.
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    // Lines the driver left in the stdio buffer are pushed to /dev/null here; flushed after the
    // dup2 they would appear among the results.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }

 private:
  int saved;
};

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_capture TARGET.png VISION_TOOL (on a desktop, DISPLAY set)\n");
    return 2;
  }
  const std::string target_path = argv[1];
  const std::string tool = argv[2];
  // The process id keeps two runs in one directory from overwriting each other's PNG.
  const std::string shot = "bench_capture_root_" + std::to_string(getpid()) + ".png";
  const cv::Mat target = cv::imread(target_path, cv::IMREAD_COLOR);
  std::string why;
  const cv::Mat screen = capture_screen(nullptr, &why);
  if (target.empty() || screen.empty()) {
    std::fprintf(stderr, "bench_capture: %s\n", target.empty() ? "cannot read the target" : why.c_str());
    return 2;
  }
  // t = 1.6: matches above 0.8, as the tool's default.
  const std::vector<Match> found = search_template(screen, target, 1, 1.6, false, 0, 0, 0, 0);
  // The report reads found[0], so an empty result has to end the run here; no PNG has been written
  // yet.
  if (found.empty()) {
    std::fprintf(stderr, "bench_capture: the target is not on the screen\n");
    return 2;
  }

  std::vector<Match> sink;
  const double grab = median_ms([&] { cv::Mat s = capture_screen(nullptr); });
  // On a 1920x1080 screen this spans (480, 270) to (880, 570). It lies wholly inside any screen of
  // at least 533x399.
  const cv::Rect quarter(screen.cols / 4, screen.rows / 4, 400, 300);
  const double grab_region = median_ms(
      [&] { cv::Mat s = capture_screen_region(nullptr, quarter, kCaptureSeconds, nullptr, nullptr, nullptr, nullptr); });
  const double import_png = median_ms([&] { run("import -window root " + shot); });
  const double search_memory = median_ms([&] { sink = search_template(screen, target, 1, 1.6, false, 0, 0, 0, 0); });
  const double search_file = median_ms([&] {
    QuietStdout quiet;
    sink = match_by_template(shot.c_str(), target_path.c_str(), 1, 1.6, false, 0, 0, 0, 0, false, nullptr);
  });
  // Captures anew on each run, unlike search_memory, which reuses the first grab.
  const double in_memory = median_ms([&] {
    cv::Mat s = capture_screen(nullptr);
    sink = search_template(s, target, 1, 1.6, false, 0, 0, 0, 0);
  });
  const double through_file = median_ms([&] {
    run("import -window root " + shot);
    QuietStdout quiet;
    sink = match_by_template(shot.c_str(), target_path.c_str(), 1, 1.6, false, 0, 0, 0, 0, false, nullptr);
  });
  // Process start-up is part of both shell figures.
  const double tool_live = median_ms([&] { run(tool + " find " + target_path + " -"); });
  const double tool_file = median_ms([&] { run("import -window root " + shot + " && " + tool + " find " + target_path + " " + shot); });
  std::remove(shot.c_str());

  std::printf("Live screen %dx%d, target %dx%d found at (%d, %d) score %.4f; median of %d runs\n", screen.cols,
              screen.rows, target.cols, target.rows, found[0].x, found[0].y, found[0].score, kRepetitions);
  std::printf("%-52s %10s\n", "step", "ms");
  std::printf("%-52s %10.1f\n", "capture_screen (root window into memory)", grab);
  std::printf("%-52s %10.2f\n", "capture_screen_region (400x300)", grab_region);
  std::printf("%-52s %10.1f\n", "import -window root (PNG file)", import_png);
  std::printf("%-52s %10.1f\n", "search_template on the grab", search_memory);
  std::printf("%-52s %10.1f\n", "match_by_template on the PNG and target files", search_file);
  std::printf("%-52s %10.1f\n", "in memory: capture + search", in_memory);
  std::printf("%-52s %10.1f\n", "through a file: import + PNG + file search", through_file);
  // Above 1 means memory is faster: 300 ms against 60 ms prints 5.0x.
  std::printf("%-52s %9.1fx\n", "ratio (through a file / in memory)", through_file / in_memory);
  std::printf("%-52s %10.1f\n", "shell: vision find TARGET -", tool_live);
  std::printf("%-52s %10.1f\n", "shell: import -window root F && vision find TARGET F", tool_file);
  std::printf("%-52s %9.1fx\n", "ratio (shell, through a file / live)", tool_file / tool_live);
  return 0;
}
