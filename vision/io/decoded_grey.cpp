// SPDX-License-Identifier: Apache-2.0
#include "io/decoded_grey.h"

#include <algorithm>

namespace vision::detail {

namespace {

// The decoder's weights in 1/32768: red and green truncated from 0.299 and
// 0.587, blue the rest, so that equal samples keep their value.
constexpr unsigned kRed = 9797;
constexpr unsigned kGreen = 19234;
constexpr unsigned kBlue = 32768 - kRed - kGreen;

}  // namespace

cv::Mat grey_as_decoded(const cv::Mat& pixels, int blue, int green, int red) {
  const int channels = pixels.channels();
  if (pixels.empty() || pixels.depth() != CV_8U || (channels != 3 && channels != 4) || pixels.dims != 2)
    return cv::Mat();
  for (int c : {blue, green, red})
    if (c < 0 || c >= channels) return cv::Mat();

  cv::Mat grey(pixels.rows, pixels.cols, CV_8UC1);
  cv::parallel_for_(
      cv::Range(0, pixels.rows),
      [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
          const unsigned char* p = pixels.ptr<unsigned char>(y);
          unsigned char* g = grey.ptr<unsigned char>(y);
          for (int x = 0; x < pixels.cols; ++x, p += channels)
            g[x] = static_cast<unsigned char>((kRed * p[red] + kGreen * p[green] + kBlue * p[blue]) >> 15);
        }
      },
      std::max(1.0, static_cast<double>(pixels.total()) / 262144.0));
  return grey;
}

}  // namespace vision::detail
