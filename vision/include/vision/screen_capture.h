// The live screen: the root window of an X display grabbed straight into an
// image in memory, with no file in between.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "vision/export.h"

namespace vision {

// The whole root window of the X display `display_name` (":0", "host:1.0";
// null or empty: $DISPLAY) as an 8-bit, 3-channel BGR image. Shared memory
// is used when the server offers it (a local server), a plain image request
// otherwise. Prints nothing; an empty image and the reason in `why` when the
// display cannot be opened, the root window is beyond the pixel budget
// (kMaxImagePixels), the grab is refused or the library was built without
// X11.
VISION_API cv::Mat capture_screen(const char* display_name, std::string* why = nullptr);

}  // namespace vision
