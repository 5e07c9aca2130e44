// SPDX-License-Identifier: Apache-2.0
// Results accepted so far, found by place: whether a new one overlaps any
// of them costs a few comparisons however many there are.
#pragma once

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/match.h"

namespace vision::detail {

// The accepted results by the cell of their top-left corner, cells as
// large as the largest template plus one: a rectangle overlaps only
// results in its own and the eight neighbouring cells, so each test costs
// a few comparisons however many results there are. Same answers as
// overlap_existing_matches on the whole list.
class AcceptedResults {
 public:
  AcceptedResults(cv::Size largest, cv::Size area)
      : cell_(largest.width + 1, largest.height + 1),
        columns_(area.width / cell_.width + 1),
        rows_(area.height / cell_.height + 1),
        cells_(static_cast<std::size_t>(columns_) * rows_) {}

  bool overlaps(const Match& m) const {
    const int cx = column(m.x), cy = row(m.y);
    for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, rows_ - 1); ++y) {
      for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, columns_ - 1); ++x) {
        for (const Match& other : cells_[static_cast<std::size_t>(y) * columns_ + x]) {
          if (overlap(m, other)) return true;
        }
      }
    }
    return false;
  }
  void add(const Match& m) { cells_[static_cast<std::size_t>(row(m.y)) * columns_ + column(m.x)].push_back(m); }

 private:
  int column(int x) const { return std::clamp(x / cell_.width, 0, columns_ - 1); }
  int row(int y) const { return std::clamp(y / cell_.height, 0, rows_ - 1); }
  cv::Size cell_;
  int columns_, rows_;
  std::vector<std::vector<Match>> cells_;
};

}  // namespace vision::detail
