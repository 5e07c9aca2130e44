// SPDX-License-Identifier: Apache-2.0
// The screen diff's detection on whole screenshots, fast: the change mask is
// made in one pass without a difference image, and the dilation, closing and
// contour search run only on the rectangles around the changes, side by
// side. Gives the very contours, in the very order, and the very tint that
// the whole-image steps of change_mask.h give.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace vision::detail {

namespace changeregions {

// Which pixels count as changed.
struct PixelRule {
  // Below 0: the channel-difference sum exceeds 50 (the screen diff's own
  // rule). From 0 to 1: the YIQ colour distance exceeds kMaxYiqDistance * t * t.
  double threshold = -1.0;
  // Changed pixels that are anti-aliased edge pixels in either image do not count.
  bool antialiasing = false;
  // Changed pixels inside these rectangles do not count (clipped to the image).
  std::vector<cv::Rect> ignore;
};

// The largest YIQ distance, black against white.
constexpr double kMaxYiqDistance = 35215.0;

// The squared-and-weighted YIQ distance of two blue-green-red pixels.
double yiq_distance(const unsigned char* p, const unsigned char* q);

// Whether the pixel (x, y) of image is an anti-aliased edge pixel: few
// neighbours of its brightness, both a darker and a brighter neighbour, and
// the darkest or the brightest of them inside a flat area in both images.
bool antialiased(const cv::Mat& image, const cv::Mat& other, int x, int y);

struct Detection {
  long long changed = 0;  // pixels counted as changed
  // Outer contours of the closed mask, in the order the whole-image contour
  // search lists them (bottom-most start first). Empty below 20 changed.
  std::vector<std::vector<cv::Point>> contours;
  // With covering: for each contour, the box of the changed pixels inside it.
  std::vector<cv::Rect> covering;
};

// first and second: 8-bit, 3 channels, same size, not empty.
// centred: close with the centred ellipse instead of the one anchored at
// (1, 1) (no 2-pixel shift). covering: fill Detection::covering.
// tint, when given (second's pixels or a copy): red cleared where the
// dilated mask is set, as the screen diff marks its picture. changed_mask,
// when given: 255 at the counted pixels, 0 elsewhere. vector_code false:
// the portable mask code only (the same pixels; the tests run both).
Detection detect(const cv::Mat& first, const cv::Mat& second, const PixelRule& rule, bool centred, bool covering,
                 cv::Mat* tint, cv::Mat* changed_mask, bool vector_code = true);

}  // namespace changeregions

}  // namespace vision::detail
