// SPDX-License-Identifier: Apache-2.0
#include "io/png_codec.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vision::detail {

namespace {

// Decodes PNG data in memory to an 8-bit blue-green-red or grey Mat, and writes Mats to PNG files,
// through libpng. The public functions own the libpng structures, the row table and the image;
// decode and encode set the jump point and make the calls that may fail. Both hand libpng pointers
// to the Mat's own rows, so the pixel layout agreed with libpng must match the Mat's type. A
// libpng error comes back as a false return.
struct Source {
  const unsigned char* data;
  size_t size;
  size_t pos;
};

void read_from_buffer(png_structp png, png_bytep out, png_size_t count) {
  Source* source = static_cast<Source*>(png_get_io_ptr(png));
  // A read may end exactly at the end of the data: with size 100 and pos 92, a count of 8 passes
  // and 9 is an error.
  if (source->pos + count > source->size) {
    png_error(png, "PNG input buffer is incomplete");
    return;
  }
  std::memcpy(out, source->data + source->pos, count);
  source->pos += count;
}

struct ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop end = nullptr;
  ~ReadState() {
    if (png != nullptr) png_destroy_read_struct(&png, &info, &end);
  }
};

// Everything between setjmp and a libpng error lives in the caller (the
// image, the row table), so the jump back skips no destructor.
bool decode(ReadState& s, Source& source, bool colour, cv::Mat& image, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(s.png)) != 0) return false;
  png_set_read_fn(s.png, &source, read_from_buffer);
  png_read_info(s.png, s.info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour_type = 0, interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &depth, &colour_type, &interlace, &compression, &filter);
  // Made where the image library makes it: a failure from here on leaves an
  // empty image of the type asked for, as there.
  image.create(static_cast<int>(height), static_cast<int>(width), colour ? CV_8UC3 : CV_8UC1);
  // Keeps the high byte of each sample, so 0x12FF becomes 0x12. This and the calls below bring
  // every kind of file to the one or three bytes a pixel that the image's rows have room for.
  if (depth == 16) png_set_strip_16(s.png);
  png_set_strip_alpha(s.png);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  // Scales to the full range as well as unpacking: a 2-bit sample of 2 becomes 170.
  if ((colour_type & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if ((colour_type & PNG_COLOR_MASK_COLOR) != 0 && colour) {
    png_set_bgr(s.png);
  } else if (colour) {
    png_set_gray_to_rgb(s.png);
  } else {
    // The 1 asks for no warning or error on coloured pixels. Blue gets the rest of the weight, 1 -
    // 0.299 - 0.587 = 0.114.
    png_set_rgb_to_gray(s.png, 1, 0.299, 0.587);
  }
  png_set_interlace_handling(s.png);
  // Settles the row layout from the transformations requested so far, so they must all come before
  // it.
  png_read_update_info(s.png, s.info);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.ptr<unsigned char>(static_cast<int>(y));
  png_read_image(s.png, rows.data());
  // Data cut off after the last pixel still fails here, and the caller then drops the picture.
  png_read_end(s.png, s.end);
  return true;
}

struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteState() {
    if (png != nullptr) png_destroy_write_struct(&png, &info);
  }
};

bool encode(WriteState& s, FILE* file, const cv::Mat& image, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(s.png)) != 0) return false;
  png_init_io(s.png, file);
  // Sub stores differences from the pixel to the left, so flat areas become runs of zeros, which
  // Z_RLE packs well at little cost.
  png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(s.png, Z_BEST_SPEED);
  png_set_compression_strategy(s.png, Z_RLE);
  const int channels = image.channels();
  png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(image.cols), static_cast<png_uint_32>(image.rows),
               image.depth() == CV_8U ? 8 : 16,
               channels == 1   ? PNG_COLOR_TYPE_GRAY
               : channels == 3 ? PNG_COLOR_TYPE_RGB
                               : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s.png, s.info);
  // Set after the header is written: the file declares RGB order and libpng reorders the rows. The
  // swap below takes effect only once the bit depth is known.
  png_set_bgr(s.png);
  png_set_swap(s.png);  // 16-bit samples: ours are little-endian, PNG's big
  png_write_image(s.png, rows.data());
  png_write_end(s.png, s.info);
  return true;
}

}  // namespace

bool read_png_libpng(const unsigned char* data, size_t size, bool colour, cv::Mat& image) {
  image = cv::Mat();
  ReadState s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (s.png == nullptr) return false;
  s.info = png_create_info_struct(s.png);
  s.end = png_create_info_struct(s.png);
  // ReadState's destructor frees whatever was created; libpng accepts null info pointers there.
  if (s.info == nullptr || s.end == nullptr) return false;
  Source source{data, size, 0};
  std::vector<png_bytep> rows;
  if (!decode(s, source, colour, image, rows)) {
    image.release();
    return false;
  }
  return true;
}

bool png_libpng_writes(const cv::Mat& image) {
  const int c = image.channels();
  return !image.empty() && (image.depth() == CV_8U || image.depth() == CV_16U) && (c == 1 || c == 3 || c == 4) &&
         image.dims == 2;
}

bool write_png_libpng(const std::string& path, const cv::Mat& image, std::string* why) {
  // Tested before the file is opened, so a refused image does not truncate an existing file.
  if (!png_libpng_writes(image)) {
    if (why != nullptr) *why = "the PNG encoder takes no image of this type";
    return false;
  }
  std::vector<png_bytep> rows(static_cast<size_t>(image.rows));
  for (int y = 0; y < image.rows; ++y) rows[static_cast<size_t>(y)] = const_cast<png_bytep>(image.ptr<unsigned char>(y));
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    if (why != nullptr) *why = std::string("cannot create the file: ") + std::strerror(errno);
    return false;
  }
  bool ok = false;
  {
    WriteState s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    ok = s.info != nullptr && encode(s, file, image, rows);
  }
  // Closed even after a failed encode. Buffered bytes may be written only now, so a full disk can
  // first show here.
  const bool closed = std::fclose(file) == 0;
  if ((!ok || !closed) && why != nullptr) *why = "the encoder could not write the picture";
  return ok && closed;
}

}  // namespace vision::detail
