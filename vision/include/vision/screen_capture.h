// SPDX-License-Identifier: Apache-2.0
// The live screen: the root window of an X display grabbed straight into an
// image in memory, with no file in between.
#pragma once

#include <csignal>
#include <string>

#include <opencv2/core.hpp>

#include "vision/export.h"

namespace vision {

// How long capture_screen waits for the X server, connecting included.
constexpr double kCaptureSeconds = 5.0;

// The whole root window of the X display `display_name` (":0", "host:1.0";
// null or empty: $DISPLAY) as an 8-bit, 3-channel BGR image. Shared memory
// is used when the server offers it in the form that passes a descriptor
// (a local server), a plain image request otherwise. Indexed screens (8-bit
// PseudoColor) have their colours looked up in the default colormap. Prints
// nothing, never ends the process, and gives up after kCaptureSeconds: an
// empty image and the reason in `why` when the display cannot be opened,
// the server stops answering or goes away, the root window is beyond the
// pixel budget (kMaxImagePixels), the grab is refused or the library was
// built without X11.
//
// The connection to the server and the memory shared with it are kept for
// the next grab of that display (a few per display, so grabs on several
// threads at once each have their own; safe on any thread), closed when
// the server goes away or stops answering (the next grab connects anew)
// and at exit; the descriptors are closed on exec.
VISION_API cv::Mat capture_screen(const char* display_name, std::string* why = nullptr);

// capture_screen given up after `seconds` (connecting included; 0 or less:
// at once), and within about 10 ms of `*stop` becoming non-zero (null:
// never), which a signal handler may set.
VISION_API cv::Mat capture_screen_within(const char* display_name, double seconds,
                                         const volatile std::sig_atomic_t* stop, std::string* why = nullptr);

// The part `region` of the root window, cut to the screen, grabbed alone
// (the rest of the screen is not read), within `seconds` and `*stop` as
// capture_screen_within. `*placed` (if given) is where the part lies on the
// screen, `*screen` the screen's size once the server has told it (else
// 0x0). A region with no area, or one wholly outside the screen, gives an
// empty image, an empty `*placed` and the reason.
VISION_API cv::Mat capture_screen_region(const char* display_name, const cv::Rect& region, double seconds,
                                         const volatile std::sig_atomic_t* stop, cv::Rect* placed = nullptr,
                                         cv::Size* screen = nullptr, std::string* why = nullptr);

}  // namespace vision
