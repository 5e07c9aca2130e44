// SPDX-License-Identifier: Apache-2.0
// The part of a screen a search looks at, one rule for every search.
#pragma once

#include <algorithm>

#include <opencv2/core.hpp>

namespace vision::detail {

// The whole screen for a region without area (w or h below 1); otherwise
// the region cut to the screen, edges included, which is empty when no
// part of it lies on the screen. Edges are computed in 64 bits, so a
// region near the int limits is cut, not wrapped round.
inline cv::Rect search_region(int x, int y, int w, int h, int screen_width, int screen_height) {
  if (w < 1 || h < 1) return cv::Rect(0, 0, std::max(screen_width, 0), std::max(screen_height, 0));
  const long long left = std::max<long long>(x, 0);
  const long long top = std::max<long long>(y, 0);
  const long long right = std::min<long long>(static_cast<long long>(x) + w, screen_width);
  const long long bottom = std::min<long long>(static_cast<long long>(y) + h, screen_height);
  if (right <= left || bottom <= top) return cv::Rect();
  return cv::Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                  static_cast<int>(bottom - top));
}

}  // namespace vision::detail
