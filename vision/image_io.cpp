#include "vision/image_io.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include <mutex>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "vision/replace_file.h"

namespace {

// The decoders log their own warnings for every unreadable file; callers get
// a clear message from us instead.
void quiet_image_library() {
  static std::once_flag once;
  std::call_once(once, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR); });
}

const char kSizeRefused[] = "the picture's size or format is refused by the decoder";

void say(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
}

enum class PngCheck { kFine, kCorrupt, kSizeRefused };

// The PNG decoder allocates whatever a chunk's length field claims before it
// reads the chunk, so a few hundred corrupt bytes could make it take
// gigabytes; and it refuses sides beyond a million pixels with messages of
// its own on standard error. Both are caught here, before decoding: every
// chunk must lie inside the file, and the header's size must be one the
// decoder takes. Files that are no PNG pass.
PngCheck check_png(const char* path, long long file_size) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return PngCheck::kFine;  // the decoder reports unreadable files
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  constexpr unsigned long kMaxSide = 1000000;  // the PNG library's own limit per side
  unsigned char head[8];
  PngCheck result = PngCheck::kFine;
  if (std::fread(head, 1, 8, f) == 8 && std::memcmp(head, kSignature, 8) == 0) {
    long long pos = 8;
    while (pos < file_size) {
      if (std::fread(head, 1, 8, f) != 8) {
        result = PngCheck::kCorrupt;  // a chunk header cut short
        break;
      }
      const unsigned long long length = (static_cast<unsigned long long>(head[0]) << 24) | (head[1] << 16) |
                                        (head[2] << 8) | head[3];
      // length, type, data, CRC
      if (length > 0x7fffffffULL || pos + 12 + static_cast<long long>(length) > file_size) {
        result = PngCheck::kCorrupt;
        break;
      }
      if (std::memcmp(head + 4, "IEND", 4) == 0) break;
      long skip = static_cast<long>(length) + 4;
      if (std::memcmp(head + 4, "IHDR", 4) == 0 && length >= 8) {
        unsigned char size[8];
        if (std::fread(size, 1, 8, f) != 8) {
          result = PngCheck::kCorrupt;
          break;
        }
        const unsigned long width = (static_cast<unsigned long>(size[0]) << 24) | (size[1] << 16) | (size[2] << 8) | size[3];
        const unsigned long height = (static_cast<unsigned long>(size[4]) << 24) | (size[5] << 16) | (size[6] << 8) | size[7];
        if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
          result = PngCheck::kSizeRefused;
          break;
        }
        skip -= 8;
      }
      pos += 12 + static_cast<long long>(length);
      if (std::fseek(f, skip, SEEK_CUR) != 0) {
        result = PngCheck::kCorrupt;
        break;
      }
    }
  }
  std::fclose(f);
  return result;
}

}  // namespace

cv::Mat load_image(const char* path, int flags, std::string* why) {
  quiet_image_library();
  if (path == nullptr) {
    say(why, "no path given");
    return cv::Mat();
  }
  struct stat info {};
  if (stat(path, &info) != 0) {
    say(why, "no such file");
    return cv::Mat();
  }
  if (!S_ISREG(info.st_mode)) {
    say(why, "not a regular file");
    return cv::Mat();
  }
  switch (check_png(path, static_cast<long long>(info.st_size))) {
    case PngCheck::kFine:
      break;
    case PngCheck::kCorrupt:
      say(why, "a truncated or corrupt PNG (a chunk runs past the end of the file)");
      return cv::Mat();
    case PngCheck::kSizeRefused:
      say(why, kSizeRefused);
      return cv::Mat();
  }
  try {
    cv::Mat image = cv::imread(path, flags);
    if (image.empty()) say(why, "not a readable picture");
    return image;
  } catch (const cv::Exception&) {
    // e.g. a header that declares a size beyond the decoder's limits
    say(why, kSizeRefused);
    return cv::Mat();
  }
}

bool save_image(const std::string& path, const cv::Mat& image, std::string* why) {
  quiet_image_library();
  if (image.empty()) {
    say(why, "the image is empty");
    return false;
  }
  bool known = false;
  try {
    known = cv::haveImageWriter(path);
  } catch (const cv::Exception&) {
  }
  if (!known) {
    say(why, "no picture format is known for the extension of this name");
    return false;
  }
  return replace_file(
      path,
      [&image](const std::string& temp, std::string* write_why) {
        try {
          if (cv::imwrite(temp, image)) return true;
          *write_why = "the encoder could not write the picture";
        } catch (const cv::Exception& e) {
          *write_why = std::string("the encoder failed: ") + e.err;
        }
        return false;
      },
      why);
}
