// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry of the match_by_template fuzz target (see harness.h).
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::match_by_template(data, size);
  return 0;
}
