// SPDX-License-Identifier: Apache-2.0
// Image<T>: a thin, non-owning row accessor over a cv::Mat.
#pragma once

#include "vision/export.h"

#include <cstddef>

#include <opencv2/core.hpp>

namespace vision {

// One pixel of an 8-bit three-channel image, in memory order.
struct VISION_API RgbPixel {
  unsigned char b;  // blue
  unsigned char g;  // green
  unsigned char r;  // red
};
static_assert(sizeof(RgbPixel) == 3, "RgbPixel must be three packed bytes");

// img[row] is a T* to the first pixel of that row. The accessor keeps only
// the data pointer and the row stride; the image must outlive it.
template <typename T>
class VISION_API Image {
 public:
  // Takes the image's data pointer and row stride.
  explicit Image(const cv::Mat& image) : data_(image.data), step_(image.step[0]) {}
  // The first pixel of the row.
  T* operator[](int row) const { return reinterpret_cast<T*>(data_ + static_cast<std::size_t>(row) * step_); }

 private:
  unsigned char* data_;
  std::size_t step_;
};

}  // namespace vision
