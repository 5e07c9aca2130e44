// Character recognition: the OCR engine behind one call that returns the
// recognised characters of a grey image with their boxes.
#pragma once

#include "vision/export.h"

#include <string>
#include <vector>

// One recognised character and its box, top-left origin, y growing downwards.
struct VISION_API OCRChar {
  char ch;  // first byte of the character's UTF-8 text
  int x0;   // left
  int y0;   // top
  int x1;   // right
  int y1;   // bottom

  OCRChar(char ch, int x0, int y0, int x1, int y1) : ch(ch), x0(x0), y0(y0), x1(x1), y1(y1) {}
};

// The recognised characters of one image in the engine's reading order, with
// no entries for gaps or line ends: chars[i] is str()[i].
class VISION_API OCRResult {
 public:
  std::vector<OCRChar> chars;

  OCRResult() = default;

  void add(OCRChar c) { chars.push_back(c); }

  // Mutable iteration: callers rewrite boxes in place.
  std::vector<OCRChar>::iterator begin() { return chars.begin(); }
  std::vector<OCRChar>::iterator end() { return chars.end(); }

  // A copy of character i (0 <= i < number of characters; not checked).
  OCRChar operator[](int i) const { return chars[static_cast<size_t>(i)]; }

  // The ch of every character, in order, nothing between them.
  std::string str() const;

  // Writes str() to standard output, no line end.
  void print_text() const;
};

// How rows are handed to the engine for a given pixel depth (bits per pixel).
struct VISION_API OCRPixelLayout {
  int bytes_per_pixel;  // depth / 8: 0 for depths below 8 (packed bits)
  int bytes_per_line;   // packed row length in bytes
};
VISION_API OCRPixelLayout ocr_pixel_layout(int width, int depth);

// Has the engine recognise the whole image (rows top to bottom, packed, no
// padding) and returns its box text: one line "text left bottom right top"
// per character, bottom-left origin, NUL-terminated. The caller owns the
// text and releases it with delete[]. Returns null when the engine gives no
// text, when its language data cannot be loaded (a message on standard error
// says so) or when the image is outside the sizes the engine handles.
// Recognitions from several threads are serialised.
VISION_API char* mytesseract(const unsigned char* data, int width, int height, int depth);

// Parses box text (see mytesseract) into characters, flipping y with the
// given image height. Stops at the first entry that cannot be read whole;
// null or empty text gives an empty result.
VISION_API OCRResult parse_box_text(const char* box_text, int height);

class VISION_API OCR {
 public:
  // mytesseract, then parse_box_text with the same height.
  static OCRResult recognize(const unsigned char* data, int width, int height, int depth);
};

// Image sides the engine is handed: it aborts the process on larger images
// and has crashed on tiny ones, so such images never reach it. Below 8
// pixels no text line fits anyway.
constexpr int kOCRMinSide = 8;
constexpr int kOCRMaxSide = 32767;
VISION_API bool ocr_size_supported(long long width, long long height);
