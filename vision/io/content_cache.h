// SPDX-License-Identifier: Apache-2.0
// Repeated work is free: pictures decoded from files are kept in a
// process-wide cache keyed by content (a 128-bit hash of the file's bytes
// and the load flags), so a file rewritten in place is never served stale,
// whatever its name and time stamps. The recognitions of the text search
// are kept the same way (text/recognition_cache.h).
//
// Memory is bounded: VISION_CACHE_MB (default 256) is the budget of the
// decoded pictures, read at every call; 0 turns the caches off. Least
// recently used entries go first, and an entry larger than the budget is
// never kept. The caches are safe to use from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include <opencv2/core.hpp>

namespace vision::detail {

// A 128-bit content hash.
struct ContentKey {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  bool operator==(const ContentKey& o) const { return low == o.low && high == o.high; }
};

struct ContentKeyHash {
  std::size_t operator()(const ContentKey& k) const { return static_cast<std::size_t>(k.low ^ (k.high * 31)); }
};

// A least-recently-used map with a byte budget: the front is the newest.
template <typename Value>
class Lru {
 public:
  // Returns the value and makes it the newest; nullptr when absent.
  const Value* find(const ContentKey& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    return &it->second->value;
  }

  void put(const ContentKey& key, Value value, std::size_t bytes, std::size_t budget, std::size_t max_count) {
    erase(key);
    if (bytes > budget || max_count == 0) return;
    entries_.push_front(Entry{key, std::move(value), bytes});
    index_[key] = entries_.begin();
    bytes_ += bytes;
    trim(budget, max_count);
  }

  void trim(std::size_t budget, std::size_t max_count) {
    while (!entries_.empty() && (bytes_ > budget || entries_.size() > max_count)) {
      erase(entries_.back().key);
    }
  }

  void clear() {
    index_.clear();
    entries_.clear();
    bytes_ = 0;
  }

  std::size_t count() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct Entry {
    ContentKey key;
    Value value;
    std::size_t bytes;
  };
  void erase(const ContentKey& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    bytes_ -= it->second->bytes;
    entries_.erase(it->second);
    index_.erase(it);
  }

  std::list<Entry> entries_;
  std::unordered_map<ContentKey, typename std::list<Entry>::iterator, ContentKeyHash> index_;
  std::size_t bytes_ = 0;
};


// Hashes of bytes and of an image's pixels (its size, type and rows; the
// row padding of a region view is left out). Large images are hashed in
// parallel bands.
ContentKey hash_bytes(const void* data, std::size_t size, std::uint64_t seed = 0);
ContentKey hash_pixels(const cv::Mat& image, std::uint64_t seed = 0);

// The budget of the decoded pictures in bytes (VISION_CACHE_MB); 0: off.
std::size_t cache_budget();

// Decoded pictures: the key is the file's bytes and the load flags. The
// image handed out shares the cached pixels: callers must not write them
// (clone first).
cv::Mat cached_picture(const ContentKey& key);
// Whether the picture was kept (false: off, or larger than the budget).
bool keep_picture(const ContentKey& key, const cv::Mat& image);

// load_image() through the cache: the picture shares the cached pixels
// when `shared` comes back true (then callers must not write them). A hit
// costs reading the file and hashing its bytes; the header checks and
// every message stay as load_image() has them.
cv::Mat load_image_shared(const char* path, int flags, std::string* why = nullptr, bool* shared = nullptr);

// What the caches hold now (for tests and benchmarks).
struct CacheUse {
  std::size_t count = 0;
  std::size_t bytes = 0;
};
CacheUse picture_cache_use();
// Drops every decoded picture kept.
void clear_picture_cache();

}  // namespace vision::detail
