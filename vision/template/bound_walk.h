// SPDX-License-Identifier: Apache-2.0
// The reduced walk in order of what a coarse cell's placements can still
// score at full resolution.
//
// A placement's score is the cosine between the zero-mean template T and
// window W. Split both into their cell means P (what the coarse map sees)
// and the detail Q the reduction loses; P and Q are orthogonal, so
//   <T, W> = <PT, PW> + <QT, QW> <= <PT, PW> + |QT| |QW|.
// <PT, PW> follows from the coarse score and the cell means, |QT| from the
// template alone, |QW| from the window's full-resolution variance less its
// cells' variance. So a look-alike whose labels differ, or a near copy
// whose cells changed (a pointer over it, noise, lossy compression),
// cannot hide below the pool: its cell's bound stays above what it scores,
// while a window of other detail (text elsewhere) has a low bound however
// its cells correlate. The cells of the coarse map hold the copy's phase
// nearest them, not its own, so the coarse score is raised by what that
// costs an exact copy (measured on the template, as the copy floor is),
// plus a slack. This holds on every near copy of the benchmark's corpus;
// it is not a proof for every picture.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "template/peak_index.h"
#include "template/reduction.h"

namespace vision::detail {

struct BoundWalk {
  // Scores at or below this are of no interest to the caller (the driver's
  // t / 2): the walk stops there even if the pool is lower.
  double floor = -1.0;

  // Whether the exact copies were found ahead of the walk: then no coarse
  // cell needs verifying for being one.
  bool copies_searched = false;
  // Whether that search found none: the target is a near copy, or absent.
  bool no_copies = false;

  cv::Mat original;  // the coarse map as built, before the coarse walk blanked cells
  bool built = false;
  cv::Mat bound;  // CV_32F, per coarse cell; visited cells 0
  std::unique_ptr<PeakIndex> peaks;
  int blank_x = 1, blank_y = 1;

  // Builds the bound map over the coarse cells: `original` is the coarse
  // map as built, `visited` the same map after the coarse walk (its
  // visited cells exactly 0), `source` and `templ` the full-resolution
  // images, `reduced` and `coarse_templ` them reduced along `ax`, `ay`, and
  // `copy_floor` the lowest coarse score of an exact copy. With a
  // `row_step` above 1 only every row_step-th row of cells is bounded (the
  // others are left 0): a sample of the map for a share of the work. A
  // `rest` build after such a sample, of the same arguments, bounds the
  // other rows and keeps the sampled ones.
  void build(const cv::Mat& source, const cv::Mat& templ, const cv::Mat& reduced, const cv::Mat& coarse_templ,
             const cv::Mat& original, const cv::Mat& visited, const ReducedAxis& ax, const ReducedAxis& ay,
             double copy_floor, int row_step = 1, bool rest = false);

  // How many cells left have a bound above `score`.
  long count_above(double score) const;
  // The next cell left with a bound above `score` after `at`, in row-major
  // order (from (-1, 0) for the first); false when none is left.
  bool next_above(double score, cv::Point& at) const;
  // Marks the cells left with a bound above `score` visited.
  void visit_above(double score);
  // The highest bound left (0 once nothing can score above 0).
  double next_bound() const;
  // The cell of the highest bound, in reduced coordinates with the bound
  // as its score; its neighbours go with it, as in the coarse walk.
  Match draw(cv::Size coarse_templ);

  void reset() {
    built = false;
    original.release();
    peaks.reset();
    bound.release();
  }
};

// The slack on the bound beyond the phase loss of an exact copy: a near
// copy's phase loss differs a little from the template's own.
constexpr double kBoundSlack = 0.03;

}  // namespace vision::detail
