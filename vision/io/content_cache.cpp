// SPDX-License-Identifier: Apache-2.0
#include "io/content_cache.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include <opencv2/core/utility.hpp>

namespace vision::detail {

namespace {

// Turns file bytes or pixels into 128-bit keys and holds pictures under such keys in one
// process-wide store. Lookups and stores read the budget from the environment before taking the
// lock, and the store is touched only while the lock is held. Lookup and storing are separate
// calls, so two threads that miss on one key may both store it; the later put replaces the earlier
// entry.
constexpr std::size_t kDefaultBudgetMB = 256;

// Below this, one thread hashes faster than bands can be handed out.
constexpr std::size_t kParallelHashBytes = 4u << 20;

ContentKey from_xxh(XXH128_hash_t h) { return ContentKey{h.low64, h.high64}; }

// Even a lookup needs the lock exclusively, because find() moves the entry to the front of the
// list.
struct Caches {
  std::mutex lock;
  Lru<cv::Mat> pictures;
};

Caches& caches() {
  static Caches* c = new Caches;  // never destroyed: calls may come during exit
  return *c;
}

}  // namespace

ContentKey hash_bytes(const void* data, std::size_t size, std::uint64_t seed) {
  return from_xxh(XXH3_128bits_withSeed(data, size, seed));
}

ContentKey hash_pixels(const cv::Mat& image, std::uint64_t seed) {
  // Size and type are hashed too, so equal bytes in another shape get another key. The seed enters
  // only through this hash.
  const int header[4] = {image.rows, image.cols, image.type(), 0};
  XXH128_hash_t h = XXH3_128bits_withSeed(header, sizeof(header), seed);
  if (image.empty()) return from_xxh(h);
  const std::size_t row_bytes = image.cols * image.elemSize();
  const std::size_t total = row_bytes * static_cast<std::size_t>(image.rows);
  // Each band is hashed alone, the band hashes then in order: the result
  // depends on the pixels only, not on the threads.
  const int bands = total < kParallelHashBytes ? 1 : std::min(image.rows, 64);
  std::vector<XXH128_hash_t> parts(static_cast<std::size_t>(bands));
  const auto hash_band = [&](int b) {
    // The product is taken in 64 bits so it cannot overflow. Neighbouring bands share their
    // boundary: 1000 rows in 64 bands give 0-15, then 15-31, ends excluded.
    const int first = static_cast<int>(static_cast<long long>(image.rows) * b / bands);
    const int end = static_cast<int>(static_cast<long long>(image.rows) * (b + 1) / bands);
    XXH3_state_t* state = XXH3_createState();
    XXH3_128bits_reset(state);
    // Both branches feed the same bytes in the same order, so a region view and its continuous
    // clone hash alike.
    if (image.isContinuous()) {
      XXH3_128bits_update(state, image.ptr(first), row_bytes * static_cast<std::size_t>(end - first));
    } else {
      for (int y = first; y < end; ++y) XXH3_128bits_update(state, image.ptr(y), row_bytes);
    }
    parts[static_cast<std::size_t>(b)] = XXH3_128bits_digest(state);
    XXH3_freeState(state);
  };
  if (bands == 1) {
    hash_band(0);
  } else {
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
      for (int b = r.start; b < r.end; ++b) hash_band(b);
    });
  }
  parts.push_back(h);
  return from_xxh(XXH3_128bits(parts.data(), parts.size() * sizeof(XXH128_hash_t)));
}

std::size_t cache_budget() {
  const char* text = std::getenv("VISION_CACHE_MB");
  if (text == nullptr || *text == '\0') return kDefaultBudgetMB << 20;
  char* end = nullptr;
  const unsigned long long mb = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || text[0] == '-') return kDefaultBudgetMB << 20;  // not a number: the default
  // The cap of 2^24 MB is 2^44 bytes; it also catches the maximum value strtoull returns on
  // overflow.
  return mb > (1ull << 24) ? (std::size_t{1} << 44) : static_cast<std::size_t>(mb) << 20;
}

cv::Mat cached_picture(const ContentKey& key) {
  const std::size_t budget = cache_budget();
  Caches& c = caches();
  std::lock_guard<std::mutex> hold(c.lock);
  if (budget == 0) {
    c.pictures.clear();
    return cv::Mat();
  }
  // Trimming here lets a lowered budget take effect at a lookup, without waiting for the next put.
  c.pictures.trim(budget, SIZE_MAX);
  const cv::Mat* found = c.pictures.find(key);
  // The header is copied under the lock and shares ownership of the pixels, so they outlive a
  // later eviction.
  return found ? *found : cv::Mat();
}

bool keep_picture(const ContentKey& key, const cv::Mat& image) {
  const std::size_t budget = cache_budget();
  const std::size_t bytes = image.total() * image.elemSize();
  if (budget == 0 || image.empty() || bytes > budget) return false;
  Caches& c = caches();
  std::lock_guard<std::mutex> hold(c.lock);
  // Stores a header, not a pixel copy: writing to the caller's image afterwards would change the
  // cached picture.
  c.pictures.put(key, image, bytes, budget, SIZE_MAX);
  return true;
}

CacheUse picture_cache_use() {
  Caches& c = caches();
  std::lock_guard<std::mutex> hold(c.lock);
  return CacheUse{c.pictures.count(), c.pictures.bytes()};
}

void clear_picture_cache() {
  Caches& c = caches();
  std::lock_guard<std::mutex> hold(c.lock);
  c.pictures.clear();
}

}  // namespace vision::detail
