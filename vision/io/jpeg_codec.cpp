// SPDX-License-Identifier: Apache-2.0
#include "io/jpeg_codec.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace vision::detail {

namespace {

// Errors jump back; warnings keep the library's own output (the first one
// on standard error), as they always did.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void error_exit(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }

// A memory source that suspends at the end of the data, as the image
// library's does: the reads stop at the last complete row band.
void stub(j_decompress_ptr) {}
boolean fill_input_buffer(j_decompress_ptr) { return FALSE; }
void skip_input_data(j_decompress_ptr info, long count) {
  jpeg_source_mgr* src = info->src;
  if (count <= 0) return;
  if (static_cast<size_t>(count) > src->bytes_in_buffer) {
    src->next_input_byte += src->bytes_in_buffer;
    src->bytes_in_buffer = 0;
  } else {
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<size_t>(count);
  }
}

struct Decompress {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  jpeg_source_mgr source{};
  bool created = false;
  bool decoded = false;  // every row asked for: the picture stands, whatever the end says
  ~Decompress() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// The image is the caller's, so the jump back skips no destructor.
JpegRead decode(Decompress& d, const unsigned char* data, size_t size, bool colour, cv::Mat& image) {
  if (setjmp(d.errors.jump) != 0) return d.decoded ? JpegRead::kDecoded : JpegRead::kFailed;
  jpeg_create_decompress(&d.info);
  d.created = true;
  d.source.init_source = stub;
  d.source.fill_input_buffer = fill_input_buffer;
  d.source.skip_input_data = skip_input_data;
  d.source.resync_to_restart = jpeg_resync_to_restart;
  d.source.term_source = stub;
  d.source.next_input_byte = data;
  d.source.bytes_in_buffer = size;
  d.info.src = &d.source;
  jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xffff);
  if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return JpegRead::kFailed;
  if (d.info.num_components == 4) return JpegRead::kNotHere;
  d.info.scale_num = 1;
  d.info.scale_denom = 1;
  d.info.out_color_space = colour ? JCS_EXT_BGR : JCS_GRAYSCALE;
  d.info.out_color_components = colour ? 3 : 1;
  image.create(static_cast<int>(d.info.image_height), static_cast<int>(d.info.image_width),
               colour ? CV_8UC3 : CV_8UC1);
  jpeg_start_decompress(&d.info);
  // Each row is read into one buffer and copied out, so that in a file cut
  // short every row after the last one read repeats it, as in the image
  // library (which takes such a picture as it stands). A file that ends
  // before its first band of rows holds no pixel at all: no picture (the
  // image library would hand out whatever its buffer held).
  const size_t row_bytes = static_cast<size_t>(image.cols) * image.channels();
  JSAMPARRAY buffer = (*d.info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d.info), JPOOL_IMAGE,
                                                   static_cast<JDIMENSION>(row_bytes), 1);
  std::memset(buffer[0], 0, row_bytes);
  for (int y = 0; y < image.rows; ++y) {
    if (jpeg_read_scanlines(&d.info, buffer, 1) != 1 && y == 0) return JpegRead::kFailed;
    std::memcpy(image.ptr<unsigned char>(y), buffer[0], row_bytes);
  }
  d.decoded = true;
  jpeg_finish_decompress(&d.info);
  return JpegRead::kDecoded;
}

struct Compress {
  jpeg_compress_struct info{};
  ErrorManager errors{};
  bool created = false;
  ~Compress() {
    if (created) jpeg_destroy_compress(&info);
  }
};

bool encode(Compress& c, FILE* file, const cv::Mat& image) {
  if (setjmp(c.errors.jump) != 0) return false;
  jpeg_create_compress(&c.info);
  c.created = true;
  jpeg_stdio_dest(&c.info, file);
  const int channels = image.channels();
  c.info.image_width = static_cast<JDIMENSION>(image.cols);
  c.info.image_height = static_cast<JDIMENSION>(image.rows);
  c.info.input_components = channels;
  c.info.in_color_space = channels == 3 ? JCS_EXT_BGR : channels == 4 ? JCS_EXT_BGRX : JCS_GRAYSCALE;
  jpeg_set_defaults(&c.info);
  c.info.restart_interval = 0;
  jpeg_set_quality(&c.info, 95, TRUE);
  jpeg_start_compress(&c.info, TRUE);
  for (int y = 0; y < image.rows; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(image.ptr<unsigned char>(y));
    jpeg_write_scanlines(&c.info, &row, 1);
  }
  jpeg_finish_compress(&c.info);
  return true;
}

}  // namespace

JpegRead read_jpeg(const unsigned char* data, size_t size, bool colour, cv::Mat& image) {
  image = cv::Mat();
  Decompress d;
  d.info.err = jpeg_std_error(&d.errors.pub);
  d.errors.pub.error_exit = error_exit;
  const JpegRead result = decode(d, data, size, colour, image);
  // A failure after the image was made leaves it empty but of its type, as
  // the image library's does.
  if (result != JpegRead::kDecoded) image.release();
  return result;
}

bool jpeg_writes(const cv::Mat& image) {
  const int c = image.channels();
  return !image.empty() && image.depth() == CV_8U && (c == 1 || c == 3 || c == 4) && image.dims == 2;
}

bool write_jpeg(const std::string& path, const cv::Mat& image, std::string* why) {
  if (!jpeg_writes(image)) {
    if (why != nullptr) *why = "the JPEG encoder takes no image of this type";
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    if (why != nullptr) *why = std::string("cannot create the file: ") + std::strerror(errno);
    return false;
  }
  bool ok = false;
  {
    Compress c;
    c.info.err = jpeg_std_error(&c.errors.pub);
    c.errors.pub.error_exit = error_exit;
    ok = encode(c, file, image);
  }
  const bool closed = std::fclose(file) == 0;
  if ((!ok || !closed) && why != nullptr) *why = "the encoder could not write the picture";
  return ok && closed;
}

}  // namespace vision::detail
