// SPDX-License-Identifier: Apache-2.0
// The pieces of the text search's vote and of its region handling.
#pragma once

#include <algorithm>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "text/ocr_engine.h"
#include "vision/ocr.h"

namespace vision::detail {

// Whether two characters count as equal: same byte after folding the ASCII
// letters' case (no other byte folds, whatever the locale).
bool is_char_match(char a, char b);

// How a copy of the screen is enlarged for the engine, across and down, in
// eighths (8 as it is, 12 one and a half times, 16 twice).
struct BandEnlargement {
  static constexpr int kUnit = 8;
  int across, down;
  // `scale` times both ways (at least once).
  static BandEnlargement evenly(int scale) { return {kUnit * std::max(scale, 1), kUnit * std::max(scale, 1)}; }
};

// Brings boxes recognised on the copy enlarged `scale` times (twice unless
// said), or as `e` says, back to screen coordinates: divided (truncating),
// then shifted by the region's origin.
void boxes_to_screen(OCRResult& result, int region_x, int region_y, BandEnlargement e);
inline void boxes_to_screen(OCRResult& result, int region_x, int region_y, int scale = 2) {
  boxes_to_screen(result, region_x, region_y, BandEnlargement::evenly(scale));
}
// The same for words.
void words_to_screen(std::vector<OCRWord>& words, int region_x, int region_y, BandEnlargement e);
inline void words_to_screen(std::vector<OCRWord>& words, int region_x, int region_y, int scale = 2) {
  words_to_screen(words, region_x, region_y, BandEnlargement::evenly(scale));
}

// How many times the prepared screen (dark strokes on white) is enlarged
// for the engine: twice, or not at all where its text is already as large
// as twice-enlarged ordinary text (screens drawn at twice the scale).
int recognition_scale(const cv::Mat& prepared);
// How a band of the prepared screen is enlarged for the engine, the
// screen's scale given: about three quarters as much across as down, by its
// own letters' size on a screen enlarged twice (1.25 across and 1.75 down for
// larger ones, 1.5 and 2 for smaller); twice both ways for a band of too
// few letters to tell.
BandEnlargement band_enlargement(const cv::Mat& band, int screen_scale);

// The bands of rows the prepared screen is read in: cut across runs of
// blank rows, those without ink left out.
std::vector<cv::Range> text_bands(const cv::Mat& prepared);
// The columns of a band of the prepared screen a recognition needs: from
// its first ink to its last, with some background either side; all of
// them when it holds no ink.
cv::Range ink_columns(const cv::Mat& band);
// The same for its rows: from the first row with ink to the last.
cv::Range ink_rows(const cv::Mat& band);

// job(0) to job(jobs - 1), on as many threads as there are engines (the
// calling one among them); an exception of a job comes out once all are
// done.
void run_side_by_side(size_t jobs, const std::function<void(size_t)>& job);

// recognize_screen_text on a grey screen, and the words of the same
// recognition when asked for; may throw the image library's errors.
bool recognise_grey(const cv::Mat& grey, int x, int y, int w, int h, OCRResult& result, std::string* why,
                    const OCRSettings& settings = OCRSettings(), std::vector<OCRWord>* words = nullptr);

// recognize_screen_text on the whole screen, with the words as well (boxes
// in screen coordinates like the characters'). Silent; false with both
// lists empty and the reason in `why` when nothing could be recognised.
bool recognize_screen_words(const cv::Mat& screen, OCRResult& result, std::vector<ReadWord>& words,
                            std::string* why);

}  // namespace vision::detail
