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
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
