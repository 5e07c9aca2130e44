// SPDX-License-Identifier: Apache-2.0
// The detection steps shared by the change finder and the screen diff: the
// change mask of a difference image, its clean-up and its outer contours.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace vision::detail {

namespace changemask {

// A pixel changed when the sum of its channel differences exceeds this.
constexpr int kChangeThreshold = 50;
// Fewer changed pixels than this count as "no change".
constexpr int kMinChangedPixels = 20;

// The difference image of first and second (per-channel absolute
// difference, into diff) and, in the same pass, the change mask (8-bit, 1
// channel): each pixel's channel differences summed and saturated at 255.
// Runs band by band on the library's threads, so that each band of the
// difference is still in cache when the mask reads it. Both images 8-bit,
// 3 channels, same size. Returns the number of pixels whose sum exceeds
// kChangeThreshold.
int diff_and_mask(const cv::Mat& first, const cv::Mat& second, cv::Mat& diff, cv::Mat& mask);

// In place: binary threshold at kChangeThreshold (to 0 / 255), then one
// dilation with the default 3 x 3 square.
void threshold_and_dilate(cv::Mat& mask);

// In place: one closing with the 5 x 5 ellipse anchored at (1, 1). The
// off-centre anchor moves the closed mask 2 pixels up and 2 pixels left
// compared with a centred element; reported regions carry that shift.
void close_mask(cv::Mat& mask);

// Outer contours of the mask (simple chain compression), in the order the
// contour search lists them.
std::vector<std::vector<cv::Point>> outer_contours(const cv::Mat& mask);

// Smallest and largest coordinates of a contour's points. The minimum starts
// from (width, height) and the maximum from (0, 0).
struct Bounds {
  int min_x;
  int min_y;
  int max_x;
  int max_y;
};
Bounds contour_bounds(const std::vector<cv::Point>& contour, int width, int height);

}  // namespace changemask

}  // namespace vision::detail
