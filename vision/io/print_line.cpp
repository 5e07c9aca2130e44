// SPDX-License-Identifier: Apache-2.0
#include "io/print_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <vector>

namespace vision::detail {

namespace {

void write_whole(std::FILE* stream, const std::string& line) {
  // The stream's lock keeps other threads' stdio output out between the
  // flush and the write.
  flockfile(stream);
  std::fflush(stream);
  const int fd = fileno(stream);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // nowhere to report a failing standard stream
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  funlockfile(stream);
}

}  // namespace

void print_line(std::FILE* stream, const std::string& text) {
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  write_whole(stream, line);
}

void print_formatted(std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (size > 0) {
    std::vector<char> text(static_cast<std::size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    write_whole(stream, std::string(text.data(), static_cast<std::size_t>(size)));
  }
  va_end(again);
}

}  // namespace vision::detail
