// SPDX-License-Identifier: Apache-2.0
// The fast PNG reader against the image library's own decoder: the same
// pixels for every shape it reads, with each of its codes,
// and every other or broken file left to the library, so that the loader
// answers for it exactly as before.
#include <libdeflate.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "support/test_support.h"
#include "vision/image_io.h"
#include "io/deflate_check.h"
#include "io/png_reader.h"

using namespace vision;
using namespace vision::detail;
using testsupport::be32;
using testsupport::png_chunk;

namespace {

int channels_of(int colour) { return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// A picture before encoding: `channels` bytes a pixel (grey, grey and
// alpha, RGB, RGBA or palette indices), rows one after another.
struct Raw {
  int width = 0, height = 0, colour = 2;
  std::string samples;
  std::string palette;  // PLTE data for colour type 3
};

// Samples that reach every branch of every filter: random bytes, bytes of
// a few values (so that neighbours tie), and flat runs as on screens.
Raw picture(int width, int height, int colour, unsigned seed) {
  Raw r;
  r.width = width;
  r.height = height;
  r.colour = colour;
  const int n = channels_of(colour);
  cv::RNG rng(seed);
  const int entries = colour == 3 ? 1 + static_cast<int>(rng.uniform(0, 256)) : 256;
  static const unsigned char kFew[] = {0, 1, 2, 127, 128, 253, 254, 255};
  for (int y = 0; y < height; ++y) {
    const int kind = (y + static_cast<int>(seed)) % 3;
    for (int x = 0; x < width * n; ++x) {
      int v;
      if (kind == 0) {
        v = rng.uniform(0, 256);
      } else if (kind == 1) {
        v = kFew[rng.uniform(0, 8)];
      } else {
        v = (x / (3 * n) * 37 + y * 11) & 0xff;
      }
      r.samples.push_back(static_cast<char>(v % entries));
    }
  }
  for (int i = 0; i < entries && colour == 3; ++i) {
    for (int k = 0; k < 3; ++k) r.palette.push_back(static_cast<char>(rng.uniform(0, 256)));
  }
  return r;
}

struct Encoding {
  std::vector<int> filters = {0, 1, 2, 3, 4};  // row filter types, cycled over the rows
  std::vector<size_t> idat_sizes;              // the image data's chunk sizes; the last chunk takes the rest
  std::string before_data, after_data;         // chunks before and after the image data
  int level = 6;
  int window_bits = 15;
  int depth = 8, interlace = 0;
};

std::string filter_rows(const Raw& r, const std::vector<int>& filters) {
  const size_t bpp = static_cast<size_t>(channels_of(r.colour));
  const size_t n = static_cast<size_t>(r.width) * bpp;
  std::string out;
  const std::string zeros(n, '\0');
  for (int y = 0; y < r.height; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(r.samples.data()) + y * n;
    const auto* up = y == 0 ? reinterpret_cast<const unsigned char*>(zeros.data()) : row - n;
    const int type = filters[static_cast<size_t>(y) % filters.size()];
    out.push_back(static_cast<char>(type));
    for (size_t i = 0; i < n; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
      const int predicted = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paeth(a, b, c) : 0;
      out.push_back(static_cast<char>(row[i] - predicted));
    }
  }
  return out;
}

// Negative window bits give a raw deflate stream, without zlib's header
// and check.
std::string zlib_stream(const std::string& data, int level, int window_bits, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string signature_and_header(const Raw& r, int depth = 8, int interlace = 0) {
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         png_chunk("IHDR", be32(static_cast<uint32_t>(r.width)) + be32(static_cast<uint32_t>(r.height)) +
                           static_cast<char>(depth) + static_cast<char>(r.colour) + std::string(2, '\0') +
                           static_cast<char>(interlace));
}

// A PNG of the picture with the given image data (a zlib stream).
std::string png_with_data(const Raw& r, const std::string& stream, const Encoding& e = Encoding()) {
  std::string png = signature_and_header(r, e.depth, e.interlace);
  if (r.colour == 3) png += png_chunk("PLTE", r.palette);
  png += e.before_data;
  size_t at = 0;
  for (size_t size : e.idat_sizes) {
    const size_t take = std::min(size, stream.size() - at);
    png += png_chunk("IDAT", stream.substr(at, take));
    at += take;
  }
  png += png_chunk("IDAT", stream.substr(at));
  return png + e.after_data + png_chunk("IEND", "");
}

std::string png(const Raw& r, const Encoding& e = Encoding()) {
  return png_with_data(r, zlib_stream(filter_rows(r, e.filters), e.level, e.window_bits), e);
}

const PngCode kCodes[] = {PngCode::kFastest, PngCode::kBaseline, PngCode::kPortable};

const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

cv::Mat library_decode(const std::string& file) {
  const std::vector<unsigned char> bytes(file.begin(), file.end());
  return cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

bool identical(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// Both codes read the file, to the image library's very pixels.
void expect_read_as_library(const std::string& file) {
  const cv::Mat want = library_decode(file);
  ASSERT_FALSE(want.empty()) << "the image library cannot read the test picture";
  for (PngCode code : kCodes) {
    cv::Mat got;
    std::string why_not;
    ASSERT_TRUE(read_png_fast(bytes_of(file), file.size(), got, &why_not, code)) << why_not;
    EXPECT_TRUE(identical(got, want)) << "code " << static_cast<int>(code);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


// ---- deflate streams written by hand -----------------------------------

// Deflate streams written bit by bit.
class BitWriter {
 public:
  // n bits of v, least significant first (header fields, extra bits).
  void bits(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) put((v >> i) & 1u);
  }
  // A Huffman codeword, most significant bit first.
  void code(uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) put((c >> i) & 1u);
  }
  std::string finish() {
    if (fill_ != 0) out_.push_back(static_cast<char>(byte_));
    return out_;
  }

 private:
  void put(uint32_t b) {
    byte_ |= b << fill_;
    if (++fill_ == 8) {
      out_.push_back(static_cast<char>(byte_));
      byte_ = 0;
      fill_ = 0;
    }
  }
  std::string out_;
  uint32_t byte_ = 0;
  int fill_ = 0;
};

// The canonical codes of a list of code lengths.
std::vector<uint32_t> canonical(const std::vector<int>& lengths) {
  int count[16] = {};
  for (int l : lengths) ++count[l];
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + static_cast<uint32_t>(count[len - 1])) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  return codes;
}

// The fixed code of a literal/length symbol.
void fixed_symbol(BitWriter& w, int s) {
  if (s < 144) w.code(0x30 + s, 8);
  else if (s < 256) w.code(0x190 + s - 144, 9);
  else if (s < 280) w.code(s - 256, 7);
  else w.code(0xC0 + s - 280, 8);
}

std::string adler_be(const std::string& raw) {
  const uLong a = adler32(1, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
  return {static_cast<char>(a >> 24), static_cast<char>(a >> 16), static_cast<char>(a >> 8), static_cast<char>(a)};
}

// The code lengths of a dynamic block's header, written with the code-length
// code: 0, 1, 4, 5, 8, 9 and 16 take 3 bits, 17 and 18 take 4. `header` is
// the list of code-length symbols, each with its extra bits (count, value).
struct LengthSymbol {
  int symbol;
  int extra_bits = 0;
  int extra = 0;
};

void dynamic_header(BitWriter& w, int hlit, int hdist, const std::vector<LengthSymbol>& header) {
  w.bits(static_cast<uint32_t>(hlit - 257), 5);
  w.bits(static_cast<uint32_t>(hdist - 1), 5);
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::vector<int> precode(19, 0);
  for (int s : {0, 1, 4, 5, 8, 9, 16}) precode[static_cast<size_t>(s)] = 3;
  precode[17] = precode[18] = 4;
  w.bits(18 - 4, 4);  // up to symbol 1, the 18th in the order
  for (int i = 0; i < 18; ++i) w.bits(static_cast<uint32_t>(precode[static_cast<size_t>(kOrder[i])]), 3);
  const std::vector<uint32_t> codes = canonical(precode);
  for (const LengthSymbol& l : header) {
    w.code(codes[static_cast<size_t>(l.symbol)], precode[static_cast<size_t>(l.symbol)]);
    w.bits(static_cast<uint32_t>(l.extra), l.extra_bits);
  }
}

// The header's symbols for a list of plain code lengths.
std::vector<LengthSymbol> plain(const std::vector<int>& lengths) {
  std::vector<LengthSymbol> out;
  for (int l : lengths) out.push_back({l});
  return out;
}

std::vector<int> repeated(int length, int count) { return std::vector<int>(static_cast<size_t>(count), length); }

std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A final dynamic block of `count` zero literals (symbol 0, of the given
// code length among the literal/length code lengths) and its end.
std::string zeros_in_dynamic_block(int hlit, int hdist, const std::vector<LengthSymbol>& header,
                                   const std::vector<int>& litlen_lengths, size_t count) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(2, 2);
  dynamic_header(w, hlit, hdist, header);
  const std::vector<uint32_t> codes = canonical(litlen_lengths);
  for (size_t i = 0; i < count; ++i) w.code(codes[0], litlen_lengths[0]);
  w.code(codes[256], litlen_lengths[256]);
  return w.finish();
}

// A final fixed block of zeros: a literal, runs of 258 at distance 1 up to
// `before` bytes, then `length_symbol` at `distance_code` (13 zero extra bits
// for the codes from 26 up), then zero literals up to `total`.
std::string zeros_in_fixed_block(int runs, int length_symbol, int distance_code, size_t total, size_t* made) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  fixed_symbol(w, 0);
  size_t n = 1;
  for (int i = 0; i < runs; ++i, n += 258) {
    fixed_symbol(w, 285);
    w.code(0, 5);
  }
  fixed_symbol(w, length_symbol);
  n += length_symbol == 257 ? 3 : 258;  // libdeflate reads 286 and 287 as 258, the longest
  w.code(static_cast<uint32_t>(distance_code), 5);
  w.bits(0, distance_code >= 26 ? 12 + (distance_code >= 28) : distance_code >= 4 ? (distance_code - 2) / 2 : 0);
  for (; n < total; ++n) fixed_symbol(w, 0);
  fixed_symbol(w, 256);
  *made = n;
  return w.finish();
}

}  // namespace

// Every colour type, every filter type forced on every row (and all mixed),
// widths around the vector code's steps, one row and a few.
TEST(PngReader, EveryColourTypeFilterAndWidthAsTheLibraryDecodes) {
  const std::vector<std::vector<int>> filter_sets = {{0}, {1}, {2}, {3}, {4}, {4, 2, 1, 3, 0}, {2, 4, 4, 1, 4, 3, 3}};
  const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 15, 16, 17, 31, 33, 67};
  unsigned seed = 1;
  for (int colour : {0, 2, 3, 4, 6}) {
    for (int width : widths) {
      for (int height : {1, 2, 7}) {
        for (const auto& filters : filter_sets) {
          SCOPED_TRACE("colour " + std::to_string(colour) + ", " + std::to_string(width) + "x" +
                       std::to_string(height) + ", filters from " + std::to_string(filters[0]));
          Encoding e;
          e.filters = filters;
          expect_read_as_library(png(picture(width, height, colour, seed++), e));
        }
      }
    }
  }
  // Wider rows of random bytes, all Paeth: every choice of the predictor
  // many times over.
  for (int colour : {2, 6}) {
    Encoding e;
    e.filters = {4};
    expect_read_as_library(png(picture(1031, 64, colour, 99), e));
  }
}

// Pictures of a megabyte and more are unfiltered in runs on several threads,
// cut at rows of filter None or Sub; a run's first picture rows, which lie
// over the end of the run above it, are written last. Where a run would
// hold back too many rows (narrow RGB, RGBA, grey, palette) one thread
// does it all. Every way gives the library's pixels.
TEST(PngReader, LargePicturesUnfilteredInRunsAsTheLibraryDecodes) {
  const int threads = cv::getNumThreads();
  cv::setNumThreads(8);  // runs on any machine
  struct Case {
    const char* name;
    int colour, width, height;
    std::vector<int> filters;
  };
  const std::vector<Case> cases = {
      {"RGB, a free row every few", 2, 1920, 200, {4, 4, 2, 1, 4, 3, 4, 0, 4, 4, 4, 2}},
      {"RGB, long Paeth runs", 2, 1920, 300, joined({repeated(4, 36), {1}})},
      {"RGB, two rows held back", 2, 380, 1200, {4, 2, 4, 4, 1}},
      {"RGB, too narrow to split", 2, 100, 4000, {4, 1}},
      {"RGBA", 6, 1024, 300, {4, 1, 2}},
      {"grey", 0, 2000, 600, {1, 4}},
      {"grey and alpha", 4, 1000, 600, {3, 1}},
      {"palette", 3, 1500, 800, {2, 0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Encoding e;
    e.filters = c.filters;
    e.level = 1;
    expect_read_as_library(png(picture(c.width, c.height, c.colour, 5), e));
  }
  cv::setNumThreads(threads);
}

// What the image library's own encoder writes, at its compression levels
// and strategies, from one pixel to a screen's worth.
TEST(PngReader, WhatTheLibraryWritesReadsBack) {
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(17, 5), cv::Size(1, 40), cv::Size(640, 480)}) {
    const cv::Mat colour = testsupport::textured(size.width, size.height, 3);
    cv::Mat grey, alpha;
    cv::extractChannel(colour, grey, 1);
    cv::Mat channels[] = {colour, grey};
    cv::merge(channels, 2, alpha);
    for (const cv::Mat& image : {colour, grey, alpha}) {
      for (const std::vector<int>& params :
           {std::vector<int>{cv::IMWRITE_PNG_COMPRESSION, 0}, {cv::IMWRITE_PNG_COMPRESSION, 1},
            {cv::IMWRITE_PNG_COMPRESSION, 9}, {cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_RLE},
            {cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_FIXED},
            {cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_HUFFMAN_ONLY}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ", " +
                     std::to_string(image.channels()) + " channels, setting " + std::to_string(params[0]) + "=" +
                     std::to_string(params[1]));
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(cv::imencode(".png", image, bytes, params));
        expect_read_as_library(std::string(bytes.begin(), bytes.end()));
      }
    }
  }
}

// Ancillary chunks change nothing the library gives for IMREAD_COLOR:
// transparency and alpha are dropped, no gamma or profile is applied, and
// chunks it finds invalid it only warns about. Image data in many chunks,
// split anywhere, reads the same.
TEST(PngReader, AncillaryChunksAndSplitImageDataReadAsTheLibraryDecodes) {
  const std::string iccp_junk = "profile" + std::string(2, '\0') + zlib_stream("not a colour profile", 6, 15);
  struct Row {
    const char* name;
    int colour;
    std::string before, after;
  };
  const std::vector<Row> rows = {
      {"grey tRNS", 0, png_chunk("tRNS", std::string("\0\x7f", 2)), ""},
      {"RGB tRNS", 2, png_chunk("tRNS", std::string("\0\x10\0\x20\0\x30", 6)), ""},
      {"palette tRNS", 3, png_chunk("tRNS", std::string("\0\x80\xff", 3)), ""},
      {"tRNS with alpha (invalid)", 6, png_chunk("tRNS", std::string("\0\1", 2)), ""},
      {"grey+alpha tRNS (invalid)", 4, png_chunk("tRNS", std::string("\0\1", 2)), ""},
      {"gAMA", 2, png_chunk("gAMA", be32(45455)), ""},
      {"gAMA of the wrong length", 2, png_chunk("gAMA", "abc"), ""},
      {"gAMA 1.0 and cHRM", 6, png_chunk("gAMA", be32(100000)) + png_chunk("cHRM", std::string(32, '\x01')), ""},
      {"sRGB", 2, png_chunk("sRGB", std::string(1, '\0')), ""},
      {"iCCP that is no profile", 2, png_chunk("iCCP", iccp_junk), ""},
      {"iCCP in grey", 0, png_chunk("iCCP", iccp_junk), ""},
      {"sBIT and bKGD", 2, png_chunk("sBIT", "\5\6\5") + png_chunk("bKGD", std::string("\0\1\0\2\0\3", 6)), ""},
      {"suggested palette in RGB", 2, png_chunk("PLTE", "\1\2\3\4\5\6"), ""},
      {"text before and after", 4, png_chunk("tEXt", std::string("Comment\0hello", 13)),
       png_chunk("tEXt", std::string("Software\0test", 13)) + png_chunk("tIME", std::string(7, '\1'))},
      {"pHYs and a private chunk", 3, png_chunk("pHYs", std::string(9, '\0')) + png_chunk("prVt", "anything"), ""},
      {"a chunk with the reserved bit set, sBIT out of range", 2, png_chunk("prvt", "x") + png_chunk("sBIT", "\0\11\0"),
       ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Encoding e;
    e.before_data = r.before;
    e.after_data = r.after;
    expect_read_as_library(png(picture(13, 6, r.colour, 5), e));
  }
  const Raw raw = picture(29, 11, 2, 8);
  for (const std::vector<size_t>& sizes :
       {std::vector<size_t>{1}, {1, 1, 1, 1}, {2, 0, 5}, {0}, {7, 13, 1, 0, 0, 3}, {100000}}) {
    SCOPED_TRACE("image data chunks of " + std::to_string(sizes[0]) + " bytes first");
    Encoding e;
    e.idat_sizes = sizes;
    expect_read_as_library(png(raw, e));
  }
  // A small picture may declare a window smaller than 32 KiB (the
  // library's encoder does): fine while the rows fit in it.
  Encoding small_window;
  small_window.window_bits = 9;
  expect_read_as_library(png(picture(5, 20, 2, 4), small_window));
}

// Files the reader leaves to the image library: unusual shapes and broken
// files. The loader then answers as it always has: the library's pixels,
// or its reason.
TEST(PngReader, UnusualAndBrokenFilesAreLeftToTheLibrary) {
  testsupport::TempDir dir;
  const Raw raw = picture(23, 9, 2, 12);
  const std::string rows = filter_rows(raw, {4, 2, 1});
  const std::string good_stream = zlib_stream(rows, 6, 15);
  const std::string good = png_with_data(raw, good_stream);
  const std::string good_16 = [] {
    std::vector<unsigned char> bytes;
    cv::Mat deep(5, 7, CV_16UC3, cv::Scalar(1000, 20000, 65535));
    cv::imencode(".png", deep, bytes);
    return std::string(bytes.begin(), bytes.end());
  }();
  std::string bad_data_crc = good;
  bad_data_crc[good.find("IDAT") + 10] ^= 1;
  std::string bad_ancillary_crc = good.substr(0, 33) + png_chunk("gAMA", be32(45455)) + good.substr(33);
  bad_ancillary_crc[33 + 12] ^= 1;
  std::string bad_header_crc = good;
  bad_header_crc[8 + 8 + 13] ^= 1;
  std::string bad_adler = good_stream;
  bad_adler.back() ^= 1;
  std::string bad_stream = good_stream;
  bad_stream[bad_stream.size() / 2] ^= 0x55;
  std::string bad_filter = rows;
  bad_filter[3 * (1 + 23 * 3)] = 5;
  Raw taller = raw;
  taller.height = 10;  // one row more than the data holds
  Raw grey = picture(23, 9, 0, 3);
  Raw palette = picture(10, 1, 3, 7);
  for (int i = 0; i < 10; ++i) palette.samples[static_cast<size_t>(i)] = static_cast<char>(i);
  palette.palette = std::string(5 * 3, '\x40');  // indices 5 to 9 lie past it
  Raw big = picture(300, 200, 2, 2);
  Encoding interlaced;
  interlaced.interlace = 1;
  Encoding four_bit;
  four_bit.depth = 4;

  const char* const kNoPicture = "not a readable picture";
  const char* const kPastEnd = "a truncated or corrupt PNG (a chunk runs past the end of the file)";
  struct Row {
    const char* name;
    std::string file;
    const char* why;  // what the loader says; nullptr when it loads the library's pixels
  };
  const std::vector<Row> cases = {
      {"16-bit", good_16, nullptr},
      {"interlaced", png_with_data(raw, good_stream, interlaced), kNoPicture},
      {"4 bits a sample", png_with_data(grey, zlib_stream(filter_rows(grey, {0}), 6, 15), four_bit), kNoPicture},
      {"bad CRC of the image data", bad_data_crc, kNoPicture},
      {"bad CRC of the header", bad_header_crc, kNoPicture},
      {"bad CRC of an ancillary chunk", bad_ancillary_crc, nullptr},
      {"truncated image data", good.substr(0, good.size() - 30), kPastEnd},
      {"image data short of the rows", png_with_data(taller, good_stream), kNoPicture},
      {"image data past the rows", png_with_data(raw, zlib_stream(rows + rows.substr(0, 70), 6, 15)), nullptr},
      {"bytes after the compressed stream", png_with_data(raw, good_stream + "xyz"), nullptr},
      {"unknown filter type", png_with_data(raw, zlib_stream(bad_filter, 6, 15)), kNoPicture},
      {"corrupt compressed stream", png_with_data(raw, bad_stream), kNoPicture},
      {"bad Adler-32", png_with_data(raw, bad_adler), kNoPicture},
      {"header larger than its data", png_with_data(big, zlib_stream(filter_rows(raw, {1}), 6, 15)), kNoPicture},
      {"unknown critical chunk", png_with_data(raw, good_stream, [] {
         Encoding e;
         e.before_data = png_chunk("ABCD", "x");
         return e;
       }()), kNoPicture},
      {"no IEND", good.substr(0, good.size() - 12), kNoPicture},
      {"IEND with data", good.substr(0, good.size() - 12) + png_chunk("IEND", "x"), nullptr},
      {"image data chunks apart",
       png_with_data(raw, good_stream, [] {
         Encoding e;
         e.idat_sizes = {40};
         return e;
       }()).insert(8 + 25 + 12 + 40, png_chunk("tEXt", std::string("a\0b", 3))),
       kNoPicture},
      {"window smaller than the rows", png_with_data(big, zlib_stream(filter_rows(big, {2}), 6, 9)),
       nullptr},
      {"palette index past the palette", png_with_data(palette, zlib_stream(filter_rows(palette, {0}), 6, 15)),
       nullptr},
      {"palette picture without a palette", [&] {
         Raw no_palette = palette;
         no_palette.colour = 2;  // encoded as RGB, then declared palette
         std::string f = png_with_data(no_palette, zlib_stream(filter_rows(palette, {0}), 6, 15));
         f[8 + 8 + 9] = 3;
         return f.replace(8 + 8 + 13, 4, be32(static_cast<uint32_t>(crc32(0, bytes_of(f) + 12, 17))));
       }(), kNoPicture},
      {"exif", png_with_data(raw, good_stream, [] {
         Encoding e;
         e.before_data = png_chunk("eXIf", "MM");
         return e;
       }()), nullptr},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.name);
    for (PngCode code : kCodes) {
      cv::Mat got;
      EXPECT_FALSE(read_png_fast(bytes_of(c.file), c.file.size(), got, nullptr, code));
      EXPECT_TRUE(got.empty());
    }
    const std::string path = testsupport::write_file(dir.file("case.png"), c.file);
    std::string why = "untouched";
    const cv::Mat loaded = load_image(path.c_str(), cv::IMREAD_COLOR, &why);
    EXPECT_EQ(why, c.why != nullptr ? c.why : "untouched");
    const cv::Mat want = c.why == kPastEnd ? cv::Mat() : library_decode(c.file);
    EXPECT_EQ(want.empty(), c.why != nullptr);
    EXPECT_TRUE(identical(loaded, want));
  }
}

// The screenshots the project keeps: every 8-bit, non-interlaced one takes
// the reader and gives the library's pixels; the loader gives them for all.
TEST(PngReader, RealScreenshotsReadAsTheLibraryDecodes) {
  int read = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(testsupport::source_dir() + "/testdata")) {
    if (entry.path().extension() != ".png") continue;
    SCOPED_TRACE(entry.path().string());
    const std::string file = read_file(entry.path().string());
    ASSERT_GT(file.size(), 33u);
    const bool plain = file[24] == 8 && file[28] == 0;  // the header's bit depth and interlace method
    if (plain) {
      expect_read_as_library(file);
      ++read;
    } else {
      cv::Mat got;
      EXPECT_FALSE(read_png_fast(bytes_of(file), file.size(), got));
    }
    EXPECT_TRUE(identical(load_image(entry.path().c_str(), cv::IMREAD_COLOR), library_decode(file)));
  }
  EXPECT_GT(read, 0);
}

// Sizes the reader refuses before it allocates anything (beyond the pixel
// budget, or more rows than the data could ever inflate to), and no input
// reads past its end.
TEST(PngReader, RefusesImpossibleSizesAndNeverReadsPastTheData) {
  const std::string one_row = zlib_stream(std::string(1 + 3 * 8, '\0'), 6, 15);
  for (const cv::Size size : {cv::Size(1000000, 1000000), cv::Size(20000, 20000), cv::Size(8000, 8000)}) {
    Raw raw;
    raw.width = size.width;
    raw.height = size.height;
    const std::string file = png_with_data(raw, one_row);
    cv::Mat got;
    std::string why_not;
    EXPECT_FALSE(read_png_fast(bytes_of(file), file.size(), got, &why_not)) << size;
    EXPECT_FALSE(why_not.empty());
  }
  cv::Mat got;
  EXPECT_FALSE(read_png_fast(nullptr, 0, got));
  // Every prefix of a good file, each in a buffer of its own size.
  const std::string good = png(picture(9, 4, 6, 3));
  for (size_t n = 0; n < good.size(); ++n) {
    const std::vector<unsigned char> prefix(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_FALSE(read_png_fast(prefix.data(), prefix.size(), got)) << n;
  }
  EXPECT_TRUE(read_png_fast(bytes_of(good), good.size(), got));
}

// Deflate reserves the length codes 286 and 287 and the distance codes 30
// and 31, caps a block's header at 286 length and 30 distance codes, and
// lets no code-length repeat run past the codes declared. zlib, and so the
// image library, refuses streams that break those rules; libdeflate inflates
// them (286 and 287 as length 258, 30 and 31 as the distances of 29), so
// the reader once loaded all of these, each a grey picture of zeros, where
// the library refuses it. It now leaves them to the library.
TEST(PngReader, StreamsZlibRefusesAreLeftToTheLibrary) {
  const std::vector<int> litlen_257 = joined({repeated(8, 255), {9, 9}});        // 0..254 | 255, 256
  const std::vector<int> litlen_288 = joined({repeated(8, 224), repeated(9, 64)});  // 0..223 | 224..287
  const std::vector<int> distances_30 = joined({{4, 4}, repeated(5, 28)});
  struct Case {
    const char* name;
    int width, height;
    std::string deflate;
  };
  std::vector<Case> cases;
  for (int symbol : {286, 287}) {
    size_t made = 0;
    cases.push_back({symbol == 286 ? "fixed block, length code 286" : "fixed block, length code 287", 36, 7,
                     zeros_in_fixed_block(0, symbol, 0, 259, &made)});
    EXPECT_EQ(made, 259u);
  }
  for (int code : {30, 31}) {
    size_t made = 0;
    cases.push_back({code == 30 ? "fixed block, distance code 30" : "fixed block, distance code 31", 99, 310,
                     zeros_in_fixed_block(120, 257, code, 31000, &made)});
    EXPECT_EQ(made, 31000u);
  }
  cases.push_back({"288 length codes declared", 36, 7,
                   zeros_in_dynamic_block(288, 30, plain(joined({litlen_288, distances_30})), litlen_288, 259)});
  cases.push_back({"31 distance codes declared", 36, 7,
                   zeros_in_dynamic_block(257, 31, plain(joined({litlen_257, {4}, repeated(5, 30)})), litlen_257, 259)});
  cases.push_back({"32 distance codes declared", 36, 7,
                   zeros_in_dynamic_block(257, 32, plain(joined({litlen_257, repeated(5, 32)})), litlen_257, 259)});
  // 258 code lengths declared (257 and 1, or 258 and 1 for the repeat of
  // a length): each repeat runs past them.
  std::vector<LengthSymbol> past_16 = plain(joined({litlen_257, {0}}));  // length code 257 unused
  past_16.push_back({16, 2, 0});  // that 0 three times more, for one place
  std::vector<LengthSymbol> past_17 = plain(litlen_257);
  past_17.push_back({17, 3, 0});  // three zeros for one place
  std::vector<LengthSymbol> past_18 = plain(litlen_257);
  past_18.push_back({18, 7, 0});  // eleven zeros for one place
  cases.push_back({"repeat of the last length past the end", 36, 7,
                   zeros_in_dynamic_block(258, 1, past_16, joined({litlen_257, {0}}), 259)});
  cases.push_back({"short run of zeros past the end", 36, 7, zeros_in_dynamic_block(257, 1, past_17, litlen_257, 259)});
  cases.push_back({"long run of zeros past the end", 36, 7, zeros_in_dynamic_block(257, 1, past_18, litlen_257, 259)});
  ASSERT_EQ(cases.size(), 10u);

  testsupport::TempDir dir;
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  ASSERT_NE(inflater, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raw raw;
    raw.width = c.width;
    raw.height = c.height;
    raw.colour = 0;
    raw.samples.assign(static_cast<size_t>(c.width) * static_cast<size_t>(c.height), '\0');
    const std::string rows(static_cast<size_t>(c.height) * static_cast<size_t>(c.width + 1), '\0');
    const std::string stream = std::string("\x78\x01", 2) + c.deflate + adler_be(rows);

    // libdeflate inflates the stream to the rows; zlib refuses it.
    std::string inflated(rows.size(), '\x55');
    size_t got = 0;
    ASSERT_EQ(libdeflate_zlib_decompress(inflater, stream.data(), stream.size(), inflated.data(), inflated.size(), &got),
              LIBDEFLATE_SUCCESS);
    EXPECT_EQ(got, rows.size());
    EXPECT_EQ(inflated, rows);
    std::string by_zlib(rows.size() + 16, '\0');
    uLongf zlib_got = static_cast<uLongf>(by_zlib.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(by_zlib.data()), &zlib_got, bytes_of(stream),
                         static_cast<uLong>(stream.size())),
              Z_DATA_ERROR);

    // The reader leaves it to the library, which refuses it too; the
    // same picture compressed by zlib loads.
    const std::string file = png_with_data(raw, stream);
    for (PngCode code : kCodes) {
      cv::Mat got_image;
      std::string why_not;
      EXPECT_FALSE(read_png_fast(bytes_of(file), file.size(), got_image, &why_not, code));
      EXPECT_NE(why_not.find("zlib refuses"), std::string::npos) << why_not;
    }
    std::string why;
    EXPECT_TRUE(load_image(testsupport::write_file(dir.file("crafted.png"), file).c_str(), cv::IMREAD_COLOR, &why)
                    .empty());
    EXPECT_EQ(why, "not a readable picture");
    const cv::Mat control =
        load_image(testsupport::write_file(dir.file("control.png"), png(raw)).c_str(), cv::IMREAD_COLOR);
    ASSERT_EQ(control.size(), cv::Size(c.width, c.height));
    EXPECT_EQ(cv::countNonZero(control.reshape(1)), 0);
  }
  libdeflate_free_decompressor(inflater);
}

// What zlib writes, at every level and strategy and window, the reader
// reads itself, to the library's pixels: the walk over the blocks refuses
// nothing zlib makes (stored, fixed and dynamic blocks, runs only).
TEST(PngReader, EveryStreamZlibWritesIsReadHere) {
  const Raw raw = picture(157, 61, 2, 4);
  const std::string rows = filter_rows(raw, {0, 1, 2, 3, 4});
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
    for (int level : {0, 1, 6, 9}) {
      SCOPED_TRACE("strategy " + std::to_string(strategy) + " level " + std::to_string(level));
      z_stream z{};
      ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
      std::string out(deflateBound(&z, static_cast<uLong>(rows.size())) + 64, '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rows.data()));
      z.avail_in = static_cast<uInt>(rows.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
      out.resize(z.total_out);
      deflateEnd(&z);
      expect_read_as_library(png_with_data(raw, out));
    }
  }
}

// OPENCV_IO_MAX_IMAGE_WIDTH and _HEIGHT, like _PIXELS, are limits of the
// image library: the reader refuses what they refuse, so that the loader
// answers as the library does (it once read such files itself). Both read
// the variables once per process, so each setting runs in a process of its
// own (the death-test machinery starts the test program anew).
TEST(PngReaderLimits, TheLibrarysSizeVariablesAreHonoured) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::TempDir dir;
  const std::string path = testsupport::write_file(dir.file("wide.png"), png(picture(120, 10, 2, 5)));
  struct Row {
    const char* variable;
    const char* value;
    bool read;
  };
  const std::vector<Row> rows = {
      {"OPENCV_IO_MAX_IMAGE_WIDTH", "119", false}, {"OPENCV_IO_MAX_IMAGE_WIDTH", "120", true},
      {"OPENCV_IO_MAX_IMAGE_HEIGHT", "9", false},  {"OPENCV_IO_MAX_IMAGE_HEIGHT", "10", true},
      {"OPENCV_IO_MAX_IMAGE_PIXELS", "1199", false}, {"OPENCV_IO_MAX_IMAGE_PIXELS", "1200", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.variable) + "=" + row.value);
    setenv(row.variable, row.value, 1);
    // Exit status: 1 the reader read it, 2 the loader loaded it, 4 the
    // image library decoded it.
    EXPECT_EXIT(
        {
          const std::string file = read_file(path);
          cv::Mat fast;
          const bool by_reader = read_png_fast(bytes_of(file), file.size(), fast);
          const bool loaded = !load_image(path.c_str(), cv::IMREAD_COLOR).empty();
          bool by_library = false;
          try {
            by_library = !library_decode(file).empty();
          } catch (const cv::Exception&) {  // the library refuses by throwing
          }
          std::exit((by_reader ? 1 : 0) | (loaded ? 2 : 0) | (by_library ? 4 : 0));
        },
        testing::ExitedWithCode(row.read ? 7 : 0), "");
    unsetenv(row.variable);
  }
}

namespace {

// zlib's verdict on a raw deflate stream: Z_OK when it inflates to the end
// of the final block, with its reason otherwise.
int zlib_inflates(const std::string& raw, std::string* reason) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return Z_MEM_ERROR;
  std::string out(1 << 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
  } while (rc == Z_OK);
  if (reason != nullptr) *reason = z.msg != nullptr ? z.msg : "";
  inflateEnd(&z);
  return rc == Z_STREAM_END ? Z_OK : rc;
}

}  // namespace

// Noisy pictures compress to long runs of short literal codes, which the
// walk over the blocks takes several at a time. It must still accept every
// stream zlib writes of them, refuse each one cut short inside its blocks,
// and tell as zlib does wherever a changed byte breaks the codes (zlib's
// own check of distances reaching before the start is not the walk's).
TEST(DeflateWalk, NoisyStreamsWholeCutAndChangedAsZlibTellsThem) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 1.5);
  std::string rows(40000, '\0');
  for (char& c : rows) c = static_cast<char>(static_cast<int>(std::lround(noise(rng))) & 0xff);
  int refused = 0;  // changes zlib refuses for their codes
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY, Z_FIXED}) {
    SCOPED_TRACE("strategy " + std::to_string(strategy));
    const std::string raw = zlib_stream(rows, 6, -15, strategy);
    const auto walk = [](const std::string& data) {
      return zlib_would_inflate(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    };
    ASSERT_EQ(zlib_inflates(raw, nullptr), Z_OK);
    EXPECT_TRUE(walk(raw));

    for (std::size_t cut = 0; cut < raw.size(); cut += 1 + cut / 8) {
      EXPECT_FALSE(walk(raw.substr(0, cut))) << "cut to " << cut << " of " << raw.size() << " bytes";
    }
    EXPECT_FALSE(walk(raw.substr(0, raw.size() - 1)));

    for (int i = 0; i < 400; ++i) {
      std::string changed = raw;
      changed[rng() % changed.size()] ^= static_cast<char>(1 + rng() % 255);
      std::string reason;
      const int verdict = zlib_inflates(changed, &reason);
      if (verdict == Z_OK) {
        EXPECT_TRUE(walk(changed)) << "zlib inflates change " << i;
      } else if (reason != "invalid distance too far back") {
        EXPECT_FALSE(walk(changed)) << "zlib refuses change " << i << ": " << reason;
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 20);
}

// A picture whose image data is cut short inside its blocks loads as
// nothing, with the loader's message, and at once: the zeros read past the
// end may decode to a length and a distance again and again, and the walk
// over the blocks once followed them for ever.
TEST(PngReader, ImageDataCutShortInsideItsBlocksLoadsAsNothing) {
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 1.5);
  Raw raw;
  raw.width = 200;
  raw.height = 200;
  raw.colour = 2;
  raw.samples.resize(static_cast<size_t>(raw.width) * raw.height * 3);
  for (char& c : raw.samples) c = static_cast<char>(static_cast<int>(std::lround(noise(rng))) & 0xff);
  const std::string stream = zlib_stream(filter_rows(raw, {0}), 6, 15);
  testsupport::TempDir dir;
  for (size_t cut = 2; cut < stream.size() - 4; cut += stream.size() / 16) {
    SCOPED_TRACE("image data cut to " + std::to_string(cut) + " of " + std::to_string(stream.size()) + " bytes");
    const std::string file = png_with_data(raw, stream.substr(0, cut));
    for (PngCode code : kCodes) {
      cv::Mat got;
      EXPECT_FALSE(read_png_fast(bytes_of(file), file.size(), got, nullptr, code));
    }
    std::string why;
    EXPECT_TRUE(load_image(testsupport::write_file(dir.file("cut.png"), file).c_str(), cv::IMREAD_COLOR, &why).empty());
    EXPECT_EQ(why, "not a readable picture");
  }
}
