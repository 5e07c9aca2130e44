// SPDX-License-Identifier: Apache-2.0
// Memory that stays after loading pictures on many threads: each thread
// loads one 4K RGBA screen and 500 small RGBA pictures (buttons, icons) and
// ends; once all have joined and malloc_trim(0) has run, the resident size
// is read. The library's loader (load_image) against cv::imread, each in a
// child process of its own so that neither inherits the other's arenas.
// Prints the resident size after the join and the peak, side by side, for
// glibc as it starts and for a host whose large blocks come from the arenas
// (mmap threshold raised, as glibc itself does up to 32 MB after the first
// large free, or as a host may set it).
//   build/bench/bench_load_memory [THREADS...]     (default 16 64)
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/image_io.h"

namespace {

// A screen-like RGBA picture: a gradient, a noisy wallpaper, windows, text,
// alpha that varies.
cv::Mat desktop(int w, int h, unsigned seed) {
  cv::Mat img(h, w, CV_8UC4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uchar>(x * 255 / w), static_cast<uchar>(y * 255 / h), 90,
                                          static_cast<uchar>(255 - (x + y) % 7));
  cv::RNG rng(seed);
  cv::Mat wallpaper = img(cv::Rect(0, 0, w, h / 2));  // photograph-like: compresses badly
  cv::Mat noise(wallpaper.size(), CV_8UC4);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 48);
  wallpaper += noise;
  for (int i = 0; i < 40; ++i) {
    const cv::Point a(rng.uniform(0, w), rng.uniform(0, h));
    const cv::Rect r(a, cv::Size(rng.uniform(w / 20, w / 3), rng.uniform(h / 20, h / 3)));
    cv::rectangle(img, r, cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256), 255), cv::FILLED);
    for (int line = 0; line < 8; ++line)
      cv::putText(img, "File Edit View 0123 Cancel Submit", a + cv::Point(8, 20 + 18 * line), cv::FONT_HERSHEY_PLAIN,
                  1.0, cv::Scalar(0, 0, 0, 255), 1, cv::LINE_AA);
  }
  return img;
}

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

struct Figures {
  long rss_kb = -1, peak_kb = -1;
  bool ok = false;
};

// Runs the loads in a child; its figures come back through a pipe.
Figures measure(bool ours, bool raised, int threads, const std::string& big, const std::vector<std::string>& small) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (raised) {
      mallopt(M_MMAP_THRESHOLD, 64 << 20);
      mallopt(M_TRIM_THRESHOLD, 128 << 20);
    }
    std::vector<std::thread> pool;
    std::vector<int> fine(static_cast<size_t>(threads), 0);
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        auto load = [&](const std::string& path) {
          const cv::Mat m = ours ? vision::load_image(path.c_str(), cv::IMREAD_COLOR) : cv::imread(path, cv::IMREAD_COLOR);
          return !m.empty();
        };
        int n = load(big);
        for (int i = 0; i < 500; ++i) n += load(small[static_cast<size_t>(i) % small.size()]);
        fine[static_cast<size_t>(t)] = n;
      });
    }
    for (std::thread& th : pool) th.join();
    malloc_trim(0);
    Figures f;
    f.rss_kb = status_kb("VmRSS");
    f.peak_kb = status_kb("VmHWM");
    f.ok = true;
    for (int n : fine) f.ok = f.ok && n == 501;
    if (write(fds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Figures f;
  if (read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f = Figures();
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {16, 64};
  char dir_template[] = "/tmp/load-memory-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return 2;
  const std::string big = std::string(dir) + "/screen.png";
  cv::imwrite(big, desktop(3840, 2160, 1));
  std::vector<std::string> small;
  const cv::Size sizes[] = {{120, 40}, {32, 32}, {64, 64}, {300, 200}, {48, 24}};
  for (int i = 0; i < 5; ++i) {
    small.push_back(std::string(dir) + "/small" + std::to_string(i) + ".png");
    cv::imwrite(small.back(), desktop(sizes[i].width, sizes[i].height, 10 + i));
  }
  std::printf("%-10s %8s %18s %18s %8s %19s %19s\n", "glibc", "threads", "load_image RSS MB", "cv::imread RSS MB",
              "ratio", "load_image peak MB", "cv::imread peak MB");
  int status = 0;
  for (bool raised : {false, true}) {
    for (int threads : counts) {
      const Figures a = measure(true, raised, threads, big, small);
      const Figures b = measure(false, raised, threads, big, small);
      if (!a.ok || !b.ok) status = 1;
      std::printf("%-10s %8d %18.1f %18.1f %7.2fx %19.1f %19.1f%s\n", raised ? "raised" : "default", threads,
                  a.rss_kb / 1024.0, b.rss_kb / 1024.0, static_cast<double>(a.rss_kb) / static_cast<double>(b.rss_kb),
                  a.peak_kb / 1024.0, b.peak_kb / 1024.0, a.ok && b.ok ? "" : "  (a load failed)");
    }
  }
  for (const std::string& f : small) std::remove(f.c_str());
  std::remove(big.c_str());
  rmdir(dir);
  return status;
}
