// SPDX-License-Identifier: Apache-2.0
#include "io/png_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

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
  std::unique_ptr<unsigned char[]> deflated;  // not zeroed: only the written part is read
  std::size_t deflated_size = 0;
  uLong adler = 1;
  std::size_t raw_size = 0;
  bool ok = false;
};

template <std::size_t kBpp>
void sub_filter(const unsigned char* __restrict p, unsigned char* __restrict o, std::size_t n) {
  for (std::size_t i = 0; i < kBpp && i < n; ++i) o[i] = p[i];
  for (std::size_t i = kBpp; i < n; ++i) o[i] = static_cast<unsigned char>(p[i] - p[i - kBpp]);
}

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
  std::vector<unsigned char> rgb;

 private:
  z_stream stream_{};
  bool ready_ = false;
};

void encode_band(const cv::Mat& image, int y0, int y1, bool last, Deflater& deflater, Band& band) {
  const int w = image.cols;
  const int channels = image.channels();
  const std::size_t row_bytes = 1 + static_cast<std::size_t>(w) * static_cast<std::size_t>(channels);
  std::vector<unsigned char>& raw = deflater.raw;
  std::vector<unsigned char>& rgb = deflater.rgb;
  raw.resize(row_bytes * static_cast<std::size_t>(y1 - y0));
  const std::size_t n = row_bytes - 1;
  // Colour rows become red-green-blue first (the image library's vector
  // code), so that the Sub filter is one plain loop the compiler vectorises.
  rgb.resize(n * static_cast<std::size_t>(y1 - y0));
  cv::Mat rgb_rows(y1 - y0, w, channels == 1 ? CV_8UC1 : CV_8UC3, rgb.data());
  if (channels == 1) {
    image.rowRange(y0, y1).copyTo(rgb_rows);
  } else {
    cv::cvtColor(image.rowRange(y0, y1), rgb_rows, cv::COLOR_BGR2RGB);
  }
  for (int y = y0; y < y1; ++y) {
    const unsigned char* p = rgb.data() + n * static_cast<std::size_t>(y - y0);
    unsigned char* o = raw.data() + row_bytes * static_cast<std::size_t>(y - y0);
    o[0] = 1;  // Sub: each byte minus the same channel of the pixel to its left
    if (channels == 1) {
      sub_filter<1>(p, o + 1, n);
    } else {
      sub_filter<3>(p, o + 1, n);
    }
  }
  band.raw_size = raw.size();
  band.adler = libdeflate_adler32(1, raw.data(), raw.size());  // vector code, several times zlib's

  z_stream* s = deflater.reset();
  if (s == nullptr) return;
  const std::size_t bound = deflateBound(s, static_cast<uLong>(raw.size())) + 16;
  band.deflated.reset(new (std::nothrow) unsigned char[bound]);
  if (!band.deflated) return;
  s->next_in = raw.data();
  s->avail_in = static_cast<uInt>(raw.size());
  s->next_out = band.deflated.get();
  s->avail_out = static_cast<uInt>(bound);
  const int rc = deflate(s, last ? Z_FINISH : Z_SYNC_FLUSH);
  band.ok = last ? rc == Z_STREAM_END : (rc == Z_OK && s->avail_in == 0);
  band.deflated_size = bound - s->avail_out;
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
    total += b.deflated_size;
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
    data.reserve(bands[i].deflated_size + 6);
    if (i == 0) data.insert(data.end(), {0x78, 0x01});
    data.insert(data.end(), bands[i].deflated.get(), bands[i].deflated.get() + bands[i].deflated_size);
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
