// SPDX-License-Identifier: Apache-2.0
// The pixel budget every picture the library loads, grabs or is handed
// must fit (kMaxImagePixels, in vision/image_io.h).
#pragma once

#include <string>

#include "vision/image_io.h"

namespace vision::detail {

// Whether an image of width x height pixels may be held: both sides
// positive and at most kMaxImagePixels pixels. Otherwise false, and `why`
// (if given) says so with the size.
bool image_size_allowed(long long width, long long height, std::string* why = nullptr);

}  // namespace vision::detail
