// The pieces of the text search's vote and of its region handling.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/ocr.h"

namespace vision::detail {

// Whether two characters count as equal: same byte after folding the ASCII
// letters' case (no other byte folds, whatever the locale).
bool is_char_match(char a, char b);

// Whether the region lies inside the screen without reaching its right or
// bottom edge; only such a region is searched instead of the whole screen.
bool ocr_region_valid(int x, int y, int w, int h, int screen_width, int screen_height);

// Brings boxes recognised on the twice-enlarged copy back to screen
// coordinates: halved (truncating), then shifted by the region's origin.
void boxes_to_screen(OCRResult& result, int region_x, int region_y);
// The same for words.
void words_to_screen(std::vector<OCRWord>& words, int region_x, int region_y);

// recognize_screen_text on a grey screen, and the words of the same
// recognition when asked for; may throw the image library's errors.
bool recognise_grey(const cv::Mat& grey, int x, int y, int w, int h, OCRResult& result, std::string* why,
                    const OCRSettings& settings = OCRSettings(), std::vector<OCRWord>* words = nullptr);

}  // namespace vision::detail
