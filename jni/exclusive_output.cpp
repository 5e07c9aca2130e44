// SPDX-License-Identifier: Apache-2.0
#include "jni/exclusive_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "io/print_line.h"

namespace vision::detail {

ExclusiveOutput::ExclusiveOutput(std::string final_path) : final_(std::move(final_path)) {
  const std::size_t slash = final_.rfind('/');
  const std::size_t dot = final_.rfind('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = has_ext ? final_.substr(0, dot) : final_;
  const std::string ext = has_ext ? final_.substr(dot) : std::string();

  // mkstemps creates the file with O_CREAT | O_EXCL and mode 0600: nothing
  // that already exists under the name, a link included, is ever opened.
  std::string pattern = stem + ".XXXXXX" + ext;
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = mkstemps(buf.data(), static_cast<int>(ext.size()));
  if (fd < 0) {
    failure_ = std::string("cannot create a temporary file beside it: ") + strerror(errno);
    print_formatted(stderr, "Cannot create a temporary file for %s: %s\n", final_.c_str(), strerror(errno));
    return;
  }
  close(fd);
  temp_.assign(buf.data());
  created_ = true;
}

ExclusiveOutput::~ExclusiveOutput() { discard(); }

void ExclusiveOutput::discard() {
  if (!created_) return;
  unlink(temp_.c_str());
  created_ = false;
}

bool ExclusiveOutput::commit(std::string* why) {
  const auto say = [why](const std::string& text) {
    if (why != nullptr) *why = text;
  };
  if (!created_) {
    say(failure_);
    return false;
  }
  // The writer may have replaced the temporary file by a complete one of its
  // own (written beside it and renamed): the name is what counts. In a
  // directory with the sticky bit only its owner can have put a file there.
  struct stat st {};
  if (lstat(temp_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_size == 0) {
    discard();
    say("nothing was written (no change to mark, or the images were not compared)");
    return false;
  }
  if (rename(temp_.c_str(), final_.c_str()) != 0) {
    const int err = errno;
    if (why == nullptr) {
      print_formatted(stderr, "Cannot move %s to %s: %s\n", temp_.c_str(), final_.c_str(), strerror(err));
    }
    say(std::string("cannot replace it: ") + strerror(err));
    discard();
    return false;
  }
  created_ = false;
  return true;
}

}  // namespace vision::detail
