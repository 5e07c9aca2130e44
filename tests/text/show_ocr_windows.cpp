// SPDX-License-Identifier: Apache-2.0
// Runs a text search with its windows on, for the window test script: it
// must block in the "Input Image" / "Result" windows until a key arrives.
#include <cstdio>

#include "vision/vision.h"

using namespace vision;

int main() {
  const auto results = match_by_ocr("testdata/ocr/dialog.png", "Cancel", 1, 3.0, 0, 0, 0, 0, false, true);
  std::printf("windows closed, %zu match\n", results.size());
  return results.size() == 1 ? 0 : 1;
}
