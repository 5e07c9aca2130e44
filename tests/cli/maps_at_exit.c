// SPDX-License-Identifier: Apache-2.0
/* Preloaded into the vision tool by tests/cli/cli_test.py: when the process
 * ends, copies its /proc/self/maps to the file named by VISION_MAPS_OUT, so
 * that the test sees every library the run mapped, those opened late too
 * (they are never closed). */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((destructor)) static void copy_maps(void) {
  const char* out = getenv("VISION_MAPS_OUT");
  if (out == NULL) return;
  int from = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  int to = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  char buffer[65536];
  ssize_t n;
  if (from >= 0 && to >= 0)
    while ((n = read(from, buffer, sizeof buffer)) > 0)
      if (write(to, buffer, (size_t)n) != n) break;
  if (from >= 0) close(from);
  if (to >= 0) close(to);
}
