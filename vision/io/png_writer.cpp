#include "io/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "vision/image.h"

namespace vision::detail {

namespace {

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

// Appends a chunk (length, type, data, CRC over type and data).
void put_chunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data, std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(size + 4));
  put32(out, static_cast<std::uint32_t>(crc));
}

// One band of rows: filtered (Sub, RGB order), deflated as a raw stream
// that ends on a byte boundary (sync flush), or finished for the last band.
struct Band {
  std::vector<unsigned char> deflated;
  uLong adler = 1;
  std::size_t raw_size = 0;
  bool ok = false;
};

// One compressor and one row buffer for all the bands a thread encodes:
// setting up a compressor costs more than a small band.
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

  // A fresh raw stream for the next band, or null.
  z_stream* reset() { return ready_ && deflateReset(&stream_) == Z_OK ? &stream_ : nullptr; }
  std::vector<unsigned char> raw;

 private:
  z_stream stream_{};
  bool ready_ = false;
};

void encode_band(const cv::Mat& image, int y0, int y1, bool last, Deflater& deflater, Band& band) {
  const int w = image.cols;
  const int channels = image.channels();
  const std::size_t row_bytes = 1 + static_cast<std::size_t>(w) * static_cast<std::size_t>(channels);
  std::vector<unsigned char>& raw = deflater.raw;
  raw.resize(row_bytes * static_cast<std::size_t>(y1 - y0));
  for (int y = y0; y < y1; ++y) {
    unsigned char* o = raw.data() + row_bytes * static_cast<std::size_t>(y - y0);
    o[0] = 1;  // Sub: each byte minus the same channel of the pixel to its left
    if (channels == 1) {
      const unsigned char* p = image.ptr<unsigned char>(y);
      unsigned char left = 0;
      for (int x = 0; x < w; ++x) {
        o[1 + x] = static_cast<unsigned char>(p[x] - left);
        left = p[x];
      }
      continue;
    }
    const RgbPixel* p = image.ptr<RgbPixel>(y);
    unsigned char pr = 0, pg = 0, pb = 0;
    for (int x = 0; x < w; ++x) {
      o[1 + 3 * x] = static_cast<unsigned char>(p[x].r - pr);
      o[2 + 3 * x] = static_cast<unsigned char>(p[x].g - pg);
      o[3 + 3 * x] = static_cast<unsigned char>(p[x].b - pb);
      pr = p[x].r;
      pg = p[x].g;
      pb = p[x].b;
    }
  }
  band.raw_size = raw.size();
  band.adler = adler32(1L, raw.data(), static_cast<uInt>(raw.size()));

  z_stream* s = deflater.reset();
  if (s == nullptr) return;
  band.deflated.resize(deflateBound(s, static_cast<uLong>(raw.size())) + 16);
  s->next_in = raw.data();
  s->avail_in = static_cast<uInt>(raw.size());
  s->next_out = band.deflated.data();
  s->avail_out = static_cast<uInt>(band.deflated.size());
  const int rc = deflate(s, last ? Z_FINISH : Z_SYNC_FLUSH);
  band.ok = last ? rc == Z_STREAM_END : (rc == Z_OK && s->avail_in == 0);
  band.deflated.resize(band.deflated.size() - s->avail_out);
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
  std::vector<Band> bands(band_count);
  cv::parallel_for_(cv::Range(0, band_count), [&](const cv::Range& r) {
    Deflater deflater;
    for (int i = r.start; i < r.end; ++i) {
      const int y0 = i * rows_per_band;
      encode_band(image, y0, std::min(image.rows, y0 + rows_per_band), i == band_count - 1, deflater, bands[i]);
    }
  });
  uLong adler = 1;
  std::size_t total = 0;
  for (const Band& b : bands) {
    if (!b.ok) return false;
    adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.raw_size));
    total += b.deflated.size();
  }

  std::vector<unsigned char> out;
  out.reserve(total + 1024 + 12 * bands.size());
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.insert(out.end(), signature, signature + 8);
  std::vector<unsigned char> ihdr;
  put32(ihdr, static_cast<std::uint32_t>(image.cols));
  put32(ihdr, static_cast<std::uint32_t>(image.rows));
  // 8 bits, truecolour (or grey), deflate, adaptive filters, no interlace
  ihdr.insert(ihdr.end(), {8, static_cast<unsigned char>(image.channels() == 1 ? 0 : 2), 0, 0, 0});
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
  // The zlib stream: header (fastest compression, 32K window), the bands'
  // raw deflate data, and the Adler-32 of all filtered rows. Each band goes
  // into its own IDAT chunk; the header and trailer ride on the first and
  // the last.
  for (std::size_t i = 0; i < bands.size(); ++i) {
    std::vector<unsigned char> data;
    data.reserve(bands[i].deflated.size() + 6);
    if (i == 0) data.insert(data.end(), {0x78, 0x01});
    data.insert(data.end(), bands[i].deflated.begin(), bands[i].deflated.end());
    if (i + 1 == bands.size()) put32(data, static_cast<std::uint32_t>(adler));
    put_chunk(out, "IDAT", data.data(), data.size());
  }
  put_chunk(out, "IEND", nullptr, 0);

  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (file == nullptr) return false;
  if (std::fwrite(out.data(), 1, out.size(), file.get()) != out.size()) return false;
  return std::fclose(file.release()) == 0;
}

}  // namespace vision::detail
