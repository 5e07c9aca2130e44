// SPDX-License-Identifier: Apache-2.0
#include "io/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>
#include <utility>

namespace vision::detail {

namespace {

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t whole_pages(size_t n) { return (n + page_size() - 1) / page_size() * page_size(); }

// The blocks kept for the next pictures, oldest first. Fixed room: giving
// a block back (in a Mat's release) allocates nothing.
struct Kept {
  std::mutex mutex;
  Pages blocks[kKeptBlocks];
  size_t count = 0;
  size_t bytes = 0;

  Pages take(size_t i) {
    Pages block = std::move(blocks[i]);
    for (size_t j = i; j + 1 < count; ++j) blocks[j] = std::move(blocks[j + 1]);
    --count;
    bytes -= block.size();
    return block;
  }
};
Kept& kept() {
  static Kept* k = new Kept;  // never destroyed: pictures may be released at exit
  return *k;
}

// Gives a block back: it is kept, and the oldest kept ones are unmapped
// while the blocks are too many or too large together.
void give_back(Pages&& block) {
  if (block.size() > kKeptBytes) return;  // unmapped on leaving
  Pages dropped[kKeptBlocks];  // unmapped on leaving, outside the lock
  size_t n = 0;
  Kept& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  while (k.count > 0 && (k.count == kKeptBlocks || k.bytes + block.size() > kKeptBytes)) dropped[n++] = k.take(0);
  k.bytes += block.size();
  k.blocks[k.count++] = std::move(block);
}

// Frees the pictures of mat_over_pages once the last Mat sharing one goes.
class PagesAllocator : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    // Only reached by create() on a header that once held such a picture.
    return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data0, step, flags, usage);
  }
  bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return cv::Mat::getStdAllocator()->allocate(data, flags, usage);
  }
  void deallocate(cv::UMatData* u) const override;
};

const PagesAllocator* pages_allocator() {
  static const PagesAllocator* allocator = new PagesAllocator;  // never destroyed, as kept()
  return allocator;
}

}  // namespace

// A Pages that adopts a mapping handed out by release().
class AdoptedPages {
 public:
  static Pages adopt(unsigned char* data, size_t size) {
    Pages p;
    p.data_ = data;
    p.size_ = size;
    return p;
  }
};

void PagesAllocator::deallocate(cv::UMatData* u) const {
  if (u == nullptr) return;
  Pages block = AdoptedPages::adopt(u->origdata, u->size);
  delete u;
  give_back(std::move(block));
}

Pages::~Pages() {
  if (data_ != nullptr) munmap(data_, size_);
}

Pages::Pages(Pages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Pages& Pages::operator=(Pages&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Pages Pages::reuse_or_map(size_t size) {
  Pages block;
  {
    Kept& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    // Not a block much larger than the picture: the picture holds it all.
    size_t best = k.count;
    for (size_t i = 0; i < k.count; ++i) {
      const size_t have = k.blocks[i].size();
      if (have >= size && have / 2 <= size && (best == k.count || have < k.blocks[best].size())) best = i;
    }
    if (best != k.count) block = k.take(best);
  }
  if (block.data() == nullptr) block.resize(size);
  return block;
}

bool Pages::resize(size_t size) {
  const size_t want = whole_pages(size == 0 ? 1 : size);
  if (want < size) return false;  // wrapped round
  if (want == size_) return true;
  void* p = data_ == nullptr ? mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                             : mremap(data_, size_, want, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<unsigned char*>(p);
  size_ = want;
  return true;
}

unsigned char* Pages::release() {
  size_ = 0;
  return std::exchange(data_, nullptr);
}

cv::Mat mat_over_pages(Pages&& pages, int rows, int cols, int type) {
  const size_t used = whole_pages(static_cast<size_t>(rows) * static_cast<size_t>(cols) * CV_ELEM_SIZE(type));
  // Shrinking never moves the mapping.
  if (pages.size() > kKeptBytes && used < pages.size()) pages.resize(used);
  cv::Mat header(rows, cols, type, pages.data());
  auto* u = new cv::UMatData(pages_allocator());
  u->size = pages.size();
  u->data = u->origdata = pages.release();  // the block is the Mat's now
  u->refcount = 1;
  header.u = u;
  return header;
}

}  // namespace vision::detail
