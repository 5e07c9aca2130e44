// SPDX-License-Identifier: Apache-2.0
#include "screen/display.h"

#include <iostream>
#include <mutex>

#include <opencv2/highgui.hpp>  // the window flags only: the module is opened on first use

#include "io/late_library.h"
#include "io/print_line.h"

#ifdef VISION_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace vision::detail {

bool display_available() {
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [] {
#ifdef VISION_HAVE_X11
    // The probe's connection stays open for the life of the process: an X
    // server that resets when its last client leaves (Xvfb under xvfb-run)
    // would otherwise refuse the window system's own connection a moment
    // later, and the GUI backend aborts the process on that.
    static Display* const probe = XOpenDisplay(nullptr);
    available = probe != nullptr;
#else
    available = true;  // native window systems need no probe
#endif
  });
  return available;
}

void show_windows_and_wait(const std::vector<std::pair<std::string, cv::Mat>>& windows) {
  if (windows.empty()) return;
  if (!display_available()) {
    std::string names;
    for (const auto& w : windows) names += (names.empty() ? "\"" : ", \"") + w.first + "\"";
    Line(stderr) << "No display available: window " << names << " not shown";
    return;
  }
  std::string why;
  const WindowToolkit* toolkit = window_toolkit(&why);
  if (toolkit == nullptr) {
    Line(stderr) << "Cannot show window: " << why;
    return;
  }
  try {
    for (const auto& w : windows) {
      if (w.second.empty()) continue;
      toolkit->named_window(w.first, cv::WINDOW_AUTOSIZE);
      toolkit->imshow(w.first, w.second);
    }
    toolkit->wait_key(0);
  } catch (const cv::Exception& e) {
    Line(stderr) << "Cannot show window: " << e.what();
  }
}

}  // namespace vision::detail
