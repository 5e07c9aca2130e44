// SPDX-License-Identifier: Apache-2.0
#include "io/deflate_check.h"

#include <cstdint>
#include <cstring>

namespace vision::detail {

namespace {

// Bits of the stream, least significant first, 64 at a time. Past the end
// the reader hands out zeros and counts them.
class BitReader {
 public:
  BitReader(const unsigned char* data, size_t size) : p_(data), end_(data + size) { refill(); }

  // At least 56 bits buffered afterwards.
  void refill() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (end_ - p_ >= 8) {
      uint64_t v;
      std::memcpy(&v, p_, 8);
      buf_ |= v << have_;
      p_ += (63 - have_) >> 3;
      have_ |= 56;
      return;
    }
#endif
    while (have_ <= 56) {
      if (p_ < end_) {
        buf_ |= uint64_t{*p_++} << have_;
      } else {
        ++padding_;
      }
      have_ += 8;
    }
  }
  uint64_t peek() const { return buf_; }
  void drop(unsigned n) {
    buf_ >>= n;
    have_ -= n;
  }
  unsigned take(unsigned n) {
    const unsigned v = static_cast<unsigned>(buf_ & ((uint64_t{1} << n) - 1));
    drop(n);
    return v;
  }
  // Whether bits past the end of the data have been used.
  bool overrun() const { return padding_ * 8 > have_; }
  // To the next byte boundary, then the bytes still buffered go back.
  void align_to_byte() {
    drop(have_ & 7u);
    const unsigned buffered = have_ / 8;
    const unsigned padded = padding_ < buffered ? padding_ : buffered;
    p_ -= buffered - padded;
    padding_ -= padded;
    buf_ = 0;
    have_ = 0;
  }
  const unsigned char* position() const { return p_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  void skip_bytes(size_t n) {
    p_ += n;
    refill();
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  uint64_t buf_ = 0;
  unsigned have_ = 0;
  unsigned padding_ = 0;  // zero bytes handed out past the end
};

enum class CodeKind { kCodeLengths, kLengths, kDistances };

// A canonical Huffman code as zlib builds it (inflate_table): a table of
// the codes of up to kFastBits bits, the longer ones decoded bit by bit.
// A literal/length code also tells, for the next kFastBits bits, how many
// of them a run of whole literal codes takes: a noisy picture's literals
// are a few bits each, and the walk needs nothing of them but their length.
class Code {
 public:
  static constexpr unsigned kFastBits = 11;

  // False where zlib refuses the lengths: over-subscribed, or incomplete
  // unless a length or distance code of a single 1-bit codeword.
  bool build(const uint8_t* lengths, unsigned n, CodeKind kind) {
    uint16_t count[16] = {};
    for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
    unsigned longest = 15;
    while (longest > 0 && count[longest] == 0) --longest;
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
      left = 2 * left - count[len];
      if (left < 0) return false;
    }
    if (longest == 0) {
      if (kind == CodeKind::kCodeLengths) return false;  // then no code-length can be read
    } else if (left > 0 && (kind == CodeKind::kCodeLengths || longest != 1)) {
      return false;
    }
    std::memcpy(count_, count, sizeof count_);
    uint16_t offset[16] = {};
    for (unsigned len = 1; len < 15; ++len) offset[len + 1] = static_cast<uint16_t>(offset[len] + count[len]);
    for (unsigned i = 0; i < n; ++i)
      if (lengths[i] != 0) symbols_[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    std::memset(fast_, 0, sizeof fast_);
    // The codes in canonical order; the table is indexed by the next bits
    // of the stream, which hold a code's bits reversed.
    unsigned code = 0, index = 0;
    for (unsigned len = 1; len <= kFastBits; ++len) {
      for (unsigned k = 0; k < count[len]; ++k, ++code, ++index) {
        unsigned reversed = 0;
        for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        const uint16_t entry = static_cast<uint16_t>((symbols_[index] << 4) | len);
        for (unsigned at = reversed; at < (1u << kFastBits); at += 1u << len) fast_[at] = entry;
      }
      code <<= 1;
    }
    if (kind == CodeKind::kLengths) {
      for (unsigned at = 0; at < (1u << kFastBits); ++at) {
        unsigned used = 0;
        for (;;) {
          // The bits past those used are zeros here: an entry is only
          // taken if its code lies wholly within the known bits.
          const uint16_t entry = fast_[at >> used];
          const unsigned length = entry & 15u;
          if (entry == 0 || (entry >> 4) >= 256 || used + length > kFastBits) break;
          used += length;
        }
        literal_run_[at] = static_cast<uint8_t>(used);
      }
    }
    return true;
  }

  // The bits a run of whole literal codes takes from the next kFastBits
  // bits of the stream: 0 unless a literal's code of kFastBits bits or
  // fewer comes first.
  unsigned literal_run(uint64_t next) const { return literal_run_[next & ((1u << kFastBits) - 1)]; }

  // The next symbol, or -1 for a codeword the code does not assign.
  int decode(BitReader& bits) const {
    const uint16_t entry = fast_[bits.peek() & ((1u << kFastBits) - 1)];
    if (entry != 0) {
      bits.drop(entry & 15u);
      return entry >> 4;
    }
    // Bit by bit, as the canonical code is laid out.
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      code |= static_cast<int>(bits.take(1));
      const int count = count_[len];
      if (code - count < first) return symbols_[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  uint16_t fast_[1u << kFastBits];
  uint8_t literal_run_[1u << kFastBits] = {};
  uint16_t count_[16];
  uint16_t symbols_[320];
};

// Extra bits of the length codes 257..285 and of the distance codes 0..29.
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool fail(const char** why_not, const char* text) {
  if (why_not != nullptr) *why_not = text;
  return false;
}

bool is_literal(int symbol) { return symbol >= 0 && symbol < 256; }

// The symbols of one compressed block, up to its end-of-block code. Three
// steps of at most 15 bits each fit the bits one refill buffers; a step is
// a run of literals or one symbol. Data running out is told as such
// wherever it shows: the zeros read past the end may decode to anything.
bool walk_block(BitReader& bits, const Code& lengths, const Code& distances, const char** why_not) {
  const auto refused = [&](const char* text) {
    return fail(why_not, bits.overrun() ? "the compressed data ends inside a block" : text);
  };
  for (;;) {
    bits.refill();
    int symbol = 0;
    for (int step = 0; step < 3 && is_literal(symbol); ++step) {
      const unsigned run = lengths.literal_run(bits.peek());
      if (run != 0) {
        bits.drop(run);
      } else {
        symbol = lengths.decode(bits);
      }
    }
    if (is_literal(symbol)) {
      if (bits.overrun()) return fail(why_not, "the compressed data ends inside a block");
      continue;
    }
    if (symbol < 0 || symbol > 285) return refused("an invalid literal/length code");
    if (symbol == 256) return !bits.overrun() || fail(why_not, "the compressed data ends inside a block");
    // Up to two steps and a length code used 45 bits: the length's extra
    // bits, the distance and its extra bits take up to 33 more.
    bits.refill();
    bits.drop(kLengthExtra[symbol - 257]);
    const int distance = distances.decode(bits);
    if (distance < 0 || distance > 29) return refused("an invalid distance code");
    bits.drop(kDistanceExtra[distance]);
    // Past the end the reader hands out zeros, which may decode to a
    // length and a distance again and again: the walk ends there.
    if (bits.overrun()) return fail(why_not, "the compressed data ends inside a block");
  }
}

const Code* fixed_codes() {
  static const Code* codes = [] {
    static Code fixed[2];
    uint8_t lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    fixed[0].build(lengths, 288, CodeKind::kLengths);
    uint8_t five[32];
    std::memset(five, 5, sizeof five);
    fixed[1].build(five, 32, CodeKind::kDistances);
    return fixed;
  }();
  return codes;
}

// A dynamic block's header: the codes it declares, as zlib reads them.
bool read_dynamic_codes(BitReader& bits, Code& lengths, Code& distances, const char** why_not) {
  bits.refill();
  const unsigned hlit = bits.take(5) + 257, hdist = bits.take(5) + 1, hclen = bits.take(4) + 4;
  if (hlit > 286 || hdist > 30) return fail(why_not, "too many length or distance symbols");
  static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  uint8_t code_lengths[19] = {};
  for (unsigned i = 0; i < hclen; ++i) {
    bits.refill();
    code_lengths[kOrder[i]] = static_cast<uint8_t>(bits.take(3));
  }
  Code precode;
  if (!precode.build(code_lengths, 19, CodeKind::kCodeLengths)) return fail(why_not, "invalid code lengths set");
  uint8_t lens[320] = {};
  const unsigned total = hlit + hdist;
  for (unsigned have = 0; have < total;) {
    bits.refill();
    const int symbol = precode.decode(bits);
    if (symbol < 0) return fail(why_not, "invalid code lengths set");
    if (symbol < 16) {
      lens[have++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t value = 0;
    unsigned copy;
    if (symbol == 16) {
      if (have == 0) return fail(why_not, "invalid bit length repeat");
      value = lens[have - 1];
      copy = 3 + bits.take(2);
    } else if (symbol == 17) {
      copy = 3 + bits.take(3);
    } else {
      copy = 11 + bits.take(7);
    }
    if (have + copy > total) return fail(why_not, "invalid bit length repeat");
    std::memset(lens + have, value, copy);
    have += copy;
  }
  if (bits.overrun()) return fail(why_not, "the compressed data ends inside a block header");
  if (lens[256] == 0) return fail(why_not, "invalid code -- missing end-of-block");
  if (!lengths.build(lens, hlit, CodeKind::kLengths)) return fail(why_not, "invalid literal/lengths set");
  if (!distances.build(lens + hlit, hdist, CodeKind::kDistances)) return fail(why_not, "invalid distances set");
  return true;
}

}  // namespace

bool zlib_would_inflate(const unsigned char* data, size_t size, const char** why_not) {
  if (data == nullptr) return fail(why_not, "no data");
  BitReader bits(data, size);
  Code lengths, distances;
  for (;;) {
    bits.refill();
    const unsigned final_block = bits.take(1);
    const unsigned type = bits.take(2);
    if (type == 0) {
      bits.align_to_byte();
      if (bits.left() < 4) return fail(why_not, "the compressed data ends inside a block header");
      const unsigned char* p = bits.position();
      const unsigned length = p[0] | (p[1] << 8), complement = p[2] | (p[3] << 8);
      if (length != (~complement & 0xffffu)) return fail(why_not, "invalid stored block lengths");
      if (bits.left() - 4 < length) return fail(why_not, "the compressed data ends inside a stored block");
      bits.skip_bytes(4 + length);
    } else if (type == 1) {
      if (!walk_block(bits, fixed_codes()[0], fixed_codes()[1], why_not)) return false;
    } else if (type == 2) {
      if (!read_dynamic_codes(bits, lengths, distances, why_not)) return false;
      if (!walk_block(bits, lengths, distances, why_not)) return false;
    } else {
      return fail(why_not, "invalid block type");
    }
    if (bits.overrun()) return fail(why_not, "the compressed data ends inside a block");
    if (final_block) return true;
  }
}

}  // namespace vision::detail
