// SPDX-License-Identifier: Apache-2.0
// The pixels of an X server's image (a ZPixmap, as GetImage returns it) in
// BGR, whatever the screen's depth, byte order and kind of visual.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vision::detail {

struct XPixelFormat {
  int width = 0;
  int height = 0;
  int depth = 0;                // significant bits of a pixel value
  int bits_per_pixel = 0;       // 1, 4, 8, 16, 24 or 32
  size_t bytes_per_line = 0;    // rows padded to the server's scanline unit
  bool msb_first = false;       // the image byte order (and nibble order)
  bool bits_msb_first = false;  // the bitmap bit order, for 1 bit a pixel
  // Indexed visuals (PseudoColor, StaticColor, GrayScale, StaticGray): the
  // colour of pixel value v is palette[v] (BGR); values past its end are
  // black.
  bool indexed = false;
  std::vector<cv::Vec3b> palette;
  // True and direct colour: red, green and blue masks. Direct colour looks
  // each field up in its own table (one entry per field value); without a
  // table a field is scaled to 0-255.
  uint32_t masks[3] = {0, 0, 0};
  std::vector<unsigned char> channel_tables[3];
};

// bytes_per_line for `width` pixels of `bits_per_pixel` with rows padded
// to `scanline_pad` bits.
size_t x_bytes_per_line(int width, int bits_per_pixel, int scanline_pad);

// The image in BGR; empty, with the reason in `why`, when the format is one
// this cannot read or `size` is short of height * bytes_per_line.
cv::Mat x_pixels_to_bgr(const unsigned char* data, size_t size, const XPixelFormat& format, std::string* why);

}  // namespace vision::detail
