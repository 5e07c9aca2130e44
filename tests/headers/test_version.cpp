// SPDX-License-Identifier: Apache-2.0
// The version macros come with the umbrella header alone, agree with one
// another, work in #if, and are the version of the project that was built.
#include <string>

#include <gtest/gtest.h>

#include "vision/vision.h"

using namespace vision;

#if !defined(VISION_VERSION_MAJOR) || VISION_VERSION_MAJOR < 1
#error "vision/vision.h gives no usable VISION_VERSION_MAJOR"
#endif

TEST(Version, MacrosAgreeWithTheProjectVersion) {
  const std::string joined = std::to_string(VISION_VERSION_MAJOR) + "." + std::to_string(VISION_VERSION_MINOR) + "." +
                             std::to_string(VISION_VERSION_PATCH);
  EXPECT_EQ(joined, VISION_VERSION_STRING);
  EXPECT_STREQ(VISION_VERSION_STRING, VISION_PROJECT_VERSION);
}
