// SPDX-License-Identifier: Apache-2.0
// The walk over a correlation map: its maximum (the first in row-major
// order among equal values, as cv::minMaxLoc reports it) found again after
// every blanked block without scanning the whole map.
#pragma once


#include <vector>

#include <opencv2/core.hpp>

namespace vision::detail {

class PeakIndex {
 public:
  PeakIndex() = default;
  // Indexes `map` (CV_32F, not empty), which it shares: every later change
  // of the map must go through blank().
  explicit PeakIndex(const cv::Mat& map);

  bool empty() const { return map_.empty(); }

  // The map's maximum and its place.
  float best(cv::Point* at) const;

  // Sets the cells of `block` (clipped to the map) to 0 and updates the
  // index: cost about the block's area plus a log of the map size.
  void blank(cv::Rect block);

 private:
  struct Peak {
    float value;
    int row, col;
  };
  static bool better(const Peak& a, const Peak& b) {
    if (a.value != b.value) return a.value > b.value;
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  }
  Peak scan_tile(int tile) const;
  void update(int tile);

  // Tiles of kTileRows x kTileCols cells, each with its best cell; a
  // tournament tree over the tiles gives the best of all.
  static constexpr int kTileRows = 8;
  static constexpr int kTileCols = 32;
  cv::Mat map_;
  int tiles_x_ = 0, tiles_y_ = 0, leaves_ = 0;
  std::vector<Peak> tree_;
};

}  // namespace vision::detail
