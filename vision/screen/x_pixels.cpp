// SPDX-License-Identifier: Apache-2.0
#include "screen/x_pixels.h"

#include <opencv2/imgproc.hpp>

namespace vision::detail {

namespace {

// Turns the raw bytes of an X image into a BGR matrix. The entry point, x_pixels_to_bgr, first
// checks the format against the buffer size, since the code below it indexes rows, masks and
// tables unchecked. It then hands the common 32-bit layout to OpenCV, or picks the convert
// instance for the pixel size. That loop pairs value_at, which assembles a pixel value from the
// row's bytes, with Colours, which maps the value through a palette, channel tables or scaled
// masks. Failures come back as an empty matrix and a reason, which is dropped if the caller passed
// a null string.
void say(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// The value of pixel x of a row, its bytes (or nibbles, or bits) in the
// server's order.
template <int kBits>
uint32_t value_at(const unsigned char* row, int x, bool msb_first, bool bits_msb_first) {
  if constexpr (kBits == 32) {
    const unsigned char* p = row + 4 * static_cast<size_t>(x);
    return msb_first ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  } else if constexpr (kBits == 24) {
    const unsigned char* p = row + 3 * static_cast<size_t>(x);
    return msb_first ? (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2])
                     : (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  } else if constexpr (kBits == 16) {
    const unsigned char* p = row + 2 * static_cast<size_t>(x);
    return msb_first ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[1]) << 8 | p[0]);
  } else if constexpr (kBits == 8) {
    (void)msb_first;
    (void)bits_msb_first;
    return row[x];
  } else if constexpr (kBits == 4) {
    (void)bits_msb_first;
    const unsigned char byte = row[x / 2];
    const bool first = (x % 2) == 0;
    // With msb_first the even pixel sits in the high nibble: byte 0xA3 gives 0xA then 3, otherwise
    // 3 then 0xA.
    return (first == msb_first) ? byte >> 4 : byte & 0x0f;
  } else {
    (void)msb_first;
    const unsigned char byte = row[x / 8];
    // Pixel 10 is in byte 1, at bit 5 when the high bit comes first and at bit 2 otherwise.
    const int bit = bits_msb_first ? 7 - x % 8 : x % 8;
    return (byte >> bit) & 1u;
  }
}

// Counts the zero bits below the mask, so 0xff00 gives 8. A zero mask gives 0; without that test
// the loop would never end.
int shift_of(uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Pixel value to BGR, for one visual.
class Colours {
 public:
  explicit Colours(const XPixelFormat& f) : format_(f) {
    // Depth 32 is handled apart because shifting a 32-bit value by 32 is undefined.
    depth_mask_ = f.depth >= 32 ? 0xffffffffu : (1u << f.depth) - 1;
    for (int c = 0; c < 3; ++c) {
      shifts_[c] = shift_of(f.masks[c]);
      // The largest value the field can hold: 0xf800 shifted down by 11 gives 31.
      maxima_[c] = f.masks[c] >> shifts_[c];
    }
  }

  cv::Vec3b operator()(uint32_t value) const {
    // Bits above the depth are padding and must not reach the palette index or the masks.
    value &= depth_mask_;
    if (format_.indexed) return value < format_.palette.size() ? format_.palette[value] : cv::Vec3b(0, 0, 0);
    cv::Vec3b bgr;
    for (int c = 0; c < 3; ++c) {
      const uint32_t field = (value & format_.masks[c]) >> shifts_[c];
      unsigned char v = 0;
      if (!format_.channel_tables[c].empty()) {
        // In range because x_pixels_to_bgr accepts a table only when it has maximum + 1 entries.
        v = format_.channel_tables[c][field];
      } else if (maxima_[c] != 0) {
        // Field 16 of a maximum of 31 gives 4080 / 31, cut to 131. The product is 64-bit because a
        // wide mask could overflow 32 bits.
        v = static_cast<unsigned char>(static_cast<uint64_t>(field) * 255 / maxima_[c]);
      }
      bgr[2 - c] = v;  // masks are red, green, blue
    }
    return bgr;
  }

 private:
  // Held by reference, so the format must outlive this object.
  const XPixelFormat& format_;
  uint32_t depth_mask_ = 0;
  int shifts_[3] = {0, 0, 0};
  uint32_t maxima_[3] = {0, 0, 0};
};

// Needs bgr already allocated at the format's size, and a format that passed the checks in
// x_pixels_to_bgr.
template <int kBits>
void convert(const unsigned char* data, const XPixelFormat& f, cv::Mat& bgr) {
  const Colours colours(f);
  for (int y = 0; y < f.height; ++y) {
    const unsigned char* row = data + static_cast<size_t>(y) * f.bytes_per_line;
    cv::Vec3b* out = bgr.ptr<cv::Vec3b>(y);
    for (int x = 0; x < f.width; ++x) out[x] = colours(value_at<kBits>(row, x, f.msb_first, f.bits_msb_first));
  }
}

}  // namespace

size_t x_bytes_per_line(int width, int bits_per_pixel, int scanline_pad) {
  if (width <= 0 || bits_per_pixel <= 0 || scanline_pad <= 0 || scanline_pad % 8 != 0) return 0;
  const size_t bits = static_cast<size_t>(width) * static_cast<size_t>(bits_per_pixel);
  const size_t pad = static_cast<size_t>(scanline_pad);
  // Rounds up to whole pad units, then to bytes: 5 pixels of 24 bits are 120 bits, padded to 32
  // gives 128 bits, or 16 bytes.
  return (bits + pad - 1) / pad * pad / 8;
}

cv::Mat x_pixels_to_bgr(const unsigned char* data, size_t size, const XPixelFormat& f, std::string* why) {
  const int bpp = f.bits_per_pixel;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    say(why, "the screen's pixels have " + std::to_string(bpp) + " bits, which this cannot read");
    return cv::Mat();
  }
  if (f.depth < 1 || f.depth > bpp) {
    say(why, "the screen's depth " + std::to_string(f.depth) + " does not fit its " + std::to_string(bpp) +
                 "-bit pixels");
    return cv::Mat();
  }
  // A pad of 8 gives the shortest possible row, so any server padding passes. Dividing size by the
  // height avoids a product that could overflow, and the height is known to be positive by then.
  if (f.width <= 0 || f.height <= 0 || data == nullptr ||
      f.bytes_per_line < x_bytes_per_line(f.width, bpp, 8) ||
      f.bytes_per_line > size / static_cast<size_t>(f.height)) {
    say(why, "the X server sent fewer bytes than its image needs");
    return cv::Mat();
  }
  if (!f.indexed) {
    if (f.masks[0] == 0 && f.masks[1] == 0 && f.masks[2] == 0) {
      say(why, "the screen's visual gives neither colour masks nor a colormap");
      return cv::Mat();
    }
    for (int c = 0; c < 3; ++c) {
      const uint32_t maximum = f.masks[c] >> shift_of(f.masks[c]);
      if (!f.channel_tables[c].empty() && f.channel_tables[c].size() != static_cast<size_t>(maximum) + 1) {
        say(why, "the screen's colormap does not match its colour masks");
        return cv::Mat();
      }
    }
  }
  cv::Mat bgr;
  // The usual 32-bit true-colour layout (blue in the low byte of a
  // little-endian pixel) is one conversion.
  if (bpp == 32 && !f.msb_first && !f.indexed && f.masks[0] == 0xff0000 && f.masks[1] == 0xff00 &&
      f.masks[2] == 0xff && f.channel_tables[0].empty() && f.channel_tables[1].empty() &&
      f.channel_tables[2].empty()) {
    // Wraps the caller's buffer without copying. The const_cast is harmless since cvtColor only
    // reads it, and the result gets its own memory.
    const cv::Mat bgrx(f.height, f.width, CV_8UC4, const_cast<unsigned char*>(data), f.bytes_per_line);
    cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
  }
  bgr.create(f.height, f.width, CV_8UC3);
  switch (bpp) {
    case 32: convert<32>(data, f, bgr); break;
    case 24: convert<24>(data, f, bgr); break;
    case 16: convert<16>(data, f, bgr); break;
    case 8: convert<8>(data, f, bgr); break;
    case 4: convert<4>(data, f, bgr); break;
    // Only 1 bit a pixel is left here, other sizes having been refused above.
    default: convert<1>(data, f, bgr); break;
  }
  return bgr;
}

}  // namespace vision::detail
