// SPDX-License-Identifier: Apache-2.0
#include "diff/change_mask.h"

#include <algorithm>
#include <atomic>

#include <opencv2/imgproc.hpp>

#include "vision/image.h"

namespace vision::detail {

namespace changemask {

namespace {

// Rows [begin, end): mask value and changed count of each pixel. Written so
// that the compiler can vectorise the inner loop (no branches).
int mask_rows(const Image<RgbPixel>& diffs, const Image<unsigned char>& masks, int cols, int begin, int end) {
  int changed = 0;
  for (int y = begin; y < end; ++y) {
    const RgbPixel* d = diffs[y];
    unsigned char* m = masks[y];
    for (int x = 0; x < cols; ++x) {
      // Summed as int because three bytes can reach 765: differences of 100, 100 and 100 give 300,
      // stored as 255, while 20, 20 and 10 give 50, which is stored but not counted.
      const int sum = d[x].r + d[x].g + d[x].b;
      m[x] = static_cast<unsigned char>(sum > 255 ? 255 : sum);
      changed += sum > kChangeThreshold ? 1 : 0;
    }
  }
  return changed;
}

}  // namespace

int diff_and_mask(const cv::Mat& first, const cv::Mat& second, cv::Mat& diff, cv::Mat& mask) {
  diff.create(first.rows, first.cols, CV_8UC3);
  mask.create(first.rows, first.cols, CV_8UC1);
  // Here diff and mask are already sized but not filled, so a return of 0 alone does not mean the
  // images match.
  if (first.empty() || first.type() != CV_8UC3 || second.type() != CV_8UC3 || second.size() != first.size()) {
    return 0;
  }
  const Image<RgbPixel> diff_rows(diff);
  const Image<unsigned char> mask_row_access(mask);
  std::atomic<int> changed{0};
  // The stripe hint is one per 262144 pixels, so a 1024 x 1024 image asks for 4.
  cv::parallel_for_(
      cv::Range(0, first.rows),
      [&](const cv::Range& rows) {
        // Bands of at most 16 rows keep the difference in the cache.
        int local = 0;
        for (int y = rows.start; y < rows.end; y += 16) {
          const int end = std::min(rows.end, y + 16);
          const cv::Range band(y, end);
          // This header already has the band's size and type, so absdiff writes into diff's own
          // rows, which mask_rows then reads.
          cv::Mat diff_band = diff.rowRange(band);
          cv::absdiff(first.rowRange(band), second.rowRange(band), diff_band);
          local += mask_rows(diff_rows, mask_row_access, first.cols, y, end);
        }
        // Ranges share no rows, so only this total needs to be atomic.
        changed += local;
      },
      std::max(1.0, first.total() / 262144.0));
  return changed.load();
}

void threshold_and_dilate(cv::Mat& mask) {
  // The strict comparison matches the one used for counting, and saturation at 255 cannot change
  // its outcome.
  cv::threshold(mask, mask, kChangeThreshold, 255, cv::THRESH_BINARY);
  cv::dilate(mask, mask, cv::Mat());
}

void close_mask(cv::Mat& mask) {
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5), cv::Point(1, 1));
  // The anchor is one pixel off the centre (2, 2), and the dilation and the erosion each add that
  // one-pixel shift.
  cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element, cv::Point(1, 1), 1);
}

std::vector<std::vector<cv::Point>> outer_contours(const cv::Mat& mask) {
  std::vector<std::vector<cv::Point>> contours;
  if (!mask.empty()) cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  return contours;
}

Bounds contour_bounds(const std::vector<cv::Point>& contour, int width, int height) {
  // The maximum is inclusive: x from 3 to 7 spans 5 pixels.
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

}  // namespace vision::detail
