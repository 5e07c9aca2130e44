// SPDX-License-Identifier: Apache-2.0
// Run under an X server that resets when its last client leaves. Asks the
// library's display probe, then connects and disconnects again and again, as
// the window system's own connection and other clients (tools, a second
// program) do. While the probe's connection lives the server never resets,
// so every one of these connections must be accepted; with the probe's
// connection closed, each disconnect resets the server and the next
// connection is refused now and then.
#include <X11/Xlib.h>

#include <cstdio>

#include "screen/display.h"

using namespace vision;
using namespace vision::detail;

int main() {
  if (!display_available()) {
    std::fputs("probe_then_connect: the probe found no display\n", stderr);
    return 1;
  }
  constexpr int kConnections = 500;
  int refused = 0;
  for (int i = 0; i < kConnections; ++i) {
    Display* other = XOpenDisplay(nullptr);
    if (other == nullptr) {
      ++refused;
      continue;
    }
    XCloseDisplay(other);
  }
  std::printf("probe_then_connect: %d of %d connections after the probe refused\n", refused, kConnections);
  return refused == 0 ? 0 : 1;
}
