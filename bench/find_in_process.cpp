// SPDX-License-Identifier: Apache-2.0
// The search `vision find TARGET SCREEN` makes, timed inside one running
// process: both pictures loaded and the screen searched, as the tool does.
// Prints the first call (the process's first search: its thread pool and
// memory still to be made) and the median of the runs after it.
// bench/startup.sh sets them beside the whole tool's process.
//   find_in_process TARGET SCREEN [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "vision/vision.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: find_in_process TARGET SCREEN [RUNS]\n");
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 30;
  std::vector<double> ms;
  double first = 0;
  size_t found = 0;
  for (int i = 0; i <= runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const cv::Mat target = vision::load_image(argv[1], cv::IMREAD_COLOR);
    const cv::Mat screen = vision::load_image(argv[2], cv::IMREAD_COLOR);
    const auto m = vision::search_template(screen, target, 1, 1.6, false, 0, 0, screen.cols, screen.rows);
    const auto t1 = std::chrono::steady_clock::now();
    found = m.size();
    const double took = std::chrono::duration<double, std::milli>(t1 - t0).count();
    if (i == 0) first = took;
    else ms.push_back(took);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.2f %.2f %zu\n", first, ms[ms.size() / 2], found);
  return 0;
}
