#include "vision/template_matcher.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace {

constexpr int kPoolSize = 5;
constexpr int kMinMargin = 5;

bool fits(const cv::Mat& source, const cv::Mat& templ) {
  return !source.empty() && !templ.empty() && templ.cols <= source.cols && templ.rows <= source.rows;
}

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
    cv::matchTemplate(source, templ, result_image, cv::TM_CCOEFF_NORMED);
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
        cv::resize(image, reduced, size, 0, 0, cv::INTER_AREA);
      }
    }
    return reduced;
  };
  init(reduce(source), reduce(templ));
}

Match DownsampleTemplateMatcher::next() {
  Match m = TemplateMatcher::next();
  if (m.score == 0.0) {
    exhausted_ = true;
    return m;
  }
  return verify_match(full_source_image, full_template_image,
                      verification_window(m.x, m.y, factor, full_template_image.size(), full_source_image.size()));
}

LookaheadTemplateMatcher::LookaheadTemplateMatcher(const cv::Mat& source, const cv::Mat& templ, float factor_in)
    : DownsampleTemplateMatcher(source, templ, factor_in) {}

Match LookaheadTemplateMatcher::next() {
  if (candidates.empty()) {
    for (int i = 0; i < kPoolSize; ++i) candidates.push_back(DownsampleTemplateMatcher::next());
    sort_matches(candidates);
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
  const int margin = std::max(kMinMargin, static_cast<int>(std::ceil(factor)));
  const int x0 = std::max(X - margin, 0);
  const int y0 = std::max(Y - margin, 0);
  const int x1 = std::min(X + template_size.width + margin, source_size.width);
  const int y1 = std::min(Y + template_size.height + margin, source_size.height);
  return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

Match verify_match(const cv::Mat& source, const cv::Mat& templ, cv::Rect window) {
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
  cv::matchTemplate(source(window), templ, map, cv::TM_CCOEFF_NORMED);
  double max_value = 0.0;
  cv::Point loc;
  cv::minMaxLoc(map, nullptr, &max_value, nullptr, &loc);
  return Match(window.x + loc.x, window.y + loc.y, tw, th, max_value);
}
