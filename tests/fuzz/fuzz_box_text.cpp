// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry of the box_text fuzz target (see harness.h).
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::box_text(data, size);
  return 0;
}
