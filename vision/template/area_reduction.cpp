// SPDX-License-Identifier: Apache-2.0
#include "template/area_reduction.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace vision::detail {

namespace {

// One term of an output cell: source index, output index, weight.
struct Term {
  int out;
  int in;
  float weight;
};

// The terms of every output cell along one axis, in the order and with the
// float weights OpenCV's area resizing uses: the partial source cell before,
// the whole ones, the partial one after.
std::vector<Term> terms(int source, int target, int cn, double scale) {
  std::vector<Term> t;
  for (int d = 0; d < target; ++d) {
    const double f1 = d * scale;
    const double f2 = f1 + scale;
    const double width = std::min(scale, source - f1);
    int s1 = cvCeil(f1);
    int s2 = cvFloor(f2);
    s2 = std::min(s2, source - 1);
    s1 = std::min(s1, s2);
    if (s1 - f1 > 1e-3) t.push_back({d * cn, (s1 - 1) * cn, static_cast<float>((s1 - f1) / width)});
    for (int s = s1; s < s2; ++s) t.push_back({d * cn, s * cn, static_cast<float>(1.0 / width)});
    if (f2 - s2 > 1e-3) {
      t.push_back({d * cn, s2 * cn, static_cast<float>(std::min(std::min(f2 - s2, 1.), width) / width)});
    }
  }
  return t;
}

}  // namespace

void reduce_area(const cv::Mat& image, cv::Size size, cv::Mat& reduced) {
  const double scale_x = 1. / (static_cast<double>(size.width) / image.cols);
  const double scale_y = 1. / (static_cast<double>(size.height) / image.rows);
  const bool whole = std::abs(scale_x - cvRound(scale_x)) < DBL_EPSILON &&
                     std::abs(scale_y - cvRound(scale_y)) < DBL_EPSILON;
  if (image.empty() || size.width < 1 || size.height < 1 || image.depth() != CV_8U || image.channels() > 4 ||
      scale_x < 1 || scale_y < 1 || whole) {
    cv::resize(image, reduced, size, 0, 0, cv::INTER_AREA);
    return;
  }
  const int cn = image.channels();
  const std::vector<Term> across = terms(image.cols, size.width, cn, scale_x);
  const std::vector<Term> down = terms(image.rows, size.height, 1, scale_y);
  std::vector<std::size_t> first(size.height + 1, down.size());  // first term of each output row
  for (std::size_t k = down.size(); k-- > 0;) first[down[k].out] = k;
  // The same for the cells across, whose terms are in order of their cell
  // too: each cell is summed in registers, in the terms' order, which gives
  // the very floats of summing into the row in memory.
  std::vector<std::size_t> first_across(size.width + 1, across.size());
  for (std::size_t k = across.size(); k-- > 0;) first_across[across[k].out / cn] = k;
  for (int d = size.width; d-- > 0;) first_across[d] = std::min(first_across[d], first_across[d + 1]);

  cv::Mat out(size, image.type());
  const int width = size.width * cn;
  // One source row summed across into its cells; for a fixed channel count
  // the inner loop unrolls.
  const auto across_row = [&](const uchar* s, float* row, auto channels) {
    constexpr int kFixed = decltype(channels)::value;
    const int n = kFixed > 0 ? kFixed : cn;
    for (int d = 0; d < size.width; ++d) {
      float cell[4] = {0.f, 0.f, 0.f, 0.f};
      for (std::size_t t = first_across[d]; t < first_across[d + 1]; ++t) {
        const Term& term = across[t];
        for (int k = 0; k < n; ++k) cell[k] += s[term.in + k] * term.weight;
      }
      for (int k = 0; k < n; ++k) row[d * n + k] = cell[k];
    }
  };
  cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& rows) {
    // Output rows next to each other share the source row between them:
    // the last one summed across is kept.
    std::vector<float> row(width), sum(width);
    int summed = -1;
    for (int dy = rows.start; dy < rows.end; ++dy) {
      for (std::size_t j = first[dy]; j < first[dy + 1]; ++j) {
        // One source row summed across, then weighted into the output row.
        if (down[j].in != summed) {
          const uchar* s = image.ptr<uchar>(down[j].in);
          switch (cn) {
            case 1: across_row(s, row.data(), std::integral_constant<int, 1>{}); break;
            case 3: across_row(s, row.data(), std::integral_constant<int, 3>{}); break;
            case 4: across_row(s, row.data(), std::integral_constant<int, 4>{}); break;
            default: across_row(s, row.data(), std::integral_constant<int, 0>{}); break;
          }
          summed = down[j].in;
        }
        const float beta = down[j].weight;
        if (j == first[dy]) {
          for (int x = 0; x < width; ++x) sum[x] = beta * row[x];
        } else {
          for (int x = 0; x < width; ++x) sum[x] += beta * row[x];
        }
      }
      uchar* d = out.ptr<uchar>(dy);
      for (int x = 0; x < width; ++x) d[x] = cv::saturate_cast<uchar>(sum[x]);
    }
  });
  reduced = out;
}

}  // namespace vision::detail
