// SPDX-License-Identifier: Apache-2.0
// A fast decoder for the PNG files screens are saved as: bit depth 8, not
// interlaced, grey, grey and alpha, RGB, RGBA or palette. The compressed
// image data is inflated in one call and the rows are unfiltered with vector
// code. It gives exactly the pixels the image library's own decoder gives
// for cv::IMREAD_COLOR, and leaves every other file, and every file it has
// the least doubt about, to that decoder, so that broken files keep the
// image library's behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace vision::detail {

// Which code unfilters the rows and converts them to blue-green-red: the
// vector routines the processor has, those of the build's baseline alone
// (SSE2 on x86-64), or the portable ones every build has. All give the same
// pixels; the tests run each.
enum class PngCode { kFastest, kBaseline, kPortable };

// Decodes the whole PNG file in data[0, size) into `image`, 8-bit
// blue-green-red (CV_8UC3), pixel for pixel what cv::imdecode gives with
// cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION: alpha and transparency
// dropped, grey repeated in the three channels, a palette looked up.
// Returns false, with `image` empty and `why_not` (if given) saying why,
// for a file of any other shape (16-bit, interlaced, fewer bits a sample,
// an unknown critical chunk, ...) or not perfectly formed (a CRC that does
// not match, image data short, long or corrupt, a bad row filter, ...):
// the caller hands those to the image library. Never throws.
bool read_png_fast(const unsigned char* data, size_t size, cv::Mat& image, std::string* why_not = nullptr,
                   PngCode code = PngCode::kFastest);

// Whether a picture of width x height is within the image library's own
// limits (OPENCV_IO_MAX_IMAGE_PIXELS, _WIDTH, _HEIGHT, as it reads them);
// outside them, or where a setting cannot be read here, the library's own
// decoder must decide.
bool within_library_limits(uint64_t width, uint64_t height);

}  // namespace vision::detail
