// SPDX-License-Identifier: Apache-2.0
// How the reduced walk of the template matchers maps the full-resolution
// images onto coarse cells, and back.
#pragma once

#include <opencv2/core.hpp>

#include "template/correlation.h"
#include "vision/match.h"

namespace vision::detail {

// The reduction factor callers use: shorter template side / 12.
float reduction_factor(int template_width, int template_height);

// How a reduction by `factor` maps one axis. The reduced source is
// trunc(length / factor) cells long, so a cell stands for `scale` pixels,
// a little more than the factor. The coarse template is the template less
// an inset of `inset` pixels on each side, reduced to `cells` cells of
// that same scale: it covers only pixels of a copy, whatever the copy's
// phase against the cells, never its surroundings. Without reduction
// (factor 1 or less, or a template too short for an inset) cells is the
// template's length, scale 1 and inset 0.
struct ReducedAxis {
  double scale = 1;
  int inset = 0;
  int cells = 0;
  int span = 0;     // pixels of the template the coarse template stands for
  int margin = 0;   // verification margin: the worst offset of a copy from its scaled-back coarse peak, plus one cell
  int blanked = 0;  // reduced cells blanked on each side of a coarse peak (all verified by its window)
  bool reduced() const { return inset > 0; }
};
ReducedAxis reduced_axis(int source_length, int template_length, float factor);

// The lowest coarse score an exact copy of `templ` gets against the coarse
// template `coarse_templ` on a source of `source_size` reduced by `factor`:
// the worst over the copy's sub-pixel phases against the reduction grid.
double copy_score(const cv::Mat& templ, const cv::Mat& coarse_templ, cv::Size source_size, float factor);

// The full-resolution window in which a coarse candidate at (coarse_x,
// coarse_y) of the reduced images is verified: the position scaled back by
// the source's real cell size, widened on each side by the axis's margin,
// clipped to the source. Without reduction (factor 1 or less) it is the
// candidate's own placement.
cv::Rect verification_window(int coarse_x, int coarse_y, float factor, cv::Size template_size, cv::Size source_size);
// The same with the axes of that factor computed already.
cv::Rect verification_window(int coarse_x, int coarse_y, const ReducedAxis& ax, const ReducedAxis& ay,
                             cv::Size template_size, cv::Size source_size);

// verify_match() with the template's correlator (prepared for such
// windows) and working memory supplied by the caller.
Match verify_match(const cv::Mat& source, const cv::Mat& templ, cv::Rect window, const TemplateCorrelator& correlator,
                   CorrelationScratch& scratch);

}  // namespace vision::detail
