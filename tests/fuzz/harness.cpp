// SPDX-License-Identifier: Apache-2.0
#include "harness.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "vision/image_io.h"
#include "vision/ocr.h"
#include "io/png_reader.h"
#include "vision/ocr_search.h"
#include "vision/screendiff.h"
#include "vision/template_search.h"
#include "text/ocr_engine.h"

using namespace vision;
using namespace vision::detail;

namespace fuzz {
namespace {

// Breaks the run with the rule that failed; libFuzzer keeps the input.
void require(bool ok, const char* rule) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: broken rule: %s\n", rule);
  std::abort();
}

// Reads the input front to back; past its end every read gives zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int32_t int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    int32_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
  }
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
    pos_ = size_;
    return s;
  }
  size_t left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// One scratch folder per process, removed at exit.
struct Scratch {
  std::string dir;
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vision-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) require(false, "scratch folder can be made");
    dir = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const std::string& scratch() {
  static const Scratch folder;
  return folder.dir;
}

std::string write_bytes(const std::string& name, const std::string& bytes) {
  const std::string path = scratch() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The file types the fuzzed bytes are offered as: the decoder follows the
// content, the extension only matters for writing.
const char* extension(uint8_t selector) {
  static const char* const kinds[] = {".png", ".jpg", ".bmp", ".ppm"};
  return kinds[selector % 4];
}

// What the library itself would decode: empty when it is no picture.
// `large` says that it is one, but too large to vary quickly.
cv::Mat decode(const std::string& path, bool& large) {
  large = false;
  cv::Mat m = load_image(path.c_str(), cv::IMREAD_COLOR);
  if (m.total() > 512u * 512u) {
    large = true;
    return cv::Mat();
  }
  return m;
}

// A small fixed picture with some structure.
cv::Mat fixed_picture(int width, int height) {
  cv::Mat m(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 7 + y), static_cast<uchar>(y * 11),
                                        static_cast<uchar>((x ^ y) * 5));
  return m;
}

std::string write_picture(const std::string& name, const cv::Mat& image) {
  const std::string path = scratch() + "/" + name;
  require(cv::imwrite(path, image), "a scratch picture can be written");
  return path;
}

// Four bytes of the input that choose a rectangle inside an image.
struct RectBytes {
  uint8_t b[4];
  explicit RectBytes(Reader& in) : b{in.byte(), in.byte(), in.byte(), in.byte()} {}
  cv::Rect inside(cv::Size size) const {
    const int x = b[0] % size.width;
    const int y = b[1] % size.height;
    const int w = 1 + b[2] % (size.width - x);
    const int h = 1 + b[3] % (size.height - y);
    return cv::Rect(x, y, w, h);
  }
};

void check_regions(const std::vector<DiffRegion>& regions, cv::Size size) {
  for (const DiffRegion& r : regions) {
    require(r.x >= 0 && r.y >= 0, "a region starts inside the image");
    require(r.x + r.w < size.width && r.y + r.h < size.height, "a region ends inside the image");
    require(r.w >= 3 && r.h >= 3 && r.w * r.h >= 20, "a kept region is at least 3 x 3 and of area 20");
  }
}

uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) | (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) | static_cast<uint8_t>(s[at + 3]);
}

// Writes each whole chunk's CRC (over its type and data) into place.
void set_chunk_crcs(std::string& png) {
  size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const size_t length = be32(png, pos);
    if (length > png.size() - pos - 12) break;
    const uint32_t crc = libdeflate_crc32(0, png.data() + pos + 4, length + 4);
    for (int i = 0; i < 4; ++i) png[pos + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
    pos += length + 12;
  }
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

void png_reader(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t selector = in.byte();
  std::string file = in.rest();
  if ((selector & 1) != 0) set_chunk_crcs(file);
  // Small pictures only: a few bytes may declare millions of pixels.
  if (file.size() >= 24 && static_cast<uint64_t>(be32(file, 16)) * be32(file, 20) > (1u << 20)) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  cv::Mat fast;
  const bool taken = read_png_fast(bytes, file.size(), fast);
  require(taken || fast.empty(), "a file left to the image library gives no picture");
  for (PngCode code : {PngCode::kBaseline, PngCode::kPortable}) {
    cv::Mat other;
    require(taken == read_png_fast(bytes, file.size(), other, nullptr, code), "every code takes the same files");
    require(!taken || same_pixels(fast, other), "every code gives the same pixels");
  }
  if (!taken) return;
  require(fast.type() == CV_8UC3, "the reader gives blue-green-red");
  cv::Mat library;
  try {
    library = cv::imdecode(std::vector<uchar>(file.begin(), file.end()),
                           cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception&) {
  }
  require(!library.empty(), "a file the reader takes is one the image library reads");
  require(same_pixels(fast, library), "the reader gives the image library's pixels");
}

void box_text(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const int height = in.int32();
  const std::string text = in.rest();  // parsed up to its first NUL, as the engine's text would be
  const OCRResult result = parse_box_text(text.c_str(), height);

  // Every character comes from one whole entry: a token, a space and four
  // integers, the shortest being "a 1-2-3-4" (nine bytes).
  require(result.chars.size() <= std::strlen(text.c_str()) / 9, "no more characters than whole entries");
  const std::string s = result.str();
  require(s.size() == result.chars.size(), "str() has one byte per character");
  for (char c : s) require(c != '\0' && !std::isspace(static_cast<unsigned char>(c)), "a character is a token's first byte");

  // The parsed boxes go on to the text matcher, as in the text search.
  OCRResult copy = result;
  OCRMatcher matcher(copy, s.substr(0, 5));
  for (size_t i = 0; i < 3; ++i) matcher.next();
}

void ocr_matcher(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const size_t target_length = in.byte() % 24;
  std::string target;
  for (size_t i = 0; i < target_length && in.left() > 0; ++i) target.push_back(static_cast<char>(in.byte()));
  OCRResult result;
  while (in.left() > 0 && result.chars.size() < 512) {
    const char ch = static_cast<char>(in.byte());
    const int x0 = in.int32(), y0 = in.int32(), x1 = in.int32(), y1 = in.int32();
    result.add(OCRChar(ch, x0, y0, x1, y1));
  }

  OCRMatcher matcher(result, target);
  const size_t calls = result.chars.size() + 3;
  for (size_t i = 0; i < calls; ++i) {
    const Match m = matcher.next();
    if (m.score == -1.0) {
      require(m.x == 0 && m.y == 0 && m.w == 0 && m.h == 0, "no end found gives the empty record");
      continue;
    }
    require(m.score >= 0.0 && m.score <= 2.0 * static_cast<double>(result.chars.size() * target.size()),
            "a score is a vote count");
    require(m.h >= 0, "a match is as high as its tallest character, or 0");
  }
}

void screendiff(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t selector = in.byte();
  const uint8_t variant = in.byte();
  const RectBytes change(in);
  const std::string first = write_bytes(std::string("first") + extension(selector), in.rest());
  const std::string out = scratch() + "/diff.png";
  const bool annotate = (variant & 1) != 0;
  bool large = false;
  const cv::Mat decoded = decode(first, large);
  if (large) return;

  if (decoded.empty() || (variant & 2) != 0) {
    // Not a picture (or one paired with a picture of another size): the
    // result is empty, in both orders.
    const std::string other = write_picture("other.png", fixed_picture(17, 13));
    const std::vector<DiffRegion> a = ::screendiff(first.c_str(), other.c_str(), annotate ? out.c_str() : nullptr);
    const std::vector<DiffRegion> b = ::screendiff(other.c_str(), first.c_str(), nullptr);
    if (decoded.empty() || decoded.size() != cv::Size(17, 13)) {
      require(a.empty() && b.empty(), "unloadable or differently sized pictures give no regions");
    }
    return;
  }

  // A second picture: the decoded one with a part of it changed.
  cv::Mat second = decoded.clone();
  const cv::Rect changed = change.inside(second.size());
  cv::Mat part = second(changed);
  cv::bitwise_not(part, part);
  const std::string second_path = write_picture("second.png", second);
  const std::vector<DiffRegion> regions =
      ::screendiff(first.c_str(), second_path.c_str(), annotate ? out.c_str() : nullptr);
  check_regions(regions, decoded.size());
  if (changed.area() < 20) require(regions.empty(), "fewer than 20 changed pixels give no regions");
  require(::screendiff(first.c_str(), first.c_str(), nullptr).empty(), "a picture does not differ from itself");
}

void match_by_template(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t selector = in.byte();
  const int n = static_cast<int8_t>(in.byte()) % 8;
  static const double thresholds[] = {0.9, 0.0, -1.0, 1.8, 0.5, std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(), -0.0};
  const double t = thresholds[in.byte() % 8];
  const uint8_t flags = in.byte();
  const bool multi_scale = (flags & 1) != 0;
  const uint8_t region = in.byte();
  const RectBytes cut_bytes(in);
  const std::string screen = write_bytes(std::string("screen") + extension(selector), in.rest());
  bool large = false;
  const cv::Mat decoded = decode(screen, large);
  if (large) return;

  std::string templ;
  int x = 0, y = 0, w = 0, h = 0;
  if (decoded.empty()) {
    // The fuzzed file as the template, and as the screen, with a good partner.
    const std::string good = write_picture("good.png", fixed_picture(40, 30));
    const std::vector<Match> a = ::match_by_template(good.c_str(), screen.c_str(), n, t, multi_scale, 0, 0, 0, 0,
                                                     false, nullptr);
    const std::vector<Match> b = ::match_by_template(screen.c_str(), good.c_str(), n, t, multi_scale, 0, 0, 0, 0,
                                                     false, nullptr);
    require(a.empty() && b.empty(), "an unloadable picture gives no matches");
    return;
  }
  // A template cut from the screen (or the fixed picture, possibly larger
  // than the screen), and a region that may lie partly or wholly outside.
  if ((flags & 2) != 0) {
    templ = write_picture("templ.png", fixed_picture(1 + (flags >> 2) % 48, 1 + (flags >> 4) * 3));
  } else {
    const cv::Rect cut = cut_bytes.inside(decoded.size());
    templ = write_picture("templ.png", decoded(cut).clone());
  }
  if ((region & 1) != 0) {
    x = static_cast<int8_t>(region) * 3;
    y = static_cast<int8_t>(region ^ 0x5a) * 2;
    w = (region >> 1) % 64 - 8;
    h = (region >> 3) % 32 - 4;
  }
  const std::vector<Match> found =
      ::match_by_template(screen.c_str(), templ.c_str(), n, t, multi_scale, x, y, w, h, false, nullptr);
  if (n >= 0) require(found.size() <= static_cast<size_t>(n), "at most n matches");
  for (size_t i = 1; i < found.size(); ++i) require(!(found[i].score > found[i - 1].score), "best match first");
  for (const Match& m : found) require(m.w > 0 && m.h > 0, "a match has the template's size");
}

}  // namespace fuzz
