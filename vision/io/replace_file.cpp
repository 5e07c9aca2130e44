// SPDX-License-Identifier: Apache-2.0
#include "io/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vision::detail {

namespace {

void say(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

// 0666 less the umask, read from /proc: setting the umask to learn it would
// change it for a moment under every other thread of the process.
mode_t new_file_mode() {
  mode_t mask = 022;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(f);
  }
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

bool replace_file(const std::string& path,
                  const std::function<bool(const std::string& temp_path, std::string* why)>& write,
                  std::string* why) {
  if (path.empty()) {
    say(why, "no path given");
    return false;
  }
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = has_ext ? path.substr(0, dot) : path;
  const std::string ext = has_ext ? path.substr(dot) : std::string();

  // The permission bits of the file replaced are kept (a link's target is
  // not looked at: the link itself is replaced).
  mode_t mode = new_file_mode();
  struct stat old {};
  if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;

  // O_CREAT | O_EXCL, mode 0600 until complete: nothing that already exists
  // under the temporary name is ever opened.
  const std::string pattern = stem + ".XXXXXX" + ext;
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = mkstemps(buf.data(), static_cast<int>(ext.size()));
  if (fd < 0) {
    say(why, std::string("cannot create a temporary file beside it: ") + std::strerror(errno));
    return false;
  }
  const std::string temp(buf.data());
  const auto fail = [&](const std::string& reason) {
    unlink(temp.c_str());
    close(fd);
    say(why, reason);
    return false;
  };

  std::string write_why;
  bool written = false;
  try {
    written = write(temp, &write_why);
  } catch (const std::exception& e) {
    write_why = e.what();
  } catch (...) {
    write_why = "unknown error";
  }
  if (!written) return fail(write_why.empty() ? "the picture could not be written" : write_why);
  struct stat st {};
  if (lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return fail("nothing was written");
  }
  if (fchmod(fd, mode) != 0) return fail(std::string("cannot set the permissions: ") + std::strerror(errno));
  if (close(fd) != 0) {
    unlink(temp.c_str());
    say(why, std::string("cannot finish the file: ") + std::strerror(errno));
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    say(why, std::string("cannot replace it: ") + std::strerror(err));
    return false;
  }
  return true;
}

}  // namespace vision::detail
