// SPDX-License-Identifier: Apache-2.0
#include "vision/template_matcher.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "template/area_reduction.h"
#include "template/bound_walk.h"
#include "template/exact_copies.h"
#include "template/peak_index.h"
#include "template/reduction.h"
#include "template/tile_scores.h"

namespace vision {

using namespace detail;  // the library's own helpers

namespace {

constexpr int kPoolSize = 5;

// Cells drawn by bound and verified together, concurrently.
constexpr int kBoundBatch = 64;
// The walk by bound verifies windows worth at most this share of the
// full-resolution map; past it the map itself is cheaper to finish with.
constexpr double kBoundShare = 0.25;

// The first next() of a lookahead matcher verifies every coarse candidate
// that could be an exact copy. Past half the work of the full-resolution
// map the reduced map cannot tell the template from its look-alikes (a
// keypad of keys alike but for their labels), and the full-resolution walk
// is cheaper.
constexpr double kVerificationShare = 2.0;
constexpr int kMinCopyCandidates = 16;

// A reduction under which an exact copy may score this little on the
// coarse map tells nothing; the factor steps down at once. Each step
// divides it by kFactorStep, down to no reduction below kLowestFactor.
constexpr double kMeaningfulCopyScore = 0.2;
constexpr float kFactorStep = 1.5f;
constexpr float kLowestFactor = 1.25f;

// The copy floor is measured at whole-pixel phases; a copy lies at any
// phase between them.
constexpr double kFloorSlack = 0.05;

// Without reduction the walk is exact: nothing needs verifying ahead.
constexpr double kNoFloor = std::numeric_limits<double>::infinity();

// With no exact copy to find, a coarse map that costs more than this share
// of the full-resolution one saves too little: so slight a reduction keeps
// most cells above the best near copy by bound, and the walk would end on
// the full-resolution map after paying for both.
constexpr double kNearCopyCoarseShare = 0.5;

// Tiles holding more than this share of all placements cost about what the
// full-resolution map costs (their transforms are smaller, their borders
// overlap); directly summed tiles serve up to a larger share of their own.
constexpr double kTileShare = 0.4;
// Cells beyond this share of the coarse map leave no share to the tiles.
constexpr double kMostTileCells = 0.75;

// The bound is sampled on every this many rows of cells before it is built
// whole; the sample's count must pass the limit of windows this many times
// over to be trusted.
constexpr int kSampledRows = 4;
constexpr long kSampleMargin = 2;

bool fits(const cv::Mat& source, const cv::Mat& templ) {
  return !source.empty() && !templ.empty() && templ.cols <= source.cols && templ.rows <= source.rows;
}

int reduced_length(int length, float factor) { return static_cast<int>(static_cast<float>(length) / factor); }

// Best first; equal scores in row-major order of their places, as a
// full-resolution walk meets them.
bool pool_order(const Match& a, const Match& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.y != b.y ? a.y < b.y : a.x < b.x;
}

}  // namespace

namespace detail {

double copy_score(const cv::Mat& templ, const cv::Mat& coarse_templ, cv::Size source_size, float factor) {
  const ReducedAxis ax = reduced_axis(source_size.width, templ.cols, factor);
  const ReducedAxis ay = reduced_axis(source_size.height, templ.rows, factor);
  if (!ax.reduced() || !ay.reduced() || coarse_templ.empty() || templ.empty()) return 1.0;
  // Cells lie `scale` apart, so one of a copy's coarse windows starts
  // within half a cell of the inset: every whole-pixel phase there for
  // small cells, eight spread over large ones.
  const int phases_x = std::min(8, ax.inset + 1);
  const int phases_y = std::min(8, ay.inset + 1);
  auto phase = [](const ReducedAxis& a, int i, int n) {
    const double at = a.inset - a.scale / 2 + a.scale * i / std::max(1, n - 1);
    return std::clamp(static_cast<int>(std::lround(at)), 0, 2 * a.inset);
  };
  // The phases side by side: a large template's take a whole screen's
  // reduction between them.
  std::vector<double> scores(static_cast<std::size_t>(phases_x) * phases_y, 1.0);
  cv::parallel_for_(cv::Range(0, phases_x * phases_y), [&](const cv::Range& r) {
    cv::Mat reduced, map;
    for (int n = r.start; n < r.end; ++n) {
      const int ox = phase(ax, n / phases_y, phases_x);
      const int oy = phase(ay, n % phases_y, phases_y);
      const cv::Rect part = cv::Rect(ox, oy, ax.span, ay.span) & cv::Rect(0, 0, templ.cols, templ.rows);
      if (part.width < coarse_templ.cols || part.height < coarse_templ.rows) continue;
      reduce_area(templ(part), coarse_templ.size(), reduced);
      ccoeff_normed(reduced, coarse_templ, map);
      if (map.empty()) continue;
      scores[n] = map.at<float>(0, 0);
    }
  });
  return *std::min_element(scores.begin(), scores.end());
}

float reduction_factor(int template_width, int template_height) {
  return static_cast<float>(std::min(template_width, template_height) / 12.0);
}

ReducedAxis reduced_axis(int source_length, int template_length, float factor) {
  ReducedAxis axis;
  axis.cells = template_length;
  axis.span = template_length;
  axis.blanked = template_length;  // without reduction: the overlapping placements
  const int rs = reduced_length(source_length, factor);
  if (!(factor > 1.0f) || rs < 1) return axis;
  const double scale = static_cast<double>(source_length) / rs;
  const int inset = static_cast<int>(std::ceil(scale));
  const int cells = static_cast<int>((template_length - 2 * inset) / scale);
  if (cells < 1) return axis;
  axis.scale = scale;
  axis.inset = inset;
  axis.cells = cells;
  axis.span = std::min(template_length - 2 * inset, static_cast<int>(std::lround(cells * scale)));
  // A copy's coarse peak lies at the cell best aligned with its inner part
  // or a neighbour (up to two cells of phase), further off by the drift of
  // the coarse template's cells against the source's and by truncating
  // the scaled-back position (one pixel).
  const double drift = std::abs(cells * scale - axis.span);
  const double worst_offset = 2 * scale + drift + 1;
  // One cell more: the cells next to a reported peak have all their
  // copies inside its window, so the walk may blank them.
  axis.margin = static_cast<int>(std::ceil(worst_offset + scale));
  axis.blanked = 1;
  return axis;
}

cv::Rect verification_window(int coarse_x, int coarse_y, float factor, cv::Size template_size, cv::Size source_size) {
  return verification_window(coarse_x, coarse_y, reduced_axis(source_size.width, template_size.width, factor),
                             reduced_axis(source_size.height, template_size.height, factor), template_size,
                             source_size);
}

cv::Rect verification_window(int coarse_x, int coarse_y, const ReducedAxis& ax, const ReducedAxis& ay,
                             cv::Size template_size, cv::Size source_size) {
  const int X = static_cast<int>(coarse_x * ax.scale) - ax.inset;
  const int Y = static_cast<int>(coarse_y * ay.scale) - ay.inset;
  const int x0 = std::max(X - ax.margin, 0);
  const int y0 = std::max(Y - ay.margin, 0);
  const int x1 = std::min(X + template_size.width + ax.margin, source_size.width);
  const int y1 = std::min(Y + template_size.height + ay.margin, source_size.height);
  return cv::Rect(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0));
}

}  // namespace detail

TemplateMatcher::TemplateMatcher() = default;

TemplateMatcher::TemplateMatcher(const cv::Mat& source, const cv::Mat& templ) { init(source, templ); }

TemplateMatcher::~TemplateMatcher() = default;

void TemplateMatcher::init(const cv::Mat& source, const cv::Mat& templ) {
  source_image = source;
  template_image = templ;
  result_image.release();
  peaks_.reset();
  if (fits(source, templ)) {
    ccoeff_normed(source, templ, result_image);
  }
}

void TemplateMatcher::set_blanking(int columns, int rows) {
  blank_columns_ = columns;
  blank_rows_ = rows;
}

Match TemplateMatcher::next() {
  const int tw = template_image.cols;
  const int th = template_image.rows;
  if (result_image.empty()) return Match(0, 0, tw, th, 0.0);
  if (!peaks_) peaks_ = std::make_unique<PeakIndex>(result_image);

  cv::Point peak;
  const double max_value = peaks_->best(&peak);
  // Placements closer than the template's size overlap the peak's (edges
  // touching count); the driver would drop them anyway.
  const int bx = blank_columns_ >= 0 ? blank_columns_ : tw;
  const int by = blank_rows_ >= 0 ? blank_rows_ : th;
  peaks_->blank(cv::Rect(peak.x - bx, peak.y - by, 2 * bx + 1, 2 * by + 1));
  return Match(peak.x, peak.y, tw, th, max_value);
}

DownsampleTemplateMatcher::DownsampleTemplateMatcher(const cv::Mat& source, const cv::Mat& templ, float factor_in)
    : DownsampleTemplateMatcher(source, templ, factor_in, Deferred{}) {
  set_up();
}

DownsampleTemplateMatcher::DownsampleTemplateMatcher(const cv::Mat& source, const cv::Mat& templ, float factor_in,
                                                     Deferred)
    : full_source_image(source),
      full_template_image(templ),
      factor(std::max(factor_in, 1.0f)),
      verifier_(std::make_unique<TemplateCorrelator>()),
      scratch_(std::make_unique<CorrelationScratch>()) {
  scratch_->walk = std::make_shared<BoundWalk>();
}

DownsampleTemplateMatcher::~DownsampleTemplateMatcher() = default;

void DownsampleTemplateMatcher::set_up() {
  if (set_up_) return;
  set_up_ = true;
  // A one-colour template scores by colour distance, which reduced cells
  // would blur; its full map is cheap anyway.
  if (!fits(full_source_image, full_template_image) || TemplateCorrelator(full_template_image).one_colour()) {
    factor = 1.0f;
  }
  reduce_by(factor);
}

static double map_work(cv::Size source, const cv::Mat& templ);

void DownsampleTemplateMatcher::reduce_by(float wanted) {
  const cv::Mat& source = full_source_image;
  const cv::Mat& templ = full_template_image;
  factor = std::max(wanted, 1.0f);
  // Places handed out stay handed out: the walk may start afresh after the
  // exact copies went.
  exhausted_ = false;
  // The factor is lowered while an exact copy could score too little on
  // the coarse map: reduced further, the template's detail (a key's
  // label, a word's letters) is gone.
  cv::Mat coarse_templ;
  double floor = kNoFloor;
  while (factor > 1.0f) {
    const ReducedAxis ax = reduced_axis(source.cols, templ.cols, factor);
    const ReducedAxis ay = reduced_axis(source.rows, templ.rows, factor);
    if (!ax.reduced() || !ay.reduced()) {
      factor = 1.0f;  // too short for an inset
      break;
    }
    // Area averaging, not bilinear sampling: at factors above 2 bilinear
    // reduction skips most pixels and aliases text and one-pixel borders.
    reduce_area(templ(cv::Rect(ax.inset, ay.inset, ax.span, ay.span)), cv::Size(ax.cells, ay.cells), coarse_templ);
    floor = copy_score(templ, coarse_templ, source.size(), factor);
    if (floor >= kMeaningfulCopyScore) break;
    factor = lower_factor(factor);
  }
  if (factor > 1.0f && bound_walk().no_copies) {
    const cv::Size reduced(reduced_length(source.cols, factor), reduced_length(source.rows, factor));
    if (map_work(reduced, coarse_templ) > kNearCopyCoarseShare * map_work(source.size(), templ)) factor = 1.0f;
  }
  if (factor > 1.0f) {
    cv::Mat reduced_source;
    reduce_area(source, cv::Size(reduced_length(source.cols, factor), reduced_length(source.rows, factor)),
                reduced_source);
    init(reduced_source, coarse_templ);
    copy_floor_ = floor - kFloorSlack;
    bound_walk().reset();
    bound_walk().original = result_image.clone();
  } else {
    factor = 1.0f;
    init(source, templ);  // the matcher only reads, so it shares them
    copy_floor_ = kNoFloor;
    bound_walk().reset();
  }
  const ReducedAxis ax = reduced_axis(source.cols, templ.cols, factor);
  const ReducedAxis ay = reduced_axis(source.rows, templ.rows, factor);
  set_blanking(ax.blanked, ay.blanked);
  prepare_verification();
}

BoundWalk& DownsampleTemplateMatcher::bound_walk() const { return *scratch_->walk; }

float DownsampleTemplateMatcher::lower_factor(float f) { return f / kFactorStep < kLowestFactor ? 1.0f : f / kFactorStep; }

// Rough work of one correlation map, as the correlator computes it:
// directly (a multiply-add per template value and placement) for small
// templates, otherwise by transforms (some tens of operations per pixel
// and channel).
static double map_work(cv::Size source, const cv::Mat& templ) {
  const double placements = (source.width - templ.cols + 1.0) * (source.height - templ.rows + 1.0);
  const double values = static_cast<double>(templ.total()) * templ.channels();
  const double transforms = 40.0 * source.area() * templ.channels();
  return values <= 3000 ? std::min(placements * values, transforms) : transforms;
}

int DownsampleTemplateMatcher::copy_candidate_limit() const {
  const ReducedAxis ax = reduced_axis(full_source_image.cols, full_template_image.cols, factor);
  const ReducedAxis ay = reduced_axis(full_source_image.rows, full_template_image.rows, factor);
  const cv::Size window(full_template_image.cols + 2 * ax.margin, full_template_image.rows + 2 * ay.margin);
  const double limit = kVerificationShare * map_work(full_source_image.size(), full_template_image) /
                       map_work(window, full_template_image);
  return static_cast<int>(std::clamp(limit, double{kMinCopyCandidates}, 1e6));
}

Match DownsampleTemplateMatcher::next() {
  for (;;) {
    const Match coarse = coarse_candidate();
    if (coarse.score == 0.0 && exhausted_) return coarse;
    const Match verified = verify_candidate(coarse);
    if (!seen_before(verified)) return verified;
  }
}

bool DownsampleTemplateMatcher::seen_before(const Match& verified) {
  const long long key = (static_cast<long long>(verified.y) << 32) | static_cast<unsigned>(verified.x);
  return !returned_.insert(key).second;
}

Match DownsampleTemplateMatcher::verify_candidate(const Match& coarse) { return verify_candidate(coarse, *scratch_); }

Match DownsampleTemplateMatcher::coarse_candidate() {
  set_up();
  const Match m = TemplateMatcher::next();
  if (m.score == 0.0) exhausted_ = true;
  return m;
}

void DownsampleTemplateMatcher::prepare_verification() {
  if (!fits(full_source_image, full_template_image)) return;
  // No window is larger than the template plus the margin on each side.
  const ReducedAxis ax = reduced_axis(full_source_image.cols, full_template_image.cols, factor);
  const ReducedAxis ay = reduced_axis(full_source_image.rows, full_template_image.rows, factor);
  *verifier_ = TemplateCorrelator(full_template_image);
  verifier_->prepare(cv::Size(std::min(full_template_image.cols + 2 * ax.margin, full_source_image.cols),
                             std::min(full_template_image.rows + 2 * ay.margin, full_source_image.rows)));
}

Match DownsampleTemplateMatcher::verify_candidate(const Match& coarse, CorrelationScratch& scratch) const {
  if (coarse.score == 0.0) return coarse;
  // Without reduction the walk is the full-resolution one: its score is
  // the verified score already.
  if (!(factor > 1.0f)) return coarse;
  const cv::Rect window =
      verification_window(coarse.x, coarse.y, factor, full_template_image.size(), full_source_image.size());
  return verify_match(full_source_image, full_template_image, window, *verifier_, scratch);
}

LookaheadTemplateMatcher::LookaheadTemplateMatcher(const cv::Mat& source, const cv::Mat& templ, float factor_in)
    : DownsampleTemplateMatcher(source, templ, factor_in, Deferred{}) {}

void LookaheadTemplateMatcher::find_copies() {
  copies_found_ = true;
  const cv::Mat& source = full_source_image;
  const cv::Mat& templ = full_template_image;
  // Without reduction the walk is the full-resolution one already, and it
  // alone orders the copies among placements that tie with them (a tiny
  // template's brighter or darker look-alikes score 1 too). A one-colour
  // template's full map is cheap and exact as well.
  if (!(factor > 1.0f) || !fits(source, templ) || source.type() != templ.type()) return;
  const TemplateCorrelator correlator(templ);
  if (correlator.one_colour()) return;
  const std::vector<cv::Point> places = exact_copies(source, templ);
  bound_walk().copies_searched = true;
  bound_walk().no_copies = places.empty();
  if (places.empty()) return;
  // Identical windows score bit-identically wherever they lie, so one
  // placement gives the score of all, as the full-resolution map holds it.
  cv::Mat map;
  correlator.match(source(cv::Rect(places.front(), templ.size())), map);
  if (map.empty()) return;
  const double score = map.at<float>(0, 0);
  for (const cv::Point& p : places) {
    const Match m(p.x, p.y, templ.cols, templ.rows, score);
    seen_before(m);  // marks it: the coarse walk will not hand it out again
    copies_.push_back(m);
  }
}

namespace {

// Verifies coarse candidates concurrently, each result in its own slot, so
// the outcome is the same as one by one.
template <typename Verify>
std::vector<Match> verify_all(const std::vector<Match>& coarse, const Verify& verify) {
  std::vector<Match> verified(coarse.size());
  cv::parallel_for_(cv::Range(0, static_cast<int>(coarse.size())), [&](const cv::Range& r) {
    CorrelationScratch scratch;
    for (int i = r.start; i < r.end; ++i) verified[i] = verify(coarse[i], scratch);
  });
  return verified;
}

double best_score(const std::vector<Match>& matches) {
  double best = -1.0;
  for (const Match& m : matches) best = std::max(best, m.score);
  return best;
}

}  // namespace

bool LookaheadTemplateMatcher::bound_walk_active() const { return factor > 1.0f && bound_walk().built; }

Match LookaheadTemplateMatcher::next_by_bound() {
  BoundWalk& walk = bound_walk();
  for (;;) {
    const Match coarse = walk.draw(template_image.size());
    if (coarse.score == 0.0) return coarse;
    const Match verified = verify_candidate(coarse);
    if (!seen_before(verified)) return verified;
  }
}

void LookaheadTemplateMatcher::top_up(std::size_t size) {
  // Until the pool holds `size` and no cell left could beat its best.
  const bool by_bound = bound_walk_active();
  for (;;) {
    const double best = best_score(candidates);
    const bool more = candidates.size() < size ||
                      (by_bound && bound_walk().next_bound() > std::max(best, bound_walk().floor));
    if (!more) break;
    candidates.push_back(by_bound ? next_by_bound() : DownsampleTemplateMatcher::next());
  }
  std::sort(candidates.begin(), candidates.end(), pool_order);
}

void LookaheadTemplateMatcher::first_fill() {
  BoundWalk& walk = bound_walk();
  // Coarse candidates come in order of descending coarse score: once one
  // falls below the copy floor, no exact copy is left among the rest (and
  // none at all once the exact pass has handed them out).
  std::vector<Match> coarse;
  for (;;) {
    const Match m = coarse_candidate();
    coarse.push_back(m);
    if (DownsampleTemplateMatcher::exhausted()) break;
    if (static_cast<int>(coarse.size()) > kPoolSize && (walk.copies_searched || !(m.score >= copy_floor()))) break;
    if (static_cast<int>(coarse.size()) > copy_candidate_limit()) {
      // Too many look-alikes: the finer levels would be crowded as well,
      // so the walk goes to full resolution at once.
      reduce_by(1.0f);
      coarse.clear();
    }
  }
  const auto verify = [this](const Match& c, CorrelationScratch& scratch) { return verify_candidate(c, scratch); };
  std::vector<Match> verified = verify_all(coarse, verify);

  // Then the cells by bound, in batches, while one could still beat the
  // best verified: a near copy whose cells changed (a pointer over it)
  // ranks far down the coarse map but not by bound. When that is more
  // than the full-resolution map is worth, the walk goes there instead.
  if (factor > 1.0f && !DownsampleTemplateMatcher::exhausted()) {
    const ReducedAxis ax = reduced_axis(full_source_image.cols, full_template_image.cols, factor);
    const ReducedAxis ay = reduced_axis(full_source_image.rows, full_template_image.rows, factor);
    const int limit = std::max(kMinCopyCandidates,
                               static_cast<int>(copy_candidate_limit() * (kBoundShare / kVerificationShare)));
    std::size_t drawn = coarse.size();
    // The best still to hand out: windows near an exact copy handed out
    // already verify to that copy again, which beats nothing left.
    std::unordered_set<long long> copies;
    for (const Match& c : copies_) copies.insert((static_cast<long long>(c.y) << 32) | static_cast<unsigned>(c.x));
    const auto best_new = [&copies](const std::vector<Match>& matches) {
      double b = -1.0;
      for (const Match& m : matches) {
        if (!copies.count((static_cast<long long>(m.y) << 32) | static_cast<unsigned>(m.x))) b = std::max(b, m.score);
      }
      return b;
    };
    double best = best_new(verified);
    // Axes computed once: there may be a window for most cells.
    const auto window_of = [&](const Match& c) {
      return verification_window(c.x, c.y, ax, ay, full_template_image.size(), full_source_image.size());
    };
    // The window of the next cell after `cell` whose bound is above `score`.
    const auto next_cell_window = [&](double score, cv::Point& cell, cv::Rect& w) {
      if (!walk.next_above(score, cell)) return false;
      w = window_of(Match(cell.x, cell.y, 0, 0, 0.0));
      return true;
    };
    const auto to_full_resolution = [&] {
      reduce_by(1.0f);
      verified.clear();
      for (int i = 0; i <= kPoolSize; ++i) {
        verified.push_back(coarse_candidate());
        if (DownsampleTemplateMatcher::exhausted()) break;
      }
    };
    // A near copy that leaves so many cells above its score by bound that
    // neither windows nor tiles pay off ends on the full-resolution map.
    // Every kSampledRows-th row of the bound tells so for a share of the
    // whole bound's work; sampled cells stand for a kSampledRows-th of the
    // cells, and their windows mark no more tiles than all would.
    const double copy_at = copy_floor() + kFloorSlack;  // the lowest score of a copy at the phases measured
    bool full_at_once = false;
    walk.build(full_source_image, full_template_image, source_image, template_image, walk.original, result_image,
               ax, ay, copy_at, kSampledRows);
    const double above_sampled = std::max(best, walk.floor);
    const long sampled = walk.count_above(above_sampled) * kSampledRows;
    if (sampled / 9 > kSampleMargin * limit) {
      cv::Point cell(-1, 0);
      const auto sampled_window = [&](cv::Rect& w) { return next_cell_window(above_sampled, cell, w); };
      full_at_once = sampled > kMostTileCells * static_cast<double>(walk.bound.total()) ||
                     !tiles_fit(full_source_image, full_template_image, sampled_window, kTileShare);
    }
    if (full_at_once) {
      to_full_resolution();
    } else {
      walk.build(full_source_image, full_template_image, source_image, template_image, walk.original, result_image,
                 ax, ay, copy_at, kSampledRows, true);
      // Each drawn cell blanks its neighbours too, so some nine cells above
      // the best go with one verification: far more than the limit, and the
      // full-resolution map is cheaper at once.
      const long above_best = walk.count_above(std::max(best, walk.floor));
      const bool too_many = above_best / 9 > limit;
      for (;;) {
        std::vector<Match> batch;
        while (static_cast<int>(batch.size()) < kBoundBatch && walk.next_bound() > std::max(best, walk.floor)) {
          batch.push_back(walk.draw(template_image.size()));
        }
        if (batch.empty()) break;
        drawn += batch.size();
        if (too_many || static_cast<int>(drawn) > limit) {
          // Too many windows to verify one by one: the placements of every
          // cell that could still beat the best are scored on tiles, unless
          // those cover so much of the screen that the whole map is cheaper
          // (the cells alone can show it: each window holds its own cell's
          // placements and more).
          const double above = std::max(best, walk.floor);
          if (!(above_best > kMostTileCells * static_cast<double>(walk.bound.total()))) {
            // The batch's windows, then those of the cells above, made as
            // the tiles take them.
            std::size_t from_batch = 0;
            cv::Point cell(-1, 0);
            const auto next_window = [&](cv::Rect& w) {
              if (from_batch < batch.size()) {
                w = window_of(batch[from_batch++]);
                return true;
              }
              return next_cell_window(above, cell, w);
            };
            std::vector<Match> scored;
            if (peaks_on_tiles(full_source_image, full_template_image, next_window, walk.floor, kTileShare, scored)) {
              walk.visit_above(above);
              verified.insert(verified.end(), scored.begin(), scored.end());
              break;
            }
          }
          to_full_resolution();
          break;
        }
        const std::vector<Match> more = verify_all(batch, verify);
        verified.insert(verified.end(), more.begin(), more.end());
        best = std::max(best, best_new(more));
      }
    }
  }
  for (const Match& v : verified) {
    if (v.score == 0.0 && DownsampleTemplateMatcher::exhausted()) {
      candidates.push_back(v);
    } else if (!seen_before(v)) {
      candidates.push_back(v);
    }
  }
  top_up(kPoolSize + 1);
}

Match LookaheadTemplateMatcher::next() {
  if (exact_pass && !copies_found_) find_copies();
  if (next_copy_ < copies_.size()) return copies_[next_copy_++];
  if (!filled_) {
    filled_ = true;
    first_fill();
  } else {
    // Topped up before the hand-out, not after: the last call a caller
    // makes costs no candidates it never takes.
    top_up(kPoolSize);
  }
  const Match best = candidates.front();
  candidates.erase(candidates.begin());
  return best;
}

bool LookaheadTemplateMatcher::exhausted() const {
  const bool walk_over = DownsampleTemplateMatcher::exhausted() ||
                         (bound_walk_active() && !(bound_walk().next_bound() > 0.0));
  return walk_over && !candidates.empty() && candidates.front().score <= 0.0;
}

Match verify_match(const cv::Mat& source, const cv::Mat& templ, cv::Rect window) {
  CorrelationScratch scratch;
  return verify_match(source, templ, window, TemplateCorrelator(templ), scratch);
}

namespace detail {

Match verify_match(const cv::Mat& source, const cv::Mat& templ, cv::Rect window, const TemplateCorrelator& correlator,
                   CorrelationScratch& scratch) {
  const int tw = templ.cols;
  const int th = templ.rows;
  if (!fits(source, templ)) return Match(window.x, window.y, tw, th, 0.0);

  // Widen a window that is too small for the template (an edge candidate),
  // keeping it inside the source so nothing is read outside the image.
  window &= cv::Rect(0, 0, source.cols, source.rows);
  if (window.width < tw) {
    window.x = std::clamp(window.x, 0, source.cols - tw);
    window.width = tw;
  }
  if (window.height < th) {
    window.y = std::clamp(window.y, 0, source.rows - th);
    window.height = th;
  }

  cv::Mat map;
  correlator.match(source(window), map, &scratch);
  if (map.empty()) return Match(window.x, window.y, tw, th, 0.0);  // images of different types
  double max_value = 0.0;
  cv::Point loc;
  cv::minMaxLoc(map, nullptr, &max_value, nullptr, &loc);
  return Match(window.x + loc.x, window.y + loc.y, tw, th, max_value);
}

}  // namespace detail

}  // namespace vision
