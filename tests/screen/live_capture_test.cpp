// SPDX-License-Identifier: Apache-2.0
// capture_screen against X servers that misbehave, each a private Xvfb of
// the test's own: killed in the middle of grabs, stopped (kill -STOP), in
// another IPC namespace, and at each depth and kind of visual Xvfb offers.
//
// The program is also its own helper, run in other namespaces by the tests:
//   live_capture_test --probe DISPLAY      prints "W H B G R", the screen's
//                                          size and the colour of its centre
//   live_capture_test --segment ID BYTES   prints how many of the System V
//                                          segment's bytes are not zero
//
// Grabs keep their connection and shared memory from one to the next: the
// tests below the visuals check that a kept connection gives a region's
// own pixels, holds its descriptors steady, and meets a server that dies,
// comes back or stops as a fresh one would.
#include <dirent.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "private_x_server.h"
#include "vision/screen_capture.h"

using namespace vision;
using screen_test::PrivateXServer;
using screen_test::run_command;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

#define REQUIRE_SERVER(server) \
  if ((server).display().empty()) GTEST_SKIP() << "no Xvfb here"

// Grabs in a loop while the server is killed, at several points of a grab
// of a large screen: each run ends with an empty image and the reason, in
// this process, which goes on.
TEST(LiveCapture, AKilledServerGivesAReasonAndNeverEndsTheProcess) {
  // Display numbers of their own, a fresh one each run (see PrivateXServer).
  const int numbers = 400 + 20 * static_cast<int>(::getpid() % 10);
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    PrivateXServer server("4096x4096x24", {}, {}, numbers + 2 * run);
    REQUIRE_SERVER(server);
    const auto delay = std::chrono::milliseconds(150 + 70 * run);
    std::thread killer([&] {
      std::this_thread::sleep_for(delay);
      server.signal(run % 2 == 0 ? SIGKILL : SIGTERM);
    });
    int grabs = 0;
    std::string why;
    const Clock::time_point start = Clock::now();
    for (; grabs < 1000 && seconds_since(start) < 10; ++grabs) {
      const cv::Mat image = capture_screen(server.display().c_str(), &why);
      if (image.empty()) break;
      EXPECT_EQ(image.size(), cv::Size(4096, 4096));
    }
    killer.join();
    EXPECT_TRUE(contains(why, "was lost") || why == "cannot open X display " + server.display()) << why;
  }
}

// A stopped server: the plain call gives up after kCaptureSeconds, the
// timed one after its time, the stop flag at once; and a server stopped
// while grabs are going on holds none of them past its time.
TEST(LiveCapture, AStoppedServerNeverHoldsTheCaller) {
  PrivateXServer server("640x480x24");
  REQUIRE_SERVER(server);
  ASSERT_FALSE(capture_screen(server.display().c_str()).empty());
  server.signal(SIGSTOP);
  std::string why;
  Clock::time_point start = Clock::now();
  EXPECT_TRUE(capture_screen(server.display().c_str(), &why).empty());
  EXPECT_GE(seconds_since(start), kCaptureSeconds - 0.1);
  EXPECT_LT(seconds_since(start), kCaptureSeconds + 2);
  EXPECT_EQ(why, "X display " + server.display() + " did not answer within 5 seconds");

  start = Clock::now();
  EXPECT_TRUE(capture_screen_within(server.display().c_str(), 0.5, nullptr, &why).empty());
  EXPECT_LT(seconds_since(start), 2.0);
  EXPECT_EQ(why, "X display " + server.display() + " did not answer within 0.5 seconds");

  volatile std::sig_atomic_t stop = 0;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = 1;
  });
  start = Clock::now();
  EXPECT_TRUE(capture_screen_within(server.display().c_str(), 60, &stop, &why).empty());
  const double stopped_after = seconds_since(start);
  stopper.join();
  EXPECT_GE(stopped_after, 0.25);
  EXPECT_LT(stopped_after, 1.5);
  EXPECT_EQ(why, "the grab of X display " + server.display() + " was stopped");
  start = Clock::now();
  EXPECT_TRUE(capture_screen_within(server.display().c_str(), 60, &stop, &why).empty());  // set already
  EXPECT_LT(seconds_since(start), 0.5);

  server.signal(SIGCONT);
  ASSERT_FALSE(capture_screen(server.display().c_str()).empty());
  std::atomic<bool> grabbing{true};
  double longest = 0;
  std::thread grabs([&] {
    while (grabbing) {
      const Clock::time_point t = Clock::now();
      capture_screen_within(server.display().c_str(), 0.5, nullptr, nullptr);
      longest = std::max(longest, seconds_since(t));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  grabbing = false;
  grabs.join();
  EXPECT_LT(longest, 2.0);
}

// Windows of known colours on every depth and kind of visual Xvfb offers:
// the grab gives each window the colour the server gave it (the depth-8
// visuals through the colormap).
TEST(LiveCapture, EveryVisualGivesTheColoursOnTheScreen) {
  struct Row {
    const char* name;
    const char* geometry;
    std::vector<std::string> extra;
  };
  const std::vector<Row> rows = {
      {"24-bit TrueColor", "160x40x24", {}},
      {"30-bit TrueColor", "160x40x30", {}},
      {"16-bit TrueColor", "160x40x16", {}},
      {"15-bit TrueColor", "160x40x15", {}},
      {"24-bit DirectColor", "160x40x24", {"-cc", "5"}},
      {"8-bit PseudoColor", "160x40x8", {}},
      {"8-bit StaticColor", "160x40x8", {"-cc", "2"}},
      {"8-bit GrayScale", "160x40x8", {"-cc", "1"}},
      {"8-bit StaticGray", "160x40x8", {"-cc", "0"}},
      {"8-bit TrueColor", "160x40x8", {"-cc", "4"}},
  };
  const uint16_t colours[][3] = {{0x3333, 0x6666, 0xcccc}, {0xffff, 0, 0}, {0, 0xffff, 0}, {0, 0, 0xffff},
                                 {0xffff, 0xffff, 0xffff}, {0, 0, 0},       {0x8080, 0x8080, 0x8080},
                                 {0xc0c0, 0x8080, 0x4040}, {0x1010, 0xe0e0, 0x9090}, {0xa0a0, 0x2020, 0xf0f0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PrivateXServer server(row.geometry, row.extra);
    REQUIRE_SERVER(server);
    xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::vector<cv::Vec3b> expected;
    int x = 0;
    for (const auto& rgb : colours) {
      xcb_alloc_color_reply_t* colour =
          xcb_alloc_color_reply(c, xcb_alloc_color(c, screen->default_colormap, rgb[0], rgb[1], rgb[2]), nullptr);
      ASSERT_NE(colour, nullptr);
      expected.push_back(cv::Vec3b(static_cast<unsigned char>(colour->blue >> 8),
                                   static_cast<unsigned char>(colour->green >> 8),
                                   static_cast<unsigned char>(colour->red >> 8)));
      const uint32_t background = colour->pixel;
      std::free(colour);
      const xcb_window_t window = xcb_generate_id(c);
      xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x), 0, 16, 40, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
      xcb_map_window(c, window);
      x += 16;
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // all drawn
    std::string why;
    const cv::Mat image = capture_screen(server.display().c_str(), &why);
    xcb_disconnect(c);
    ASSERT_EQ(image.size(), cv::Size(160, 40)) << why;
    for (size_t i = 0; i < expected.size(); ++i) {
      const cv::Vec3b got = image.at<cv::Vec3b>(20, static_cast<int>(16 * i + 8));
      for (int k = 0; k < 3; ++k) {
        // The server's 16-bit colour of a 5- or 6-bit field, cut to 8 bits,
        // may round the other way.
        EXPECT_NEAR(got[k], expected[i][k], 1) << "window " << i << " channel " << k;
      }
    }
    // The colours differ (an all-black grab would meet none of them).
    EXPECT_NE(image.at<cv::Vec3b>(20, 8), image.at<cv::Vec3b>(20, 8 + 16 * 5));
  }
}

// The server in an IPC namespace of its own, holding a System V segment
// with the very id the grabbing process's first segment gets in its own
// namespace: the grab must show the screen (white) and leave that segment
// alone.
TEST(LiveCapture, AServerInAnotherIpcNamespaceGetsNoSegmentId) {
  if (run_command({"unshare", "--ipc", "true"}, nullptr) != 0) GTEST_SKIP() << "no IPC namespaces here";
  const std::string same_id = "echo 4242 > /proc/sys/kernel/shm_next_id && ";
  PrivateXServer server(
      "320x200x24", {"-wr"},
      {"unshare", "--ipc", "sh", "-c", same_id + "ipcmk -M 256000 > /dev/null && exec Xvfb \"$@\"", "sh"});
  if (server.display().empty()) GTEST_SKIP() << "no Xvfb in an IPC namespace of its own here";
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);

  std::string picture;
  EXPECT_EQ(run_command({"unshare", "--ipc", "sh", "-c", same_id + "exec \"$0\" --probe \"$1\"", self,
                         server.display()},
                        &picture),
            0);
  EXPECT_EQ(picture, "320 200 255 255 255\n");
  std::string touched;
  EXPECT_EQ(run_command({"nsenter", "--ipc", "-t", std::to_string(server.pid()), self, "--segment", "4242", "256000"},
                        &touched),
            0);
  EXPECT_EQ(touched, "0\n");
}

// Covers the root window with noise (each pixel value at random, whatever
// the depth), so that a region shifted by one pixel or one row shows. The
// connection stays open while the test grabs.
class Noise {
 public:
  explicit Noise(const std::string& display, unsigned seed) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    int bits = 0, pad = 0;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
      if (f.data->depth == screen->root_depth) bits = f.data->bits_per_pixel, pad = f.data->scanline_pad;
    }
    const int w = screen->width_in_pixels, h = screen->height_in_pixels;
    const size_t row = static_cast<size_t>((w * bits + pad - 1) / pad * pad / 8);
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen->root_depth, pixmap, screen->root, static_cast<uint16_t>(w),
                      static_cast<uint16_t>(h));
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, pixmap, 0, nullptr);
    std::mt19937 random(seed);
    const int band = std::max(1, static_cast<int>(60000 / row));  // within the request length
    for (int y = 0; y < h; y += band) {
      const int rows = std::min(band, h - y);
      std::vector<uint8_t> bytes(row * static_cast<size_t>(rows));
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(w), static_cast<uint16_t>(rows),
                    0, static_cast<int16_t>(y), 0, screen->root_depth, static_cast<uint32_t>(bytes.size()),
                    bytes.data());
    }
    xcb_change_window_attributes(c_, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(c_, 0, screen->root, 0, 0, 0, 0);
    xcb_free_gc(c_, gc);
    xcb_free_pixmap(c_, pixmap);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // all drawn
    painted_ = true;
  }
  ~Noise() { xcb_disconnect(c_); }
  Noise(const Noise&) = delete;
  Noise& operator=(const Noise&) = delete;
  bool painted() const { return painted_; }

 private:
  xcb_connection_t* c_;
  bool painted_ = false;
};

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(cv::Mat(a != b).reshape(1)) == 0;
}

// The descriptors this process holds, by number.
std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Whether every descriptor open now was open in `then` (sorted both).
bool none_beyond(const std::vector<int>& now, const std::vector<int>& then) {
  return std::includes(then.begin(), then.end(), now.begin(), now.end());
}

// How many mappings of the grab's shared memory this process holds.
int segments_mapped() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) n += line.find("memfd:vision-screen") != std::string::npos;
  return n;
}

// A region grab is the server's rectangle alone: on every depth, with and
// without shared memory, it equals the crop of the whole grab, cut to the
// screen as asked; outside the screen it gives the reason and nothing.
TEST(LiveCapture, ARegionIsTheWholeGrabsCrop) {
  struct Server {
    const char* name;
    const char* geometry;
    std::vector<std::string> extra;
  };
  for (const Server& row : {Server{"24-bit", "321x243x24", {}}, Server{"16-bit", "321x243x16", {}},
                            Server{"8-bit PseudoColor", "321x243x8", {}},
                            Server{"24-bit without MIT-SHM", "321x243x24", {"-extension", "MIT-SHM"}}}) {
    SCOPED_TRACE(row.name);
    PrivateXServer server(row.geometry, row.extra);
    REQUIRE_SERVER(server);
    Noise noise(server.display(), 29);
    ASSERT_TRUE(noise.painted());
    const char* display = server.display().c_str();
    std::string why;
    const cv::Mat whole = capture_screen(display, &why);
    ASSERT_EQ(whole.size(), cv::Size(321, 243)) << why;
    struct Region {
      cv::Rect asked, got;
    };
    const int W = 321, H = 243;
    for (const Region& r : {Region{{0, 0, W, H}, {0, 0, W, H}}, Region{{17, 9, 101, 37}, {17, 9, 101, 37}},
                            Region{{1, 1, 1, 1}, {1, 1, 1, 1}}, Region{{W - 1, H - 1, 1, 1}, {W - 1, H - 1, 1, 1}},
                            Region{{3, 200, 3, 43}, {3, 200, 3, 43}}, Region{{-30, -40, 100, 100}, {0, 0, 70, 60}},
                            Region{{W - 50, H - 20, 500, 500}, {W - 50, H - 20, 50, 20}},
                            Region{{-5, -5, W + 10, H + 10}, {0, 0, W, H}},
                            Region{{5, 7, INT_MAX, INT_MAX}, {5, 7, W - 5, H - 7}}}) {
      SCOPED_TRACE(testing::Message() << "region " << r.asked);
      cv::Rect placed;
      cv::Size screen;
      const cv::Mat part = capture_screen_region(display, r.asked, 5, nullptr, &placed, &screen, &why);
      EXPECT_EQ(placed, r.got) << why;
      EXPECT_EQ(screen, cv::Size(W, H));
      EXPECT_TRUE(same_pixels(part, whole(r.got)));
    }
    for (const cv::Rect& outside : {cv::Rect(W, 0, 10, 10), cv::Rect(0, -10, 10, 10), cv::Rect(-20, 5, 20, 5),
                                    cv::Rect(INT_MAX, INT_MAX, INT_MAX, INT_MAX)}) {
      cv::Rect placed(1, 1, 1, 1);
      cv::Size screen;
      EXPECT_TRUE(capture_screen_region(display, outside, 5, nullptr, &placed, &screen, &why).empty());
      EXPECT_TRUE(placed.empty());
      EXPECT_EQ(screen, cv::Size(W, H));
      EXPECT_TRUE(contains(why, "lies outside the 321x243 screen of X display " + server.display())) << why;
    }
    EXPECT_TRUE(capture_screen_region(display, cv::Rect(5, 5, 0, 10), 5, nullptr, nullptr, nullptr, &why).empty());
    EXPECT_EQ(why, "the region (5, 5, 0, 10) is empty");
    // The grabs between did not disturb the kept connection's next whole one.
    EXPECT_TRUE(same_pixels(capture_screen(display), whole));
  }
}

// Many grabs over the kept connection, of sizes that grow its segment and
// from several threads at once: the right pixels every time, and no
// descriptor or mapping more than the few connections kept, all closed on
// exec; once the server is gone they are all let go.
TEST(LiveCapture, KeptConnectionsHoldTheirDescriptorsSteady) {
  PrivateXServer server("400x300x24", {}, {}, 1300 + 20 * static_cast<int>(::getpid() % 10));
  REQUIRE_SERVER(server);
  Noise noise(server.display(), 7);
  ASSERT_TRUE(noise.painted());
  const char* display = server.display().c_str();
  const std::vector<int> before = open_descriptors();
  const int mapped_before = segments_mapped();  // by connections to other displays
  std::string why;
  const cv::Mat whole = capture_screen(display, &why);
  ASSERT_FALSE(whole.empty()) << why;
  const std::vector<int> kept = open_descriptors();
  EXPECT_GT(kept.size(), before.size());
  for (int fd : kept) {
    if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd << " is not closed on exec";
  }
  EXPECT_EQ(segments_mapped(), mapped_before + 1);

  int wrong = 0;
  for (int i = 0; i < 300; ++i) {
    const int side = 1 + i % 300;  // small to whole: the segment grows, and is kept
    const cv::Rect region(i % 50, i % 30, side, side);
    cv::Rect placed;
    const cv::Mat part = i % 3 == 0 ? capture_screen(display) : capture_screen_region(display, region, 5, nullptr, &placed, nullptr, nullptr);
    wrong += !same_pixels(part, i % 3 == 0 ? whole : whole(placed));
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(open_descriptors().size(), kept.size());
  EXPECT_EQ(segments_mapped(), mapped_before + 1);

  std::atomic<int> threads_wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        cv::Rect placed;
        const cv::Mat part =
            capture_screen_region(display, cv::Rect(t * 10 + i, i, 120, 90), 5, nullptr, &placed, nullptr, nullptr);
        threads_wrong += !same_pixels(part, whole(placed));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(threads_wrong, 0);
  // A connection for each grab going on at once, a few of them kept.
  const size_t after_threads = open_descriptors().size();
  EXPECT_LE(after_threads, before.size() + 4 * (kept.size() - before.size()));
  for (int i = 0; i < 100; ++i) capture_screen(display);
  EXPECT_EQ(open_descriptors().size(), after_threads);

  server.end();
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(capture_screen(display, &why).empty());
  EXPECT_EQ(why, "cannot open X display " + server.display());
  EXPECT_TRUE(none_beyond(open_descriptors(), before));
  EXPECT_LE(segments_mapped(), mapped_before);
}

// What each descriptor is (a socket's or memfd's inode), by number: a
// connection made anew shows as another inode.
std::vector<std::string> descriptor_targets() {
  std::vector<std::string> targets;
  for (int fd : open_descriptors()) {
    char target[256] = {};
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (::readlink(path.c_str(), target, sizeof target - 1) > 0) targets.push_back(std::to_string(fd) + " " + target);
  }
  return targets;
}

// A child forked while the parent keeps a connection grabs over one of its
// own, and leaves the parent's alone (closing an inherited XCB connection
// shuts its socket down, for the parent too).
TEST(LiveCapture, AForkedChildLeavesTheParentsConnectionAlone) {
  PrivateXServer server("200x100x24");
  REQUIRE_SERVER(server);
  const char* display = server.display().c_str();
  std::string why;
  ASSERT_EQ(capture_screen(display, &why).size(), cv::Size(200, 100)) << why;
  const std::vector<std::string> kept = descriptor_targets();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool grabbed = capture_screen(display).size() == cv::Size(200, 100) &&
                         capture_screen_region(display, cv::Rect(5, 5, 10, 10), 5, nullptr, nullptr, nullptr,
                                               nullptr).size() == cv::Size(10, 10);
    ::_exit(grabbed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(capture_screen(display, &why).size(), cv::Size(200, 100)) << why;
  EXPECT_EQ(descriptor_targets(), kept);  // the very connection and segment kept before
}

// The screen resized (RandR) while the connection is kept: the next grab,
// whole or a region, has the new size, smaller and larger again.
TEST(LiveCapture, AKeptConnectionFollowsTheScreensSize) {
  PrivateXServer server("400x300x24");
  REQUIRE_SERVER(server);
  const char* display = server.display().c_str();
  std::string why;
  ASSERT_EQ(capture_screen(display, &why).size(), cv::Size(400, 300)) << why;
  // xrandr resizes the screen, then complains that the output no longer
  // fits: its status says nothing.
  run_command({"xrandr", "--display", server.display(), "--fb", "320x200"}, nullptr);
  cv::Mat image = capture_screen(display, &why);
  if (image.size() == cv::Size(400, 300)) {
    std::string dimensions;
    run_command({"xdpyinfo", "-display", server.display()}, &dimensions);
    if (!contains(dimensions, "320x200 pixels")) GTEST_SKIP() << "the screen cannot be resized here";
  }
  EXPECT_EQ(image.size(), cv::Size(320, 200)) << why;
  cv::Rect placed;
  EXPECT_EQ(capture_screen_region(display, cv::Rect(300, 150, 100, 100), 5, nullptr, &placed, nullptr, &why).size(),
            cv::Size(20, 50))
      << why;
  run_command({"xrandr", "--display", server.display(), "--fb", "400x300"}, nullptr);
  EXPECT_EQ(capture_screen(display, &why).size(), cv::Size(400, 300)) << why;
}

// The server killed and started again on its display number: the grab
// while it is gone fails with the reason (and stays in this process), the
// next one reaches the new server; so does a grab after a restart no grab
// saw.
TEST(LiveCapture, AServerRestartedOnItsDisplayIsGrabbedAnew) {
  const int number = 1100 + 20 * static_cast<int>(::getpid() % 10);
  auto first = std::make_unique<PrivateXServer>("330x210x24", std::vector<std::string>{},
                                                std::vector<std::string>{}, number);
  REQUIRE_SERVER(*first);
  const std::string display = first->display();
  std::string why;
  ASSERT_EQ(capture_screen(display.c_str(), &why).size(), cv::Size(330, 210)) << why;
  ASSERT_EQ(capture_screen_region(display.c_str(), cv::Rect(10, 10, 50, 40), 5, nullptr, nullptr, nullptr, &why)
                .size(),
            cv::Size(50, 40))
      << why;
  first->end();

  testing::internal::CaptureStderr();
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(capture_screen(display.c_str(), &why).empty());
  EXPECT_LT(seconds_since(start), 2.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(why, "cannot open X display " + display);

  const int restarted_at = std::atoi(display.c_str() + 1);
  auto second = std::make_unique<PrivateXServer>("250x170x24", std::vector<std::string>{},
                                                 std::vector<std::string>{}, restarted_at);
  REQUIRE_SERVER(*second);
  if (second->display() != display) GTEST_SKIP() << "display " << display << " was taken meanwhile";
  EXPECT_EQ(capture_screen(display.c_str(), &why).size(), cv::Size(250, 170)) << why;

  // Killed and started again between two grabs: the kept connection is
  // found broken and the grab connects to the new server.
  second->end();
  second.reset();
  PrivateXServer third("190x130x24", {}, {}, restarted_at);
  REQUIRE_SERVER(third);
  if (third.display() != display) GTEST_SKIP() << "display " << display << " was taken meanwhile";
  EXPECT_EQ(capture_screen_region(display.c_str(), cv::Rect(100, 100, 500, 500), 5, nullptr, nullptr, nullptr, &why)
                .size(),
            cv::Size(90, 30))
      << why;
  EXPECT_EQ(capture_screen(display.c_str(), &why).size(), cv::Size(190, 130)) << why;
}

// A server stopped (SIGSTOP) while its connection is kept: the grab over
// that connection, whole or a region, ends empty at its deadline with the
// reason, and frees the connection; once the server goes on, grabs work
// again with descriptors as before.
TEST(LiveCapture, AStoppedServerBehindAKeptConnectionEndsAtTheDeadline) {
  PrivateXServer server("500x400x24");
  REQUIRE_SERVER(server);
  const char* display = server.display().c_str();
  const std::vector<int> before = open_descriptors();
  std::string why;
  ASSERT_FALSE(capture_screen(display, &why).empty()) << why;
  const std::vector<int> kept = open_descriptors();
  server.signal(SIGSTOP);
  struct Row {
    bool region;
    double seconds;
  };
  for (const Row& row : {Row{false, 0.4}, Row{true, 0.4}, Row{true, 0.8}}) {
    SCOPED_TRACE(testing::Message() << (row.region ? "region" : "whole") << " within " << row.seconds);
    const Clock::time_point start = Clock::now();
    const cv::Mat image =
        row.region ? capture_screen_region(display, cv::Rect(0, 0, 64, 64), row.seconds, nullptr, nullptr, nullptr, &why)
                   : capture_screen_within(display, row.seconds, nullptr, &why);
    const double took = seconds_since(start);
    EXPECT_TRUE(image.empty());
    EXPECT_GE(took, row.seconds - 0.05);
    EXPECT_LT(took, row.seconds + 1.5);
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", row.seconds);
    EXPECT_EQ(why, "X display " + server.display() + " did not answer within " + limit + " seconds");
  }
  EXPECT_TRUE(none_beyond(open_descriptors(), before));  // the stopped server's connection is not kept
  server.signal(SIGCONT);
  ASSERT_FALSE(capture_screen(display, &why).empty()) << why;
  ASSERT_EQ(capture_screen_region(display, cv::Rect(450, 350, 64, 64), 5, nullptr, nullptr, nullptr, &why).size(),
            cv::Size(50, 50))
      << why;
  EXPECT_EQ(open_descriptors().size(), kept.size());
}

int probe(const char* display) {
  std::string why;
  const cv::Mat image = capture_screen(display, &why);
  if (image.empty()) {
    std::printf("%s\n", why.c_str());
    return 1;
  }
  const cv::Vec3b centre = image.at<cv::Vec3b>(image.rows / 2, image.cols / 2);
  std::printf("%d %d %d %d %d\n", image.cols, image.rows, centre[0], centre[1], centre[2]);
  return 0;
}

int count_segment(int id, size_t bytes) {
  void* memory = shmat(id, nullptr, SHM_RDONLY);
  if (memory == reinterpret_cast<void*>(-1)) {
    std::printf("no segment %d\n", id);
    return 1;
  }
  size_t nonzero = 0;
  for (size_t i = 0; i < bytes; ++i) nonzero += static_cast<const unsigned char*>(memory)[i] != 0;
  shmdt(memory);
  std::printf("%zu\n", nonzero);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--probe") return probe(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--segment") {
    return count_segment(std::atoi(argv[2]), static_cast<size_t>(std::atoll(argv[3])));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
