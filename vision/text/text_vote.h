// The pieces of the text search's vote and of its region handling.
#pragma once

#include "vision/ocr.h"

namespace vision::detail {

// Whether two characters count as equal: same byte after folding the ASCII
// letters' case (no other byte folds, whatever the locale).
bool is_char_match(char a, char b);

// Brings boxes recognised on the twice-enlarged copy back to screen
// coordinates: halved (truncating), then shifted by the region's origin.
void boxes_to_screen(OCRResult& result, int region_x, int region_y);

}  // namespace vision::detail
