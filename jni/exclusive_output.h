// SPDX-License-Identifier: Apache-2.0
// Writing a file under a fixed, guessable name in a shared directory such as
// /tmp without following whatever another user may have planted there.
#pragma once

#include <string>

namespace vision::detail {

// The writer fills a fresh file created exclusively next to the final name
// (same directory, same extension, so image encoders choose the same format);
// commit() then renames it onto the final name. rename() replaces a symbolic
// link or file at the final name itself and never writes through it.
//
//   ExclusiveOutput out("/tmp/diff-1700000000.png");
//   write_something(out.temp_path());   // may write nothing
//   out.commit();
class ExclusiveOutput {
 public:
  explicit ExclusiveOutput(std::string final_path);
  ~ExclusiveOutput();  // removes the temporary file unless it was committed
  ExclusiveOutput(const ExclusiveOutput&) = delete;
  ExclusiveOutput& operator=(const ExclusiveOutput&) = delete;

  // Where the writer should write (it may also replace the file by one of
  // its own); nullptr when no temporary file could be created (the reason
  // went to standard error, and failure() tells it).
  const char* temp_path() const { return created_ ? temp_.c_str() : nullptr; }
  const std::string& failure() const { return failure_; }

  // Moves the temporary file onto the final name when something was written
  // into it; an empty one is removed and the final name left as it was.
  // Returns whether the final name now holds this output. When it does not,
  // why (if given) says what happened; without why a refused rename is
  // reported on standard error.
  bool commit(std::string* why = nullptr);

  const std::string& final_path() const { return final_; }

 private:
  void discard();

  std::string final_;
  std::string temp_;
  std::string failure_;   // why no temporary file could be created
  bool created_ = false;  // temp_ is ours and still there
};

}  // namespace vision::detail
