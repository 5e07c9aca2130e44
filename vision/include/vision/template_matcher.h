// SPDX-License-Identifier: Apache-2.0
// The template matcher family: each next() returns the next-best place of a
// template in a source image and removes it from further consideration.
#pragma once

#include "vision/export.h"

#include <memory>
#include <unordered_set>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/match.h"

namespace vision {

// The matchers' machinery, kept inside the library.
namespace detail {
class PeakIndex;
class TemplateCorrelator;
struct CorrelationScratch;
struct BoundWalk;
}  // namespace detail

// Base of all matchers. Owners destroy a matcher as its concrete type, so the
// destructor is protected and not virtual.
class VISION_API GenericMatcher {
 public:
  // The next result, best first.
  virtual Match next() = 0;

 protected:
  GenericMatcher() = default;
  // Copied as a value of the concrete type only.
  GenericMatcher(const GenericMatcher&) = default;
  // Assigned as a value of the concrete type only.
  GenericMatcher& operator=(const GenericMatcher&) = default;
  ~GenericMatcher() = default;
};

// Full correlation map (normalised correlation coefficient; a one-colour
// template scores by colour distance, see vision/correlation.h) of the
// template over the source; next() takes the map's maximum and blanks the
// placements that would overlap it (closer than the template's width and
// height, as overlap() counts it), so a copy just beside the one reported
// is still found. Once nothing positive is left, next() returns records
// with score exactly 0.0. Each next() costs about the blanked block plus a
// log of the map size.
class VISION_API TemplateMatcher : public GenericMatcher {
 public:
  // A matcher without images: no candidates until init().
  TemplateMatcher();
  // Keeps both images (cv::Mat shares, so the caller may drop its handles).
  TemplateMatcher(const cv::Mat& source, const cv::Mat& templ);
  ~TemplateMatcher();
  TemplateMatcher(const TemplateMatcher&) = delete;
  TemplateMatcher& operator=(const TemplateMatcher&) = delete;

  // Stores both images and fills the correlation map. A template larger
  // than the source (or an empty image) leaves an empty map: no candidates.
  void init(const cv::Mat& source, const cv::Mat& templ);

  // Next-best placement in source coordinates.
  Match next() override;

 protected:
  // Cells blanked on each side of a peak: the template's size by default;
  // a reduced walk blanks less (see DownsampleTemplateMatcher).
  void set_blanking(int columns, int rows);

  cv::Mat source_image;    // the image searched
  cv::Mat template_image;  // the picture searched for
  cv::Mat result_image;  // CV_32F, one cell per placement; used cells hold 0.0

 private:
  std::unique_ptr<detail::PeakIndex> peaks_;  // built on the first next(), so the map may be set before
  int blank_columns_ = -1, blank_rows_ = -1;
};

// Runs the TemplateMatcher walk on copies reduced by `factor` and verifies
// each coarse candidate at full resolution near its scaled-back position.
//
// Exact copies are never lost to look-alikes: the matcher measures on the
// template itself the lowest coarse score an exact copy can get (over the
// sub-pixel phases a copy can have against the reduction grid), and the
// lookahead verifies every coarse candidate above it before it answers.
// When that is too many (a keypad of look-alike keys on a reduced image
// that cannot tell them apart), the matcher walks the full-resolution map
// instead. The coarse walk blanks only the cells whose copies would all be
// found by the reported cell's verification window.
class VISION_API DownsampleTemplateMatcher : public TemplateMatcher {
 public:
  // Shares both full-resolution images (no pixel copy); it never writes them;
  // `factor` is the reduction asked for.
  DownsampleTemplateMatcher(const cv::Mat& source, const cv::Mat& templ, float factor);
  ~DownsampleTemplateMatcher();

  // Next candidate, verified, in full-resolution coordinates; a place
  // already returned is not returned again. The end record (score 0.0)
  // comes back unverified, in reduced coordinates.
  Match next() override;

  // Whether the coarse walk has returned its end-of-candidates record.
  bool exhausted() const { return exhausted_; }

 protected:
  // The two halves of next(): the coarse walk, which must run in order,
  // and the verification of one coarse candidate, which only reads the
  // images and so may run for several candidates at once, each with its
  // own scratch (the first form uses the matcher's). An end record passes
  // through unverified.

  // The tag of the deferred constructor.
  struct Deferred {};
  // Keeps the images but leaves setting up the coarse walk to the first
  // coarse candidate, so a caller served otherwise never pays for it.
  DownsampleTemplateMatcher(const cv::Mat& source, const cv::Mat& templ, float factor, Deferred);
  // Sets up the coarse walk (the factor, the copy floor, the reduced map)
  // unless done.
  void set_up();

  // The coarse walk's next candidate, in reduced coordinates.
  Match coarse_candidate();
  // The candidate verified at full resolution with the matcher's scratch.
  Match verify_candidate(const Match& coarse);
  // The same with the caller's scratch, so candidates verify in parallel.
  Match verify_candidate(const Match& coarse, detail::CorrelationScratch& scratch) const;
  // Whether a verified record's place was returned before (and marks it).
  bool seen_before(const Match& verified);

  // The lowest coarse score an exact copy of the template gets; coarse
  // candidates scoring less are no exact copies.
  double copy_floor() const { return copy_floor_; }
  // Sets up the coarse walk at `wanted` or, where an exact copy could
  // score too little there, a lower factor; the walk starts afresh.
  void reduce_by(float wanted);
  // The next lower factor tried after f.
  static float lower_factor(float f);
  // How many coarse candidates above the copy floor are worth verifying.
  int copy_candidate_limit() const;
  // The reduced walk in order of what each coarse cell's placements can
  // still score at full resolution (see template/bound_walk.h).
  detail::BoundWalk& bound_walk() const;

  // Headers sharing the caller's pixels: a reference here would dangle
  // when the caller keeps its images in a growing container.
  cv::Mat full_source_image;    // the source at full resolution
  cv::Mat full_template_image;  // the template at full resolution
  float factor;                 // the reduction of the coarse walk

 private:
  // Transforms the full template once for the verification windows.
  void prepare_verification();

  bool set_up_ = false;
  bool exhausted_ = false;
  double copy_floor_ = 0.0;
  std::unordered_set<long long> returned_;  // verified places handed out, (y << 32) | x
  std::unique_ptr<detail::TemplateCorrelator> verifier_;
  std::unique_ptr<detail::CorrelationScratch> scratch_;
};

// A reduced search (factor above 1) hands out first the exact copies of the
// template (see vision/exact_copies.h): they score what the full-resolution
// map gives them, which no other placement exceeds, in the order its walk
// gives them. Only then does the coarse walk start: it keeps the next verified
// candidates sorted by full-resolution score (equal scores in row-major
// order of their places) and hands out the best, so results follow
// full-resolution scores. The pool is topped up to five before each
// hand-out; the first one verifies, in parallel, at least six coarse
// candidates and every one that could be an exact copy. Then, and before
// each later hand-out, it verifies the coarse cells whose bound on what
// their placements can score at full resolution exceeds the pool's best,
// so a near copy ranked far down the coarse map is not passed over; when
// that is too much work, it walks the full-resolution map instead.
class VISION_API LookaheadTemplateMatcher : public DownsampleTemplateMatcher {
 public:
  // As DownsampleTemplateMatcher; nothing is searched before the first next().
  LookaheadTemplateMatcher(const cv::Mat& source, const cv::Mat& templ, float factor);

  Match next() override;

  // True once the coarse walk is over and the best pooled record is an
  // end-of-candidates record: nothing with a positive score is left.
  bool exhausted() const;

 protected:
  std::vector<Match> candidates;  // the pool of verified candidates, best first
  // Whether exact copies are handed out before the coarse walk; off, the
  // coarse walk alone answers (for tests of its own guarantees).
  bool exact_pass = true;

 private:
  void find_copies();
  void first_fill();
  // The walk by bound: whether it runs, its next verified candidate, and
  // the pool topped up to `size` and past every cell that could beat it.
  bool bound_walk_active() const;
  Match next_by_bound();
  void top_up(std::size_t size);

  bool copies_found_ = false;
  std::vector<Match> copies_;  // exact copies, in hand-out order
  std::size_t next_copy_ = 0;
  bool filled_ = false;
};

// Best placement of the whole template inside `window` of `source`. A window
// smaller than the template is moved and widened to fit inside the source;
// a template larger than the source gives (window origin, score 0.0).
VISION_API Match verify_match(const cv::Mat& source, const cv::Mat& templ, cv::Rect window);

}  // namespace vision
