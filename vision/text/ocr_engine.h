// SPDX-License-Identifier: Apache-2.0
// The engine's side of recognition: how images are prepared and handed to
// it, which sizes it takes, and how its box text is read back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/ocr.h"

namespace vision::detail {

// How rows are handed to the engine for a given pixel depth (bits per pixel).
struct OCRPixelLayout {
  int bytes_per_pixel;  // depth / 8: 0 for depths below 8 (packed bits)
  int bytes_per_line;   // packed row length in bytes
};
OCRPixelLayout ocr_pixel_layout(int width, int depth);

// Light text on dark regions (terminals in dark themes, dark title bars)
// turned into dark text on white: where the neighbourhood is dark, the
// light strokes (a morphological top-hat) are stretched to the local
// contrast and inverted. Elsewhere the image is unchanged. 8-bit grey in
// and out.
cv::Mat lift_dark_regions(const cv::Mat& grey);

// The resolution, in dots per inch, that the median height of the image's
// glyph-like dark connected components implies for the engine (text of about
// ten points); 0 when the image has too few of them to tell.
int ocr_resolution_hint(const cv::Mat& grey);

// OCR::recognize, and with texts given the whole UTF-8 text of every
// character beside it (texts[i] for chars[i]; empty for a word gap): the
// public record keeps only the first byte.
OCRResult recognize_symbols(const unsigned char* data, int width, int height, int depth, const OCRSettings& settings,
                            std::vector<std::string>* texts);
// OCR::recognize, and the same recognition's words, read from one run of
// the engine (boxes in the image's coordinates). False, with both empty,
// when nothing was recognised.
bool recognise_chars_and_words(const unsigned char* data, int width, int height, int depth,
                               const OCRSettings& settings, OCRResult& chars, std::vector<OCRWord>& words);

// Parses box text (see mytesseract) into characters, flipping y with the
// given image height. Stops at the first entry that cannot be read whole;
// null or empty text gives an empty result.
OCRResult parse_box_text(const char* box_text, int height);

// Image sides the engine is handed. It takes the process down on larger
// images: on noisy strips 32755 to 32767 pixels wide and 8 to 11 high an
// assertion of its pitch analysis aborts it (or it crashes), and beyond
// 32767 its coordinates overflow. Scans of wide and tall strips 4096 to
// 32767 long, 8 to 64 across, with noise, text and bars found nothing at
// 32750 or below. Sides stop at 16384, half of that, which an 8K screen
// enlarged twice (15360 x 8640) still fits. It has crashed on tiny images,
// and below 8 pixels no text line fits anyway.
constexpr int kOCRMinSide = 8;
constexpr int kOCRMaxSide = 16384;
bool ocr_size_supported(long long width, long long height);

// One word as the engine read it: its whole UTF-8 text (the characters of
// an OCRResult keep only each one's first byte), its box (top-left origin,
// x1 and y1 the right and bottom edges) and the engine's confidence in it,
// 0 to 100. first and count say which characters of the OCRResult read
// with it are its own.
struct ReadWord {
  std::string text;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float confidence = 0.0f;
  std::size_t first = 0;
  std::size_t count = 0;
};

// OCR::recognize, which in the same pass also lists every word that has at
// least one character in the result, in reading order, when words is given.
OCRResult recognize_words(const unsigned char* data, int width, int height, int depth, const OCRSettings& settings,
                          std::vector<ReadWord>* words);

// Both at once: the characters' whole texts and the words. `prepared`: the
// image is normalise_text's dark strokes on white, so the engine tries no
// line a second time inverted.
OCRResult recognize_text(const unsigned char* data, int width, int height, int depth, const OCRSettings& settings,
                         std::vector<std::string>* texts, std::vector<ReadWord>* words,
                         std::vector<OCRWord>* all_words = nullptr, bool prepared = false);

// How many engines the screen reading may run side by side on the bands of
// a screen (0: the default, by the processors there are). The bands and
// what is read from them are the same for any number.
void set_text_engines(int n);
int text_engines();
// Whether an engine can be had (its library and language data load); a
// line on standard error says why not.
bool text_engine_ready();

}  // namespace vision::detail
