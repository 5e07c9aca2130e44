#include "vision/image_io.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include <mutex>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

// The decoders log their own warnings for every unreadable file; callers get
// a clear message from us instead.
void quiet_image_library() {
  static std::once_flag once;
  std::call_once(once, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR); });
}

void say(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
}

// Whether every chunk of a PNG file lies inside the file. The PNG decoder
// allocates whatever a chunk's length field claims before it reads it, so a
// few hundred corrupt bytes could make it take gigabytes. Files that are no
// PNG pass.
bool png_chunks_fit(const char* path, long long file_size) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return true;  // the decoder reports unreadable files
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char head[8];
  bool fits = true;
  if (std::fread(head, 1, 8, f) == 8 && std::memcmp(head, kSignature, 8) == 0) {
    long long pos = 8;
    while (pos < file_size) {
      if (std::fread(head, 1, 8, f) != 8) {
        fits = false;  // a chunk header cut short
        break;
      }
      const unsigned long long length = (static_cast<unsigned long long>(head[0]) << 24) | (head[1] << 16) |
                                        (head[2] << 8) | head[3];
      // length, type, data, CRC
      if (length > 0x7fffffffULL || pos + 12 + static_cast<long long>(length) > file_size) {
        fits = false;
        break;
      }
      if (std::memcmp(head + 4, "IEND", 4) == 0) break;
      pos += 12 + static_cast<long long>(length);
      if (std::fseek(f, static_cast<long>(length) + 4, SEEK_CUR) != 0) {
        fits = false;
        break;
      }
    }
  }
  std::fclose(f);
  return fits;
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
  if (!png_chunks_fit(path, static_cast<long long>(info.st_size))) {
    say(why, "a truncated or corrupt PNG (a chunk runs past the end of the file)");
    return cv::Mat();
  }
  try {
    cv::Mat image = cv::imread(path, flags);
    if (image.empty()) say(why, "not a readable picture");
    return image;
  } catch (const cv::Exception&) {
    // e.g. a header that declares a size beyond the decoder's limits
    say(why, "the picture's size or format is refused by the decoder");
    return cv::Mat();
  }
}
