// SPDX-License-Identifier: Apache-2.0
// Running sums down the columns of an 8-bit image, kept per value (the
// channels interleaved, as the rows hold them): of the values and of their
// squares, as windows sliding down the rows need them. 32 bits hold both
// for any window under 33,000 rows, and the loops over a row vectorise.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace vision::detail {

struct ColumnSums {
  std::vector<int32_t> values, squares;

  // For rows of `count` values (width times channels).
  explicit ColumnSums(std::size_t count) : values(count, 0), squares(count, 0) {}

  void clear() {
    std::fill(values.begin(), values.end(), 0);
    std::fill(squares.begin(), squares.end(), 0);
  }
  void add(const uchar* row) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] += row[i];
      squares[i] += row[i] * row[i];
    }
  }
  // The window moves down a row: `leave` goes out, `enter` comes in.
  void slide(const uchar* leave, const uchar* enter) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] += enter[i] - leave[i];
      squares[i] += enter[i] * enter[i] - leave[i] * leave[i];
    }
  }
};

}  // namespace vision::detail
