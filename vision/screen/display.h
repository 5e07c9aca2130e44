// SPDX-License-Identifier: Apache-2.0
// Showing images in named windows and waiting for a key, with the headless rule.
#pragma once


#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace vision::detail {

// Whether a window system can be reached. Checked once per process by really
// opening a display connection, kept open until the process ends (so that a
// server resetting on its last client's exit stays up for the windows): the
// GUI backend aborts the process when it cannot connect, so no window call
// may happen without one.
bool display_available();

// Shows every image in its own auto-sized window, in order, then waits for a
// key press without time limit. The windows stay open. Without a display it
// prints one line on standard error naming the windows skipped and returns.
void show_windows_and_wait(const std::vector<std::pair<std::string, cv::Mat>>& windows);

}  // namespace vision::detail
