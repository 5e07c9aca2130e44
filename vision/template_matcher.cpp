#include "vision/template_matcher.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/area_reduction.h"

namespace {

constexpr int kPoolSize = 5;
constexpr int kMinMargin = 5;

bool fits(const cv::Mat& source, const cv::Mat& templ) {
  return !source.empty() && !templ.empty() && templ.cols <= source.cols && templ.rows <= source.rows;
}

// A scaled-back coarse peak can be up to about one factor off.
int verification_margin(float factor) { return std::max(kMinMargin, static_cast<int>(std::ceil(factor))); }

}  // namespace

float reduction_factor(int template_width, int template_height) {
  return static_cast<float>(std::min(template_width, template_height) / 12.0);
}

TemplateMatcher::TemplateMatcher(const cv::Mat& source, const cv::Mat& templ) { init(source, templ); }

void TemplateMatcher::init(const cv::Mat& source, const cv::Mat& templ) {
  source_image = source;
  template_image = templ;
  result_image.release();
  if (fits(source, templ)) {
    ccoeff_normed(source, templ, result_image);
  }
}

Match TemplateMatcher::next() {
  const int tw = template_image.cols;
  const int th = template_image.rows;
  if (result_image.empty()) return Match(0, 0, tw, th, 0.0);

  double max_value = 0.0;
  cv::Point peak;
  cv::minMaxLoc(result_image, nullptr, &max_value, nullptr, &peak);
  const int px = peak.x;
  const int py = peak.y;

  // A third of the template before the peak, 1.3 times it after.
  const int r0 = std::max(0, static_cast<int>(py + th / (-3.0)));
  const int r1 = std::min(static_cast<int>(1.3 * th + py), result_image.rows);
  const int c0 = std::max(0, px - tw / 3);
  const int c1 = std::min(static_cast<int>(1.3 * tw + px), result_image.cols);
  if (r0 < r1 && c0 < c1) result_image(cv::Range(r0, r1), cv::Range(c0, c1)).setTo(0.0);

  return Match(px, py, tw, th, max_value);
}

DownsampleTemplateMatcher::DownsampleTemplateMatcher(const cv::Mat& source, const cv::Mat& templ, float factor_in)
    : full_source_image(source), full_template_image(templ), factor(std::max(factor_in, 1.0f)) {
  // Area averaging, not bilinear sampling: at factors above 2 bilinear
  // reduction skips most pixels and aliases text and one-pixel borders, so
  // the coarse map would rank look-alikes above an exact copy.
  auto reduce = [this](const cv::Mat& image) {
    const cv::Size size(static_cast<int>(image.cols / factor), static_cast<int>(image.rows / factor));
    cv::Mat reduced;
    if (!image.empty() && size.width > 0 && size.height > 0) {
      if (size == image.size()) {
        reduced = image;  // factor 1: the matcher only reads, so share it
      } else {
        reduce_area(image, size, reduced);  // cv::resize with INTER_AREA, on all cores
      }
    }
    return reduced;
  };
  init(reduce(source), reduce(templ));
  prepare_verification();
}

Match DownsampleTemplateMatcher::next() { return verify_candidate(coarse_candidate()); }

Match DownsampleTemplateMatcher::verify_candidate(const Match& coarse) { return verify_candidate(coarse, scratch_); }

Match DownsampleTemplateMatcher::coarse_candidate() {
  const Match m = TemplateMatcher::next();
  if (m.score == 0.0) exhausted_ = true;
  return m;
}

void DownsampleTemplateMatcher::prepare_verification() {
  if (!fits(full_source_image, full_template_image)) return;
  // No window is larger than the template plus the margin on each side.
  const int margin = verification_margin(factor);
  verifier_ = TemplateCorrelator(full_template_image);
  verifier_.prepare(cv::Size(std::min(full_template_image.cols + 2 * margin, full_source_image.cols),
                             std::min(full_template_image.rows + 2 * margin, full_source_image.rows)));
}

Match DownsampleTemplateMatcher::verify_candidate(const Match& coarse, TemplateCorrelator::Scratch& scratch) const {
  if (coarse.score == 0.0) return coarse;
  const cv::Rect window =
      verification_window(coarse.x, coarse.y, factor, full_template_image.size(), full_source_image.size());
  return verify_match(full_source_image, full_template_image, window, verifier_, scratch);
}

LookaheadTemplateMatcher::LookaheadTemplateMatcher(const cv::Mat& source, const cv::Mat& templ, float factor_in)
    : DownsampleTemplateMatcher(source, templ, factor_in) {}

Match LookaheadTemplateMatcher::next() {
  if (candidates.empty()) {
    // The first call needs six verified candidates: the pool and the one
    // that replaces its best. The coarse walk stays in order; the six
    // verifications are independent and run concurrently, each result in
    // its own slot, so the pool is the same as one by one.
    Match coarse[kPoolSize + 1];
    for (Match& m : coarse) m = coarse_candidate();
    Match verified[kPoolSize + 1];
    std::vector<TemplateCorrelator::Scratch> scratch(kPoolSize);  // slot 0 keeps the matcher's own
    cv::parallel_for_(cv::Range(0, kPoolSize + 1), [&](const cv::Range& r) {
      for (int i = r.start; i < r.end; ++i) {
        verified[i] = i == 0 ? verify_candidate(coarse[i]) : verify_candidate(coarse[i], scratch[i - 1]);
      }
    });
    candidates.assign(verified, verified + kPoolSize);
    sort_matches(candidates);
    const Match best = candidates.front();
    candidates.front() = verified[kPoolSize];
    sort_matches(candidates);
    return best;
  }
  const Match best = candidates.front();
  candidates.front() = DownsampleTemplateMatcher::next();
  sort_matches(candidates);
  return best;
}

bool LookaheadTemplateMatcher::exhausted() const {
  return DownsampleTemplateMatcher::exhausted() && !candidates.empty() && candidates.front().score <= 0.0;
}

cv::Rect verification_window(int coarse_x, int coarse_y, float factor, cv::Size template_size, cv::Size source_size) {
  const int X = static_cast<int>(coarse_x * factor);
  const int Y = static_cast<int>(coarse_y * factor);
  const int margin = verification_margin(factor);
  const int x0 = std::max(X - margin, 0);
  const int y0 = std::max(Y - margin, 0);
  const int x1 = std::min(X + template_size.width + margin, source_size.width);
  const int y1 = std::min(Y + template_size.height + margin, source_size.height);
  return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

Match verify_match(const cv::Mat& source, const cv::Mat& templ, cv::Rect window) {
  TemplateCorrelator::Scratch scratch;
  return verify_match(source, templ, window, TemplateCorrelator(templ), scratch);
}

Match verify_match(const cv::Mat& source, const cv::Mat& templ, cv::Rect window, const TemplateCorrelator& correlator,
                   TemplateCorrelator::Scratch& scratch) {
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
