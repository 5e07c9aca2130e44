// SPDX-License-Identifier: Apache-2.0
// The engine's results kept by content: a second text search on the same
// pixels, with the same preparation, region and settings, costs the vote
// only. Bounded by count (kRecognitionsKept) and by an eighth of the
// decoded pictures' budget (VISION_CACHE_MB; 0 turns it off).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "io/content_cache.h"
#include "text/ocr_engine.h"
#include "vision/ocr.h"

namespace vision::detail {

constexpr std::size_t kRecognitionsKept = 32;

// The key of a recognition: the pixels handed to the engine's preparation
// and every setting that changes what it reads.
ContentKey recognition_key(const cv::Mat& grey, int x, int y, const OCRSettings& settings);

// What one recognition read: the characters, each one's whole text, and
// the words with their confidence, in screen coordinates.
struct KeptRecognition {
  OCRResult result;
  std::vector<std::string> texts;
  std::vector<ReadWord> words;
  std::vector<OCRWord> screen_words;  // every word, as the screen reading lists them
};

std::shared_ptr<const KeptRecognition> cached_recognition(const ContentKey& key);
void keep_recognition(const ContentKey& key, const OCRResult& result, const std::vector<std::string>& texts,
                      const std::vector<ReadWord>& words, const std::vector<OCRWord>& screen_words);

CacheUse recognition_cache_use();
void clear_recognition_cache();

}  // namespace vision::detail
