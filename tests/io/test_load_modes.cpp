// SPDX-License-Identifier: Apache-2.0
// load_image's own load modes, used as a consumer of the umbrella header
// uses them: this file reaches no image-codec header of OpenCV, only what
// vision/vision.h brings.
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "vision/vision.h"

using namespace vision;

namespace {

struct ModeCase {
  int mode;  // as a caller hands it: a LoadMode, or the plain int of the codec flag
  const char* what;
  int channels;
  int depth;
};

TEST(LoadModes, EachModeDecodesAsItsCodecFlagDoes) {
  testsupport::TempDir dir;
  // Blue-green-red-alpha, 16 bits a channel: every mode shows a difference.
  cv::Mat picture(6, 9, CV_16UC4, cv::Scalar(1000, 30000, 65535, 20000));
  const std::string path = testsupport::write_image(dir.file("rgba16.png"), picture);
  const ModeCase cases[] = {
      {kLoadGrey, "kLoadGrey", 1, CV_8U},
      {kLoadColour, "kLoadColour", 3, CV_8U},
      {kLoadUnchanged, "kLoadUnchanged", 4, CV_16U},
      // Callers that pass cv::IMREAD_GRAYSCALE, _COLOR or _UNCHANGED.
      {0, "0", 1, CV_8U},
      {1, "1", 3, CV_8U},
      {-1, "-1", 4, CV_16U},
  };
  for (const ModeCase& c : cases) {
    std::string why;
    const cv::Mat image = load_image(path.c_str(), c.mode, &why);
    ASSERT_FALSE(image.empty()) << c.what << ": " << why;
    EXPECT_EQ(image.channels(), c.channels) << c.what;
    EXPECT_EQ(image.depth(), c.depth) << c.what;
    EXPECT_EQ(image.size(), picture.size()) << c.what;
  }
  const cv::Mat unchanged = load_image(path.c_str(), kLoadUnchanged);
  EXPECT_EQ(cv::norm(unchanged, picture, cv::NORM_INF), 0.0) << "kLoadUnchanged keeps the pixels as stored";
  const cv::Mat colour = load_image(path.c_str(), kLoadColour);
  EXPECT_EQ(colour.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 117, 255)) << "kLoadColour: 8 bits, alpha dropped";
}

}  // namespace
