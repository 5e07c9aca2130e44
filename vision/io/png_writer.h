// SPDX-License-Identifier: Apache-2.0
// A fast PNG writer for large 8-bit colour images: rows are filtered and
// deflated in bands on several threads, and the bands are joined into one
// valid PNG stream.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace vision::detail {

// Writes image (8-bit, 3 channels, blue-green-red, or 1 channel) to path as
// an RGB (or grey) PNG.
// Returns false, writing nothing usable, when the image is of another type,
// the compression library is not available or the file cannot be written;
// callers then fall back to the image library's writer.
bool write_png_fast(const std::string& path, const cv::Mat& image);

}  // namespace vision::detail
