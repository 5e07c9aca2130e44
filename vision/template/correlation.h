// SPDX-License-Identifier: Apache-2.0
// Normalised correlation coefficient maps of 8-bit images: the values
// cv::matchTemplate gives with TM_CCOEFF_NORMED, computed faster.
//
// The raw correlation sums of 8-bit images are integers, and they are
// computed exactly: directly with integer multiply-adds for small
// templates, otherwise with double-precision transforms rounded to the
// nearest integer (the transform error stays far below one half, even for
// whole screens). They are then normalised with the window and template
// statistics exactly as OpenCV does it. So the map equals OpenCV's up to
// OpenCV's own float rounding (which reaches 1e-3 on low-contrast pictures,
// where its float sums lose their digits), and identical pictures score
// bit-identically wherever they lie: equal placements are real ties,
// decided by the first maximum in row-major order.
//
// A template of one colour has no variance, and the coefficient is
// undefined for it (cv::matchTemplate scores 1 everywhere). Such a
// template scores each window by its distance from that colour instead:
//   score = max(-1, 1 - rms / kFlatScale),
// rms being the root mean square difference over the window's pixels and
// channels. A window of exactly that colour scores 1; one that differs by
// 16 levels in every channel 0.5; one off by 32 or more levels 0 or less
// (so a clearly different colour stays far below the usual 0.45).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace vision::detail {

struct BoundWalk;

// Working memory of one TemplateCorrelator::match() at a time; reusing it
// across calls spares the page faults of fresh large buffers.
struct CorrelationScratch {
  std::vector<cv::Mat> planes;  // one per channel, transformed in place
  cv::Mat corr;
  // A reduced matcher's own scratch also holds its walk by bound
  // (template/bound_walk.h); other scratches leave it empty.
  std::shared_ptr<BoundWalk> walk;
};

class TemplateCorrelator {
 public:
  // Levels of root mean square colour difference that cost a one-colour
  // template its whole score.
  static constexpr double kFlatScale = 32.0;

  using Scratch = CorrelationScratch;

  TemplateCorrelator() = default;
  // The template, 8-bit with 1 to 4 channels; shared, never written.
  explicit TemplateCorrelator(const cv::Mat& templ);

  // Transforms a large template once for sources of up to about
  // `typical_source`, so that later match() calls only transform the
  // source; small templates are correlated directly and need nothing.
  // The map is the same either way. match() may run on several threads at
  // once, each with its own scratch.
  void prepare(cv::Size typical_source);

  // Whether the template has a single colour (scored by distance, above).
  bool one_colour() const { return flat_; }
  // Whether match() sums products directly (small templates), at a cost
  // per placement whatever the source's size, rather than by transforms,
  // which favour large sources.
  bool sums_directly() const;

  // One cell per placement of the template over `source` (same type, at
  // least as large as the template in both dimensions), CV_32F. Other
  // sources leave `map` empty.
  void match(const cv::Mat& source, cv::Mat& map, Scratch* scratch = nullptr) const;

 private:
  bool prepared() const { return !prepared_.channels.empty(); }

  struct Spectra {
    cv::Size dft_size;
    std::vector<cv::Mat> channels;  // CCS spectra of the zero-padded template planes
  };
  Spectra transform(cv::Size dft_size) const;
  void match_tile(const cv::Mat& source, const Spectra& spectra, cv::Rect block, cv::Mat& map,
                  Scratch& scratch) const;
  void flat_scores(const cv::Mat& source, cv::Mat& map) const;
  void split_planes();
  // Rows [first_row, end_row) of a block's map from the exact sums of
  // products of each row's placements.
  void normalise(const cv::Mat& region, cv::Mat block_map, int first_row, int end_row,
                 const std::function<const double*(int)>& sums_of_row) const;

  cv::Mat templ_;
  double mean_[4] = {0, 0, 0, 0};
  double norm_ = 0;  // template deviation, scaled as OpenCV scales it
  bool flat_ = false;  // one colour: scored by distance (above)
  // The planes correlated (split_planes() in the source says which) and
  // what each multiplies: a channel of the source, or -1 for the sum of
  // its channels.
  std::vector<cv::Mat> planes_;  // CV_16SC1, the template's size
  std::vector<int> plane_sources_;
  Spectra prepared_;
};

// The whole map in one call, for a template used once.
void ccoeff_normed(const cv::Mat& source, const cv::Mat& templ, cv::Mat& map);

}  // namespace vision::detail
