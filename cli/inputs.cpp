// SPDX-License-Identifier: Apache-2.0
#include "inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>

#include <opencv2/imgcodecs.hpp>  // the read flags

#include "vision/vision.h"

namespace vision::cli {

// Turns the tool's path and display arguments into pictures or text, and failures into exceptions
// with a message for the user. read_screen uses the pattern here to choose the source: ":0",
// "host:1.0" and "-" go to live_screen, while "shot.png" does not match and goes to read_picture.
// The library calls signal failure by an empty picture or false, with the reason in why, which
// read_screen, read_picture and write_picture put into an InputError. An unusable output name is a
// UsageError instead.
bool is_display_name(const std::string& arg) {
  static const std::regex display(R"(^[A-Za-z0-9._\-]*:[0-9]+(\.[0-9]+)?$)");
  return arg == "-" || std::regex_match(arg, display);
}

cv::Mat live_screen(const std::string& arg, double seconds, const volatile std::sig_atomic_t* stop, std::string* why) {
  const char* name = arg == "-" ? std::getenv("DISPLAY") : arg.c_str();
  if (name == nullptr || *name == '\0') throw InputError("screen \"-\": DISPLAY is not set");
  return capture_screen_within(name, seconds, stop, why);
}

// grey_file reaches only the file branch; a live grab is returned just as live_screen gives it.
cv::Mat read_screen(const std::string& arg, bool grey_file) {
  if (!is_display_name(arg)) return read_picture(arg, "screen", grey_file);
  std::string why;
  cv::Mat screen = live_screen(arg, kCaptureSeconds, nullptr, &why);
  if (screen.empty()) throw InputError("cannot capture the screen: " + why);
  return screen;
}

namespace {

// Closes the descriptor on every way out of read_text_file, the throws included. A failed open
// leaves -1, which is not closed. Keep it a single local object: a copy would close the same
// number twice.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string read_text_file(const std::string& path, long long limit, const std::string& what) {
  const std::string cannot = "cannot read " + what + " " + path + ": ";
  // Non-blocking, so that a FIFO under the name cannot hang the open; the
  // checks and the reading are on the one descriptor.
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) throw InputError(cannot + std::strerror(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) throw InputError(cannot + "not a regular file");
  const std::string too_large = cannot + "larger than " + std::to_string(limit) + " bytes";
  // Refuses an oversized file before a byte is read; a file of exactly limit bytes passes.
  if (info.st_size > limit) throw InputError(too_large);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no failure, so the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw InputError(cannot + std::strerror(errno));
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (static_cast<long long>(text.size()) > limit) throw InputError(too_large);  // it grew meanwhile
  }
  return text;
}

cv::Mat read_picture(const std::string& path, const std::string& what, bool grey) {
  std::string why;
  cv::Mat image = load_image(path.c_str(), grey ? kLoadGrey : kLoadColour, &why);
  if (image.empty()) throw InputError("cannot read " + what + " " + path + ": " + why);
  return image;
}

void check_output_path(const std::string& path, const std::string& option) {
  if (!can_save_image(path)) throw UsageError("--" + option + " " + path + ": no picture format for this name (use .png or .jpg)");
}

void write_picture(const std::string& path, const cv::Mat& image) {
  // Through a temporary file beside the path: a kill or a full disk never
  // leaves a half-written picture under the name.
  std::string why;
  if (!save_image(path, image, &why)) throw InputError("cannot write " + path + ": " + why);
}

void check_inside(const Rect& r, const cv::Mat& image, const std::string& what) {
  // The sums are widened because x + w can pass INT_MAX. On a screen 1920 wide, x 1900 with w 20
  // gives 1920 and passes; w 21 is refused.
  if (r.x < 0 || r.y < 0 || static_cast<long long>(r.x) + r.w > image.cols ||
      static_cast<long long>(r.y) + r.h > image.rows) {
    throw InputError(what + " " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
                     std::to_string(r.h) + " does not lie inside the " + std::to_string(image.cols) + "x" +
                     std::to_string(image.rows) + " screen");
  }
}

}  // namespace vision::cli
