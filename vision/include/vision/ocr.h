// SPDX-License-Identifier: Apache-2.0
// Character recognition: the OCR engine behind one call that returns the
// recognised characters of a grey image with their boxes.
#pragma once

#include "vision/export.h"

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vision {

// One recognised character and its box, top-left origin, y growing downwards.
struct VISION_API OCRChar {
  char ch;  // first byte of the character's UTF-8 text
  int x0;   // left
  int y0;   // top
  int x1;   // right
  int y1;   // bottom

  // A character and its box.
  OCRChar(char ch, int x0, int y0, int x1, int y1) : ch(ch), x0(x0), y0(y0), x1(x1), y1(y1) {}
};

// The ch of the entry between two recognised words. It has no box (all
// edges 0), no target text can contain it, so it takes no vote and matches
// nothing; it keeps the letters of neighbouring words apart in the vote.
constexpr char kOCRWordGap = '\0';

// The recognised characters of one image in the engine's reading order:
// chars[i] is str()[i]. OCR::recognize puts one kOCRWordGap entry between
// two words; parse_box_text has none to give.
class VISION_API OCRResult {
 public:
  std::vector<OCRChar> chars;  // the characters, in reading order

  OCRResult() = default;

  // Appends a character.
  void add(OCRChar c) { chars.push_back(c); }

  // Mutable iteration: callers rewrite boxes in place.
  std::vector<OCRChar>::iterator begin() { return chars.begin(); }
  // The end of the characters.
  std::vector<OCRChar>::iterator end() { return chars.end(); }

  // A copy of character i (0 <= i < number of characters; not checked).
  OCRChar operator[](int i) const { return chars[static_cast<size_t>(i)]; }

  // The ch of every character, in order, nothing between them.
  std::string str() const;

  // Writes str() to standard output with a space for each gap between
  // words, no line end.
  void print_text() const;
};

// How the engine is run on an image; the defaults are the text search's.
struct VISION_API OCRSettings {
  // The engine's page layout analysis: 11 sparse text, 3 fully automatic.
  int page_mode = 11;
  // Tell the engine the resolution that the image's own glyph height
  // implies, instead of its guess from line sizes (off: on desktops it
  // changed next to nothing once dark regions are lifted).
  bool resolution_hint = false;
  // Invert and stretch light text on dark regions (grey images only). The
  // screen searches (recognize_screen_text and the drivers after it) take it
  // as their whole preparation at the screen's scale instead: text of either
  // polarity and grey text made dark on white, frames and lines taken out.
  bool lift_dark_regions = true;
};

// Has the engine recognise the whole image (rows top to bottom, packed, no
// padding) and returns its box text: one line "text left bottom right top"
// per character, bottom-left origin, NUL-terminated. The caller owns the
// text and releases it with delete[]. Returns null when the engine gives no
// text, when its language data cannot be loaded (a message on standard error
// says so) or when the image is outside the sizes the engine handles.
// Recognitions from several threads are safe: each engine serves one at a
// time (up to four engines, one a processor, at most OMP_THREAD_LIMIT).
// Grey images (depth 8) are prepared as the settings say.
VISION_API char* mytesseract(const unsigned char* data, int width, int height, int depth,
                             const OCRSettings& settings = OCRSettings());

// One word the engine recognised: its whole UTF-8 text, its box (top-left
// origin, y downwards; w and h the pixels it covers), the engine's
// confidence in it (0 to 100) and the text line it stands on (numbered from
// 0 in the engine's reading order).
struct VISION_API OCRWord {
  // The word's whole UTF-8 text.
  std::string text;
  // Left edge.
  int x = 0;
  // Top edge.
  int y = 0;
  // Width in pixels.
  int w = 0;
  // Height in pixels.
  int h = 0;
  // The engine's confidence, 0 to 100.
  float confidence = 0.0f;
  // The text line, from 0 in reading order.
  int line = 0;
};

// The recognition as a list of characters.
class VISION_API OCR {
 public:
  // The characters mytesseract boxes, in its order and with its boxes, read
  // from the engine word by word, with a kOCRWordGap entry between words.
  static OCRResult recognize(const unsigned char* data, int width, int height, int depth,
                             const OCRSettings& settings = OCRSettings());
};

}  // namespace vision
