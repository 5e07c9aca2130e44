// SPDX-License-Identifier: Apache-2.0
#include "text/recognition_cache.h"

#include <mutex>
#include <utility>

namespace vision::detail {

namespace {

// Looks up and stores finished recognitions in one process-wide store behind a single mutex. The
// key made by recognition_key has to serve both the lookup and the later store, or a kept result
// is not found again. The functions that touch the store take the lock themselves, and the mutex
// is not recursive, so none of them may be called with it held.
struct Cache {
  std::mutex lock;
  Lru<std::shared_ptr<const KeptRecognition>> results;
};

Cache& cache() {
  static Cache* c = new Cache;  // never destroyed: calls may come during exit
  return *c;
}

std::size_t result_bytes(const KeptRecognition& r) {
  std::size_t bytes = sizeof(KeptRecognition) + r.result.chars.size() * sizeof(OCRChar);
  for (const std::string& t : r.texts) bytes += sizeof(std::string) + t.capacity();
  for (const ReadWord& w : r.words) bytes += sizeof(ReadWord) + w.text.capacity();
  for (const OCRWord& w : r.screen_words) bytes += sizeof(OCRWord) + w.text.capacity();
  return bytes;
}

}  // namespace

// The flags take bits 0 and 1 of the seed and the page mode starts at bit 3: mode 3 with only
// resolution_hint set, at origin (0, 0), gives 24 ^ 1 = 25.
ContentKey recognition_key(const cv::Mat& grey, int x, int y, const OCRSettings& settings) {
  // Everything that changes what comes back: the settings, and the origin
  // the boxes are shifted by.
  const long long seed = (static_cast<long long>(settings.page_mode) << 3) ^ (settings.resolution_hint ? 1 : 0) ^
                         (settings.lift_dark_regions ? 2 : 0) ^ (static_cast<long long>(x) << 20) ^
                         (static_cast<long long>(y) << 42);
  return hash_pixels(grey, static_cast<std::uint64_t>(seed));
}

std::shared_ptr<const KeptRecognition> cached_recognition(const ContentKey& key) {
  const std::size_t budget = cache_budget() / 8;
  Cache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  if (budget == 0) {
    c.results.clear();
    return nullptr;
  }
  // Trimming before the lookup makes a lowered budget take effect here too, not only at the next
  // store.
  c.results.trim(budget, kRecognitionsKept);
  const auto* found = c.results.find(key);
  return found ? *found : nullptr;
}

void keep_recognition(const ContentKey& key, const OCRResult& result, const std::vector<std::string>& texts,
                      const std::vector<ReadWord>& words, const std::vector<OCRWord>& screen_words) {
  const std::size_t budget = cache_budget() / 8;
  if (budget == 0) return;
  // The copy and its size are made before the lock is taken, so other threads do not wait for
  // them.
  auto kept = std::make_shared<const KeptRecognition>(KeptRecognition{result, texts, words, screen_words});
  const std::size_t bytes = result_bytes(*kept);
  Cache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  c.results.put(key, std::move(kept), bytes, budget, kRecognitionsKept);
}

CacheUse recognition_cache_use() {
  Cache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  return CacheUse{c.results.count(), c.results.bytes()};
}

void clear_recognition_cache() {
  Cache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  c.results.clear();
}

}  // namespace vision::detail
