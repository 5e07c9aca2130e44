// SPDX-License-Identifier: Apache-2.0
// Where the vision tool's pictures come from and go to: files, or the live
// screen of an X display.
#pragma once

#include <csignal>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "options.h"

namespace vision::cli {

// An input that cannot be used (unreadable file, no display, region
// outside): the message is printed and the tool ends with status 2.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whether SCREEN names a live screen: "-" (the display in $DISPLAY) or an X
// display name such as ":0", ":1.0" or "host:2". A file of such a name is
// reached as "./:0".
bool is_display_name(const std::string& arg);

// A screen in 8-bit colour: grabbed from the display, or loaded from a file
// (in grey with grey_file, as the text search's driver loads it).
cv::Mat read_screen(const std::string& arg, bool grey_file = false);

// The live screen of a display name ("-": $DISPLAY), given up after
// `seconds` or once *stop is set: empty, with the reason in `why`, when the
// grab fails. InputError when "-" is given and DISPLAY is not set.
cv::Mat live_screen(const std::string& arg, double seconds, const volatile std::sig_atomic_t* stop, std::string* why);

// The bytes of a small text file such as an observer file: InputError
// unless it is a regular file of at most `limit` bytes (a FIFO or a device
// is refused at once, never read).
std::string read_text_file(const std::string& path, long long limit, const std::string& what);

// A picture file in 8-bit colour, or grey.
cv::Mat read_picture(const std::string& path, const std::string& what, bool grey = false);

// UsageError when no image writer handles the path's extension.
void check_output_path(const std::string& path, const std::string& option);

// Writes an annotated picture; InputError when it cannot be written.
void write_picture(const std::string& path, const cv::Mat& image);

// InputError unless the rectangle lies wholly inside the image.
void check_inside(const Rect& r, const cv::Mat& image, const std::string& what);

}  // namespace vision::cli
