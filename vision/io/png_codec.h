// SPDX-License-Identifier: Apache-2.0
// PNG through libpng, for every file the fast reader leaves aside (other
// depths, interlaced, grey reads) and for writing any image type PNG holds.
// Both make exactly the calls the general codec module's PNG codec makes,
// on the same libpng: the pixels read, and the bytes written, are the ones
// it gives.
#pragma once

#include <cstddef>
#include <string>

#include <opencv2/core.hpp>

namespace vision::detail {

// Decodes the PNG file in data[0, size) in colour (8-bit blue-green-red) or
// grey (8-bit), as cv::imdecode does with cv::IMREAD_COLOR or
// cv::IMREAD_GRAYSCALE. Returns false, with `image` empty, for a file
// libpng refuses (libpng then says why on standard error, as it always
// did); like cv::imdecode's, that empty image has the type asked for when
// the header was read. Never throws.
bool read_png_libpng(const unsigned char* data, size_t size, bool colour, cv::Mat& image);

// Whether write_png_libpng takes this image: 8 or 16 bits, 1, 3 or 4 channels.
bool png_libpng_writes(const cv::Mat& image);

// Writes image to path as cv::imwrite does for a .png name: fastest
// compression, Sub filter, run-length strategy, grey, RGB or RGBA from
// grey, blue-green-red or blue-green-red-alpha. Returns false with `why`
// set when the file cannot be written.
bool write_png_libpng(const std::string& path, const cv::Mat& image, std::string* why);

}  // namespace vision::detail
