// The template matcher family: each next() returns the next-best place of a
// template in a source image and removes it from further consideration.
#pragma once

#include "vision/export.h"

#include <vector>

#include <opencv2/core.hpp>

#include "vision/correlation.h"
#include "vision/match.h"

// Base of all matchers. Owners destroy a matcher as its concrete type, so the
// destructor is protected and not virtual.
class VISION_API GenericMatcher {
 public:
  virtual Match next() = 0;

 protected:
  GenericMatcher() = default;
  GenericMatcher(const GenericMatcher&) = default;
  GenericMatcher& operator=(const GenericMatcher&) = default;
  ~GenericMatcher() = default;
};

// Full correlation map (normalised correlation coefficient) of the template
// over the source; next() takes the map's maximum and blanks around it. Once
// nothing positive is left, next() returns records with score exactly 0.0.
class VISION_API TemplateMatcher : public GenericMatcher {
 public:
  TemplateMatcher() = default;
  // Keeps both images (cv::Mat shares, so the caller may drop its handles).
  TemplateMatcher(const cv::Mat& source, const cv::Mat& templ);

  // Stores both images and fills the correlation map. A template larger
  // than the source (or an empty image) leaves an empty map: no candidates.
  void init(const cv::Mat& source, const cv::Mat& templ);

  // Next-best placement in source coordinates.
  Match next() override;

 protected:
  cv::Mat source_image;
  cv::Mat template_image;
  cv::Mat result_image;  // CV_32F, one cell per placement; used cells hold 0.0
};

// Runs the TemplateMatcher walk on copies reduced by `factor` and verifies
// each coarse candidate at full resolution near its scaled-back position.
class VISION_API DownsampleTemplateMatcher : public TemplateMatcher {
 public:
  // Shares both full-resolution images (no pixel copy); it never writes them.
  DownsampleTemplateMatcher(const cv::Mat& source, const cv::Mat& templ, float factor);

  // Next candidate, verified, in full-resolution coordinates. The end record
  // (score 0.0) comes back unverified, in reduced coordinates.
  Match next() override;

  // Whether the coarse walk has returned its end-of-candidates record.
  bool exhausted() const { return exhausted_; }

 protected:
  // The two halves of next(): the coarse walk, which must run in order,
  // and the verification of one coarse candidate, which only reads the
  // images and so may run for several candidates at once, each with its
  // own scratch (the first form uses the matcher's). An end record passes
  // through unverified.
  Match coarse_candidate();
  Match verify_candidate(const Match& coarse);
  Match verify_candidate(const Match& coarse, TemplateCorrelator::Scratch& scratch) const;

  // Headers sharing the caller's pixels: a reference here would dangle
  // when the caller keeps its images in a growing container.
  cv::Mat full_source_image;
  cv::Mat full_template_image;
  float factor;

 private:
  // Transforms the full template once for the verification windows.
  void prepare_verification();

  bool exhausted_ = false;
  TemplateCorrelator verifier_;
  TemplateCorrelator::Scratch scratch_;
};

// Keeps the next five verified candidates sorted by full-resolution score and
// hands out the best, so results follow full-resolution scores.
class VISION_API LookaheadTemplateMatcher : public DownsampleTemplateMatcher {
 public:
  LookaheadTemplateMatcher(const cv::Mat& source, const cv::Mat& templ, float factor);

  Match next() override;

  // True once the coarse walk is over and the best pooled record is an
  // end-of-candidates record: nothing with a positive score is left.
  bool exhausted() const;

 protected:
  std::vector<Match> candidates;
};

// Best placement of the whole template inside `window` of `source`. A window
// smaller than the template is moved and widened to fit inside the source;
// a template larger than the source gives (window origin, score 0.0).
VISION_API Match verify_match(const cv::Mat& source, const cv::Mat& templ, cv::Rect window);
// The same with the template's correlator (prepared for such windows) and
// working memory supplied by the caller.
VISION_API Match verify_match(const cv::Mat& source, const cv::Mat& templ, cv::Rect window,
                              const TemplateCorrelator& correlator, TemplateCorrelator::Scratch& scratch);

// The reduction factor callers use: shorter template side / 12.
VISION_API float reduction_factor(int template_width, int template_height);

// The full-resolution window in which a coarse candidate at (coarse_x,
// coarse_y) of the reduced images is verified: the scaled-back position
// widened by a margin of at least 5 pixels (and at least the factor, which
// is how far the scaled-back peak can be off), clipped to the source.
VISION_API cv::Rect verification_window(int coarse_x, int coarse_y, float factor, cv::Size template_size,
                                        cv::Size source_size);
