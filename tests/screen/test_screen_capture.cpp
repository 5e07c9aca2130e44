// capture_screen without a display to grab: a reason, an empty image, at
// once. Grabs of real screens are checked by live_capture_test.cpp and the
// vision tool's live tests (tests/cli/suite.cmake), under private Xvfbs.
#include <cstdlib>
#include <string>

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

}  // namespace
