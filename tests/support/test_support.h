// SPDX-License-Identifier: Apache-2.0
// Small helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace testsupport {

// A fresh, empty directory under the system temp dir, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes an image and returns the path; fails the test on error.
std::string write_image(const std::string& path, const cv::Mat& image);

// Writes raw bytes to a file and returns the path.
std::string write_file(const std::string& path, const std::string& bytes);

// A deterministic, textured "GUI" picture: gradients and noise that give
// template matching something to lock on to.
cv::Mat textured(int width, int height, unsigned seed);

// A push button of the given size with a label, as GUI toolkits draw them.
cv::Mat button(const std::string& label, int width, int height);

// The repository root (tests run from there; VISION_SOURCE_DIR says so too).
std::string source_dir();

// Bytes of PNG files built by hand: a big-endian 32-bit number, and a chunk
// (length, type, data, CRC).
std::string be32(uint32_t v);
std::string png_chunk(const std::string& type, const std::string& data);

// Whether this program runs under AddressSanitizer: its allocator keeps
// freed memory in quarantine, so memory figures mean nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A field of /proc/self/status in kB (VmRSS, VmHWM, ...), -1 when absent.
long status_kb(const char* field);

}  // namespace testsupport
