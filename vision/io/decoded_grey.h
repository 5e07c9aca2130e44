// SPDX-License-Identifier: Apache-2.0
// The grey copy of a colour picture exactly as the PNG decoder makes it when
// a colour file is read grey, so that a search on pixels held in memory sees
// the grey values a search on the same pixels saved as PNG sees.
#pragma once

#include <opencv2/core.hpp>


namespace vision::detail {

// Grey values of an 8-bit image of 3 or 4 channels whose blue, green and red
// samples are the channels `blue`, `green` and `red` (other channels, such
// as alpha, are ignored): (9797 R + 19234 G + 3737 B) >> 15, the decoder's
// fixed-point weights for 0.299, 0.587 and 0.114, truncated. The image
// library's own colour-to-grey conversion rounds with other weights and
// differs by one level on about half of all colours. An image of another
// type, or channel indices outside it, give an empty result.
cv::Mat grey_as_decoded(const cv::Mat& pixels, int blue = 0, int green = 1, int red = 2);

}  // namespace vision::detail
