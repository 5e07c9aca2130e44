// SPDX-License-Identifier: Apache-2.0
#include "template/peak_index.h"

#include <algorithm>
#include <limits>

#include <opencv2/core/utility.hpp>

namespace vision::detail {

PeakIndex::PeakIndex(const cv::Mat& map) : map_(map) {
  CV_Assert(map.type() == CV_32F && !map.empty());
  tiles_x_ = (map.cols + kTileCols - 1) / kTileCols;
  tiles_y_ = (map.rows + kTileRows - 1) / kTileRows;
  const int tiles = tiles_x_ * tiles_y_;
  // Rounding the leaves up to a power of two puts node i's children at 2i and 2i + 1 and the root
  // at 1; 5 tiles get 8 leaves, at tree_[8] to tree_[15].
  leaves_ = 1;
  while (leaves_ < tiles) leaves_ *= 2;
  // Unused leaves lose to every cell.
  tree_.assign(2 * static_cast<std::size_t>(leaves_), Peak{-std::numeric_limits<float>::infinity(), 0, 0});
  // Tiles are scanned side by side: a full-resolution 4K map is 8 million
  // cells.
  cv::parallel_for_(cv::Range(0, tiles_y_), [&](const cv::Range& r) {
    for (int t = r.start * tiles_x_; t < r.end * tiles_x_; ++t) tree_[leaves_ + t] = scan_tile(t);
  });
  // Runs downwards so both children are final before their parent. Ties go by cell place, not tile
  // number: an equal value in row 0 of tile 1 beats one in row 3 of tile 0.
  for (int i = leaves_ - 1; i >= 1; --i) {
    tree_[i] = better(tree_[2 * i], tree_[2 * i + 1]) ? tree_[2 * i] : tree_[2 * i + 1];
  }
}

float PeakIndex::best(cv::Point* at) const {
  const Peak& p = tree_[1];
  if (at) *at = cv::Point(p.col, p.row);
  return p.value;
}

PeakIndex::Peak PeakIndex::scan_tile(int tile) const {
  const int r0 = (tile / tiles_x_) * kTileRows;
  const int c0 = (tile % tiles_x_) * kTileCols;
  const int r1 = std::min(r0 + kTileRows, map_.rows);
  const int c1 = std::min(c0 + kTileCols, map_.cols);
  Peak best{map_.at<float>(r0, c0), r0, c0};
  for (int r = r0; r < r1; ++r) {
    const float* row = map_.ptr<float>(r);
    for (int c = c0; c < c1; ++c) {
      if (row[c] > best.value) best = Peak{row[c], r, c};  // strict: the first stays
    }
  }
  return best;
}

void PeakIndex::update(int tile) {
  int i = leaves_ + tile;
  tree_[i] = scan_tile(tile);
  // Only the ancestors of the changed leaf can differ. With a single tile the leaf is itself the
  // root, and the loop does not run.
  for (i /= 2; i >= 1; i /= 2) {
    tree_[i] = better(tree_[2 * i], tree_[2 * i + 1]) ? tree_[2 * i] : tree_[2 * i + 1];
  }
}

void PeakIndex::blank(cv::Rect block) {
  block &= cv::Rect(0, 0, map_.cols, map_.rows);
  if (block.empty()) return;
  // Writes through to the caller's map, which shares the pixels. Blanked cells still compete as 0,
  // so negative cells never surface after a blank.
  map_(block).setTo(0.0);
  // The last tile is inclusive: columns 30 to 34 touch tiles 0 and 1.
  for (int ty = block.y / kTileRows; ty <= (block.y + block.height - 1) / kTileRows; ++ty) {
    for (int tx = block.x / kTileCols; tx <= (block.x + block.width - 1) / kTileCols; ++tx) {
      update(ty * tiles_x_ + tx);
    }
  }
}

}  // namespace vision::detail
