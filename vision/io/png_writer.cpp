// SPDX-License-Identifier: Apache-2.0
#include "io/png_writer.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vision::detail {

namespace {

void put32(unsigned char* out, std::uint32_t v) {
  out[0] = static_cast<unsigned char>(v >> 24);
  out[1] = static_cast<unsigned char>(v >> 16);
  out[2] = static_cast<unsigned char>(v >> 8);
  out[3] = static_cast<unsigned char>(v);
}

// The CRC of a chunk's type and data so far.
std::uint32_t crc_of(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

// The Sub filter: each byte minus the same channel of the pixel to its left.
template <std::size_t kBpp>
void sub_filter(const unsigned char* __restrict p, unsigned char* __restrict o, std::size_t n) {
  std::size_t i = 0;
  for (; i < kBpp && i < n; ++i) o[i] = p[i];
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - kBpp));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_sub_epi8(here, left));
  }
#endif
  for (; i < n; ++i) o[i] = static_cast<unsigned char>(p[i] - p[i - kBpp]);
}

// One band of rows: filtered (Sub, RGB order), deflated as a raw stream
// that ends on a byte boundary (sync flush), or finished for the last band;
// its bytes lie in the output of the worker that made it.
struct Band {
  std::size_t worker = 0;
  std::size_t offset = 0, size = 0;  // in the worker's output
  uLong adler = 1;
  std::size_t raw_size = 0;
  std::uint32_t crc = 0;  // of "IDAT" and the band's data (with the stream header for the first)
  bool ok = false;
};

// A compressor with its buffers, kept from one picture to the next: setting
// one up and faulting in fresh buffers costs more than a band.
class Deflater {
 public:
  Deflater() {
    ready_ = deflateInit2_(&stream_, 1, Z_DEFLATED, -15, 8, Z_FILTERED, ZLIB_VERSION,
                           static_cast<int>(sizeof(z_stream))) == Z_OK;
  }
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ready() const { return ready_; }
  // A fresh raw stream for the next band, or null.
  z_stream* reset() { return ready_ && deflateReset(&stream_) == Z_OK ? &stream_ : nullptr; }
  std::vector<unsigned char> rgb;  // a few rows in red-green-blue
  std::vector<unsigned char> raw;  // the same rows filtered
  std::vector<unsigned char> out;  // the bands this worker deflated, one after another

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// Kept compressors (about 320 KB each, with their output up to
// kKeptOutput): one a thread of the image library's pool, and a few for
// callers writing at once.
constexpr std::size_t kMostKept = 32;
// A worker's output kept for the next picture up to this size: a screen's
// share; a photograph's is given back.
constexpr std::size_t kKeptOutput = std::size_t{512} << 10;

struct Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Deflater>> idle;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: pictures may be written during exit
  return *p;
}

std::unique_ptr<Deflater> take_deflater() {
  {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.idle.empty()) {
      std::unique_ptr<Deflater> d = std::move(p.idle.back());
      p.idle.pop_back();
      return d;
    }
  }
  return std::make_unique<Deflater>();
}

void give_back(std::unique_ptr<Deflater> d) {
  if (d == nullptr || !d->ready()) return;  // one set up short of memory is not kept
  d->out.clear();
  if (d->out.capacity() > kKeptOutput) std::vector<unsigned char>().swap(d->out);
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.idle.size() < kMostKept) p.idle.push_back(std::move(d));
}

// Rows filtered at a time: the image library's colour conversion costs a
// call, the rows little room.
constexpr std::size_t kStepBytes = std::size_t{32} << 10;

void encode_band(const cv::Mat& image, int y0, int y1, bool first, bool last, Deflater& deflater, Band& band) {
  const int w = image.cols;
  const int channels = image.channels();
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(channels);
  const std::size_t row_bytes = n + 1;
  const int step = static_cast<int>(std::max<std::size_t>(1, kStepBytes / row_bytes));
  z_stream* s = deflater.reset();
  if (s == nullptr) return;
  std::vector<unsigned char>& out = deflater.out;
  band.offset = out.size();
  // Room for the whole band at the stream's bound, so that one deflate call
  // a step never runs out of it.
  const std::size_t bound =
      deflateBound(s, static_cast<uLong>(row_bytes * static_cast<std::size_t>(y1 - y0))) + 64 + 2;
  out.resize(band.offset + bound);
  unsigned char* const start = out.data() + band.offset;
  unsigned char* at = start;
  if (first) {
    // The zlib stream's header (fastest compression, 32K window).
    *at++ = 0x78;
    *at++ = 0x01;
  }
  deflater.rgb.resize(n * static_cast<std::size_t>(step));
  deflater.raw.resize(row_bytes * static_cast<std::size_t>(step));
  uLong adler = 1;
  s->next_out = at;
  s->avail_out = static_cast<uInt>(bound - static_cast<std::size_t>(at - start));
  for (int y = y0; y < y1; y += step) {
    const int rows = std::min(step, y1 - y);
    // Colour rows become red-green-blue first (the image library's vector
    // code), so that the filter is one plain subtraction.
    cv::Mat rgb_rows(rows, w, channels == 1 ? CV_8UC1 : CV_8UC3, deflater.rgb.data());
    if (channels == 1) {
      image.rowRange(y, y + rows).copyTo(rgb_rows);
    } else {
      cv::cvtColor(image.rowRange(y, y + rows), rgb_rows, cv::COLOR_BGR2RGB);
    }
    for (int r = 0; r < rows; ++r) {
      const unsigned char* p = deflater.rgb.data() + n * static_cast<std::size_t>(r);
      unsigned char* o = deflater.raw.data() + row_bytes * static_cast<std::size_t>(r);
      o[0] = 1;  // Sub
      if (channels == 1) {
        sub_filter<1>(p, o + 1, n);
      } else {
        sub_filter<3>(p, o + 1, n);
      }
    }
    const std::size_t size = row_bytes * static_cast<std::size_t>(rows);
    adler = libdeflate_adler32(static_cast<std::uint32_t>(adler), deflater.raw.data(), size);  // vector code
    s->next_in = deflater.raw.data();
    s->avail_in = static_cast<uInt>(size);
    const bool end = y + rows >= y1;
    const int rc = deflate(s, end ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH);
    const bool fine = end && last ? rc == Z_STREAM_END : rc == Z_OK;
    if (!fine || s->avail_in != 0) return;
  }
  band.size = static_cast<std::size_t>(s->next_out - start);
  out.resize(band.offset + band.size);  // the next band follows
  band.adler = adler;
  band.raw_size = row_bytes * static_cast<std::size_t>(y1 - y0);
  static const unsigned char kIdat[4] = {'I', 'D', 'A', 'T'};
  band.crc = crc_of(crc_of(0, kIdat, 4), start, band.size);
  band.ok = true;
}

// Writes all of the pieces, whatever the system takes a call.
bool write_all(int fd, std::vector<iovec>& pieces) {
  std::size_t at = 0;
  while (at < pieces.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - at, IOV_MAX));
    const ssize_t wrote = ::writev(fd, pieces.data() + at, count);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    std::size_t left = static_cast<std::size_t>(wrote);
    while (at < pieces.size() && left >= pieces[at].iov_len) left -= pieces[at++].iov_len;
    if (left > 0) {
      pieces[at].iov_base = static_cast<unsigned char*>(pieces[at].iov_base) + left;
      pieces[at].iov_len -= left;
    }
  }
  return true;
}

}  // namespace

bool write_png_fast(const std::string& path, const cv::Mat& image) {
  if (image.empty() || (image.type() != CV_8UC3 && image.type() != CV_8UC1)) return false;
  // Bands are compressed independently (each starts with an empty window):
  // about 128 KB of pixels each keeps every core busy at a cost of about 2%
  // in size against 1 MB bands.
  const std::size_t row_bytes = static_cast<std::size_t>(image.channels()) * static_cast<std::size_t>(image.cols) + 1;
  const int rows_per_band = std::max(8, static_cast<int>((std::size_t{1} << 17) / row_bytes));
  const int band_count = (image.rows + rows_per_band - 1) / rows_per_band;
  std::vector<Band> bands(static_cast<std::size_t>(band_count));
  // Each worker takes the next band until none is left, with a compressor
  // of its own.
  const int workers = std::max(1, std::min(band_count, cv::getNumThreads()));
  std::vector<std::unique_ptr<Deflater>> deflaters(static_cast<std::size_t>(workers));
  for (auto& d : deflaters) d = take_deflater();
  struct GiveBack {
    std::vector<std::unique_ptr<Deflater>>& d;
    ~GiveBack() {
      for (auto& one : d) give_back(std::move(one));
    }
  } give_back_all{deflaters};
  std::atomic<int> next{0};
  cv::parallel_for_(cv::Range(0, workers), [&](const cv::Range& r) {
    for (int k = r.start; k < r.end; ++k) {
      Deflater& deflater = *deflaters[static_cast<std::size_t>(k)];
      for (int i = next++; i < band_count; i = next++) {
        Band& band = bands[static_cast<std::size_t>(i)];
        band.worker = static_cast<std::size_t>(k);
        const int y0 = i * rows_per_band;
        try {
          encode_band(image, y0, std::min(image.rows, y0 + rows_per_band), i == 0, i == band_count - 1, deflater, band);
        } catch (const std::exception&) {  // no memory: the band stays not ok
        }
      }
    }
  });
  uLong adler = 1;
  for (const Band& b : bands) {
    if (!b.ok) return false;
    adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.raw_size));
  }

  // The file: signature, IHDR, one IDAT chunk a band (the stream's header
  // rides on the first, the Adler-32 of all filtered rows on the last),
  // IEND; written from where the pieces lie.
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char header[8 + 25];
  std::memcpy(header, signature, 8);
  put32(header + 8, 13);
  std::memcpy(header + 12, "IHDR", 4);
  put32(header + 16, static_cast<std::uint32_t>(image.cols));
  put32(header + 20, static_cast<std::uint32_t>(image.rows));
  // 8 bits, truecolour (or grey), deflate, adaptive filters, no interlace
  const unsigned char rest[5] = {8, static_cast<unsigned char>(image.channels() == 1 ? 0 : 2), 0, 0, 0};
  std::memcpy(header + 24, rest, 5);
  put32(header + 29, crc_of(0, header + 12, 17));
  unsigned char adler_bytes[4];
  put32(adler_bytes, static_cast<std::uint32_t>(adler));
  static const unsigned char iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  // Each band's length and type before its data, its CRC after.
  std::vector<unsigned char> frames(bands.size() * 12);
  std::vector<iovec> pieces;
  pieces.reserve(bands.size() * 3 + 3);
  pieces.push_back({header, sizeof(header)});
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const Band& b = bands[i];
    const bool final_band = i + 1 == bands.size();
    unsigned char* before = frames.data() + 12 * i;
    unsigned char* after = before + 8;
    put32(before, static_cast<std::uint32_t>(b.size + (final_band ? 4 : 0)));
    std::memcpy(before + 4, "IDAT", 4);
    const std::uint32_t crc = final_band ? crc_of(b.crc, adler_bytes, 4) : b.crc;
    put32(after, crc);
    pieces.push_back({before, 8});
    pieces.push_back({deflaters[b.worker]->out.data() + b.offset, b.size});
    if (final_band) pieces.push_back({adler_bytes, 4});
    pieces.push_back({after, 4});
  }
  pieces.push_back({const_cast<unsigned char*>(iend), sizeof(iend)});

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = write_all(fd, pieces);
  return ::close(fd) == 0 && written;
}

}  // namespace vision::detail
