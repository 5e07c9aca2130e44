// SPDX-License-Identifier: Apache-2.0
// Shrinking by area averaging, the same pixels as cv::resize with
// INTER_AREA, on several threads.
#pragma once

#include <opencv2/core.hpp>

namespace vision::detail {

// `image` shrunk to `size` (no larger than the image in either dimension).
// At scales that are not whole numbers OpenCV computes this on one thread
// only (a few milliseconds for a screen); here the same arithmetic, in the
// same order, runs over bands of output rows, so every pixel is
// bit-identical. Whole-number scales, other depths and enlargements go to
// cv::resize itself.
void reduce_area(const cv::Mat& image, cv::Size size, cv::Mat& reduced);

}  // namespace vision::detail
