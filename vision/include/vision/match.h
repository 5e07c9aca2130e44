// SPDX-License-Identifier: Apache-2.0
// Match records: the rectangle-and-score result of every search, and the
// ranking and overlap helpers used to order and de-duplicate them.
#pragma once

#include "vision/export.h"

#include <vector>

namespace vision {

// A rectangle on an image with a score; higher scores are better.
struct VISION_API Match {
  int x = 0;            // left, in pixels
  int y = 0;            // top, in pixels
  int w = 0;            // width
  int h = 0;            // height
  double score = -1.0;  // the search's score (correlation, votes, ...)

  // The empty record (0, 0, 0, 0, -1): "nothing found".
  Match() = default;
  // A record of the rectangle (x, y, w, h) and its score.
  Match(int x, int y, int w, int h, double score) : x(x), y(y), w(w), h(h), score(score) {}
};

// Ranking order: true exactly when a scores strictly higher than b.
VISION_API bool descend_sort_function(Match a, Match b);

// Sorts in place, highest score first; equal scores keep no defined order.
VISION_API void sort_matches(std::vector<Match>& matches);

// Whether the closed rectangles [x, x + w] x [y, y + h] overlap or touch.
VISION_API bool overlap(const Match& a, const Match& b);

// Whether m overlaps any record of the list.
VISION_API bool overlap_existing_matches(Match m, std::vector<Match>& matches);

}  // namespace vision
