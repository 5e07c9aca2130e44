// SPDX-License-Identifier: Apache-2.0
// PNG and JPEG coded without the general codec module: the pixels read are
// the module's own decode of the same bytes (every shape, truncated and
// damaged files included), the bytes written are the module's own, and the
// formats only the module codes still load and save through it.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "io/jpeg_codec.h"
#include "io/late_library.h"
#include "io/png_codec.h"
#include "support/test_support.h"
#include "vision/image_io.h"

using namespace vision;
using namespace vision::detail;

using testsupport::TempDir;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty() && a.type() == b.type();
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Our decode of bytes against the module's, in colour and in grey.
void expect_decoded_as_module(const Bytes& bytes, const std::string& what) {
  const bool png = bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
  for (const bool colour : {true, false}) {
    const int flags = (colour ? cv::IMREAD_COLOR : cv::IMREAD_GRAYSCALE) | cv::IMREAD_IGNORE_ORIENTATION;
    cv::Mat module;
    try {
      module = cv::imdecode(bytes, flags);
    } catch (const cv::Exception&) {
    }
    cv::Mat ours;
    if (png) {
      read_png_libpng(bytes.data(), bytes.size(), colour, ours);
    } else if (read_jpeg(bytes.data(), bytes.size(), colour, ours) == JpegRead::kNotHere) {
      continue;  // CMYK: the module's own
    }
    EXPECT_TRUE(same_pixels(ours, module)) << what << (colour ? " in colour" : " in grey") << ": ours "
                                           << ours.cols << "x" << ours.rows << ", the module's " << module.cols << "x"
                                           << module.rows;
  }
}

// The file whole, cut short at several points, and with a byte flipped in
// the image data. (A JPEG cut inside its first band of rows is no picture
// here; the module hands out its buffer's leftovers, so that case is apart.)
void expect_damaged_decoded_as_module(const Bytes& bytes, const std::string& what) {
  expect_decoded_as_module(bytes, what);
  for (const double cut : {0.3, 0.7, 0.99}) {
    const Bytes shorter(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * cut));
    expect_decoded_as_module(shorter, what + " cut to " + std::to_string(shorter.size()) + " bytes");
  }
  for (const double at : {0.5, 0.8}) {
    Bytes flipped = bytes;
    flipped[static_cast<size_t>(flipped.size() * at)] ^= 0x5a;
    expect_decoded_as_module(flipped, what + " with a byte flipped at " + std::to_string(at));
  }
}

// A PNG of a shape the module's writer never makes (palette, fewer bits a
// sample, interlaced, transparency), written with libpng itself.
Bytes png_of_shape(int colour_type, int depth, bool interlaced, bool transparency, int width, int height,
                   unsigned seed) {
  std::mt19937 random(seed);
  const int channels = colour_type == PNG_COLOR_TYPE_RGB         ? 3
                       : colour_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                       : colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                  : 1;
  const size_t row_bytes = (static_cast<size_t>(width) * channels * depth + 7) / 8;
  std::vector<Bytes> rows(static_cast<size_t>(height), Bytes(row_bytes));
  for (Bytes& row : rows)
    for (unsigned char& b : row) b = static_cast<unsigned char>(random());
  if (colour_type == PNG_COLOR_TYPE_PALETTE) {  // indices inside a palette of 1 << min(depth, 4) entries
    const int entries = 1 << std::min(depth, 4);
    for (Bytes& row : rows)
      for (int x = 0; x < width; ++x) {
        if (depth == 8) row[static_cast<size_t>(x)] %= static_cast<unsigned char>(entries);
      }
  }
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        Bytes* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth, colour_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(256);
  for (auto& c : palette) c = {static_cast<png_byte>(random()), static_cast<png_byte>(random()), static_cast<png_byte>(random())};
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), 1 << std::min(depth, 4));
  std::vector<png_byte> alphas = {0, 128, 255, 7};
  png_color_16 key{};
  key.red = key.green = key.blue = 3;
  key.gray = 1;
  if (transparency) {
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_tRNS(png, info, alphas.data(), std::min(4, 1 << std::min(depth, 4)), nullptr);
    else png_set_tRNS(png, info, nullptr, 0, &key);
  }
  // A gamma chunk: the grey conversion must treat it as the module does.
  png_set_gAMA(png, info, 0.45455);
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(Codecs, PngOfEveryShapeDecodesAsTheModuleDecodes) {
  struct Shape {
    int colour_type, depth;
  };
  const Shape shapes[] = {{PNG_COLOR_TYPE_GRAY, 1},       {PNG_COLOR_TYPE_GRAY, 2},  {PNG_COLOR_TYPE_GRAY, 4},
                          {PNG_COLOR_TYPE_GRAY, 8},       {PNG_COLOR_TYPE_GRAY, 16}, {PNG_COLOR_TYPE_PALETTE, 1},
                          {PNG_COLOR_TYPE_PALETTE, 4},    {PNG_COLOR_TYPE_PALETTE, 8}, {PNG_COLOR_TYPE_RGB, 8},
                          {PNG_COLOR_TYPE_RGB, 16},       {PNG_COLOR_TYPE_GRAY_ALPHA, 8},
                          {PNG_COLOR_TYPE_GRAY_ALPHA, 16}, {PNG_COLOR_TYPE_RGB_ALPHA, 8},
                          {PNG_COLOR_TYPE_RGB_ALPHA, 16}};
  unsigned seed = 1;
  for (const Shape& s : shapes)
    for (const bool interlaced : {false, true})
      for (const bool transparency : {false, true}) {
        if (transparency && (s.colour_type & PNG_COLOR_MASK_ALPHA) != 0) continue;
        const Bytes png = png_of_shape(s.colour_type, s.depth, interlaced, transparency, 37, 23, seed++);
        expect_damaged_decoded_as_module(png, "colour type " + std::to_string(s.colour_type) + ", " +
                                                  std::to_string(s.depth) + " bits" + (interlaced ? ", interlaced" : "") +
                                                  (transparency ? ", tRNS" : ""));
      }
}

TEST(Codecs, JpegOfEveryKindDecodesAsTheModuleDecodes) {
  const cv::Mat colour = testsupport::textured(240, 161, 5);
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  struct Kind {
    const char* name;
    std::vector<int> params;
  };
  const Kind kinds[] = {
      {"baseline", {}},
      {"progressive", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
      {"optimised", {cv::IMWRITE_JPEG_OPTIMIZE, 1, cv::IMWRITE_JPEG_QUALITY, 40}},
      {"restart markers", {cv::IMWRITE_JPEG_RST_INTERVAL, 2}},
      {"quality 100", {cv::IMWRITE_JPEG_QUALITY, 100}},
  };
  for (const Kind& k : kinds)
    for (const cv::Mat* image : std::initializer_list<const cv::Mat*>{&colour, &grey}) {
      Bytes jpeg;
      ASSERT_TRUE(cv::imencode(".jpg", *image, jpeg, k.params));
      expect_damaged_decoded_as_module(jpeg, std::string(k.name) + (image == &grey ? " grey" : " colour"));
      if (!k.params.empty() && k.params[0] == cv::IMWRITE_JPEG_PROGRESSIVE) continue;
      cv::Mat none;
      // The start of scan, and a few bytes of the first band.
      size_t scan = 0;
      while (scan + 4 < jpeg.size() && !(jpeg[scan] == 0xff && jpeg[scan + 1] == 0xda)) ++scan;
      const size_t cut = scan + 2 + (size_t{jpeg[scan + 2]} << 8 | jpeg[scan + 3]) + 16;
      EXPECT_EQ(read_jpeg(jpeg.data(), cut, true, none), JpegRead::kFailed) << k.name;
    }
}

// Whether a chunk of the PNG stream claims to run past its end: the loader
// refuses those before any decoder sees them (and libpng would first try to
// allocate what the chunk claims).
bool chunk_past_end(const Bytes& png) {
  size_t pos = 8;
  while (pos + 8 <= png.size()) {
    const size_t length = size_t{png[pos]} << 24 | size_t{png[pos + 1]} << 16 | size_t{png[pos + 2]} << 8 | png[pos + 3];
    if (pos + 12 + length > png.size()) return true;
    if (std::memcmp(png.data() + pos + 4, "IEND", 4) == 0) return false;
    pos += 12 + length;
  }
  return false;
}

// The pictures of the test data and every file of the fuzz corpora, and
// each PNG or JPEG stream found inside one (the corpora pack several).
TEST(Codecs, TestDataAndFuzzCorporaDecodeAsTheModuleDecodes) {
  int streams = 0;
  for (const char* root : {"testdata", "tests/fuzz/corpus", "tests/fuzz/regressions"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.file_size() > (8 << 20)) continue;
      const Bytes bytes = read_bytes(entry.path().string());
      const bool corpus = std::string(root) != "testdata";
      for (size_t at = 0; at + 8 <= bytes.size() && (corpus || at == 0); ++at) {
        const bool png = std::memcmp(bytes.data() + at, "\x89PNG\r\n\x1a\n", 8) == 0;
        const bool jpeg = std::memcmp(bytes.data() + at, "\xff\xd8\xff", 3) == 0;
        if (!png && !jpeg) continue;
        const Bytes stream(bytes.begin() + static_cast<long>(at), bytes.end());
        if (png && chunk_past_end(stream)) continue;
        expect_decoded_as_module(stream, entry.path().string() + " at " + std::to_string(at));
        ++streams;
      }
    }
  }
  EXPECT_GT(streams, 40);
}

// Written through save_image, byte for byte what the module's imwrite writes.
TEST(Codecs, PngAndJpegWrittenAsTheModuleWrites) {
  TempDir dir;
  const cv::Mat colour = testsupport::textured(83, 47, 9);
  cv::Mat grey, alpha, deep;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(colour, alpha, cv::COLOR_BGR2BGRA);
  alpha.col(3).setTo(cv::Scalar(0, 0, 0, 77));
  colour.convertTo(deep, CV_16UC3, 257.0, 3.0);
  struct Case {
    const char* name;
    const cv::Mat* image;
    const char* ext;
  };
  const Case cases[] = {{"colour", &colour, ".png"}, {"grey", &grey, ".png"}, {"alpha", &alpha, ".png"},
                        {"16-bit", &deep, ".png"},   {"colour", &colour, ".jpg"}, {"grey", &grey, ".jpeg"},
                        {"alpha", &alpha, ".JPG"}};
  for (const Case& c : cases) {
    const std::string ours = dir.path() + "/ours-" + c.name + c.ext;
    const std::string module = dir.path() + "/module-" + c.name + c.ext;
    std::string why;
    ASSERT_TRUE(save_image(ours, *c.image, &why)) << c.name << c.ext << ": " << why;
    ASSERT_TRUE(cv::imwrite(module, *c.image)) << c.name << c.ext;
    EXPECT_EQ(read_bytes(ours), read_bytes(module)) << c.name << c.ext;
  }
}

// A four-channel (CMYK) JPEG, which only the module converts: written with
// libjpeg itself.
Bytes cmyk_jpeg(int width, int height) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
  for (int y = 0; y < height; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i * 7 + y * 3);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&info, &p, 1);
  }
  jpeg_finish_compress(&info);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

// Formats only the module codes: loaded and saved through it, on demand.
TEST(Codecs, OtherFormatsStillLoadAndSave) {
  TempDir dir;
  const cv::Mat colour = testsupport::textured(64, 40, 3);
  for (const char* ext : {".tiff", ".webp", ".bmp", ".ppm"}) {
    const std::string path = dir.path() + "/picture" + ext;
    std::string why;
    ASSERT_TRUE(can_save_image(path)) << ext;
    ASSERT_TRUE(save_image(path, colour, &why)) << ext << ": " << why;
    const cv::Mat back = load_image(path.c_str(), cv::IMREAD_COLOR, &why);
    EXPECT_TRUE(same_pixels(back, colour)) << ext << ": " << why;
    EXPECT_TRUE(same_pixels(back, cv::imread(path, cv::IMREAD_COLOR))) << ext;
  }
  const Bytes cmyk = cmyk_jpeg(40, 24);
  cv::Mat ours;
  EXPECT_EQ(read_jpeg(cmyk.data(), cmyk.size(), true, ours), JpegRead::kNotHere);
  const std::string cmyk_path = testsupport::write_file(dir.file("cmyk.jpg"), std::string(cmyk.begin(), cmyk.end()));
  for (const int flags : {cv::IMREAD_COLOR, cv::IMREAD_GRAYSCALE}) {
    std::string why;
    const cv::Mat loaded = load_image(cmyk_path.c_str(), flags, &why);
    EXPECT_FALSE(loaded.empty()) << why;
    EXPECT_TRUE(same_pixels(loaded, cv::imdecode(cmyk, flags | cv::IMREAD_IGNORE_ORIENTATION))) << flags;
  }
  EXPECT_FALSE(can_save_image(dir.path() + "/picture.nosuchformat"));
  EXPECT_FALSE(can_save_image(""));
  EXPECT_TRUE(can_save_image(dir.path() + "/picture.Png"));
}

// The modules opened by name are the very ones linked here, call for call.
TEST(Codecs, LateModulesBindTheModulesOwnCalls) {
  std::string why;
  const ImageCodecs* codecs = image_codecs(&why);
  ASSERT_NE(codecs, nullptr) << why;
  EXPECT_EQ(codecs->imdecode, static_cast<cv::Mat (*)(cv::InputArray, int)>(&cv::imdecode));
  EXPECT_EQ(codecs->have_image_writer, &cv::haveImageWriter);
  EXPECT_EQ(codecs->imwrite, &cv::imwrite);
  const WindowToolkit* toolkit = window_toolkit(&why);
  ASSERT_NE(toolkit, nullptr) << why;
  EXPECT_EQ(toolkit->named_window, &cv::namedWindow);
  EXPECT_EQ(toolkit->imshow, static_cast<void (*)(const cv::String&, cv::InputArray)>(&cv::imshow));
  EXPECT_EQ(toolkit->wait_key, &cv::waitKey);
}

}  // namespace
