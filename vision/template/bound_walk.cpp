// SPDX-License-Identifier: Apache-2.0
#include "template/bound_walk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "template/column_sums.h"


namespace vision::detail {

namespace {

// Per channel sums and the sum of squares over all channels of windows of
// `win` pixels of an 8-bit image, at the placements (xs[i], ys[j]) (both
// non-decreasing), a row of placements at a time: cn + 1 values each.
// Column sums slide down the rows asked for in turn, so a band of rows
// costs a few passes over its part of the image whatever the window, and
// only one row of sums is held.
class WindowSums {
 public:
  WindowSums(const cv::Mat& image, cv::Size win, const std::vector<int>& xs, const std::vector<int>& ys)
      : image_(image),
        win_(win),
        xs_(xs),
        ys_(ys),
        cn_(image.channels()),
        stride_(cn_ + 1),
        columns_(static_cast<std::size_t>(image.cols) * cn_),
        prefix_(static_cast<std::size_t>(image.cols + 1) * stride_),
        out_(xs.size() * stride_) {}

  const double* row(int j) {
    const int y0 = ys_[j];
    if (top_ < 0 || y0 < top_ || y0 >= top_ + win_.height) {  // no rows in common: start afresh
      columns_.clear();
      for (int y = y0; y < y0 + win_.height; ++y) columns_.add(image_.ptr<uchar>(y));
    } else {
      for (int y = top_; y < y0; ++y) columns_.slide(image_.ptr<uchar>(y), image_.ptr<uchar>(y + win_.height));
    }
    top_ = y0;
    const std::vector<int32_t>& cols = columns_.values;
    const std::vector<int32_t>& squares = columns_.squares;
    for (int k = 0; k < stride_; ++k) prefix_[k] = 0;
    for (int x = 0; x < image_.cols; ++x) {
      const int64_t* a = &prefix_[static_cast<std::size_t>(x) * stride_];
      int64_t* e = &prefix_[static_cast<std::size_t>(x + 1) * stride_];
      const std::size_t at = static_cast<std::size_t>(x) * cn_;
      int64_t sq = 0;
      for (int k = 0; k < cn_; ++k) {
        e[k] = a[k] + cols[at + k];
        sq += squares[at + k];
      }
      e[cn_] = a[cn_] + sq;
    }
    double* o = out_.data();
    for (std::size_t i = 0; i < xs_.size(); ++i) {
      const int64_t* a = &prefix_[static_cast<std::size_t>(xs_[i]) * stride_];
      const int64_t* e = &prefix_[static_cast<std::size_t>(xs_[i] + win_.width) * stride_];
      for (int k = 0; k < stride_; ++k) o[i * stride_ + k] = static_cast<double>(e[k] - a[k]);
    }
    return o;
  }

 private:
  const cv::Mat& image_;
  const cv::Size win_;
  const std::vector<int>& xs_;
  const std::vector<int>& ys_;
  const int cn_, stride_;
  ColumnSums columns_;
  std::vector<int64_t> prefix_;
  std::vector<double> out_;
  int top_ = -1;
};

}  // namespace

void BoundWalk::build(const cv::Mat& source, const cv::Mat& templ, const cv::Mat& reduced, const cv::Mat& coarse_templ,
                      const cv::Mat& original, const cv::Mat& visited, const ReducedAxis& ax, const ReducedAxis& ay,
                      double copy_floor, int row_step, bool rest) {
  built = true;
  blank_x = ax.blanked;
  blank_y = ay.blanked;
  bound.create(original.size(), CV_32F);
  const int cn = templ.channels();
  if (templ.depth() != CV_8U || source.type() != templ.type() || reduced.type() != templ.type() ||
      coarse_templ.type() != templ.type() || cn > 4) {
    // Nothing to bound with: every cell may hold anything.
    bound.setTo(1.0);
    for (int y = 0; y < bound.rows; ++y) {
      for (int x = 0; x < bound.cols; ++x) {
        if (visited.at<float>(y, x) == 0.0f && original.at<float>(y, x) != 0.0f) bound.at<float>(y, x) = 0.0f;
      }
    }
    peaks = std::make_unique<PeakIndex>(bound);
    return;
  }

  // The template: its channel means, its whole deviation, and the share
  // its cell means carry (their deviation from the template's means).
  const int tw = templ.cols, th = templ.rows;
  const double npix = static_cast<double>(tw) * th;
  double mu_t[4] = {0, 0, 0, 0};
  {
    const cv::Scalar m = cv::mean(templ);
    for (int k = 0; k < cn; ++k) mu_t[k] = m[k];
  }
  double t2 = 0;
  for (int y = 0; y < th; ++y) {
    const uchar* p = templ.ptr<uchar>(y);
    for (int x = 0; x < tw * cn; ++x) {
      const double d = p[x] - mu_t[x % cn];
      t2 += d * d;
    }
  }
  const int ncells = coarse_templ.cols * coarse_templ.rows;
  const double cell_t = static_cast<double>(ax.span) / coarse_templ.cols * ay.span / coarse_templ.rows;
  const double cell_w = ax.scale * ay.scale;
  double tbar[4] = {0, 0, 0, 0};
  double pt2 = 0, sig_t2 = 0;
  for (int y = 0; y < coarse_templ.rows; ++y) {
    const uchar* p = coarse_templ.ptr<uchar>(y);
    for (int x = 0; x < coarse_templ.cols * cn; ++x) {
      tbar[x % cn] += p[x];
      const double d = p[x] - mu_t[x % cn];
      pt2 += d * d;
    }
  }
  for (int k = 0; k < cn; ++k) tbar[k] /= ncells;
  for (int y = 0; y < coarse_templ.rows; ++y) {
    const uchar* p = coarse_templ.ptr<uchar>(y);
    for (int x = 0; x < coarse_templ.cols * cn; ++x) {
      const double d = p[x] - tbar[x % cn];
      sig_t2 += d * d;
    }
  }
  pt2 *= cell_t;
  const double qt = std::sqrt(std::max(0.0, t2 - pt2));
  const double norm_t = std::sqrt(t2);
  const double sig_t = std::sqrt(sig_t2);

  // The bound of one placement from its coarse score `m`, its full window's
  // channel sums and sum of squares `fw` (npix pixels) and its coarse
  // window's `cw` (ncells cells).
  const auto bound_of = [&](double m, const double* fw, const double* cw) {
    double w2 = fw[cn], sig_w2 = cw[cn], cross = 0, shift2 = 0;
    for (int k = 0; k < cn; ++k) {
      const double mu_w = fw[k] / npix;
      const double wbar = cw[k] / ncells;
      w2 -= fw[k] * mu_w;
      sig_w2 -= cw[k] * wbar;
      cross += (tbar[k] - mu_t[k]) * (wbar - mu_w);
      shift2 += (wbar - mu_w) * (wbar - mu_w);
    }
    if (!(w2 > 0.5)) return -2.0;  // a flat window scores 0 at full resolution: below any slack
    sig_w2 = std::max(sig_w2, 0.0);
    const double low = cell_w * (m * sig_t * std::sqrt(sig_w2) + ncells * cross);
    const double pw2 = cell_w * (sig_w2 + ncells * shift2);
    const double qw = std::sqrt(std::max(0.0, w2 - pw2));
    return (low + qt * qw) / (norm_t * std::sqrt(w2));
  };

  // The cells hold one phase of a copy, the nearest, not its own: what
  // that costs the coarse score is what it costs an exact copy (one less
  // the copy floor), and the bound adds it to the coarse score.
  const double phase_loss = std::clamp(1.0 - copy_floor, 0.0, 2.0);

  // The full-resolution placement each cell stands for, as the
  // verification window scales it back.
  std::vector<int> xs(original.cols), ys(original.rows), cxs(original.cols), cys(original.rows);
  for (int i = 0; i < original.cols; ++i) {
    xs[i] = std::clamp(static_cast<int>(i * ax.scale) - ax.inset, 0, source.cols - tw);
    cxs[i] = i;
  }
  for (int j = 0; j < original.rows; ++j) {
    ys[j] = std::clamp(static_cast<int>(j * ay.scale) - ay.inset, 0, source.rows - th);
    cys[j] = j;
  }
  // Both windows' sums are made a row at a time beside the bounds: whole
  // maps of them would be far larger than the bound map, and at 4K
  // writing and reading them back cost more than the sums themselves.
  const int rows = original.rows;
  const int band = std::max(16, rows / (4 * std::max(1, cv::getNumThreads())));
  const int stride = cn + 1;
  cv::parallel_for_(cv::Range(0, (rows + band - 1) / band), [&](const cv::Range& r) {
    WindowSums full(source, templ.size(), xs, ys);
    WindowSums coarse(reduced, coarse_templ.size(), cxs, cys);
    for (int j = r.start * band; j < std::min(rows, r.end * band); ++j) {
      if (row_step > 1 && (j % row_step == 0) == rest) {
        if (!rest) std::fill_n(bound.ptr<float>(j), bound.cols, 0.0f);
        continue;
      }
      const float* m = original.ptr<float>(j);
      const float* v = visited.ptr<float>(j);
      const double* f = full.row(j);
      const double* c = coarse.row(j);
      float* out = bound.ptr<float>(j);
      for (int i = 0; i < original.cols; ++i) {
        // Cells the coarse walk verified already, and cells of no positive
        // coarse score, which the coarse walk would never hand out either:
        // the walk ends where it ends.
        if ((v[i] == 0.0f && m[i] != 0.0f) || !(m[i] > 0.0f)) {
          out[i] = 0.0f;
          continue;
        }
        const double b = bound_of(std::min(1.0, m[i] + phase_loss), f + i * stride, c + i * stride) + kBoundSlack;
        out[i] = b > 0 ? static_cast<float>(std::min(b, 1.0)) : 0.0f;
      }
    }
  });
  peaks = std::make_unique<PeakIndex>(bound);
}

long BoundWalk::count_above(double score) const {
  long n = 0;
  for (int y = 0; y < bound.rows; ++y) {
    const float* b = bound.ptr<float>(y);
    for (int x = 0; x < bound.cols; ++x) n += b[x] > score;
  }
  return n;
}

bool BoundWalk::next_above(double score, cv::Point& at) const {
  for (int y = std::max(at.y, 0), x = at.x + 1; y < bound.rows; ++y, x = 0) {
    const float* b = bound.ptr<float>(y);
    for (; x < bound.cols; ++x) {
      if (b[x] > score) {
        at = cv::Point(x, y);
        return true;
      }
    }
  }
  return false;
}

void BoundWalk::visit_above(double score) {
  if (bound.empty()) return;
  for (int y = 0; y < bound.rows; ++y) {
    float* b = bound.ptr<float>(y);
    for (int x = 0; x < bound.cols; ++x) {
      if (b[x] > score) b[x] = 0.0f;
    }
  }
  peaks = std::make_unique<PeakIndex>(bound);
}

double BoundWalk::next_bound() const {
  if (!peaks) return 0.0;
  cv::Point at;
  return std::max(0.0f, peaks->best(&at));
}

Match BoundWalk::draw(cv::Size coarse_templ) {
  cv::Point at;
  const double value = peaks ? peaks->best(&at) : 0.0;
  if (!(value > 0.0)) return Match(0, 0, coarse_templ.width, coarse_templ.height, 0.0);
  peaks->blank(cv::Rect(at.x - blank_x, at.y - blank_y, 2 * blank_x + 1, 2 * blank_y + 1));
  return Match(at.x, at.y, coarse_templ.width, coarse_templ.height, value);
}

}  // namespace vision::detail
