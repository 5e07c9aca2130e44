/*
 * Turns a colour difference image into outlines of the changed areas and their bounds.
 * make_change_mask stores saturated channel sums, threshold_and_dilate makes them binary and grows
 * them, and close_mask fills small gaps before outer_contours traces the result. The middle two
 * steps overwrite the mask, so the count of changed pixels comes from the first step alone.
 */
#include "vision/change_mask.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "vision/image.h"

namespace changemask {

int make_change_mask(const cv::Mat& diff, cv::Mat& mask) {
  mask.create(diff.rows, diff.cols, CV_8UC1);
  // Empty or non-CV_8UC3 input returns 0 with the mask sized but its pixels not written.
  if (diff.empty() || diff.type() != CV_8UC3) return 0;
  const Image<RgbPixel> diff_rows(diff);
  const Image<unsigned char> mask_rows(mask);
  int changed = 0;
  for (int y = 0; y < diff.rows; ++y) {
    const RgbPixel* d = diff_rows[y];
    unsigned char* m = mask_rows[y];
    for (int x = 0; x < diff.cols; ++x) {
      const int sum = d[x].r + d[x].g + d[x].b;
      m[x] = static_cast<unsigned char>(std::min(sum, 255));
      changed += sum > kChangeThreshold;
    }
  }
  return changed;
}

void threshold_and_dilate(cv::Mat& mask) {
  cv::threshold(mask, mask, kChangeThreshold, 255, cv::THRESH_BINARY);
  cv::dilate(mask, mask, cv::Mat());
}

void close_mask(cv::Mat& mask) {
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5), cv::Point(1, 1));
  cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element, cv::Point(1, 1), 1);
}

std::vector<std::vector<cv::Point>> outer_contours(const cv::Mat& mask) {
  std::vector<std::vector<cv::Point>> contours;
  if (!mask.empty()) cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  return contours;
}

Bounds contour_bounds(const std::vector<cv::Point>& contour, int width, int height) {
  // An empty contour keeps these inverted starting values.
  Bounds b{width, height, 0, 0};
  for (const cv::Point& p : contour) {
    b.min_x = std::min(b.min_x, p.x);
    b.min_y = std::min(b.min_y, p.y);
    b.max_x = std::max(b.max_x, p.x);
    b.max_y = std::max(b.max_y, p.y);
  }
  return b;
}

}  // namespace changemask
