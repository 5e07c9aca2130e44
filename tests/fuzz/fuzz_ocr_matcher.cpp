// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry of the ocr_matcher fuzz target (see harness.h).
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ocr_matcher(data, size);
  return 0;
}
