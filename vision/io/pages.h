// SPDX-License-Identifier: Apache-2.0
// Large buffers taken straight from the kernel (anonymous mappings) and
// given straight back. A large block freed through malloc raises glibc's
// mmap threshold, after which blocks of that size come from the arenas;
// per-thread arenas keep such blocks resident after their threads end, and
// malloc_trim does not give back an arena's top. The loader's large
// buffers, the pictures it hands out included, never pass through malloc.
//
// Faulting in fresh pages costs more than decoding into them, so the blocks
// of the pictures released last (a few, at most kKeptBytes together) are
// kept and handed to the next pictures of about their sizes: a pair decoded
// at once (a screen diff) finds both its blocks warm, and the amount kept is
// bounded whatever the number of threads.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

namespace vision::detail {

// Blocks from this size up are worth a mapping of their own.
constexpr size_t kPagesFrom = size_t{256} << 10;
// The most bytes kept for the next pictures, all blocks together.
constexpr size_t kKeptBytes = size_t{64} << 20;
// The most blocks kept.
constexpr size_t kKeptBlocks = 4;

// Page-aligned memory of at least the size asked for.
class Pages {
 public:
  Pages() = default;
  ~Pages();
  Pages(Pages&& other) noexcept;
  Pages& operator=(Pages&& other) noexcept;
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  // A block of at least `size` bytes: the smallest kept one that fits (its
  // bytes are then those of an earlier picture), else fresh zeroed pages.
  // Empty when no memory is to be had.
  static Pages reuse_or_map(size_t size);

  // Grows or shrinks the block to at least `size` bytes, keeping the bytes
  // below both sizes (the mapping may move when it grows). False when no
  // memory is to be had; the block is then as it was.
  bool resize(size_t size);
  unsigned char* data() const { return data_; }
  size_t size() const { return size_; }  // the size of the mapping, whole pages

  // Hands the mapping over to the caller; the block is empty.
  unsigned char* release();

 private:
  friend class AdoptedPages;
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

// A picture of rows x cols of `type` at the start of the block, owning it.
// A block too large to be kept gives back its pages past the picture now;
// the rest goes when the last Mat sharing the picture does (kept for the
// next picture, or unmapped).
cv::Mat mat_over_pages(Pages&& pages, int rows, int cols, int type);

}  // namespace vision::detail
