// SPDX-License-Identifier: Apache-2.0
#include "vision/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>  // the flags only: the module is opened on first use

#include "io/pages.h"
#include "io/jpeg_codec.h"
#include "io/late_library.h"
#include "io/png_codec.h"
#include "io/png_reader.h"
#include "io/content_cache.h"
#include "io/pixel_budget.h"
#include "io/replace_file.h"

namespace vision {

using namespace detail;  // the library's own helpers

namespace {

// The decoders log their own warnings for every unreadable file; callers get
// a clear message from us instead.
void quiet_image_library() {
  static std::once_flag once;
  std::call_once(once, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR); });
}

const char kSizeRefused[] = "the picture's size or format is refused by the decoder";
const char kNoPicture[] = "not a readable picture";
const char kPngPastEnd[] = "a truncated or corrupt PNG (a chunk runs past the end of the file)";

void say(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

// The bytes of one open file, read on demand from the start and never
// again: what the header checks saw is what the decoder gets. A large file
// is held in pages of its own, never in malloc's arenas (io/pages.h).
class FileBytes {
 public:
  FileBytes(int fd, long long size) : fd_(fd), size_(size) {}

  // Whether bytes [offset, offset + count) lie in the file, reading up to
  // them if need be.
  bool has(long long offset, long long count) {
    if (offset < 0 || count < 0 || offset + count > size_) return false;
    if (offset + count > static_cast<long long>(have_)) fill(offset + count);
    return offset + count <= static_cast<long long>(have_);
  }
  // Reads everything; the size is then what could really be read.
  void read_all() {
    fill(size_);
    size_ = static_cast<long long>(have_);
  }
  long long size() const { return size_; }
  const unsigned char* at(long long offset) const { return data() + offset; }
  const unsigned char* data() const { return pages_.data() != nullptr ? pages_.data() : small_.data(); }
  size_t read() const { return have_; }

  uint32_t be32(long long o) const {
    const unsigned char* p = at(o);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
  uint32_t le32(long long o) const {
    const unsigned char* p = at(o);
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
  uint32_t be16(long long o) const { return (uint32_t{*at(o)} << 8) | *at(o + 1); }
  uint32_t le16(long long o) const { return (uint32_t{*at(o + 1)} << 8) | *at(o); }

 private:
  // Room for n bytes, the bytes read kept.
  void reserve(size_t n) {
    if (n <= small_.size() || (pages_.data() != nullptr && n <= pages_.size())) return;
    if (n < kPagesFrom && pages_.data() == nullptr) {
      small_.resize(n);
      return;
    }
    const bool first = pages_.data() == nullptr;
    if (!pages_.resize(n)) throw std::bad_alloc();
    if (first && have_ > 0) std::memcpy(pages_.data(), small_.data(), have_);
    std::vector<unsigned char>().swap(small_);
  }

  void fill(long long n) {
    // Grow geometrically, so that a header costs one read and a walk over
    // many segments a few.
    const long long grown = std::max<long long>(64 << 10, 2 * static_cast<long long>(have_));
    const long long target = std::min(size_, std::max(n, grown));
    reserve(static_cast<size_t>(target));
    unsigned char* base = pages_.data() != nullptr ? pages_.data() : small_.data();
    while (have_ < static_cast<size_t>(target)) {
      const ssize_t got = ::read(fd_, base + have_, static_cast<size_t>(target) - have_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // the file is shorter than it was: keep what is there
      have_ += static_cast<size_t>(got);
    }
    if (static_cast<long long>(have_) < target) size_ = static_cast<long long>(have_);
  }

  int fd_;
  long long size_;
  size_t have_ = 0;
  std::vector<unsigned char> small_;
  Pages pages_;
};

// What a header declares.
struct Header {
  enum Status { kFine, kNoPicture, kCorrupt, kPngPastEnd, kSizeRefused } status = kNoPicture;
  const char* format = "";
  long long width = 0, height = 0;
  int max_bytes_per_pixel = 8;  // the most an uncompressed encoding of the format can take
  bool png = false;
  bool jpeg = false;
  std::string detail;  // a reason of its own for kCorrupt
};

Header sized(const char* format, long long width, long long height, int max_bytes_per_pixel) {
  Header h;
  h.status = Header::kFine;
  h.format = format;
  h.width = width;
  h.height = height;
  h.max_bytes_per_pixel = max_bytes_per_pixel;
  return h;
}

Header corrupt(const char* format) {
  Header h;
  h.status = Header::kCorrupt;
  h.format = format;
  h.detail = std::string("a truncated or corrupt ") + format + " header";
  return h;
}

bool is_chunk_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Every chunk must lie inside the file, or the PNG decoder allocates what a
// corrupt length claims before it finds the file too short. The walk jumps
// over chunk data without looking at it and stops at the first chunk that
// is no chunk (a type of other bytes than letters), so a file of zeros or
// holes ends it at once.
Header png_header(FileBytes& f) {
  constexpr long long kMaxSide = 1000000;  // the PNG library's own limit per side
  if (!f.has(8, 25) || std::memcmp(f.at(12), "IHDR", 4) != 0 || f.be32(8) != 13) return corrupt("PNG");
  const long long width = f.be32(16), height = f.be32(20);
  const int depth = *f.at(24), colour = *f.at(25);
  Header h = sized("PNG", width, height, colour == 6 ? 4 * ((depth + 7) / 8) : 3 * ((depth + 7) / 8));
  h.png = true;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) h.status = Header::kSizeRefused;
  return h;
}

Header png_walk(FileBytes& f, Header h) {
  long long pos = 8;
  while (pos < f.size()) {
    if (!f.has(pos, 8)) {
      h.status = Header::kPngPastEnd;  // a chunk header cut short
      return h;
    }
    const long long length = f.be32(pos);
    const unsigned char* type = f.at(pos + 4);
    if (!is_chunk_letter(type[0]) || !is_chunk_letter(type[1]) || !is_chunk_letter(type[2]) ||
        !is_chunk_letter(type[3])) {
      h.status = Header::kCorrupt;
      h.detail = "a corrupt PNG (a chunk of no valid type)";
      return h;
    }
    // length, type, data, CRC
    if (length > 0x7fffffffLL || pos + 12 + length > f.size()) {
      h.status = Header::kPngPastEnd;
      return h;
    }
    if (std::memcmp(type, "IEND", 4) == 0) break;
    pos += 12 + length;
  }
  return h;
}

// Baseline, progressive, lossless and arithmetic frames all carry the size
// in their start-of-frame segment; segments before it are skipped by their
// lengths (an EXIF thumbnail inside one is never taken for the picture).
Header jpeg_header(FileBytes& f) {
  long long pos = 2;
  while (true) {
    if (!f.has(pos, 2)) return corrupt("JPEG");
    if (*f.at(pos) != 0xff) return corrupt("JPEG");
    const unsigned marker = *f.at(pos + 1);
    if (marker == 0xff) {  // fill byte
      ++pos;
      continue;
    }
    pos += 2;
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // no length
    if (marker == 0xd9 || marker == 0xda) return corrupt("JPEG");       // image data before any frame
    if (!f.has(pos, 2)) return corrupt("JPEG");
    const long long length = f.be16(pos);
    if (length < 2) return corrupt("JPEG");
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (length < 8 || !f.has(pos, 8)) return corrupt("JPEG");
      Header h = sized("JPEG", f.be16(pos + 5), f.be16(pos + 3), 8);
      h.jpeg = true;
      if (h.width == 0 || h.height == 0 || h.width > 65500 || h.height > 65500) h.status = Header::kSizeRefused;
      return h;
    }
    pos += length;
  }
}

Header bmp_header(FileBytes& f) {
  if (!f.has(14, 4)) return corrupt("BMP");
  const uint32_t dib = f.le32(14);
  if (dib == 12) {
    if (!f.has(18, 4)) return corrupt("BMP");
    return sized("BMP", f.le16(18), f.le16(20), 4);
  }
  if (dib < 16 || !f.has(18, 8)) return corrupt("BMP");
  const long long width = static_cast<int32_t>(f.le32(18));
  const long long height = static_cast<int32_t>(f.le32(22));
  return sized("BMP", width < 0 ? -width : width, height < 0 ? -height : height, 4);
}

// The netpbm family: text tokens after the magic, '#' starting a comment.
class Tokens {
 public:
  Tokens(FileBytes& f, long long pos) : f_(f), pos_(pos) {}
  bool next(std::string& token) {
    token.clear();
    while (f_.has(pos_, 1)) {
      const unsigned char c = *f_.at(pos_);
      if (c == '#') {
        while (f_.has(pos_, 1) && *f_.at(pos_) != '\n') ++pos_;
      } else if (std::isspace(c)) {
        ++pos_;
      } else {
        break;
      }
    }
    while (f_.has(pos_, 1) && !std::isspace(*f_.at(pos_)) && token.size() < 64) token.push_back(static_cast<char>(*f_.at(pos_++)));
    return !token.empty();
  }
  bool number(long long& value) {
    std::string t;
    if (!next(t) || t.size() > 18) return false;
    value = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return true;
  }

 private:
  FileBytes& f_;
  long long pos_;
};

Header pnm_header(FileBytes& f, int max_bytes_per_pixel) {
  Tokens t(f, 2);
  long long width = 0, height = 0;
  if (!t.number(width) || !t.number(height)) return corrupt("PNM");
  return sized("PNM", width, height, max_bytes_per_pixel);
}

Header pam_header(FileBytes& f) {
  Tokens t(f, 2);
  long long width = -1, height = -1;
  std::string token;
  for (int i = 0; i < 64 && t.next(token) && token != "ENDHDR"; ++i) {
    if (token == "WIDTH" && !t.number(width)) break;
    if (token == "HEIGHT" && !t.number(height)) break;
  }
  if (width < 0 || height < 0) return corrupt("PAM");
  return sized("PAM", width, height, 8);
}

Header pfm_header(FileBytes& f) {
  Tokens t(f, 2);
  long long width = 0, height = 0;
  if (!t.number(width) || !t.number(height)) return corrupt("PFM");
  return sized("PFM", width, height, 12);
}

// Resolution line after the header lines, e.g. "-Y 1080 +X 1920".
Header hdr_header(FileBytes& f) {
  long long pos = 0;
  bool previous_newline = false;
  while (true) {
    if (!f.has(pos, 1) || pos > (64 << 10)) return corrupt("HDR");
    const bool newline = *f.at(pos++) == '\n';
    if (newline && previous_newline) break;
    previous_newline = newline;
  }
  Tokens t(f, pos);
  std::string a, b;
  long long first = 0, second = 0;
  if (!t.next(a) || !t.number(first) || !t.next(b) || !t.number(second) || a.size() != 2 || b.size() != 2)
    return corrupt("HDR");
  return a[1] == 'Y' ? sized("HDR", second, first, 4) : sized("HDR", first, second, 4);
}

Header sun_header(FileBytes& f) {
  if (!f.has(0, 12)) return corrupt("Sun raster");
  return sized("Sun raster", f.be32(4), f.be32(8), 4);
}

Header webp_header(FileBytes& f) {
  if (!f.has(12, 18)) return corrupt("WebP");
  const unsigned char* chunk = f.at(12);
  if (std::memcmp(chunk, "VP8X", 4) == 0) {
    const long long width = 1 + (f.le32(24) & 0xffffff);
    const long long height = 1 + (f.le32(26) >> 8);
    return sized("WebP", width, height, 4);
  }
  if (std::memcmp(chunk, "VP8L", 4) == 0) {
    if (*f.at(20) != 0x2f) return corrupt("WebP");
    const uint32_t bits = f.le32(21);
    return sized("WebP", 1 + (bits & 0x3fff), 1 + ((bits >> 14) & 0x3fff), 4);
  }
  if (std::memcmp(chunk, "VP8 ", 4) == 0) {
    if (std::memcmp(f.at(23), "\x9d\x01\x2a", 3) != 0) return corrupt("WebP");
    return sized("WebP", f.le16(26) & 0x3fff, f.le16(28) & 0x3fff, 4);
  }
  return corrupt("WebP");
}

Header tiff_header(FileBytes& f, bool little, bool big) {
  auto u16 = [&](long long o) { return little ? f.le16(o) : f.be16(o); };
  auto u32 = [&](long long o) { return little ? f.le32(o) : f.be32(o); };
  auto u64 = [&](long long o) -> unsigned long long {
    const unsigned long long lo = u32(o), hi = u32(o + 4);
    return little ? (hi << 32) | lo : (lo << 32) | hi;
  };
  if (!f.has(0, 16)) return corrupt("TIFF");
  const unsigned long long ifd = big ? u64(8) : u32(4);
  const long long entry_size = big ? 20 : 12, count_size = big ? 8 : 2;
  if (ifd > static_cast<unsigned long long>(f.size()) || !f.has(static_cast<long long>(ifd), count_size))
    return corrupt("TIFF");
  const long long base = static_cast<long long>(ifd);
  const unsigned long long entries = big ? u64(base) : u16(base);
  if (!f.has(base + count_size, static_cast<long long>(std::min<unsigned long long>(entries, 1 << 16)) * entry_size))
    return corrupt("TIFF");
  long long width = -1, height = -1;
  for (unsigned long long i = 0; i < entries && i < (1 << 16); ++i) {
    const long long e = base + count_size + static_cast<long long>(i) * entry_size;
    const unsigned tag = u16(e), type = u16(e + 2);
    const long long value_at = e + (big ? 12 : 8);
    long long value = -1;
    if (type == 3) value = u16(value_at);                  // SHORT
    if (type == 4) value = u32(value_at);                  // LONG
    if (type == 16 && big) value = static_cast<long long>(std::min<unsigned long long>(u64(value_at), 1ULL << 40));  // LONG8
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  if (width < 0 || height < 0) return corrupt("TIFF");
  return sized("TIFF", width, height, 16);
}

// The size from the 'ihdr' box inside the 'jp2h' box, or from the SIZ
// segment of a bare codestream.
Header jpeg2000_header(FileBytes& f, bool codestream) {
  if (codestream) {
    if (!f.has(0, 24)) return corrupt("JPEG 2000");
    const long long x = f.be32(8), y = f.be32(12), x0 = f.be32(16), y0 = f.be32(20);
    return sized("JPEG 2000", x - x0, y - y0, 8);
  }
  long long pos = 0, end = f.size();
  for (int boxes = 0; boxes < 4096; ++boxes) {
    if (!f.has(pos, 8) || pos >= end) return corrupt("JPEG 2000");
    long long length = f.be32(pos), header = 8;
    if (length == 1) {
      if (!f.has(pos, 16)) return corrupt("JPEG 2000");
      length = static_cast<long long>((static_cast<unsigned long long>(f.be32(pos + 8)) << 32) | f.be32(pos + 12));
      header = 16;
    } else if (length == 0) {
      length = end - pos;
    }
    if (length < header || pos + length > end) return corrupt("JPEG 2000");
    const unsigned char* type = f.at(pos + 4);
    if (std::memcmp(type, "jp2h", 4) == 0) {  // descend
      end = pos + length;
      pos += header;
      continue;
    }
    if (std::memcmp(type, "ihdr", 4) == 0) {
      if (!f.has(pos + header, 8)) return corrupt("JPEG 2000");
      return sized("JPEG 2000", f.be32(pos + header + 4), f.be32(pos + header), 8);
    }
    pos += length;
  }
  return corrupt("JPEG 2000");
}

// Attributes "name\0type\0size value" up to an empty name; the picture is
// the data window (inclusive corners).
Header exr_header(FileBytes& f) {
  long long pos = 8;
  for (int attributes = 0; attributes < 1024; ++attributes) {
    std::string name, type;
    for (std::string* s : {&name, &type}) {
      while (f.has(pos, 1) && *f.at(pos) != 0 && s->size() < 256) s->push_back(static_cast<char>(*f.at(pos++)));
      if (!f.has(pos, 1) || *f.at(pos) != 0) return corrupt("OpenEXR");
      ++pos;
      if (name.empty()) return corrupt("OpenEXR");  // the header ended without a data window
    }
    if (!f.has(pos, 4)) return corrupt("OpenEXR");
    const long long size = f.le32(pos);
    pos += 4;
    if (name == "dataWindow" && type == "box2i" && size == 16) {
      if (!f.has(pos, 16)) return corrupt("OpenEXR");
      const long long x0 = static_cast<int32_t>(f.le32(pos)), y0 = static_cast<int32_t>(f.le32(pos + 4));
      const long long x1 = static_cast<int32_t>(f.le32(pos + 8)), y1 = static_cast<int32_t>(f.le32(pos + 12));
      return sized("OpenEXR", x1 - x0 + 1, y1 - y0 + 1, 16);
    }
    pos += size;
  }
  return corrupt("OpenEXR");
}

bool starts(FileBytes& f, const char* magic, size_t n, long long offset = 0) {
  return f.has(offset, static_cast<long long>(n)) && std::memcmp(f.at(offset), magic, n) == 0;
}

// Picks the format by its signature, as the decoders do, and reads the size
// its header declares. Files of no format known here never reach a decoder.
Header read_header(FileBytes& f) {
  if (starts(f, "\x89PNG\r\n\x1a\n", 8)) return png_header(f);
  if (starts(f, "\xff\xd8\xff", 3)) return jpeg_header(f);
  if (starts(f, "BM", 2)) return bmp_header(f);
  if (f.has(0, 3) && *f.at(0) == 'P' && std::isspace(*f.at(2))) {
    const unsigned char kind = *f.at(1);
    // Text samples take up to six characters each ("65535 "), binary ones
    // up to two bytes.
    static const int kBytesPerPixel[] = {2, 6, 18, 1, 2, 6};
    if (kind >= '1' && kind <= '6') return pnm_header(f, kBytesPerPixel[kind - '1']);
    if (kind == '7') return pam_header(f);
    if (kind == 'F' || kind == 'f') return pfm_header(f);
  }
  if (starts(f, "#?RADIANCE", 10) || starts(f, "#?RGBE", 6)) return hdr_header(f);
  if (starts(f, "\x59\xa6\x6a\x95", 4)) return sun_header(f);
  if (starts(f, "RIFF", 4) && starts(f, "WEBP", 4, 8)) return webp_header(f);
  if (starts(f, "II*\0", 4)) return tiff_header(f, true, false);
  if (starts(f, "MM\0*", 4)) return tiff_header(f, false, false);
  if (starts(f, "II+\0", 4)) return tiff_header(f, true, true);
  if (starts(f, "MM\0+", 4)) return tiff_header(f, false, true);
  if (starts(f, "\0\0\0\x0cjP  \r\n\x87\n", 12)) return jpeg2000_header(f, false);
  if (starts(f, "\xff\x4f\xff\x51", 4)) return jpeg2000_header(f, true);
  if (starts(f, "\x76\x2f\x31\x01", 4)) return exr_header(f);
  return Header();
}

// The most bytes a file of the declared picture can need: every pixel
// stored uncompressed at the format's widest depth, plus room for metadata
// (profiles, thumbnails, text). A file much larger than that is no such
// picture, and reading it would only cost time (a sparse file reads as
// gigabytes of zeros).
long long file_budget(const Header& h) {
  constexpr long long kMetadata = 16LL << 20;
  return h.width * h.height * h.max_bytes_per_pixel + h.height * 8 + kMetadata;
}

// The formats of screens and of the pictures the library writes are coded
// here, through libpng and libjpeg, without the general codec module: the
// extension of a name as the image library reads it (the letters and digits
// after the last dot, any case).
enum class OwnFormat { kNone, kPng, kJpeg };

OwnFormat own_format(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return OwnFormat::kNone;
  std::string ext;
  for (size_t i = dot + 1; i < path.size() && ext.size() < 128 && std::isalnum(static_cast<unsigned char>(path[i])); ++i)
    ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(path[i]))));
  if (ext == "png") return OwnFormat::kPng;
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return OwnFormat::kJpeg;
  return OwnFormat::kNone;
}

// Closes the descriptor on every path.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

static_assert(int{kLoadGrey} == int{cv::IMREAD_GRAYSCALE} && int{kLoadColour} == int{cv::IMREAD_COLOR} &&
                  int{kLoadUnchanged} == int{cv::IMREAD_UNCHANGED},
              "the load modes are the image codecs' own flags");

namespace detail {

cv::Mat load_image_shared(const char* path, int flags, std::string* why, bool* shared) {
  if (shared != nullptr) *shared = false;
  quiet_image_library();
  if (path == nullptr) {
    say(why, "no path given");
    return cv::Mat();
  }
  // Non-blocking, so that a FIFO under the name cannot hang the open.
  Descriptor file{::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  struct stat info {};
  if (file.fd < 0) {
    say(why, errno == ENOENT || errno == ENOTDIR ? "no such file" : kNoPicture);
    return cv::Mat();
  }
  if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    say(why, "not a regular file");
    return cv::Mat();
  }
  try {
    FileBytes bytes(file.fd, static_cast<long long>(info.st_size));
    const Header h = read_header(bytes);
    switch (h.status) {
      case Header::kFine:
        break;
      case Header::kNoPicture:
        say(why, kNoPicture);
        return cv::Mat();
      case Header::kCorrupt:
        say(why, h.detail);
        return cv::Mat();
      case Header::kPngPastEnd:
        say(why, kPngPastEnd);
        return cv::Mat();
      case Header::kSizeRefused:
        say(why, kSizeRefused);
        return cv::Mat();
    }
    if (h.width <= 0 || h.height <= 0 || h.width > (1 << 20) || h.height > (1 << 20)) {
      say(why, kSizeRefused);  // beyond the image library's limit per side
      return cv::Mat();
    }
    if (!image_size_allowed(h.width, h.height, why)) return cv::Mat();
    if (bytes.size() > file_budget(h)) {
      say(why, "a file of " + std::to_string(bytes.size()) + " bytes is far larger than a " + h.format + " picture of " +
                   std::to_string(h.width) + "x" + std::to_string(h.height) + " pixels can need");
      return cv::Mat();
    }
    if (h.png) {
      const Header walked = png_walk(bytes, h);
      if (walked.status != Header::kFine) {
        say(why, walked.status == Header::kPngPastEnd ? kPngPastEnd : walked.detail);
        return cv::Mat();
      }
    }
    bytes.read_all();
    // The same bytes decode to the same pixels: a picture seen before is
    // served from the cache, whatever the file's name and time stamps.
    const ContentKey key = hash_bytes(bytes.data(), bytes.read(), static_cast<std::uint64_t>(flags) + 7);
    if (cv::Mat kept = cached_picture(key); !kept.empty()) {
      if (shared != nullptr) *shared = true;
      return kept;
    }
    const auto keep = [&](const cv::Mat& image) {
      const bool kept = keep_picture(key, image);
      if (shared != nullptr) *shared = kept;
      return image;
    };
    // Screens and templates: the common PNG shapes decode several times
    // faster here, to the same pixels; any other file goes to the image
    // library, which keeps its own behaviour for it.
    if (h.png && flags == cv::IMREAD_COLOR) {
      cv::Mat image;
      if (read_png_fast(bytes.data(), bytes.read(), image)) return keep(image);
    }
    // Every other PNG and JPEG read in colour or grey: libpng and libjpeg,
    // called as the image library calls them.
    const int plain = flags < 0 ? flags : flags & ~cv::IMREAD_IGNORE_ORIENTATION;
    // Past the image library's own size settings, its decoder decides, as
    // for any picture it reads.
    if ((h.png || h.jpeg) && within_library_limits(h.width, h.height) &&
        (plain == cv::IMREAD_COLOR || plain == cv::IMREAD_GRAYSCALE)) {
      const bool colour = plain == cv::IMREAD_COLOR;
      cv::Mat image;
      bool decoded = false, handed_on = false;
      if (h.png) {
        decoded = read_png_libpng(bytes.data(), bytes.read(), colour, image);
      } else {
        const JpegRead read = read_jpeg(bytes.data(), bytes.read(), colour, image);
        decoded = read == JpegRead::kDecoded;
        handed_on = read == JpegRead::kNotHere;  // CMYK: the general codecs convert it
      }
      if (!handed_on) {
        if (!decoded) {
          say(why, kNoPicture);
          return image;  // empty, of the decoder's type where it got that far
        }
        if (!image_size_allowed(image.cols, image.rows, why)) return cv::Mat();
        return keep(image);
      }
    }
    const ImageCodecs* codecs = image_codecs(why);
    if (codecs == nullptr) return cv::Mat();
    const cv::Mat encoded(1, static_cast<int>(std::min<size_t>(bytes.read(), INT_MAX)), CV_8U,
                          const_cast<unsigned char*>(bytes.data()));
    cv::Mat image = codecs->imdecode(encoded, flags | cv::IMREAD_IGNORE_ORIENTATION);
    if (image.empty()) {
      say(why, kNoPicture);
      return image;
    }
    if (!image_size_allowed(image.cols, image.rows, why)) return cv::Mat();
    return keep(image);
  } catch (const cv::Exception&) {
    // e.g. a header that declares a size beyond the decoder's limits
    say(why, kSizeRefused);
    return cv::Mat();
  } catch (const std::bad_alloc&) {
    say(why, "not enough memory to decode the picture");
    return cv::Mat();
  }
}

}  // namespace detail

cv::Mat load_image(const char* path, int flags, std::string* why) {
  bool shared = false;
  cv::Mat image = load_image_shared(path, flags, why, &shared);
  // The caller owns what it gets: pixels the cache keeps are copied.
  return shared ? image.clone() : image;
}

bool can_save_image(const std::string& path) {
  quiet_image_library();
  if (path.empty()) return false;
  if (own_format(path) != OwnFormat::kNone) return true;
  const ImageCodecs* codecs = image_codecs();
  if (codecs == nullptr) return false;
  try {
    return codecs->have_image_writer(path);
  } catch (const cv::Exception&) {
    return false;
  }
}

bool save_image(const std::string& path, const cv::Mat& image, std::string* why) {
  quiet_image_library();
  if (image.empty()) {
    say(why, "the image is empty");
    return false;
  }
  const OwnFormat own = own_format(path);
  if (own == OwnFormat::kPng && png_libpng_writes(image)) {
    return replace_file(
        path, [&image](const std::string& temp, std::string* write_why) { return write_png_libpng(temp, image, write_why); },
        why);
  }
  if (own == OwnFormat::kJpeg && jpeg_writes(image)) {
    return replace_file(
        path, [&image](const std::string& temp, std::string* write_why) { return write_jpeg(temp, image, write_why); },
        why);
  }
  // Other formats, and image types the two encoders here do not take (the
  // image library converts those first).
  const ImageCodecs* codecs = image_codecs(why);
  if (codecs == nullptr) return false;
  bool known = false;
  try {
    known = codecs->have_image_writer(path);
  } catch (const cv::Exception&) {
  }
  if (!known) {
    say(why, "no picture format is known for the extension of this name");
    return false;
  }
  return replace_file(
      path,
      [&image, codecs](const std::string& temp, std::string* write_why) {
        try {
          if (codecs->imwrite(temp, image, std::vector<int>())) return true;
          *write_why = "the encoder could not write the picture";
        } catch (const cv::Exception& e) {
          *write_why = std::string("the encoder failed: ") + e.err;
        }
        return false;
      },
      why);
}

}  // namespace vision
