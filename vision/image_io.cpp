#include "vision/image_io.h"

#include <sys/stat.h>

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
