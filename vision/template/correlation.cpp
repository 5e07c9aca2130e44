// SPDX-License-Identifier: Apache-2.0
#include "template/correlation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include <opencv2/core/hal/intrin.hpp>
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define VISION_HAVE_AVX2 1
#else
#define VISION_HAVE_AVX2 0
#endif
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "template/column_sums.h"

namespace vision::detail {

namespace {

// Transform size of the overlap-save tiles: the quickest of a few optimal
// sizes, from about twice the template up to the whole source. Tiles run
// on `threads` threads, so what counts is the work of the busiest: a whole
// screen in one transform would leave all cores but one or three idle.
// Among sizes equally quick the one with less work in all wins.
cv::Size choose_dft_size(cv::Size source, cv::Size templ, int threads) {
  const cv::Size result(source.width - templ.width + 1, source.height - templ.height + 1);
  auto candidates = [](int s, int t) {
    std::vector<int> sizes{cv::getOptimalDFTSize(s)};
    for (int v : {2 * t, 3 * t, 4 * t, 6 * t, 8 * t, 128, 256, 512, 1024}) {
      const int d = cv::getOptimalDFTSize(v);
      if (d >= t && d < sizes.front()) sizes.push_back(d);
    }
    return sizes;
  };
  auto tiles = [](int cells, int t, int d) {
    const int per_tile = d - t + 1;
    return (cells + per_tile - 1) / per_tile;
  };
  threads = std::max(1, threads);
  cv::Size best;
  double best_cost = 0;
  for (int dw : candidates(source.width, templ.width)) {
    for (int dh : candidates(source.height, templ.height)) {
      const double count = static_cast<double>(tiles(result.width, templ.width, dw)) *
                           tiles(result.height, templ.height, dh);
      const double tile = static_cast<double>(dw) * dh * std::log2(static_cast<double>(dw) * dh);
      const double cost = std::ceil(count / threads) * tile + 0.25 * count * tile / threads;
      if (best.area() == 0 || cost < best_cost) {
        best = cv::Size(dw, dh);
        best_cost = cost;
      }
    }
  }
  return best;
}

// Channel k of an interleaved 8-bit image (or, for k = kAllChannels, the
// sum of its channels) into the top-left corner of a double plane of the
// transform size, zero elsewhere.
constexpr int kAllChannels = -1;
void load_plane(const cv::Mat& image, int k, cv::Size size, cv::Mat& plane) {
  plane.create(size, CV_64F);
  const int cn = image.channels();
  for (int y = 0; y < image.rows; ++y) {
    const uchar* s = image.ptr<uchar>(y);
    double* p = plane.ptr<double>(y);
    if (k == kAllChannels) {
      for (int x = 0; x < image.cols; ++x) {
        int v = 0;
        for (int c = 0; c < cn; ++c) v += s[x * cn + c];
        p[x] = v;
      }
    } else {
      for (int x = 0; x < image.cols; ++x) p[x] = s[x * cn + k];
    }
    std::fill(p + image.cols, p + size.width, 0.0);
  }
  if (image.rows < size.height) plane.rowRange(image.rows, size.height).setTo(0.0);
}

// Whether the processor has 256-bit integer and double lanes; the library
// is built for the baseline instruction set, so the loops that use them
// are chosen at run time.
bool wide_lanes() {
#if VISION_HAVE_AVX2
  static const bool wide = cv::checkHardwareSupport(CV_CPU_AVX2);
  return wide;
#else
  return false;
#endif
}

// Templates of up to this many values (pixels times planes) are correlated
// directly, larger ones through transforms: the direct sum costs one
// vector lane per value and placement and lays each plane out over the
// whole source, a tile transform some hundred operations per placement
// and plane whatever the template, in tiles that stay in cache. Measured
// from 1280x800 to 3840x2160 with 256-bit lanes: a grey template's single
// plane (two transforms) is summed faster directly up to about 1000
// pixels, a colour template's three planes (four transforms) only up to
// about 400 pixels; 128-bit lanes cost about half as much again. Pairs of
// values that are zero are skipped, a bonus the limit leaves out. The
// limit also keeps every direct sum (at most 1200 products of at most
// 1020 x 255) inside 32 bits.
bool direct(std::size_t pixels, std::size_t planes) {
  const bool wide = wide_lanes();
  const std::size_t limit = planes == 1 ? (wide ? 1000 : 700) : (wide ? 400 : 300) * planes;
  return pixels * planes <= limit;
}

// Exact sums of products of the template's placements over a source,
// computed directly, one row of placements at a time. Each plane's rows
// are laid out as 16-bit pairs (v[x], v[x + 1]), so that one multiply-add
// instruction takes two template columns for four neighbouring placements;
// template column pairs that are zero are skipped.
class DirectSums {
 public:
  // `templ` holds the template's planes (16-bit signed, one channel each),
  // `sources` what each multiplies: a channel of the source, or with
  // kAllChannels the sum of its channels.
  DirectSums(const cv::Mat& source, const std::vector<cv::Mat>& templ, const std::vector<int>& sources,
             int placements)
      : tw_(templ.front().cols),
        th_(templ.front().rows),
        cn_(static_cast<int>(templ.size())),
        pairs_((tw_ + 1) / 2),
        blocks_((placements + kStep - 1) / kStep),
        span_(2 * (blocks_ * kStep + 2 * pairs_ + 1)),
        placements_(placements),
        laid_(static_cast<std::size_t>(source.rows) * cn_ * span_),
        taps_(static_cast<std::size_t>(th_) * cn_ * pairs_),
        first_(static_cast<std::size_t>(th_) * cn_ + 1, 0) {
    const int source_cn = source.channels();
    cv::parallel_for_(cv::Range(0, source.rows), [&](const cv::Range& rows) {
      std::vector<int16_t> values(source.cols + 1);
      for (int y = rows.start; y < rows.end; ++y) {
        const uchar* p = source.ptr<uchar>(y);
        for (int k = 0; k < cn_; ++k) {
          // The plane's values first, then laid out in pairs: both loops
          // vectorise.
          const int from = sources[k];
          if (from != kAllChannels) {
            for (int x = 0; x < source.cols; ++x) values[x] = p[x * source_cn + from];
          } else if (source_cn == 3) {
            for (int x = 0; x < source.cols; ++x) values[x] = static_cast<int16_t>(p[3 * x] + p[3 * x + 1] + p[3 * x + 2]);
          } else {
            for (int x = 0; x < source.cols; ++x) {
              int v = 0;
              for (int c = 0; c < source_cn; ++c) v += p[x * source_cn + c];
              values[x] = static_cast<int16_t>(v);
            }
          }
          values[source.cols] = 0;
          int16_t* q = row(y, k);
          for (int x = 0; x < source.cols; ++x) {
            q[2 * x] = values[x];
            q[2 * x + 1] = values[x + 1];
          }
          std::fill(q + 2 * source.cols, q + span_, 0);
        }
      }
    });
    // Template column pairs packed as 32-bit words, zero past an odd width;
    // per template row and plane, the pairs that are not zero.
    for (int r = 0; r < th_; ++r) {
      for (int k = 0; k < cn_; ++k) {
        const int16_t* t = templ[k].ptr<int16_t>(r);
        const std::size_t at = static_cast<std::size_t>(r) * cn_ + k;
        for (int j = 0; j < pairs_; ++j) {
          const int16_t a = t[2 * j];
          const int16_t b = 2 * j + 1 < tw_ ? t[2 * j + 1] : 0;
          if (a == 0 && b == 0) continue;
          taps_[at * pairs_ + j] = static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) |
                                                        static_cast<uint16_t>(a));
          nonzero_.push_back(j);
        }
        first_[at + 1] = static_cast<int>(nonzero_.size());
      }
    }
  }

  // The sums of the placements in row y, into out[0, placements).
  void sums(int y, double* out) const {
#if VISION_HAVE_AVX2
    if (wide_lanes()) return sums_avx2(y, out);
#endif
    int32_t sums[kStep];
    for (int b = 0; b < blocks_; ++b) {
      const int x0 = b * kStep;
#if CV_SIMD128
      cv::v_int32x4 acc0 = cv::v_setzero_s32(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
      for (int r = 0; r < th_; ++r) {
        for (int k = 0; k < cn_; ++k) {
          const int16_t* q = row(y + r, k) + 2 * x0;
          const std::size_t at = static_cast<std::size_t>(r) * cn_ + k;
          const int32_t* tap = &taps_[at * pairs_];
          for (int i = first_[at]; i < first_[at + 1]; ++i) {
            const int j = nonzero_[i];
            const cv::v_int16x8 w = cv::v_reinterpret_as_s16(cv::v_setall_s32(tap[j]));
            const int16_t* from = q + 4 * j;
            acc0 = cv::v_dotprod(cv::v_load(from), w, acc0);
            acc1 = cv::v_dotprod(cv::v_load(from + 8), w, acc1);
            acc2 = cv::v_dotprod(cv::v_load(from + 16), w, acc2);
            acc3 = cv::v_dotprod(cv::v_load(from + 24), w, acc3);
          }
        }
      }
      cv::v_store(sums, acc0);
      cv::v_store(sums + 4, acc1);
      cv::v_store(sums + 8, acc2);
      cv::v_store(sums + 12, acc3);
#else
      std::fill(sums, sums + kStep, 0);
      for (int r = 0; r < th_; ++r) {
        for (int k = 0; k < cn_; ++k) {
          const int16_t* q = row(y + r, k) + 2 * x0;
          const std::size_t at = static_cast<std::size_t>(r) * cn_ + k;
          const int32_t* tap = &taps_[at * pairs_];
          for (int n = first_[at]; n < first_[at + 1]; ++n) {
            const int j = nonzero_[n];
            const int a = static_cast<int16_t>(tap[j] & 0xffff);
            const int c = static_cast<int16_t>(static_cast<uint32_t>(tap[j]) >> 16);
            for (int i = 0; i < kStep; ++i) sums[i] += q[4 * j + 2 * i] * a + q[4 * j + 2 * i + 1] * c;
          }
        }
      }
#endif
      const int n = std::min(kStep, placements_ - x0);
      for (int i = 0; i < n; ++i) out[x0 + i] = sums[i];
    }
  }

 private:
  static constexpr int kStep = 16;  // placements per inner block: four vectors of four

#if VISION_HAVE_AVX2
  // The same with 256-bit multiply-adds where the processor has them: a
  // block in two
  // vectors of eight, alternate column pairs summed apart so that four
  // sums are in flight.
  __attribute__((target("avx2"))) void sums_avx2(int y, double* out) const {
    alignas(32) int32_t sums[kStep];
    for (int b = 0; b < blocks_; ++b) {
      const int x0 = b * kStep;
      __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
      for (int r = 0; r < th_; ++r) {
        for (int k = 0; k < cn_; ++k) {
          const int16_t* q = row(y + r, k) + 2 * x0;
          const std::size_t at = static_cast<std::size_t>(r) * cn_ + k;
          const int32_t* tap = &taps_[at * pairs_];
          const int end = first_[at + 1];
          int i = first_[at];
          for (; i + 1 < end; i += 2) {
            const int j0 = nonzero_[i], j1 = nonzero_[i + 1];
            const __m256i w0 = _mm256_set1_epi32(tap[j0]);
            const __m256i w1 = _mm256_set1_epi32(tap[j1]);
            const int16_t* a0 = q + 4 * j0;
            const int16_t* a1 = q + 4 * j1;
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a0)), w0));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a0 + 16)), w0));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a1)), w1));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a1 + 16)), w1));
          }
          if (i < end) {
            const int j = nonzero_[i];
            const __m256i w = _mm256_set1_epi32(tap[j]);
            const int16_t* a0 = q + 4 * j;
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a0)), w));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a0 + 16)), w));
          }
        }
      }
      _mm256_store_si256(reinterpret_cast<__m256i*>(sums), _mm256_add_epi32(acc0, acc2));
      _mm256_store_si256(reinterpret_cast<__m256i*>(sums + 8), _mm256_add_epi32(acc1, acc3));
      const int n = std::min(kStep, placements_ - x0);
      for (int i = 0; i < n; ++i) out[x0 + i] = sums[i];
    }
  }
#endif

  int16_t* row(int y, int k) { return laid_.data() + (static_cast<std::size_t>(y) * cn_ + k) * span_; }
  const int16_t* row(int y, int k) const {
    return laid_.data() + (static_cast<std::size_t>(y) * cn_ + k) * span_;
  }

  const int tw_, th_, cn_, pairs_, blocks_;
  const int span_;  // 16-bit values per laid-out row, zero padded past the source
  const int placements_;
  std::vector<int16_t> laid_;
  std::vector<int32_t> taps_;
  // The column pairs not zero, per template row and plane: those of (r, k)
  // are nonzero_[first_[r * planes + k], first_[r * planes + k + 1]).
  std::vector<int> first_;
  std::vector<int> nonzero_;
};

template <typename Body>
void for_each_index(int n, const Body& body) {
  if (n < 2) {
    for (int i = 0; i < n; ++i) body(i);
    return;
  }
  cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
    for (int i = r.start; i < r.end; ++i) body(i);
  });
}

bool single_colour(const cv::Mat& image) {
  if (image.depth() != CV_8U) return false;
  const std::size_t bytes = image.elemSize();
  const uchar* first = image.ptr<uchar>(0);
  for (int y = 0; y < image.rows; ++y) {
    const uchar* p = image.ptr<uchar>(y);
    for (int x = 0; x < image.cols; ++x) {
      if (!std::equal(first, first + bytes, p + x * bytes)) return false;
    }
  }
  return true;
}

}  // namespace

TemplateCorrelator::TemplateCorrelator(const cv::Mat& templ) : templ_(templ) {
  if (templ.empty()) return;
  // The template statistics exactly as cv::matchTemplate derives them.
  cv::Scalar mean, sdv;
  cv::meanStdDev(templ, mean, sdv);
  const double norm = sdv[0] * sdv[0] + sdv[1] * sdv[1] + sdv[2] * sdv[2] + sdv[3] * sdv[3];
  flat_ = single_colour(templ);
  if (!flat_ && templ.depth() == CV_8U) split_planes();
  const double inv_area = 1. / (static_cast<double>(templ.rows) * templ.cols);
  norm_ = std::sqrt(norm) / std::sqrt(inv_area);
  for (int k = 0; k < 4; ++k) mean_[k] = mean[k];
}

// The template's planes: each channel against the source's, or where that
// is cheaper, the first channel against the sum of the source's channels
// and each other channel's difference from the first against that channel
// (sum over k of T_k W_k = T_0 sum_k W_k + sum_k (T_k - T_0) W_k, in
// integers), leaving out differences that are zero everywhere. A grey
// template is then one plane, and a mostly grey one's differences are
// mostly zero, which the direct sums skip.
void TemplateCorrelator::split_planes() {
  const int cn = templ_.channels();
  std::vector<cv::Mat> own(cn);
  for (int k = 0; k < cn; ++k) {
    cv::extractChannel(templ_, own[k], k);
    own[k].convertTo(own[k], CV_16S);
  }
  // Non-zero column pairs of a plane: its cost in direct sums.
  auto pairs = [](const cv::Mat& plane) {
    std::size_t n = 0;
    for (int y = 0; y < plane.rows; ++y) {
      const int16_t* p = plane.ptr<int16_t>(y);
      for (int x = 0; x < plane.cols; x += 2) n += p[x] != 0 || (x + 1 < plane.cols && p[x + 1] != 0);
    }
    return n;
  };
  std::size_t own_pairs = 0, split_pairs = pairs(own[0]);
  for (int k = 0; k < cn; ++k) own_pairs += pairs(own[k]);
  std::vector<cv::Mat> split{own[0]};
  std::vector<int> split_sources{kAllChannels};
  for (int k = 1; k < cn; ++k) {
    cv::Mat d = own[k] - own[0];
    if (cv::countNonZero(d) == 0) continue;
    split_pairs += pairs(d);
    split.push_back(d);
    split_sources.push_back(k);
  }
  if (cn > 1 && (split.size() < own.size() || split_pairs < own_pairs)) {
    planes_ = split;
    plane_sources_ = split_sources;
  } else {
    planes_ = own;
    plane_sources_.clear();
    for (int k = 0; k < cn; ++k) plane_sources_.push_back(k);
  }
}

TemplateCorrelator::Spectra TemplateCorrelator::transform(cv::Size dft_size) const {
  Spectra s;
  s.dft_size = dft_size;
  s.channels.resize(planes_.size());
  auto one = [&](int k) {
    cv::Mat plane(dft_size, CV_64F, cv::Scalar(0));
    planes_[k].convertTo(plane(cv::Rect(0, 0, templ_.cols, templ_.rows)), CV_64F);
    cv::dft(plane, s.channels[k], 0, templ_.rows);
  };
  for_each_index(static_cast<int>(s.channels.size()), one);
  return s;
}

bool TemplateCorrelator::sums_directly() const {
  return !templ_.empty() && templ_.depth() == CV_8U && !flat_ && direct(templ_.total(), planes_.size());
}

void TemplateCorrelator::prepare(cv::Size typical_source) {
  if (templ_.empty() || flat_ || templ_.depth() != CV_8U || sums_directly()) return;
  const cv::Size source(std::max(typical_source.width, templ_.cols), std::max(typical_source.height, templ_.rows));
  // Prepared templates serve windows matched concurrently, one thread each.
  prepared_ = transform(choose_dft_size(source, templ_.size(), 1));
}

void TemplateCorrelator::match(const cv::Mat& source, cv::Mat& map, Scratch* scratch) const {
  const int tw = templ_.cols;
  const int th = templ_.rows;
  if (templ_.empty() || source.empty() || source.type() != templ_.type() || source.cols < tw || source.rows < th) {
    map.release();
    return;
  }
  if (templ_.depth() != CV_8U) {
    cv::matchTemplate(source, templ_, map, cv::TM_CCOEFF_NORMED);
    return;
  }
  const cv::Size result(source.cols - tw + 1, source.rows - th + 1);
  map.create(result, CV_32F);
  if (flat_) {
    flat_scores(source, map);
    return;
  }
  if (sums_directly()) {
    const DirectSums sums(source, planes_, plane_sources_, result.width);
    // Bands of rows, each with its own running window sums; every row's
    // sums are computed just before they are normalised.
    const int band = std::max(8, result.height / (4 * std::max(1, cv::getNumThreads())));
    for_each_index((result.height + band - 1) / band, [&](int i) {
      std::vector<double> row(result.width);
      normalise(source, map, i * band, std::min(result.height, (i + 1) * band), [&](int y) {
        sums.sums(y, row.data());
        return row.data();
      });
    });
    return;
  }
  Spectra local;
  if (!prepared()) local = transform(choose_dft_size(source.size(), templ_.size(), cv::getNumThreads()));
  const Spectra& spectra = prepared() ? prepared_ : local;

  const int bw = spectra.dft_size.width - tw + 1;
  const int bh = spectra.dft_size.height - th + 1;
  const int nx = (result.width + bw - 1) / bw;
  const int ny = (result.height + bh - 1) / bh;
  auto block = [&](int i) {
    const int ox = (i % nx) * bw;
    const int oy = (i / nx) * bh;
    return cv::Rect(ox, oy, std::min(bw, result.width - ox), std::min(bh, result.height - oy));
  };
  if (nx * ny == 1) {
    Scratch own;
    match_tile(source, spectra, block(0), map, scratch ? *scratch : own);
    return;
  }
  // One scratch per run of tiles: fresh buffers per tile cost page faults.
  cv::parallel_for_(cv::Range(0, nx * ny), [&](const cv::Range& r) {
    Scratch own;
    for (int i = r.start; i < r.end; ++i) match_tile(source, spectra, block(i), map, own);
  });
}

// A one-colour template has no variance, so the correlation coefficient is
// undefined for it; each window scores by its distance from that colour
// instead: 1 - rms / kFlatScale (the root mean square difference over its
// pixels and channels), at least -1. The squared differences are summed
// exactly (per-pixel values below 2^18, window sums far below 2^53).
void TemplateCorrelator::flat_scores(const cv::Mat& source, cv::Mat& map) const {
  const int cn = templ_.channels();
  const uchar* colour = templ_.ptr<uchar>(0);
  cv::Mat squares(source.size(), CV_32F);
  cv::parallel_for_(cv::Range(0, source.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const uchar* p = source.ptr<uchar>(y);
      float* q = squares.ptr<float>(y);
      for (int x = 0; x < source.cols; ++x) {
        int d2 = 0;
        for (int k = 0; k < cn; ++k) {
          const int d = p[x * cn + k] - colour[k];
          d2 += d * d;
        }
        q[x] = static_cast<float>(d2);
      }
    }
  });
  cv::Mat sums;
  cv::integral(squares, sums, CV_64F);
  const int tw = templ_.cols;
  const int th = templ_.rows;
  const double values = static_cast<double>(tw) * th * cn;
  cv::parallel_for_(cv::Range(0, map.rows), [&](const cv::Range& rows) {
    for (int i = rows.start; i < rows.end; ++i) {
      const double* top = sums.ptr<double>(i);
      const double* bottom = sums.ptr<double>(i + th);
      float* out = map.ptr<float>(i);
      for (int j = 0; j < map.cols; ++j) {
        const double s = bottom[j + tw] - bottom[j] - top[j + tw] + top[j];
        out[j] = static_cast<float>(std::max(-1.0, 1.0 - std::sqrt(s / values) / kFlatScale));
      }
    }
  });
}

// The cells of `block` of the map, from the source pixels those
// placements cover (overlap-save: the circular correlation of that region
// with the template is exact there).
void TemplateCorrelator::match_tile(const cv::Mat& source, const Spectra& spectra, cv::Rect block, cv::Mat& map,
                                    Scratch& scratch) const {
  const int cn = static_cast<int>(spectra.channels.size());
  const cv::Mat region =
      source(cv::Rect(block.x, block.y, block.width + templ_.cols - 1, block.height + templ_.rows - 1));
  std::vector<cv::Mat>& planes = scratch.planes;
  planes.resize(cn);
  // Channels in parallel (run in turn when this is itself one of several
  // parallel matches: OpenCV does not nest parallel loops).
  auto one = [&](int k) {
    load_plane(region, plane_sources_[k], spectra.dft_size, planes[k]);
    cv::dft(planes[k], planes[k], 0, region.rows);
    cv::mulSpectrums(planes[k], spectra.channels[k], planes[k], 0, true);
  };
  for_each_index(cn, one);
  // Channel spectra are summed, so one inverse transform serves them all.
  for (int k = 1; k < cn; ++k) planes[0] += planes[k];
  cv::dft(planes[0], scratch.corr, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT, block.height);
  const cv::Mat& corr = scratch.corr;
  // A lone large tile normalises in bands of rows (each band sums its
  // first windows anew, so bands are kept well above the template's height).
  const int band = std::max(4 * templ_.rows, block.height / (2 * std::max(1, cv::getNumThreads())));
  cv::Mat block_map = map(block);
  for_each_index((block.height + band - 1) / band, [&](int i) {
    normalise(region, block_map, i * band, std::min(block.height, (i + 1) * band),
              [&](int y) { return corr.ptr<double>(y); });
  });
}

namespace {

// The score of cells [first, n) of a row of n from each one's raw sum of
// products c, its window's channel sums win[k * n + j] and its sum of
// squares sq (all exact integers). The normalisation of cv::matchTemplate,
// step for step, so that flat windows give exactly 0 and near-exact copies
// exactly 1 as there.
void score_cells(int first, int n, int cn, const double* c, const double* win, const double* sq,
                 const double* mean, double inv_area, double norm, float* out) {
  for (int j = first; j < n; ++j) {
    double num = std::round(c[j]);  // the exact integer sum of products
    double wnd_mean2 = 0;
    for (int k = 0; k < cn; ++k) {
      const double t = win[static_cast<std::size_t>(k) * n + j];
      wnd_mean2 += t * t;
      num -= t * mean[k];
    }
    wnd_mean2 *= inv_area;
    const double wnd_sum2 = sq[j];
    const double diff2 = std::max(wnd_sum2 - wnd_mean2, 0.0);
    // A flat window gives 0; t stays 0 there.
    const double t = diff2 <= std::min(0.5, 10 * FLT_EPSILON * wnd_sum2) ? 0.0 : std::sqrt(diff2) * norm;
    if (std::fabs(num) < t) {
      num /= t;
    } else if (std::fabs(num) < t * 1.125) {
      num = num > 0 ? 1 : -1;
    } else {
      num = 0;
    }
    out[j] = static_cast<float>(num);
  }
}

#if VISION_HAVE_AVX2
// The same four cells at a time, operation for operation (no fused
// multiply-adds), so the scores are bit-identical; the sums are within
// far less than one half of an integer, so rounding to the nearest is
// rounding half away.
__attribute__((target("avx2"))) void score_cells_avx2(int n, int cn, const double* c, const double* win,
                                                      const double* sq, const double* mean, double inv_area,
                                                      double norm, float* out) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d eps = _mm256_set1_pd(10 * FLT_EPSILON);
  const __m256d area = _mm256_set1_pd(inv_area);
  const __m256d nrm = _mm256_set1_pd(norm);
  const __m256d slack = _mm256_set1_pd(1.125);
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    __m256d num = _mm256_round_pd(_mm256_loadu_pd(c + j), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256d mean2 = zero;
    for (int k = 0; k < cn; ++k) {
      const __m256d t = _mm256_loadu_pd(win + static_cast<std::size_t>(k) * n + j);
      mean2 = _mm256_add_pd(mean2, _mm256_mul_pd(t, t));
      num = _mm256_sub_pd(num, _mm256_mul_pd(t, _mm256_set1_pd(mean[k])));
    }
    mean2 = _mm256_mul_pd(mean2, area);
    const __m256d sum2 = _mm256_loadu_pd(sq + j);
    const __m256d diff2 = _mm256_max_pd(_mm256_sub_pd(sum2, mean2), zero);
    const __m256d flat = _mm256_cmp_pd(diff2, _mm256_min_pd(half, _mm256_mul_pd(eps, sum2)), _CMP_LE_OQ);
    const __m256d t = _mm256_andnot_pd(flat, _mm256_mul_pd(_mm256_sqrt_pd(diff2), nrm));
    const __m256d a = _mm256_andnot_pd(sign, num);
    const __m256d inside = _mm256_cmp_pd(a, t, _CMP_LT_OQ);
    const __m256d near = _mm256_cmp_pd(a, _mm256_mul_pd(t, slack), _CMP_LT_OQ);
    const __m256d unit = _mm256_blendv_pd(_mm256_sub_pd(zero, one), one, _mm256_cmp_pd(num, zero, _CMP_GT_OQ));
    __m256d r = _mm256_and_pd(near, unit);
    r = _mm256_blendv_pd(r, _mm256_div_pd(num, t), inside);
    _mm_storeu_ps(out + j, _mm256_cvtpd_ps(r));
  }
  score_cells(j, n, cn, c, win, sq, mean, inv_area, norm, out);  // the last few
}
#endif

// Rows [first_row, end_row) of a block's map. Window sums are exact
// integers, so running column sums give the very values OpenCV reads from
// its integral images; the cells of a row are then scored together. The
// channel count is a constant for the usual counts, so the loops unroll.
template <int CN>
void normalise_rows(const cv::Mat& region, cv::Mat& block_map, int first_row, int end_row, int tw, int th,
                    int cn_in, const double* mean, double norm,
                    const std::function<const double*(int)>& sums_of_row) {
  const int cn = CN > 0 ? CN : cn_in;
  const int width = region.cols;
  const int n = block_map.cols;
  // Per region value: its sum and the sum of its squares over th rows.
  ColumnSums columns(static_cast<std::size_t>(width) * cn);
  const std::vector<int32_t>& cols = columns.values;
  const std::vector<int32_t>& squares = columns.squares;
  for (int y = first_row; y < first_row + th; ++y) columns.add(region.ptr<uchar>(y));
  // The squares of each pixel summed over its channels.
  std::vector<int64_t> pixel_squares(static_cast<std::size_t>(width));
  std::vector<double> win(static_cast<std::size_t>(n) * cn), sq(n);

  const double inv_area = 1. / (static_cast<double>(th) * tw);
  int64_t window[5];
  for (int i = first_row; i < end_row; ++i) {
    if (i > first_row) columns.slide(region.ptr<uchar>(i - 1), region.ptr<uchar>(i + th - 1));
    for (int x = 0; x < width; ++x) {
      int64_t s2 = 0;
      for (int k = 0; k < cn; ++k) s2 += squares[static_cast<std::size_t>(x) * cn + k];
      pixel_squares[x] = s2;
    }
    std::fill(window, window + cn + 1, 0);
    for (int x = 0; x < tw; ++x) {
      for (int k = 0; k < cn; ++k) window[k] += cols[static_cast<std::size_t>(x) * cn + k];
      window[cn] += pixel_squares[x];
    }
    const int32_t* enter = &cols[static_cast<std::size_t>(tw) * cn];
    const int32_t* leave = cols.data();
    for (int j = 0; j < n; ++j) {
      if (j > 0) {
        for (int k = 0; k < cn; ++k) window[k] += enter[k] - leave[k];
        window[cn] += pixel_squares[j + tw - 1] - pixel_squares[j - 1];
        enter += cn;
        leave += cn;
      }
      for (int k = 0; k < cn; ++k) win[static_cast<std::size_t>(k) * n + j] = static_cast<double>(window[k]);
      sq[j] = static_cast<double>(window[cn]);
    }
    const double* c = sums_of_row(i);
    float* out = block_map.ptr<float>(i);
#if VISION_HAVE_AVX2
    if (wide_lanes()) {
      score_cells_avx2(n, cn, c, win.data(), sq.data(), mean, inv_area, norm, out);
      continue;
    }
#endif
    score_cells(0, n, cn, c, win.data(), sq.data(), mean, inv_area, norm, out);
  }
}

}  // namespace

void TemplateCorrelator::normalise(const cv::Mat& region, cv::Mat block_map, int first_row, int end_row,
                                   const std::function<const double*(int)>& sums_of_row) const {
  const int tw = templ_.cols, th = templ_.rows, cn = templ_.channels();
  switch (cn) {
    case 1:
      return normalise_rows<1>(region, block_map, first_row, end_row, tw, th, cn, mean_, norm_, sums_of_row);
    case 3:
      return normalise_rows<3>(region, block_map, first_row, end_row, tw, th, cn, mean_, norm_, sums_of_row);
    case 4:
      return normalise_rows<4>(region, block_map, first_row, end_row, tw, th, cn, mean_, norm_, sums_of_row);
    default:
      return normalise_rows<0>(region, block_map, first_row, end_row, tw, th, cn, mean_, norm_, sums_of_row);
  }
}

void ccoeff_normed(const cv::Mat& source, const cv::Mat& templ, cv::Mat& map) {
  TemplateCorrelator(templ).match(source, map);
}

}  // namespace vision::detail
