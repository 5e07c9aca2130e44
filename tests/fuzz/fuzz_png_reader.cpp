// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry of the png_reader fuzz target (see harness.h).
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::png_reader(data, size);
  return 0;
}
