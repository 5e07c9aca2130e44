// SPDX-License-Identifier: Apache-2.0
#include "io/png_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "io/deflate_check.h"
#include "io/pages.h"
#include "vision/image_io.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define PNG_READER_SSE2 1
#endif
// The byte shuffles need SSSE3 and the quicker Paeth SSE4.1, which the
// baseline x86-64 build does not assume: those functions alone are compiled
// for them, and chosen at run time.
#if defined(PNG_READER_SSE2) && (defined(__GNUC__) || defined(__clang__))
#include <smmintrin.h>
#include <tmmintrin.h>
#define PNG_READER_RUNTIME_X86 1
#define PNG_READER_TARGET_SSSE3 __attribute__((target("ssse3")))
#define PNG_READER_TARGET_SSE41 __attribute__((target("sse4.1")))
#endif

namespace vision::detail {

namespace {

// The image library's limits (its PNG decoder's defaults): a side of at
// most a million pixels, and no chunk but image data larger than this.
constexpr uint32_t kMaxSide = 1000000;
constexpr uint32_t kMaxChunk = 8000000;
// Deflate turns one input byte into at most 1032 output bytes: image data
// that could never fill the declared rows is refused before any allocation.
constexpr uint64_t kMaxInflateRatio = 1040;
// Bytes after every buffer that the vector code may read or write past a
// row's end.
constexpr size_t kSlack = 32;

bool refuse(std::string* why_not, const char* text) {
  if (why_not != nullptr) *why_not = text;
  return false;
}

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

constexpr uint32_t chunk_name(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A limit of the image library's decoders: its own default, or what the
// variable says. A value it would read with a unit or not at all leaves
// every file to it (0).
uint64_t library_limit(const char* variable, uint64_t fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return fallback;
  uint64_t v = 0;
  size_t n = 0;
  for (; text[n] != '\0'; ++n) {
    if (text[n] < '0' || text[n] > '9' || n >= 18) return uint64_t{0};
    v = v * 10 + static_cast<uint64_t>(text[n] - '0');
  }
  return n == 0 ? uint64_t{0} : v;
}

// The most pixels, and the widest and tallest picture, the image library
// decodes (OPENCV_IO_MAX_IMAGE_PIXELS, _WIDTH and _HEIGHT), read once as
// it reads them.
struct LibraryLimits {
  uint64_t pixels, width, height;
};

const LibraryLimits& library_limits() {
  static const LibraryLimits limits{library_limit("OPENCV_IO_MAX_IMAGE_PIXELS", uint64_t{1} << 30),
                                    library_limit("OPENCV_IO_MAX_IMAGE_WIDTH", uint64_t{1} << 20),
                                    library_limit("OPENCV_IO_MAX_IMAGE_HEIGHT", uint64_t{1} << 20)};
  return limits;
}

// What the chunks say, once every one up to IEND is checked.
struct Layout {
  uint32_t width = 0, height = 0;
  int colour = 0;
  int channels = 0;  // bytes a pixel
  int palette_size = 0;
  unsigned char palette[256 * 3] = {};  // blue, green, red
  std::vector<std::pair<const unsigned char*, size_t>> idat;
  uint64_t idat_bytes = 0;
};

// Walks the chunks as the image library's decoder reads them, refusing
// whatever it would reject, warn about or treat in any special way.
bool parse(const unsigned char* data, size_t size, Layout& out, std::string* why_not) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return refuse(why_not, "no PNG signature");
  size_t pos = 8;
  bool header = false, palette = false, image_data = false, after_image_data = false;
  while (true) {
    if (size - pos < 12) return refuse(why_not, "a chunk runs past the end of the file (or no IEND)");
    const uint32_t length = be32(data + pos);
    const unsigned char* type = data + pos + 4;
    const unsigned char* body = type + 4;
    if (length > 0x7fffffffu || length > size - pos - 12) return refuse(why_not, "a chunk runs past the end of the file");
    if (!is_letter(type[0]) || !is_letter(type[1]) || !is_letter(type[2]) || !is_letter(type[3]))
      return refuse(why_not, "a chunk of no valid type");
    if (libdeflate_crc32(0, type, size_t{length} + 4) != be32(body + length))
      return refuse(why_not, "a chunk whose CRC does not match");
    const uint32_t name = be32(type);
    if (!header && name != chunk_name("IHDR")) return refuse(why_not, "no IHDR first");
    if (name != chunk_name("IDAT")) {
      if (length > kMaxChunk) return refuse(why_not, "a chunk larger than the decoder takes");
      after_image_data = image_data;
    }
    switch (name) {
      case chunk_name("IHDR"): {
        if (header) return refuse(why_not, "a second IHDR");
        if (length != 13) return refuse(why_not, "an IHDR of the wrong length");
        out.width = be32(body);
        out.height = be32(body + 4);
        const int depth = body[8];
        out.colour = body[9];
        if (out.width == 0 || out.height == 0 || out.width > kMaxSide || out.height > kMaxSide)
          return refuse(why_not, "a size the decoder refuses");
        if (depth != 8) return refuse(why_not, "a bit depth other than 8");
        static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
        if (out.colour > 6 || kChannels[out.colour] == 0) return refuse(why_not, "an invalid colour type");
        out.channels = kChannels[out.colour];
        if (body[10] != 0 || body[11] != 0) return refuse(why_not, "an unknown compression or filter method");
        if (body[12] != 0) return refuse(why_not, "an interlaced picture");
        header = true;
        break;
      }
      case chunk_name("PLTE"):
        // Grey pictures may not have one; in colour ones without a palette
        // it only suggests colours.
        if ((out.colour & 2) == 0) return refuse(why_not, "a palette in a grey picture");
        if (palette) return refuse(why_not, "a second palette");
        if (image_data) return refuse(why_not, "a palette after the image data");
        if (length == 0 || length > 256 * 3 || length % 3 != 0) return refuse(why_not, "a palette of a wrong length");
        out.palette_size = static_cast<int>(length / 3);
        for (int i = 0; i < out.palette_size; ++i) {
          out.palette[3 * i] = body[3 * i + 2];
          out.palette[3 * i + 1] = body[3 * i + 1];
          out.palette[3 * i + 2] = body[3 * i];
        }
        palette = true;
        break;
      case chunk_name("IDAT"): {
        if (after_image_data) return refuse(why_not, "image data chunks that are not consecutive");
        if (out.colour == 3 && !palette) return refuse(why_not, "no palette before the image data");
        // The decoder takes an image data chunk up to about the size of the
        // uncompressed rows; this bound lies within its own.
        const uint64_t rows = uint64_t{out.height} * (uint64_t{out.width} * out.channels + 1);
        if (length > kMaxChunk && length > rows) return refuse(why_not, "an image data chunk larger than the decoder takes");
        out.idat.emplace_back(body, length);
        out.idat_bytes += length;
        image_data = true;
        break;
      }
      case chunk_name("IEND"):
        if (length != 0) return refuse(why_not, "an IEND with data");
        if (!image_data) return refuse(why_not, "no image data");
        return true;
      case chunk_name("eXIf"):  // parsed by the image library for the orientation
      case chunk_name("acTL"):  // animation
      case chunk_name("fcTL"):
      case chunk_name("fdAT"):
        return refuse(why_not, "a chunk the image library treats specially");
      default:
        if ((type[0] & 0x20) == 0) return refuse(why_not, "an unknown critical chunk");
        break;  // ancillary: no effect on the colour pixels
    }
    pos += size_t{length} + 12;
  }
}

// ---- Unfiltering: the row's filtered bytes f into cur, given the row above
// (prev, zeros for the first row). n is the row's length in bytes, bpp the
// bytes a pixel. cur and prev have kSlack bytes after n, f may be read up
// to kSlack bytes past n.

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

void unfilter_portable(int filter, unsigned char* cur, const unsigned char* prev, const unsigned char* f, size_t n,
                       size_t bpp) {
  switch (filter) {
    case 0:
      std::memcpy(cur, f, n);
      break;
    case 1:
      for (size_t i = 0; i < n; ++i) cur[i] = static_cast<uint8_t>(f[i] + (i >= bpp ? cur[i - bpp] : 0));
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) cur[i] = static_cast<uint8_t>(f[i] + prev[i]);
      break;
    case 3:
      for (size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? cur[i - bpp] : 0;
        cur[i] = static_cast<uint8_t>(f[i] + ((a + prev[i]) >> 1));
      }
      break;
    case 4:
      for (size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? cur[i - bpp] : 0, c = i >= bpp ? prev[i - bpp] : 0;
        cur[i] = static_cast<uint8_t>(f[i] + paeth(a, prev[i], c));
      }
      break;
  }
}

#if defined(PNG_READER_SSE2)

__m128i load32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

void store32(unsigned char* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

void up_sse2(unsigned char* cur, const unsigned char* prev, const unsigned char* f, size_t n) {
  for (size_t i = 0; i < n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), _mm_add_epi8(x, b));
  }
}

// Sub, Average and Paeth depend on the pixel to the left: one pixel at a
// time, its 3 or 4 bytes in the lanes of one register. For 3 bytes a pixel
// the fourth lane is the next pixel's first byte, which is written again
// right after (or lands in the slack).
template <size_t kBpp>
void sub_sse2(unsigned char* cur, const unsigned char* f, size_t n) {
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += kBpp) {
    a = _mm_add_epi8(a, load32(f + i));
    store32(cur + i, a);
  }
}

template <size_t kBpp>
void average_sse2(unsigned char* cur, const unsigned char* prev, const unsigned char* f, size_t n) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += kBpp) {
    const __m128i b = load32(prev + i);
    // The rounded-up average less the dropped half: (a + b) >> 1.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(mean, load32(f + i));
    store32(cur + i, a);
  }
}

__m128i abs16_sse2(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

__m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// In 16-bit lanes: p - a = b - c, p - b = a - c, p - c = (b - c) + (a - c);
// ties go to a, then b.
template <size_t kBpp>
void paeth_sse2(unsigned char* cur, const unsigned char* prev, const unsigned char* f, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xff);
  __m128i a = zero, c = zero;
  for (size_t i = 0; i < n; i += kBpp) {
    const __m128i b = _mm_unpacklo_epi8(load32(prev + i), zero);
    const __m128i x = _mm_unpacklo_epi8(load32(f + i), zero);
    const __m128i da = _mm_sub_epi16(b, c), db = _mm_sub_epi16(a, c);
    const __m128i pa = abs16_sse2(da), pb = abs16_sse2(db), pc = abs16_sse2(_mm_add_epi16(da, db));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i nearest =
        select(_mm_cmpeq_epi16(smallest, pa), a, select(_mm_cmpeq_epi16(smallest, pb), b, c));
    a = _mm_and_si128(_mm_add_epi16(nearest, x), low);
    store32(cur + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

#if defined(PNG_READER_RUNTIME_X86)

// Paeth with a shorter chain from one pixel to the next. With e = b - c and
// d = a - c, pa = |e|, pb = |d| and pc = |d + e|, and the choice only
// depends on where d' = d * sign(e) lies against e' = |e|: a for d' <= -2e'
// or d' >= e', c for -2e' < d' < -(e' >> 1), b otherwise (and a for e = 0).
// The thresholds hang on the row above alone, off the chain. One step: the
// new a from a, b, c and the filtered bytes x, all in 16-bit lanes.
PNG_READER_TARGET_SSE41 inline __m128i paeth_step(__m128i a, __m128i b, __m128i c, __m128i x) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xff);
  const __m128i e = _mm_sub_epi16(b, c);
  const __m128i e1 = _mm_abs_epi16(e);
  const __m128i below = _mm_sub_epi16(zero, _mm_add_epi16(e1, e1));
  const __m128i to_c = _mm_sub_epi16(zero, _mm_srli_epi16(e1, 1));
  const __m128i bx = _mm_and_si128(_mm_add_epi16(b, x), low);
  const __m128i cx = _mm_and_si128(_mm_add_epi16(c, x), low);
  const __m128i ax = _mm_and_si128(_mm_add_epi16(a, x), low);
  const __m128i d1 = _mm_sign_epi16(_mm_sub_epi16(a, c), e);
  const __m128i not_a = _mm_and_si128(_mm_cmpgt_epi16(e1, d1), _mm_cmpgt_epi16(d1, below));
  const __m128i b_or_c = _mm_blendv_epi8(bx, cx, _mm_cmpgt_epi16(to_c, d1));
  return _mm_blendv_epi8(ax, b_or_c, not_a);
}

template <size_t kBpp>
PNG_READER_TARGET_SSE41 void paeth_sse41(unsigned char* cur, const unsigned char* prev, const unsigned char* f,
                                         size_t n) {
  __m128i a = _mm_setzero_si128(), c = a;
  for (size_t i = 0; i < n; i += kBpp) {
    const __m128i b = _mm_cvtepu8_epi16(load32(prev + i));
    a = paeth_step(a, b, c, _mm_cvtepu8_epi16(load32(f + i)));
    store32(cur + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

// Two Paeth rows in one pass (f0 into cur0, then f1 into cur1): the chain
// from pixel to pixel is what takes the time, and the lower row can follow
// one pixel behind in the upper lanes of the same registers, its b and c
// being the upper row's pixels just made. Screens often have Paeth rows in
// pairs.
template <size_t kBpp>
PNG_READER_TARGET_SSE41 void paeth_pair_sse41(unsigned char* cur0, unsigned char* cur1, const unsigned char* prev,
                                              const unsigned char* f0, const unsigned char* f1, size_t n) {
  // At step i the lanes hold [upper row, pixel i | lower row, pixel i - 1];
  // the lower row's pixel -1 comes out 0, as its left neighbour must.
  __m128i a = _mm_setzero_si128(), c = a;
  for (size_t i = 0; i <= n; i += kBpp) {
    const __m128i lower_x = i == 0 ? _mm_setzero_si128() : load32(f1 + i - kBpp);
    const __m128i x = _mm_cvtepu8_epi16(_mm_unpacklo_epi32(load32(f0 + i), lower_x));
    const __m128i b = _mm_unpacklo_epi64(_mm_cvtepu8_epi16(load32(prev + i)), a);
    a = paeth_step(a, b, c, x);
    const __m128i both = _mm_packus_epi16(a, a);
    store32(cur0 + i, both);  // past the row at i = n: into the slack
    if (i != 0) store32(cur1 + i - kBpp, _mm_srli_si128(both, 4));
    c = b;
  }
}

bool have_sse41() {
  static const bool have = __builtin_cpu_supports("sse4.1");
  return have;
}

#endif  // PNG_READER_RUNTIME_X86

// The build's baseline vector code alone.
void unfilter_sse2(int filter, unsigned char* cur, const unsigned char* prev, const unsigned char* f, size_t n,
                   size_t bpp) {
  if (filter == 2) return up_sse2(cur, prev, f, n);
  if (filter == 0 || (bpp != 3 && bpp != 4)) return unfilter_portable(filter, cur, prev, f, n, bpp);
  if (bpp == 3) {
    if (filter == 1) return sub_sse2<3>(cur, f, n);
    if (filter == 3) return average_sse2<3>(cur, prev, f, n);
    return paeth_sse2<3>(cur, prev, f, n);
  }
  if (filter == 1) return sub_sse2<4>(cur, f, n);
  if (filter == 3) return average_sse2<4>(cur, prev, f, n);
  return paeth_sse2<4>(cur, prev, f, n);
}

// With what the processor has beyond it.
void unfilter_fastest(int filter, unsigned char* cur, const unsigned char* prev, const unsigned char* f, size_t n,
                      size_t bpp) {
#if defined(PNG_READER_RUNTIME_X86)
  if (filter == 4 && bpp == 3 && have_sse41()) return paeth_sse41<3>(cur, prev, f, n);
  if (filter == 4 && bpp == 4 && have_sse41()) return paeth_sse41<4>(cur, prev, f, n);
#endif
  unfilter_sse2(filter, cur, prev, f, n, bpp);
}

#endif  // PNG_READER_SSE2

// Whether paeth_pair works for pixels of bpp bytes here.
bool paeth_pairs(size_t bpp) {
#if defined(PNG_READER_RUNTIME_X86)
  return (bpp == 3 || bpp == 4) && have_sse41();
#else
  (void)bpp;
  return false;
#endif
}

void paeth_pair(size_t bpp, unsigned char* cur0, unsigned char* cur1, const unsigned char* prev,
                const unsigned char* f0, const unsigned char* f1, size_t n) {
#if defined(PNG_READER_RUNTIME_X86)
  if (bpp == 3) return paeth_pair_sse41<3>(cur0, cur1, prev, f0, f1, n);
  return paeth_pair_sse41<4>(cur0, cur1, prev, f0, f1, n);
#else
  (void)bpp, (void)cur0, (void)cur1, (void)prev, (void)f0, (void)f1, (void)n;
#endif
}

// ---- One unfiltered row (src, `width` pixels of `channels` bytes, with
// kSlack bytes after it) into a row of blue-green-red.

void to_bgr_portable(int channels, unsigned char* dst, const unsigned char* src, size_t width) {
  switch (channels) {
    case 1:
      for (size_t x = 0; x < width; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
      break;
    case 2:
      for (size_t x = 0; x < width; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[2 * x];
      break;
    default:
      for (size_t x = 0; x < width; ++x) {
        const unsigned char* s = src + channels * x;
        dst[3 * x] = s[2];
        dst[3 * x + 1] = s[1];
        dst[3 * x + 2] = s[0];
      }
      break;
  }
}

#if defined(PNG_READER_RUNTIME_X86)

// Each step writes 16 bytes of which the last are written again by the
// next step, so it stops 6 pixels before the end; the rest goes portable.
PNG_READER_TARGET_SSSE3 void to_bgr_ssse3(int channels, unsigned char* dst, const unsigned char* src, size_t width) {
  __m128i order;
  size_t step;  // pixels a step
  switch (channels) {
    case 1:
      order = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
      step = 5;
      break;
    case 2:
      order = _mm_setr_epi8(0, 0, 0, 2, 2, 2, 4, 4, 4, 6, 6, 6, 8, 8, 8, 10);
      step = 5;
      break;
    case 3:
      order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
      step = 5;
      break;
    default:
      order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 15, 15, 15, 15);
      step = 4;
      break;
  }
  const size_t in = static_cast<size_t>(channels);
  size_t x = 0;
  for (; x + 6 <= width; x += step) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + in * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm_shuffle_epi8(v, order));
  }
  to_bgr_portable(channels, dst + 3 * x, src + in * x, width - x);
}

bool have_ssse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

#endif  // PNG_READER_RUNTIME_X86

// Palette indices into blue-green-red; false for an index past the
// palette's end (the image library warns about those).
bool palette_to_bgr(const Layout& layout, unsigned char* dst, const unsigned char* src, size_t width) {
  unsigned largest = 0;
  for (size_t x = 0; x < width; ++x) {
    const unsigned i = src[x];
    largest = i > largest ? i : largest;
    std::memcpy(dst + 3 * x, layout.palette + 3 * i, 3);
  }
  return largest < static_cast<unsigned>(layout.palette_size);
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Where the inflated rows and the picture lie. A large picture and its rows
// share one block of pages: the rows are inflated into it where the
// picture's rows, written one after another from the top, only ever
// overwrite rows already unfiltered (at its start when a row of the file
// is longer than a row of the picture, at its end when shorter); the pages
// past the picture are given back once it is done. A small one keeps the
// rows in a block of their own.
struct Destination {
  Pages pages;                           // large: the picture with its rows inside
  std::unique_ptr<unsigned char[]> own;  // small: the rows alone
  cv::Mat small;                         // small: the picture
  unsigned char* rows = nullptr;
  unsigned char* picture = nullptr;

  bool make(uint32_t width, uint32_t height, size_t raw_size) {
    const size_t picture_size = size_t{width} * height * 3;
    const size_t block = std::max(picture_size, raw_size) + kSlack;
    if (block >= kPagesFrom) {
      pages = Pages::reuse_or_map(block);
      if (pages.data() == nullptr) return false;
      picture = pages.data();
      rows = picture + (raw_size <= picture_size ? picture_size - raw_size : 0);
      return true;
    }
    own.reset(new (std::nothrow) unsigned char[raw_size + kSlack]);
    if (!own) return false;
    small.create(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
    rows = own.get();
    picture = small.data;
    return true;
  }

  cv::Mat take(uint32_t width, uint32_t height) {
    if (pages.data() == nullptr) return small;
    return mat_over_pages(std::move(pages), static_cast<int>(height), static_cast<int>(width), CV_8UC3);
  }
};

// Compressed image data from this size up is walked on a thread of its own.
constexpr uint64_t kCheckBesideFrom = 64 << 10;

// Whether zlib would inflate the stream (zlib_would_inflate), told on this
// thread or on one beside it, which is joined before the answer is read and
// on every way out.
class Check {
 public:
  Check(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  ~Check() { join(); }
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  void run() { fine_ = zlib_would_inflate(data_, size_, &why_); }
  // Starts the walk beside; running() stays false when no thread can be had.
  void start() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception&) {
    }
  }
  bool running() const { return thread_.joinable(); }
  bool passed() {
    join();
    return fine_;
  }
  const char* why() const { return why_ != nullptr ? why_ : "?"; }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  const unsigned char* data_;
  size_t size_;
  bool fine_ = false;
  const char* why_ = nullptr;
  std::thread thread_;
};

// Unfilters rows [y0, y1) of the inflated data and writes them to the
// picture (see Destination), rows [y0, defer_end) into `deferred` instead.
// A run that starts at a row of filter None or Sub needs no row above it.
struct Unfilter {
  const Layout* layout = nullptr;
  const unsigned char* raw = nullptr;
  unsigned char* picture = nullptr;
  size_t stride = 0, row_bytes = 0, bpp = 0, picture_row = 0;
  void (*unfilter)(int, unsigned char*, const unsigned char*, const unsigned char*, size_t, size_t) = unfilter_portable;
  void (*to_bgr)(int, unsigned char*, const unsigned char*, size_t) = to_bgr_portable;
  bool pairs = false;

  // False for a palette index past the palette's end.
  bool run(uint32_t y0, uint32_t y1, uint32_t defer_end, unsigned char* deferred) const {
    std::vector<unsigned char> rows(3 * (row_bytes + kSlack), 0);
    unsigned char* prev = rows.data();  // the row above, unfiltered
    unsigned char* cur = prev + row_bytes + kSlack;
    unsigned char* next = cur + row_bytes + kSlack;
    const uint32_t width = layout->width;
    auto emit = [&](uint32_t y, const unsigned char* row) {
      unsigned char* dst = y < defer_end ? deferred + (y - y0) * picture_row : picture + y * picture_row;
      if (layout->colour != 3) {
        to_bgr(layout->channels, dst, row, width);
        return true;
      }
      return palette_to_bgr(*layout, dst, row, width);
    };
    for (uint32_t y = y0; y < y1;) {
      const unsigned char* src = raw + y * stride;
      bool fine;
      if (pairs && src[0] == 4 && y + 1 < y1 && src[stride] == 4) {
        paeth_pair(bpp, cur, next, prev, src + 1, src + stride + 1, row_bytes);
        fine = emit(y, cur) && emit(y + 1, next);
        std::swap(prev, next);
        y += 2;
      } else {
        unfilter(src[0], cur, prev, src + 1, row_bytes, bpp);
        fine = emit(y, cur);
        std::swap(cur, prev);
        y += 1;
      }
      if (!fine) return false;
    }
    return true;
  }
};

// Pictures of fewer bytes of inflated rows are unfiltered on one thread:
// handing out the work would cost more than it saves.
constexpr size_t kSplitFrom = size_t{1} << 20;
// The most picture rows a run may hold back (see unfilter_all).
constexpr uint32_t kMostDeferred = 4;
// The most threads a picture's rows are unfiltered on besides the caller's.
constexpr size_t kMostHelpers = 7;

// Unfilters all rows. Rows of filter None or Sub depend on no row above, so
// the picture splits at them into runs unfiltered on several threads. The
// picture's rows overwrite the inflated rows (rows_offset bytes into the
// block, see Destination): a run's first picture rows would overwrite the
// end of the run above it (or the bytes its last row may read past its
// end), so they are held back and written once all runs are done. Where
// that would be more than a few rows (pictures of fewer bytes a row than
// the file's rows, a palette, grey), one thread does it all. Returns why
// the rows cannot be had, or null.
const char* unfilter_all(const Unfilter& u, size_t rows_offset, uint32_t height) {
  static const char* const kPastPalette = "a palette index past the palette's end";
  std::vector<uint32_t> starts{0};
  const size_t raw_size = u.stride * height;
  const int threads = cv::getNumThreads();
  if (raw_size >= kSplitFrom && threads > 1) {
    // Runs of about a few per thread, cut at the first free row past each mark.
    const uint32_t least = std::max<uint32_t>(16, height / static_cast<uint32_t>(3 * threads));
    for (uint32_t y = 1; y < height; ++y) {
      if (y - starts.back() >= least && u.raw[y * u.stride] <= 1) starts.push_back(y);
    }
  }
  // Where run k's picture rows may start (past them: held back).
  auto defer_end = [&](size_t k) -> uint32_t {
    if (k == 0) return 0;
    const size_t guarded = rows_offset + starts[k] * u.stride + kSlack;
    return static_cast<uint32_t>(std::min<size_t>(height, (guarded + u.picture_row - 1) / u.picture_row));
  };
  for (size_t k = 1; k < starts.size(); ++k) {
    if (defer_end(k) > starts[k] + kMostDeferred) {
      starts.resize(1);
      break;
    }
  }
  if (starts.size() == 1) return u.run(0, height, 0, nullptr) ? nullptr : kPastPalette;
  starts.push_back(height);
  const size_t runs = starts.size() - 1;
  // Where each run's rows held back lie in `deferred`, and how many.
  std::vector<size_t> at(runs + 1, 0);
  for (size_t i = 0; i < runs; ++i) {
    const uint32_t held = std::min(starts[i + 1], std::max(starts[i], defer_end(i))) - starts[i];
    at[i + 1] = at[i] + held * u.picture_row;
  }
  std::unique_ptr<unsigned char[]> deferred(new unsigned char[at[runs]]);
  // The longest runs first: they decide when all are done.
  std::vector<size_t> order(runs);
  for (size_t i = 0; i < runs; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return starts[a + 1] - starts[a] > starts[b + 1] - starts[b]; });
  std::atomic<size_t> next{0};
  std::atomic<bool> fine{true}, memory{true};
  auto work = [&]() noexcept {
    for (size_t n = next++; n < runs; n = next++) {
      const size_t i = order[n];
      try {
        if (!u.run(starts[i], starts[i + 1], starts[i] + static_cast<uint32_t>((at[i + 1] - at[i]) / u.picture_row),
                   deferred.get() + at[i])) {
          fine = false;
        }
      } catch (const std::exception&) {  // no memory for the rows
        memory = false;
      }
    }
  };
  // Threads of its own, not the image library's pool: that pool runs one
  // parallel loop at a time, and the two pictures of a diff are decoded at
  // once. This thread takes runs too, and all of them if no thread starts.
  {
    const size_t helpers = std::min<size_t>({runs, static_cast<size_t>(threads), kMostHelpers + 1}) - 1;
    std::vector<std::thread> team;
    team.reserve(helpers);
    for (size_t t = 0; t < helpers; ++t) {
      try {
        team.emplace_back(work);
      } catch (const std::exception&) {
        break;
      }
    }
    work();
    for (std::thread& t : team) t.join();
  }
  if (!memory) return "no memory for the rows";
  if (!fine) return kPastPalette;
  for (size_t i = 1; i < runs; ++i) {
    if (at[i + 1] > at[i]) {
      std::memcpy(u.picture + starts[i] * u.picture_row, deferred.get() + at[i], at[i + 1] - at[i]);
    }
  }
  return nullptr;
}

}  // namespace

bool within_library_limits(uint64_t width, uint64_t height) {
  const LibraryLimits& limits = library_limits();
  return width * height <= limits.pixels && width <= limits.width && height <= limits.height;
}

namespace {

bool decode(const unsigned char* data, size_t size, cv::Mat& image, std::string* why_not, PngCode code) {
  Layout layout;
  if (!parse(data, size, layout, why_not)) return false;
  const uint64_t pixels = uint64_t{layout.width} * layout.height;
  const LibraryLimits& limits = library_limits();
  if (pixels > static_cast<uint64_t>(kMaxImagePixels) || pixels > limits.pixels)
    return refuse(why_not, "more pixels than the library or the image library takes");
  if (layout.width > limits.width || layout.height > limits.height)
    return refuse(why_not, "wider or taller than the image library takes");
  const size_t row_bytes = size_t{layout.width} * static_cast<size_t>(layout.channels);
  const size_t stride = row_bytes + 1;  // the filter type byte first
  const uint64_t raw_size = uint64_t{layout.height} * stride;
  if (raw_size > SIZE_MAX / 2) return refuse(why_not, "rows too large to hold");
  if (layout.idat_bytes < 2 || raw_size > kMaxInflateRatio * layout.idat_bytes + 4096)
    return refuse(why_not, "too little image data for the rows");

  // One stretch of compressed data: the chunk's own bytes when there is one.
  Pages joined_pages;
  std::unique_ptr<unsigned char[]> joined;
  const unsigned char* stream = layout.idat.front().first;
  if (layout.idat.size() > 1) {
    unsigned char* at = nullptr;
    if (layout.idat_bytes >= kPagesFrom) {
      if (joined_pages.resize(static_cast<size_t>(layout.idat_bytes))) at = joined_pages.data();  // fresh: kept ones are for pictures
    } else {
      joined.reset(new (std::nothrow) unsigned char[static_cast<size_t>(layout.idat_bytes)]);
      at = joined.get();
    }
    if (at == nullptr) return refuse(why_not, "no memory for the image data");
    stream = at;
    for (const auto& part : layout.idat) {
      if (part.second != 0) std::memcpy(at, part.first, part.second);
      at += part.second;
    }
  }
  // The image library's inflater keeps only the window the stream's header
  // declares; a smaller one than the rows is safe only if no distance can
  // reach past it.
  const unsigned window_bits = (stream[0] >> 4) + 8;
  if (window_bits < 15 && (uint64_t{1} << window_bits) < raw_size)
    return refuse(why_not, "a compression window smaller than the image data");
  // libdeflate takes a few streams zlib refuses (the codes deflate
  // reserves, headers declaring too many codes, repeats past their end):
  // those go to the image library, as every other file in doubt. The walk
  // that tells runs beside the inflating when there is much to walk; it
  // only reads the stream.
  Check check{stream + 2, static_cast<size_t>(layout.idat_bytes) - 2};
  if (layout.idat_bytes >= kCheckBesideFrom) check.start();
  if (!check.running()) check.run();

  Destination out;
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
  if (!out.make(layout.width, layout.height, static_cast<size_t>(raw_size)) || !inflater)
    return refuse(why_not, "no memory for the rows");
  unsigned char* const raw = out.rows;
  std::memset(raw + raw_size, 0, kSlack);
  // Whole streams only: short, long, corrupt or trailed by more bytes goes
  // to the image library.
  size_t used = 0;
  switch (libdeflate_zlib_decompress_ex(inflater.get(), stream, static_cast<size_t>(layout.idat_bytes), raw,
                                        static_cast<size_t>(raw_size), &used, nullptr)) {
    case LIBDEFLATE_SUCCESS:
      break;
    case LIBDEFLATE_SHORT_OUTPUT:
      return refuse(why_not, "less image data than the rows need");
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return refuse(why_not, "more image data than the rows need");
    default:
      return refuse(why_not, "corrupt compressed image data (or its Adler-32)");
  }
  if (used != layout.idat_bytes) return refuse(why_not, "bytes after the compressed image data");
  if (!check.passed()) {
    if (why_not != nullptr) *why_not = std::string("compressed image data zlib refuses: ") + check.why();
    return false;
  }
  for (uint32_t y = 0; y < layout.height; ++y) {
    if (raw[y * stride] > 4) return refuse(why_not, "a row of an unknown filter type");
  }

  Unfilter u;
  u.layout = &layout;
  u.raw = raw;
  u.picture = out.picture;
  u.stride = stride;
  u.row_bytes = row_bytes;
  u.bpp = static_cast<size_t>(layout.channels);
  u.picture_row = size_t{layout.width} * 3;
#if defined(PNG_READER_SSE2)
  if (code == PngCode::kBaseline) u.unfilter = unfilter_sse2;
  if (code == PngCode::kFastest) u.unfilter = unfilter_fastest;
#endif
#if defined(PNG_READER_RUNTIME_X86)
  if (code == PngCode::kFastest && have_ssse3()) u.to_bgr = to_bgr_ssse3;
#endif
  u.pairs = code == PngCode::kFastest && paeth_pairs(u.bpp);
  if (const char* why = unfilter_all(u, static_cast<size_t>(raw - out.picture), layout.height)) {
    return refuse(why_not, why);
  }
  image = out.take(layout.width, layout.height);
  return true;
}

}  // namespace

bool read_png_fast(const unsigned char* data, size_t size, cv::Mat& image, std::string* why_not, PngCode code) {
  image.release();
  if (data == nullptr) return refuse(why_not, "no data");
  try {
    if (decode(data, size, image, why_not, code)) return true;
  } catch (const std::exception&) {
    refuse(why_not, "no memory for the picture");
  } catch (...) {
    refuse(why_not, "the picture could not be decoded");
  }
  image.release();
  return false;
}

}  // namespace vision::detail
