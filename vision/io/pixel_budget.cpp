// SPDX-License-Identifier: Apache-2.0
#include "io/pixel_budget.h"

namespace vision::detail {

// Checks a picture's size by dividing the pixel limit by the height rather than multiplying the
// sides, which could overflow. The sign tests come first, so the division never meets a zero
// height.
bool image_size_allowed(long long width, long long height, std::string* why) {
  if (width > 0 && height > 0 && width <= kMaxImagePixels / height) return true;
  if (why != nullptr) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width <= 0 || height <= 0) {
      *why = "an image of " + size + " pixels has no pixels";
    } else {
      *why = "a picture of " + size + " pixels is more than the " + std::to_string(kMaxImagePixels) +
             " pixels the library takes";
    }
  }
  return false;
}

}  // namespace vision::detail
