// SPDX-License-Identifier: Apache-2.0
// JPEG through libjpeg-turbo, making the calls the general codec module's
// JPEG codec makes on the same library: the same pixels read, the same
// bytes written.
#pragma once

#include <cstddef>
#include <string>

#include <opencv2/core.hpp>

namespace vision::detail {

enum class JpegRead {
  kDecoded,  // `image` holds the picture
  kFailed,   // libjpeg refused the file: no picture
  kNotHere,  // a four-channel (CMYK) file: for the general codecs
};

// Decodes the JPEG file in data[0, size) in colour (8-bit blue-green-red)
// or grey, as cv::imdecode does with cv::IMREAD_COLOR or
// cv::IMREAD_GRAYSCALE (and IMREAD_IGNORE_ORIENTATION). Never throws.
JpegRead read_jpeg(const unsigned char* data, size_t size, bool colour, cv::Mat& image);

// Whether write_jpeg takes this image: 8 bits, 1, 3 or 4 channels.
bool jpeg_writes(const cv::Mat& image);

// Writes image to path as cv::imwrite does for a .jpg name: quality 95,
// baseline, no restart markers, the library's default sampling. Returns
// false with `why` set when the file cannot be written.
bool write_jpeg(const std::string& path, const cv::Mat& image, std::string* why);

}  // namespace vision::detail
