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
#pragma once

#include "vision/export.h"

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

class VISION_API TemplateCorrelator {
 public:
  // Working memory of one match() at a time; reusing it across calls
  // spares the page faults of fresh large buffers.
  struct Scratch {
    std::vector<cv::Mat> planes;  // one per channel, transformed in place
    cv::Mat corr;
  };

  TemplateCorrelator() = default;
  // The template, 8-bit with 1 to 4 channels; shared, never written.
  explicit TemplateCorrelator(const cv::Mat& templ);

  // Transforms a large template once for sources of up to about
  // `typical_source`, so that later match() calls only transform the
  // source; small templates are correlated directly and need nothing.
  // The map is the same either way. match() may run on several threads at
  // once, each with its own scratch.
  void prepare(cv::Size typical_source);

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
  // Rows [first_row, end_row) of a block's map from the exact sums of
  // products of each row's placements.
  void normalise(const cv::Mat& region, cv::Mat block_map, int first_row, int end_row,
                 const std::function<const double*(int)>& sums_of_row) const;

  cv::Mat templ_;
  double mean_[4] = {0, 0, 0, 0};
  double norm_ = 0;  // template deviation, scaled as OpenCV scales it
  bool flat_ = false;
  Spectra prepared_;
};

// The whole map in one call, for a template used once.
VISION_API void ccoeff_normed(const cv::Mat& source, const cv::Mat& templ, cv::Mat& map);
