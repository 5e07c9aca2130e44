// SPDX-License-Identifier: Apache-2.0
// match_by_template: find a target picture on a screen image.
#pragma once

#include "vision/export.h"

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/match.h"

namespace vision {

// Finds up to n non-overlapping places of the template on the screen (n < 0:
// no limit), best first, in screen coordinates. A candidate is accepted while
// its full-resolution score exceeds t / 2. With multi_scale the template is
// also tried at 0.5x to 2x. w or h below 1 searches the whole screen. With
// show_windows the screen and template are shown until a key is pressed.
// With an output_path, "input.jpg" (the plain screen) and the annotated
// screen are written (by save_image: whole or not at all); a failed write is
// reported on standard error, the results are kept, and the writing time line
// is left out. Prints progress, timing and a result table on standard output;
// load failures go to standard error and give an empty result.
VISION_API std::vector<Match> match_by_template(const char* screen_path, const char* template_path, int n, double t,
                                                bool multi_scale, int x, int y, int w, int h, bool show_windows,
                                                const char* output_path);

// The same search on images in memory (8-bit, 3 channels), silent: nothing
// is printed, shown or written. Same parameters and results as
// match_by_template; an empty image or a region outside the screen gives
// an empty result and, in `why` when given, the reason.
VISION_API std::vector<Match> search_template(const cv::Mat& screen, const cv::Mat& templ, int n, double t,
                                              bool multi_scale, int x, int y, int w, int h,
                                              std::string* why = nullptr);

}  // namespace vision
