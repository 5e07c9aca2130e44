// SPDX-License-Identifier: Apache-2.0
// Places where a screen holds exactly a template's pixels. Screenshots are
// lossless, so a target cropped from one recurs bit for bit; finding those
// copies directly costs about one comparison per placement.
#pragma once


#include <vector>

#include <opencv2/core.hpp>

namespace vision::detail {

// The top-left corners of the windows of `source` whose pixels equal
// `templ`'s byte for byte (same type, 8-bit, 1 to 4 channels; other images,
// or a template larger than the source, give none). They come in row-major
// order, and only those a full-resolution walk would hand out: a copy
// closer than the template's width and height to an earlier one (as the
// walk blanks around each peak) is left out.
std::vector<cv::Point> exact_copies(const cv::Mat& source, const cv::Mat& templ);

}  // namespace vision::detail
