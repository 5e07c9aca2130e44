// SPDX-License-Identifier: Apache-2.0
// capture_screen without a display to grab: a reason, an empty image, at
// once; and a server that ends between grabs. Grabs of a real screen are
// checked by live_capture_test.cpp, the vision tool's live tests
// (tests/cli/suite.cmake) and the Java tests, under private Xvfbs.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "vision/screen_capture.h"

using namespace vision;

namespace {

TEST(ScreenCapture, NoDisplayGivesTheReasonAndNothing) {
  const char* saved = std::getenv("DISPLAY");
  const std::string display = saved != nullptr ? saved : "";
  unsetenv("DISPLAY");
  struct Row {
    const char* name;
    const char* reason;
  };
  for (const Row& row : {Row{nullptr, "no X display given and DISPLAY is not set"},
                         Row{"", "no X display given and DISPLAY is not set"},
                         Row{":4093", "cannot open X display :4093"}}) {
    std::string why = "stale";
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const cv::Mat image = capture_screen(row.name, &why);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(why, row.reason);
    EXPECT_TRUE(capture_screen(row.name).empty());
  }
  if (saved != nullptr) setenv("DISPLAY", display.c_str(), 1);
}

// A private Xvfb of the given size on display `number`, stopped by the
// destructor. Numbers are picked high and at random: a server in another
// mount namespace (a test under a private /tmp) holds a low number in the
// shared abstract socket namespace without a lock file here, and
// -displayfd would hand that very number out again.
class Server {
 public:
  Server(const std::string& size, int number) : name_(":" + std::to_string(number)) {
    const std::string screen = size + "x24";
    const char* args[] = {"Xvfb", name_.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", screen.c_str(),
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(args), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

// The first grab of the expected size within a few seconds (the server
// starting), or the last result.
cv::Mat grab_when_up(const std::string& name, cv::Size size, std::string* why) {
  cv::Mat image;
  for (int i = 0; i < 200 && image.size() != size; ++i) {
    if (i > 0) usleep(20000);
    image = capture_screen(name.c_str(), why);
  }
  return image;
}

// Grabs keep their connection to the server: one that ends between two
// grabs must give the next a reason and an empty image (Xlib's default
// would end the process), and a new server of that name is grabbed anew.
TEST(ScreenCapture, AServerThatEndsBetweenGrabsIsReportedNotFatal) {
  const int number = 2000 + static_cast<int>(getpid() % 6000);
  // Sizes no other server has: the grab shows it is this server's.
  const cv::Size first_size(642, 481), second_size(322, 203);
  Server first("642x481", number);
  std::string why;
  cv::Mat image = grab_when_up(first.name(), first_size, &why);
  ASSERT_EQ(image.size(), first_size) << why;
  first.stop();

  testing::internal::CaptureStderr();
  image = capture_screen(first.name().c_str(), &why);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(why, "cannot open X display " + first.name());

  Server second("322x203", number);
  EXPECT_EQ(grab_when_up(second.name(), second_size, &why).size(), second_size) << why;
  EXPECT_EQ(capture_screen(second.name().c_str()).size(), second_size);
}

}  // namespace
