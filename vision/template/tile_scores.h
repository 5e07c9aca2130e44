// SPDX-License-Identifier: Apache-2.0
// Exact scores of the placements a set of windows holds, computed tile by
// tile: where a search has narrowed a near copy down to some part of the
// screen, that part's full-resolution map costs a share of the whole one,
// and one map per tile costs far less than one per window where the
// windows crowd (look-alike keys, a text-filled terminal).
#pragma once

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/match.h"

namespace vision::detail {

// Hands out the next window into its argument; false once none is left.
using NextWindow = std::function<bool(cv::Rect&)>;

// The peaks above `floor` of the full-resolution map (TM_CCOEFF_NORMED,
// as TemplateCorrelator scores it) on every tile of placements that a
// window `next` hands out (source rectangles, each holding whole
// placements) touches, each peak blanking its neighbours closer than the
// template's size as the full map's walk does. Returns false and scores
// nothing when those tiles would hold more than `share` of all placements,
// and then takes no window past the one that shows it: a caller with a
// window for most of the screen pays for few of them.
bool peaks_on_tiles(const cv::Mat& source, const cv::Mat& templ, const NextWindow& next, double floor, double share,
                    std::vector<Match>& peaks);

// Whether peaks_on_tiles would score those windows (their tiles hold at
// most `share` of all placements), told without scoring anything.
bool tiles_fit(const cv::Mat& source, const cv::Mat& templ, const NextWindow& next, double share);

}  // namespace vision::detail
