// SPDX-License-Identifier: Apache-2.0
// The X server's image layouts to BGR: each depth, byte and bit order and
// kind of visual, with padded rows, against pixels written by hand; and the
// images that cannot be read.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen/x_pixels.h"

using namespace vision::detail;

namespace {

// Writes pixel values into rows of `bytes_per_line`, as a server of the
// format would.
std::vector<unsigned char> encode(const XPixelFormat& f, const std::vector<uint32_t>& values) {
  // The junk also fills the spare bits of a row's last used byte. At 1 bit a pixel and 11 pixels
  // wide, 5 bits of the second byte and all of the next two stay as filled, so a decoder that took
  // the padding for pixels would return wrong colours.
  std::vector<unsigned char> data(f.bytes_per_line * static_cast<size_t>(f.height), 0xee);  // padding: junk
  for (int y = 0; y < f.height; ++y) {
    unsigned char* row = data.data() + static_cast<size_t>(y) * f.bytes_per_line;
    for (int x = 0; x < f.width; ++x) {
      const uint32_t v = values[static_cast<size_t>(y) * f.width + x];
      const int bytes = f.bits_per_pixel / 8;
      if (f.bits_per_pixel >= 8) {
        for (int b = 0; b < bytes; ++b) {
          // For 0x102030 at 24 bits, most significant byte first, the shifts run 16, 8, 0 and
          // store 10 20 30; the other order shifts 0, 8, 16 and stores 30 20 10.
          const int shift = f.msb_first ? 8 * (bytes - 1 - b) : 8 * b;
          row[x * bytes + b] = static_cast<unsigned char>(v >> shift);
        }
      } else if (f.bits_per_pixel == 4) {
        unsigned char& byte = row[x / 2];
        // Two pixels share a byte. With msb_first the even x takes the high nibble, otherwise the
        // odd x does. The other nibble is kept, and since the value is not masked it must be below
        // 16.
        const bool high = ((x % 2) == 0) == f.msb_first;
        byte = high ? static_cast<unsigned char>((byte & 0x0f) | (v << 4))
                    : static_cast<unsigned char>((byte & 0xf0) | v);
      } else {
        unsigned char& byte = row[x / 8];
        const int bit = f.bits_msb_first ? 7 - x % 8 : x % 8;
        // Clears the pixel's bit before setting it, because the byte starts as junk. The value
        // must be 0 or 1, or it would spill into neighbouring pixels.
        byte = static_cast<unsigned char>((byte & ~(1 << bit)) | (v << bit));
      }
    }
  }
  return data;
}

// Builds a 5 by 3 format. `msb` sets byte order and bit order together, and `pad` is the number of
// bits each row is rounded up to. A caller that changes the width or wants another padding must
// work out bytes_per_line again.
XPixelFormat format_of(int bits, int depth, bool msb, uint32_t r, uint32_t g, uint32_t b, int pad = 32) {
  XPixelFormat f;
  f.width = 5;
  f.height = 3;
  f.depth = depth;
  f.bits_per_pixel = bits;
  f.bytes_per_line = x_bytes_per_line(f.width, bits, pad);
  f.msb_first = msb;
  f.bits_msb_first = msb;
  f.masks[0] = r;
  f.masks[1] = g;
  f.masks[2] = b;
  return f;
}

TEST(XPixels, TrueColourLayoutsGiveTheirColours) {
  // Each row: the format, and pixel values with the BGR they stand for.
  struct Row {
    const char* name;
    XPixelFormat format;
    uint32_t value;
    cv::Vec3b bgr;
  };
  // Expected channels are the field scaled to 0..255 and rounded down: in 5-5-5, red 16 gives 16 *
  // 255 / 31 = 131, green 8 gives 65 and blue 4 gives 32. The top bit set in that row lies outside
  // the three masks and must not change the result. The colours are written in BGR order, so
  // 0x3366cc with red in the high byte becomes cc, 66, 33.
  const std::vector<Row> rows = {
      {"32 bits, little-endian (one conversion)", format_of(32, 24, false, 0xff0000, 0xff00, 0xff), 0x3366cc,
       {0xcc, 0x66, 0x33}},
      {"32 bits, big-endian", format_of(32, 24, true, 0xff0000, 0xff00, 0xff), 0x3366cc, {0xcc, 0x66, 0x33}},
      {"32 bits, red in the low byte", format_of(32, 24, false, 0xff, 0xff00, 0xff0000), 0x3366cc,
       {0x33, 0x66, 0xcc}},
      {"30 bits of depth, 10 per channel", format_of(32, 30, false, 0x3ff00000, 0xffc00, 0x3ff),
       (1023u << 20) | (0u << 10) | 511u, {127, 0, 255}},
      {"24 bits, little-endian", format_of(24, 24, false, 0xff0000, 0xff00, 0xff), 0x102030, {0x30, 0x20, 0x10}},
      {"24 bits, big-endian", format_of(24, 24, true, 0xff0000, 0xff00, 0xff), 0x102030, {0x30, 0x20, 0x10}},
      {"16 bits 5-6-5, little-endian", format_of(16, 16, false, 0xf800, 0x7e0, 0x1f), (31u << 11) | (32u << 5) | 0u,
       {0, 129, 255}},
      {"16 bits 5-6-5, big-endian", format_of(16, 16, true, 0xf800, 0x7e0, 0x1f), (0u << 11) | (63u << 5) | 31u,
       {255, 255, 0}},
      {"15 bits 5-5-5 with the top bit set", format_of(16, 15, false, 0x7c00, 0x3e0, 0x1f),
       0x8000u | (16u << 10) | (8u << 5) | 4u, {32, 65, 131}},
      {"8 bits 3-3-2", format_of(8, 8, false, 0xe0, 0x1c, 0x3), (7u << 5) | (3u << 2) | 1u, {85, 109, 255}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Only pixel 7 of the 5 by 3 image is set, which is row 1 * 5 + column 2. All others are 0, so
    // a wrong row stride or pixel step moves the colour away from the place checked below.
    std::vector<uint32_t> values(15, 0);
    values[7] = row.value;  // (2, 1)
    const std::vector<unsigned char> data = encode(row.format, values);
    std::string why = "stale";
    const cv::Mat bgr = x_pixels_to_bgr(data.data(), data.size(), row.format, &why);
    ASSERT_EQ(bgr.size(), cv::Size(5, 3));
    EXPECT_EQ(bgr.type(), CV_8UC3);
    EXPECT_EQ(bgr.at<cv::Vec3b>(1, 2), row.bgr);
    EXPECT_EQ(bgr.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    // The last pixel sits right before the final row's padding, so junk read in its place would
    // show as a colour other than black.
    EXPECT_EQ(bgr.at<cv::Vec3b>(2, 4), cv::Vec3b(0, 0, 0));
  }
}

TEST(XPixels, IndexedAndDirectColourAreLookedUp) {
  const std::vector<cv::Vec3b> palette = {{0, 0, 0}, {204, 102, 51}, {255, 255, 255}, {1, 2, 3}};
  struct Row {
    const char* name;
    int bits;
    int depth;
    bool msb;
  };
  for (const Row& row : {Row{"8 bits (PseudoColor)", 8, 8, false}, Row{"4 bits, high nibble first", 4, 4, true},
                         Row{"4 bits, low nibble first", 4, 4, false}, Row{"1 bit, high bit first", 1, 1, true},
                         Row{"1 bit, low bit first", 1, 1, false}}) {
    SCOPED_TRACE(row.name);
    XPixelFormat f = format_of(row.bits, row.depth, row.msb, 0, 0, 0, 8);
    f.width = 11;  // rows of a whole byte and a part of one at 1 bit a pixel
    // This has to follow the change of width, as the value from format_of was for 5 pixels. Eleven
    // pixels take 12 bytes at 8 bits, 8 bytes at 4 bits and 4 bytes at 1 bit.
    f.bytes_per_line = x_bytes_per_line(f.width, row.bits, 32);
    f.indexed = true;
    f.palette = palette;
    // The highest pixel value used: the palette has four entries, and a 1-bit pixel can reach only
    // the first two.
    const uint32_t top = row.depth == 1 ? 1 : 3;
    std::vector<uint32_t> values(static_cast<size_t>(f.width) * f.height);
    // Gives 0, 3, 2, 1 repeating, or 0, 1 repeating at 1 bit. Neighbours always differ, so swapped
    // nibbles or reversed bits are noticed, and row 1 starts at value 1 where row 0 starts at 0,
    // which tells those rows apart.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint32_t>(i * 7 % (top + 1));
    const std::vector<unsigned char> data = encode(f, values);
    const cv::Mat bgr = x_pixels_to_bgr(data.data(), data.size(), f, nullptr);
    ASSERT_EQ(bgr.size(), cv::Size(11, 3));
    for (int y = 0; y < f.height; ++y) {
      for (int x = 0; x < f.width; ++x) {
        ASSERT_EQ(bgr.at<cv::Vec3b>(y, x), palette[values[static_cast<size_t>(y) * f.width + x]]) << x << "," << y;
      }
    }
  }
  // A pixel value past the colormap's entries is black, not a read past it.
  XPixelFormat f = format_of(8, 8, false, 0, 0, 0);
  f.indexed = true;
  f.palette = palette;
  std::vector<uint32_t> values(15, 200);
  const std::vector<unsigned char> data = encode(f, values);
  const cv::Mat bgr = x_pixels_to_bgr(data.data(), data.size(), f, nullptr);
  EXPECT_EQ(bgr.at<cv::Vec3b>(1, 1), cv::Vec3b(0, 0, 0));

  // Direct colour: each field through its own table.
  XPixelFormat d = format_of(32, 24, false, 0xff0000, 0xff00, 0xff);
  // Each table has 256 entries to match its 8-bit mask; a table of 16 is refused in the next test.
  // The tables follow the order of the masks and are 0 except at one index, so a field looked up
  // in the wrong table gives 0 instead of 200, 100 or 50.
  for (auto& table : d.channel_tables) table.assign(256, 0);
  d.channel_tables[0][0x10] = 200;  // red
  d.channel_tables[1][0x20] = 100;  // green
  d.channel_tables[2][0x30] = 50;   // blue
  std::vector<uint32_t> direct(15, 0x102030);
  const std::vector<unsigned char> direct_data = encode(d, direct);
  const cv::Mat direct_bgr = x_pixels_to_bgr(direct_data.data(), direct_data.size(), d, nullptr);
  EXPECT_EQ(direct_bgr.at<cv::Vec3b>(2, 3), cv::Vec3b(50, 100, 200));
}

// Each case breaks one property of a format that is otherwise readable, or understates the
// buffer's size, and expects an empty image with a reason. Only a fragment of the reason is
// compared, so the rest of the wording may change.
TEST(XPixels, UnreadableImagesGiveAReason) {
  const XPixelFormat good = format_of(32, 24, false, 0xff0000, 0xff00, 0xff);
  // Sized for the good format: 20 bytes a row, 60 in all. The "one byte short" case passes 59 as
  // the size while the buffer itself stays whole.
  const std::vector<unsigned char> data(good.bytes_per_line * good.height, 0);
  XPixelFormat odd_bits = good;
  odd_bits.bits_per_pixel = 12;
  XPixelFormat deep = good;
  deep.depth = 33;
  XPixelFormat no_masks = good;
  no_masks.masks[0] = no_masks.masks[1] = no_masks.masks[2] = 0;
  XPixelFormat short_rows = good;
  short_rows.bytes_per_line = 4;
  XPixelFormat bad_table = good;
  bad_table.channel_tables[1].assign(16, 0);
  struct Row {
    const char* name;
    const XPixelFormat* format;
    size_t size;
    const char* reason;
  };
  for (const Row& row : {Row{"12-bit pixels", &odd_bits, data.size(), "12 bits"},
                         Row{"depth beyond the pixel", &deep, data.size(), "does not fit"},
                         Row{"no masks, no colormap", &no_masks, data.size(), "neither colour masks nor a colormap"},
                         Row{"rows shorter than the width", &short_rows, data.size(), "fewer bytes"},
                         Row{"one byte short", &good, data.size() - 1, "fewer bytes"},
                         Row{"a table of the wrong size", &bad_table, data.size(), "does not match"}}) {
    SCOPED_TRACE(row.name);
    std::string why;
    EXPECT_TRUE(x_pixels_to_bgr(data.data(), row.size, *row.format, &why).empty());
    EXPECT_NE(why.find(row.reason), std::string::npos) << why;
  }
  // Rows are rounded up to whole padding units: 5 * 24 = 120 bits become 128, or 16 bytes, and 11
  // bits become 32, or 4 bytes. A width of 0 needs no bytes.
  EXPECT_EQ(x_bytes_per_line(5, 24, 32), 16u);
  EXPECT_EQ(x_bytes_per_line(11, 1, 32), 4u);
  EXPECT_EQ(x_bytes_per_line(0, 32, 32), 0u);
}

}  // namespace
