#include "jni/exclusive_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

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
  fd_ = mkstemps(buf.data(), static_cast<int>(ext.size()));
  if (fd_ < 0) {
    fprintf(stderr, "Cannot create a temporary file for %s: %s\n", final_.c_str(), strerror(errno));
    return;
  }
  temp_.assign(buf.data());
}

ExclusiveOutput::~ExclusiveOutput() { discard(); }

void ExclusiveOutput::discard() {
  if (fd_ < 0) return;
  unlink(temp_.c_str());
  close(fd_);
  fd_ = -1;
}

bool ExclusiveOutput::commit() {
  if (fd_ < 0) return false;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || st.st_size == 0) {
    discard();
    return false;
  }
  if (rename(temp_.c_str(), final_.c_str()) != 0) {
    fprintf(stderr, "Cannot move %s to %s: %s\n", temp_.c_str(), final_.c_str(), strerror(errno));
    discard();
    return false;
  }
  close(fd_);
  fd_ = -1;
  return true;
}
