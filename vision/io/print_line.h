// SPDX-License-Identifier: Apache-2.0
// Printing whole lines. Each line is put together in one buffer and written
// with a single write, after whatever the stream already holds: lines printed
// by several threads (or by the Java side of the process) never run into one
// another, and callers that parse a line always find it at a line start.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

namespace vision::detail {

// Writes text and a newline to stream (stdout or stderr) in one write, the
// stream's own buffered output first.
void print_line(std::FILE* stream, const std::string& text);

// Collects one line with << (formatted as an ostream formats) and prints it
// whole when it goes out of scope:
//   Line(stdout) << "Found " << n << " diff regions.";
class Line {
 public:
  explicit Line(std::FILE* stream) : stream_(stream) {}
  ~Line() { print_line(stream_, out_.str()); }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  template <typename T>
  Line& operator<<(const T& value) {
    out_ << value;
    return *this;
  }

 private:
  std::FILE* stream_;
  std::ostringstream out_;
};

// As printf, but the whole text (its own newline included) is formatted first
// and written in one write, the stream's buffered output first.
void print_formatted(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vision::detail
