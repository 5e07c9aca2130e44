// SPDX-License-Identifier: Apache-2.0
#include "template/tile_scores.h"

#include <algorithm>
#include <cfloat>

#include <opencv2/core/utility.hpp>

#include "template/correlation.h"

namespace vision::detail {

namespace {

// Direct sums on tiles holding up to this share of the map cost less than
// the whole map (a tile's rows above its first placements are laid out
// once more).
constexpr double kDirectShare = 0.75;

// The tiles of placements the windows touch, of tx x ty placements each;
// false once they would hold more than `share` of all placements.
bool tiles_touched(const cv::Mat& source, const cv::Mat& templ, const TemplateCorrelator& correlator,
                   const NextWindow& next, double share, std::vector<cv::Rect>& tiles, int& tx, int& ty) {
  tiles.clear();
  const int tw = templ.cols, th = templ.rows;
  if (source.empty() || templ.empty() || tw > source.cols || th > source.rows) return false;
  const int rw = source.cols - tw + 1, rh = source.rows - th + 1;
  // Direct sums cost the same per placement on any tile, so small tiles
  // follow the windows closely and pay off up to most of the map; tiles
  // for transforms are twice the template or more, so they stay efficient,
  // and pay off on less.
  const bool direct = correlator.sums_directly();
  tx = std::min(rw, direct ? std::max(64, tw) : std::max(128, 2 * tw));
  ty = std::min(rh, direct ? std::max(24, th) : std::max(48, 2 * th));
  share = direct ? std::max(share, kDirectShare) : share;
  const int nx = (rw + tx - 1) / tx, ny = (rh + ty - 1) / ty;
  std::vector<uint8_t> marked(static_cast<std::size_t>(nx) * ny, 0);
  // Past the share, marking stops: the whole map is the cheaper walk.
  const std::size_t most = static_cast<std::size_t>(share * nx * ny) + 1;
  std::size_t count = 0;
  for (cv::Rect w; next(w);) {
    if (count > most) return false;
    // The placements the window holds whole (a window narrower than the
    // template holds the one placement it is widened to).
    const int x0 = std::clamp(w.x, 0, rw - 1), y0 = std::clamp(w.y, 0, rh - 1);
    const int x1 = std::clamp(w.x + w.width - tw, x0, rw - 1), y1 = std::clamp(w.y + w.height - th, y0, rh - 1);
    for (int j = y0 / ty; j <= y1 / ty; ++j) {
      for (int i = x0 / tx; i <= x1 / tx; ++i) {
        uint8_t& m = marked[static_cast<std::size_t>(j) * nx + i];
        count += !m;
        m = 1;
      }
    }
  }
  double area = 0;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      if (!marked[static_cast<std::size_t>(j) * nx + i]) continue;
      const cv::Rect t(i * tx, j * ty, std::min(tx, rw - i * tx), std::min(ty, rh - j * ty));
      tiles.push_back(t);
      area += t.area();
    }
  }
  if (area > share * rw * rh) {
    tiles.clear();
    return false;
  }
  return true;
}

}  // namespace

bool tiles_fit(const cv::Mat& source, const cv::Mat& templ, const NextWindow& next, double share) {
  std::vector<cv::Rect> tiles;
  int tx = 0, ty = 0;
  return tiles_touched(source, templ, TemplateCorrelator(templ), next, share, tiles, tx, ty);
}

bool peaks_on_tiles(const cv::Mat& source, const cv::Mat& templ, const NextWindow& next, double floor, double share,
                    std::vector<Match>& peaks) {
  peaks.clear();
  const int tw = templ.cols, th = templ.rows;
  TemplateCorrelator correlator(templ);
  std::vector<cv::Rect> tiles;
  int tx = 0, ty = 0;
  if (!tiles_touched(source, templ, correlator, next, share, tiles, tx, ty)) return false;

  correlator.prepare(cv::Size(tx + tw - 1, ty + th - 1));
  std::vector<std::vector<Match>> found(tiles.size());
  cv::parallel_for_(cv::Range(0, static_cast<int>(tiles.size())), [&](const cv::Range& r) {
    CorrelationScratch scratch;
    cv::Mat map;
    for (int i = r.start; i < r.end; ++i) {
      const cv::Rect& t = tiles[i];
      correlator.match(source(cv::Rect(t.x, t.y, t.width + tw - 1, t.height + th - 1)), map, &scratch);
      if (map.empty()) continue;
      // Blanked cells fall below every score (at least -1) and every
      // floor a caller may set, so the loop ends on any floor.
      constexpr float kBlanked = -FLT_MAX;
      for (;;) {
        double best;
        cv::Point at;
        cv::minMaxLoc(map, nullptr, &best, nullptr, &at);
        if (!(best > floor) || best == kBlanked) break;
        found[i].emplace_back(t.x + at.x, t.y + at.y, tw, th, best);
        const cv::Rect near(at.x - tw, at.y - th, 2 * tw + 1, 2 * th + 1);
        map(near & cv::Rect(0, 0, map.cols, map.rows)).setTo(kBlanked);
      }
    }
  });
  for (const auto& f : found) peaks.insert(peaks.end(), f.begin(), f.end());
  return true;
}

}  // namespace vision::detail
