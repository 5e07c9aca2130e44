// SPDX-License-Identifier: Apache-2.0
#include "template/exact_copies.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <opencv2/core/utility.hpp>

#include "template/accepted_results.h"

namespace vision::detail {

namespace {

// One pixel of up to four 8-bit channels as a number.
uint32_t pixel_at(const uchar* p, int cn) {
  uint32_t v = 0;
  for (int k = 0; k < cn; ++k) v |= uint32_t{p[k]} << (8 * k);
  return v;
}

template <int CN>
uint32_t pixel_of(const uchar* p) {
  uint32_t v = 0;
  for (int k = 0; k < CN; ++k) v |= uint32_t{p[k]} << (8 * k);
  return v;
}

// Two pixels of the template that rule out most placements at once: the
// one of its rarest colour and, of another colour, the rarest left. A
// template's rare colours (a label's ink on a key, a glyph on its cell)
// are rare on the screen around it too.
struct Keys {
  cv::Point first, second;
  bool two = false;
};

Keys pick_keys(const cv::Mat& templ) {
  const int cn = templ.channels();
  std::unordered_map<uint32_t, int> count;
  for (int y = 0; y < templ.rows; ++y) {
    const uchar* row = templ.ptr<uchar>(y);
    for (int x = 0; x < templ.cols; ++x) ++count[pixel_at(row + x * cn, cn)];
  }
  Keys keys;
  int best = -1, second = -1;
  uint32_t first_colour = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < templ.rows; ++y) {
      const uchar* row = templ.ptr<uchar>(y);
      for (int x = 0; x < templ.cols; ++x) {
        const uint32_t colour = pixel_at(row + x * cn, cn);
        const int n = count[colour];
        if (pass == 0 && (best < 0 || n < best)) {
          best = n;
          first_colour = colour;
          keys.first = cv::Point(x, y);
        } else if (pass == 1 && colour != first_colour && (second < 0 || n < second)) {
          second = n;
          keys.second = cv::Point(x, y);
          keys.two = true;
        }
      }
    }
  }
  return keys;
}

bool same_window(const cv::Mat& source, const cv::Mat& templ, int x, int y) {
  const std::size_t bytes = static_cast<std::size_t>(templ.cols) * templ.elemSize();
  for (int r = 0; r < templ.rows; ++r) {
    if (std::memcmp(source.ptr<uchar>(y + r) + x * templ.elemSize(), templ.ptr<uchar>(r), bytes) != 0) return false;
  }
  return true;
}

// The placements of rows [y0, y1) whose key pixels and then whole windows
// match, in row-major order.
template <int CN>
void scan_rows(const cv::Mat& source, const cv::Mat& templ, const Keys& keys, int y0, int y1,
               std::vector<cv::Point>& found) {
  const uint32_t first = pixel_of<CN>(templ.ptr<uchar>(keys.first.y) + keys.first.x * CN);
  const uint32_t second = pixel_of<CN>(templ.ptr<uchar>(keys.second.y) + keys.second.x * CN);
  const int placements_x = source.cols - templ.cols + 1;
  for (int y = y0; y < y1; ++y) {
    const uchar* a = source.ptr<uchar>(y + keys.first.y) + keys.first.x * CN;
    const uchar* s = source.ptr<uchar>(y + keys.second.y) + keys.second.x * CN;
    for (int x = 0; x < placements_x; ++x) {
      if (pixel_of<CN>(a + x * CN) != first) continue;
      if (keys.two && pixel_of<CN>(s + x * CN) != second) continue;
      if (same_window(source, templ, x, y)) found.emplace_back(x, y);
    }
  }
}

}  // namespace

std::vector<cv::Point> exact_copies(const cv::Mat& source, const cv::Mat& templ) {
  if (source.empty() || templ.empty() || source.type() != templ.type() || source.depth() != CV_8U ||
      templ.channels() > 4 || templ.cols > source.cols || templ.rows > source.rows) {
    return {};
  }
  const Keys keys = pick_keys(templ);
  const int placements_y = source.rows - templ.rows + 1;

  // Bands of placement rows, each with its own list, joined in order: the
  // copies stay in row-major order whatever the threads do.
  const int bands = std::min(placements_y, 256);
  std::vector<std::vector<cv::Point>> found(static_cast<std::size_t>(bands));
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
    for (int b = range.start; b < range.end; ++b) {
      const int y0 = static_cast<int>(static_cast<long long>(placements_y) * b / bands);
      const int y1 = static_cast<int>(static_cast<long long>(placements_y) * (b + 1) / bands);
      auto& band = found[static_cast<std::size_t>(b)];
      switch (templ.channels()) {
        case 1: scan_rows<1>(source, templ, keys, y0, y1, band); break;
        case 2: scan_rows<2>(source, templ, keys, y0, y1, band); break;
        case 3: scan_rows<3>(source, templ, keys, y0, y1, band); break;
        default: scan_rows<4>(source, templ, keys, y0, y1, band); break;
      }
    }
  });

  // The walk blanks, around each peak, the placements whose rectangles
  // would overlap it (edges touching count), as overlap() tests them.
  AcceptedResults handed(templ.size(), source.size());
  std::vector<cv::Point> copies;
  for (const auto& band : found) {
    for (const cv::Point& p : band) {
      const Match m(p.x, p.y, templ.cols, templ.rows, 1.0);
      if (handed.overlaps(m)) continue;
      handed.add(m);
      copies.push_back(p);
    }
  }
  return copies;
}

}  // namespace vision::detail
