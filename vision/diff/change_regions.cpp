// SPDX-License-Identifier: Apache-2.0
#include "diff/change_regions.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "diff/change_mask.h"
#include "io/pages.h"

#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <tmmintrin.h>
// The channel shuffles need SSSE3, which the baseline build does not
// assume: that function alone is compiled for it, and chosen at run time.
#define CHANGE_REGIONS_SSSE3 1
#endif

namespace vision::detail {

namespace changeregions {

namespace {

// The mask is made in bands of kBandRows rows; each band notes which of its
// kTileCols-pixel stretches hold a change. Those tiles, grown by one tile,
// give the rectangles the morphology works on: a change lies at least one
// tile (far more than the 3 + 5 pixels the dilation and the closing reach)
// from the edge of its rectangle, unless that edge is the image's.
constexpr int kBandRows = 16;
constexpr int kTileCols = 32;

#if defined(CHANGE_REGIONS_SSSE3)
bool have_ssse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

// For each channel c and each of the three 16-byte loads r of 16 pixels:
// where that load holds channel c of pixel i (byte 3 i + c), else -128
// (a zero byte from the shuffle).
struct ChannelShuffles {
  alignas(16) signed char index[3][3][16];
  ChannelShuffles() {
    for (int c = 0; c < 3; ++c) {
      for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < 16; ++i) {
          const int at = 3 * i + c - 16 * r;
          index[c][r][i] = static_cast<signed char>(at >= 0 && at < 16 ? at : -128);
        }
      }
    }
  }
};

// Pixels [x0, x0 + 16 * n) of one row by the channel-sum rule, 16 at a time:
// the mask bytes, and the number changed.
__attribute__((target("ssse3"))) int sum_rule_ssse3(const unsigned char* a, const unsigned char* b, unsigned char* m,
                                                    int x0, int n) {
  static const ChannelShuffles shuffles;
  __m128i pick[3][3];
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      pick[c][r] = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffles.index[c][r]));
    }
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i limit = _mm_set1_epi16(changemask::kChangeThreshold);
  const __m128i one = _mm_set1_epi8(1);
  __m128i counts = zero;  // two 64-bit sums of the changed pixels
  for (int k = 0; k < n; ++k) {
    const int x = x0 + 16 * k;
    __m128i d[3];
    for (int r = 0; r < 3; ++r) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 3 * x + 16 * r));
      const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 3 * x + 16 * r));
      d[r] = _mm_or_si128(_mm_subs_epu8(p, q), _mm_subs_epu8(q, p));
    }
    __m128i lo = zero, hi = zero;
    for (int c = 0; c < 3; ++c) {
      const __m128i first_two = _mm_or_si128(_mm_shuffle_epi8(d[0], pick[c][0]), _mm_shuffle_epi8(d[1], pick[c][1]));
      const __m128i channel = _mm_or_si128(first_two, _mm_shuffle_epi8(d[2], pick[c][2]));
      lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(channel, zero));
      hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(channel, zero));
    }
    const __m128i marks = _mm_packs_epi16(_mm_cmpgt_epi16(lo, limit), _mm_cmpgt_epi16(hi, limit));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + x), marks);
    counts = _mm_add_epi64(counts, _mm_sad_epu8(_mm_and_si128(marks, one), zero));
  }
  return _mm_cvtsi128_si32(counts) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(counts, counts));
}
#endif

double brightness(const unsigned char* p) { return 0.29889531 * p[2] + 0.58662247 * p[1] + 0.11448223 * p[0]; }

// Rows [y0, y1) of the mask by the rule; returns the changed count and sets
// the band's tile flags.
long long mask_band(const cv::Mat& first, const cv::Mat& second, const PixelRule& rule, cv::Mat& mask, int y0, int y1,
                    std::vector<unsigned char>& scratch, unsigned char* tiles, bool vector_code) {
  const int cols = first.cols;
  long long changed = 0;
#if defined(CHANGE_REGIONS_SSSE3)
  if (rule.threshold < 0 && vector_code && have_ssse3()) {
    for (int y = y0; y < y1; ++y) {
      const unsigned char* a = first.ptr<unsigned char>(y);
      const unsigned char* b = second.ptr<unsigned char>(y);
      unsigned char* m = mask.ptr<unsigned char>(y);
      for (int x0 = 0, t = 0; x0 < cols; x0 += kTileCols, ++t) {
        const int x1 = std::min(cols, x0 + kTileCols);
        const int vectors = (x1 - x0) / 16;
        int count = sum_rule_ssse3(a, b, m, x0, vectors);
        for (int x = x0 + 16 * vectors; x < x1; ++x) {
          const int sum = std::abs(a[3 * x] - b[3 * x]) + std::abs(a[3 * x + 1] - b[3 * x + 1]) +
                          std::abs(a[3 * x + 2] - b[3 * x + 2]);
          m[x] = sum > changemask::kChangeThreshold ? 255 : 0;
          count += m[x] & 1;
        }
        if (count > 0) tiles[t] = 255;
        changed += count;
      }
    }
    return changed;
  }
#endif
  if (rule.threshold < 0) {
    // The channel-difference sum, through the image library's vector absdiff
    // into a band-sized buffer that stays in the cache.
    scratch.resize(static_cast<size_t>(y1 - y0) * static_cast<size_t>(cols) * 3);
    cv::Mat diff(y1 - y0, cols, CV_8UC3, scratch.data());
    cv::absdiff(first.rowRange(y0, y1), second.rowRange(y0, y1), diff);
    for (int y = y0; y < y1; ++y) {
      const unsigned char* d = diff.ptr<unsigned char>(y - y0);
      unsigned char* m = mask.ptr<unsigned char>(y);
      for (int x0 = 0, t = 0; x0 < cols; x0 += kTileCols, ++t) {
        const int x1 = std::min(cols, x0 + kTileCols);
        unsigned char any = 0;
        int count = 0;
        for (int x = x0; x < x1; ++x) {
          const int sum = d[3 * x] + d[3 * x + 1] + d[3 * x + 2];
          const unsigned char v = sum > changemask::kChangeThreshold ? 255 : 0;
          m[x] = v;
          any |= v;
          count += v & 1;
        }
        tiles[t] |= any;
        changed += count;
      }
    }
    return changed;
  }
  const double limit = kMaxYiqDistance * rule.threshold * rule.threshold;
  for (int y = y0; y < y1; ++y) {
    const unsigned char* a = first.ptr<unsigned char>(y);
    const unsigned char* b = second.ptr<unsigned char>(y);
    unsigned char* m = mask.ptr<unsigned char>(y);
    for (int x = 0; x < cols; ++x) {
      const bool same = a[3 * x] == b[3 * x] && a[3 * x + 1] == b[3 * x + 1] && a[3 * x + 2] == b[3 * x + 2];
      const bool hit = !same && yiq_distance(a + 3 * x, b + 3 * x) > limit;
      m[x] = hit ? 255 : 0;
      if (hit) {
        tiles[x / kTileCols] = 255;
        ++changed;
      }
    }
  }
  return changed;
}

// Whether at least three neighbours of (x, y) have its very colour (a pixel
// on the image's edge counts one more): the pixel lies in a flat area.
bool has_many_siblings(const cv::Mat& image, int x, int y) {
  const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, image.cols - 1);
  const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1, image.rows - 1);
  int same = (x == x0 || x == x1 || y == y0 || y == y1) ? 1 : 0;
  const unsigned char* p = image.ptr<unsigned char>(y) + 3 * x;
  for (int ny = y0; ny <= y1; ++ny) {
    const unsigned char* row = image.ptr<unsigned char>(ny);
    for (int nx = x0; nx <= x1; ++nx) {
      if (nx == x && ny == y) continue;
      const unsigned char* q = row + 3 * nx;
      if (q[0] == p[0] && q[1] == p[1] && q[2] == p[2] && ++same > 2) return true;
    }
  }
  return false;
}

// The rectangles around the flagged tiles: each flagged tile grown by one
// tile, touching ones joined, and the bounding boxes of the groups merged
// until none overlaps another.
std::vector<cv::Rect> change_rectangles(const cv::Mat& tiles, int cols, int rows) {
  cv::Mat grown;
  cv::dilate(tiles, grown, cv::Mat());
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(grown, labels, stats, centroids, 8, CV_32S);
  std::vector<cv::Rect> rects;
  for (int i = 1; i < n; ++i) {
    const int tx = stats.at<int>(i, cv::CC_STAT_LEFT), ty = stats.at<int>(i, cv::CC_STAT_TOP);
    const int tw = stats.at<int>(i, cv::CC_STAT_WIDTH), th = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    const int x0 = tx * kTileCols, y0 = ty * kBandRows;
    rects.emplace_back(x0, y0, std::min(cols, (tx + tw) * kTileCols) - x0, std::min(rows, (ty + th) * kBandRows) - y0);
  }
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < rects.size() && !merged; ++i) {
      for (size_t j = i + 1; j < rects.size(); ++j) {
        if ((rects[i] & rects[j]).area() > 0) {
          rects[i] |= rects[j];
          rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
          break;
        }
      }
    }
  }
  return rects;
}

struct Found {
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Rect> covering;
};

// Dilation, tint, closing and contour search on one rectangle of the mask.
// Isolated: the rectangle's edges behave as the image's edges, which is
// exact, since the mask is empty for a tile inside every edge that is not
// the image's.
Found process(cv::Mat& mask, const cv::Rect& rect, bool centred, bool covering, cv::Mat* tint) {
  const int border = cv::BORDER_CONSTANT | cv::BORDER_ISOLATED;
  cv::Mat view = mask(rect);
  cv::Mat changed;
  if (covering) changed = view.clone();
  cv::dilate(view, view, cv::Mat(), cv::Point(-1, -1), 1, border, cv::morphologyDefaultBorderValue());
  if (tint != nullptr) {
    for (int y = 0; y < rect.height; ++y) {
      const unsigned char* m = view.ptr<unsigned char>(y);
      unsigned char* p = tint->ptr<unsigned char>(rect.y + y) + 3 * rect.x;
      for (int x = 0; x < rect.width; ++x) {
        if (m[x] > changemask::kChangeThreshold) p[3 * x + 2] = 0;
      }
    }
  }
  const cv::Point anchor = centred ? cv::Point(2, 2) : cv::Point(1, 1);
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5), anchor);
  cv::morphologyEx(view, view, cv::MORPH_CLOSE, element, anchor, 1, border, cv::morphologyDefaultBorderValue());
  Found found;
  cv::findContours(view, found.contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, rect.tl());
  if (covering) {
    for (const std::vector<cv::Point>& contour : found.contours) {
      // The changed pixels inside the contour (its holes included): the
      // filled contour over the mask of changed pixels.
      const cv::Rect bounds = cv::boundingRect(contour);
      cv::Mat inside = cv::Mat::zeros(bounds.size(), CV_8UC1);
      cv::drawContours(inside, std::vector<std::vector<cv::Point>>{contour}, 0, cv::Scalar(255), cv::FILLED,
                       cv::LINE_8, cv::noArray(), INT_MAX, -bounds.tl());
      cv::bitwise_and(inside, changed(bounds - rect.tl()), inside);
      const cv::Rect box = cv::boundingRect(inside);
      found.covering.push_back(box.area() > 0 ? box + bounds.tl() : bounds);
    }
  }
  return found;
}

}  // namespace

double yiq_distance(const unsigned char* p, const unsigned char* q) {
  const double r1 = p[2], g1 = p[1], b1 = p[0];
  const double r2 = q[2], g2 = q[1], b2 = q[0];
  const double y = (0.29889531 * r1 + 0.58662247 * g1 + 0.11448223 * b1) -
                   (0.29889531 * r2 + 0.58662247 * g2 + 0.11448223 * b2);
  const double i = (0.59597799 * r1 - 0.27417610 * g1 - 0.32180189 * b1) -
                   (0.59597799 * r2 - 0.27417610 * g2 - 0.32180189 * b2);
  const double q_ = (0.21147017 * r1 - 0.52261711 * g1 + 0.31114694 * b1) -
                    (0.21147017 * r2 - 0.52261711 * g2 + 0.31114694 * b2);
  return 0.5053 * y * y + 0.299 * i * i + 0.1957 * q_ * q_;
}

bool antialiased(const cv::Mat& image, const cv::Mat& other, int x, int y) {
  const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, image.cols - 1);
  const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1, image.rows - 1);
  int equal = (x == x0 || x == x1 || y == y0 || y == y1) ? 1 : 0;
  const double centre = brightness(image.ptr<unsigned char>(y) + 3 * x);
  double darkest = 0, brightest = 0;
  cv::Point dark(-1, -1), bright(-1, -1);
  for (int ny = y0; ny <= y1; ++ny) {
    for (int nx = x0; nx <= x1; ++nx) {
      if (nx == x && ny == y) continue;
      const double delta = brightness(image.ptr<unsigned char>(ny) + 3 * nx) - centre;
      if (delta == 0) {
        // More than two neighbours of the same brightness: a flat area or a
        // line, not a blend.
        if (++equal > 2) return false;
      } else if (delta < darkest) {
        darkest = delta;
        dark = cv::Point(nx, ny);
      } else if (delta > brightest) {
        brightest = delta;
        bright = cv::Point(nx, ny);
      }
    }
  }
  // A blend lies between something darker and something brighter.
  if (dark.x < 0 || bright.x < 0) return false;
  return (has_many_siblings(image, dark.x, dark.y) && has_many_siblings(other, dark.x, dark.y)) ||
         (has_many_siblings(image, bright.x, bright.y) && has_many_siblings(other, bright.x, bright.y));
}

Detection detect(const cv::Mat& first, const cv::Mat& second, const PixelRule& rule, bool centred, bool covering,
                 cv::Mat* tint, cv::Mat* changed_mask, bool vector_code) {
  Detection out;
  const int cols = first.cols, rows = first.rows;
  const int bands = (rows + kBandRows - 1) / kBandRows;
  const int tiles_x = (cols + kTileCols - 1) / kTileCols;
  // Every byte of the mask is written: a warm block the loader keeps saves
  // faulting in fresh pages, the dearer part for a large screen.
  cv::Mat mask;
  const size_t mask_bytes = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  if (mask_bytes >= kPagesFrom) {
    Pages block = Pages::reuse_or_map(mask_bytes);
    if (block.data() != nullptr) mask = mat_over_pages(std::move(block), rows, cols, CV_8UC1);
  }
  if (mask.empty()) mask.create(rows, cols, CV_8UC1);
  cv::Mat tiles = cv::Mat::zeros(bands, tiles_x, CV_8UC1);
  std::atomic<long long> changed{0};
  cv::parallel_for_(
      cv::Range(0, bands),
      [&](const cv::Range& range) {
        std::vector<unsigned char> scratch;
        long long local = 0;
        for (int band = range.start; band < range.end; ++band) {
          const int y0 = band * kBandRows;
          local += mask_band(first, second, rule, mask, y0, std::min(rows, y0 + kBandRows), scratch,
                             tiles.ptr<unsigned char>(band), vector_code);
        }
        changed += local;
      },
      std::max(1.0, first.total() / 262144.0));
  out.changed = changed.load();

  for (const cv::Rect& wanted : rule.ignore) {
    const cv::Rect r = wanted & cv::Rect(0, 0, cols, rows);
    if (r.area() <= 0) continue;
    cv::Mat view = mask(r);
    out.changed -= cv::countNonZero(view);
    view.setTo(0);
  }
  if (rule.antialiasing && out.changed > 0) {
    std::atomic<long long> blended{0};
    cv::parallel_for_(
        cv::Range(0, bands),
        [&](const cv::Range& range) {
          long long local = 0;
          for (int y = range.start * kBandRows; y < std::min(rows, range.end * kBandRows); ++y) {
            unsigned char* m = mask.ptr<unsigned char>(y);
            for (int x = 0; x < cols; ++x) {
              if (m[x] != 0 && (antialiased(first, second, x, y) || antialiased(second, first, x, y))) {
                m[x] = 0;
                ++local;
              }
            }
          }
          blended += local;
        },
        std::max(1.0, first.total() / 262144.0));
    out.changed -= blended.load();
  }
  if (changed_mask != nullptr) *changed_mask = mask.clone();
  if (out.changed < changemask::kMinChangedPixels) return out;

  const std::vector<cv::Rect> rects = change_rectangles(tiles, cols, rows);
  std::vector<Found> found(rects.size());
  if (rects.size() == 1) {
    // One rectangle: the image library spreads each step over the cores.
    found[0] = process(mask, rects[0], centred, covering, tint);
  } else {
    cv::parallel_for_(cv::Range(0, static_cast<int>(rects.size())), [&](const cv::Range& range) {
      for (int i = range.start; i < range.end; ++i) found[i] = process(mask, rects[i], centred, covering, tint);
    });
  }
  // The whole-image search lists outer contours by their first point (the
  // top-most, then left-most of each), last found first.
  std::vector<std::pair<cv::Point, std::pair<size_t, size_t>>> order;
  for (size_t i = 0; i < found.size(); ++i) {
    for (size_t j = 0; j < found[i].contours.size(); ++j) order.push_back({found[i].contours[j][0], {i, j}});
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first.y != b.first.y ? a.first.y > b.first.y : a.first.x > b.first.x;
  });
  out.contours.reserve(order.size());
  for (const auto& o : order) {
    out.contours.push_back(std::move(found[o.second.first].contours[o.second.second]));
    if (covering) out.covering.push_back(found[o.second.first].covering[o.second.second]);
  }
  return out;
}

}  // namespace changeregions

}  // namespace vision::detail
