// SPDX-License-Identifier: Apache-2.0
// Replacing a file whole: the content goes into a temporary file created
// exclusively beside the final name, which is then renamed onto it. Readers
// see the old file or the complete new one, never a part; a link at the final
// name is replaced, not written through.
#pragma once

#include <functional>
#include <string>

namespace vision::detail {

// Calls write(temp_path, why) to fill a fresh temporary file in the folder
// of path (same extension, so encoders choosing a format by it choose the
// same), then renames it onto path. A file replaced keeps its permission
// bits; a new one gets 0666 less the umask. On any failure (no temporary
// can be made, write returns false, the rename is refused) returns false
// with the reason in why, leaves path as it was and removes the temporary.
bool replace_file(const std::string& path,
                  const std::function<bool(const std::string& temp_path, std::string* why)>& write,
                  std::string* why = nullptr);

}  // namespace vision::detail
