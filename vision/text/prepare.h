// SPDX-License-Identifier: Apache-2.0
// The preparation of a screen for the engine: text of either polarity, on
// any panel colour, turned into dark strokes on white.
#pragma once

#include <opencv2/core.hpp>

namespace vision::detail {

// The choices behind normalise_text, for the benchmark; the defaults are the
// search's.
struct TextNormalisation {
  bool both_polarities = true;  // false: dark text only, as on a light page
  bool lean = true;             // polarity leaning to dark text on bright ground
  bool remove_lines = true;
  int stroke_kernel = 21;       // pixels: the hats that decide the polarity
  int ink_kernel = 11;          // pixels: the hats the ink is taken from
  int contrast_floor = 40;      // no stretch beyond 255 / floor
};

// Dark text on light panels, light text on dark or coloured ones (buttons,
// selected rows, title bars), and faint grey captions all come out as dark
// strokes of full contrast on white, at the screen's own scale (8-bit grey
// in and out, same size; anything else comes back as it is).
//   Strokes are the morphological hats: what a closing fills (dark strokes)
// and what an opening removes (light strokes). Straight edges between
// panels have neither, so panel borders and title-bar edges leave no
// trace. Around each pixel the polarity whose hat carries less ink is the
// text's: within a line of dark text the gaps a closing fills are larger
// than the strokes, and the other way round for light text; the choice
// leans to dark text where the ground is bright.
//   Thin straight lines longer than any glyph (frames, separators, table
// rules, stippled bars) and the sides of frames are taken out, so that text
// in a frame is read apart from it.
//   Each stroke is stretched to the strongest stroke around it, so that grey
// captions and dim colours come out as dark as black text; a floor keeps
// flat noise flat, and ink is bounded by the sharpness of the edges around,
// so that smooth shading stays pale.
cv::Mat normalise_text(const cv::Mat& grey, const TextNormalisation& how = TextNormalisation());

// A prepared band's tones for the engine: stretched once and a half about
// mid-grey (v -> 1.5 v - 64, clamped), in a new 8-bit image. The engine cuts
// a band into ink and ground at one grey level from its histogram; on a
// prepared band, strokes at full contrast on white with most of its grey
// in their edges, that level lies high (185-195), so the grey between two
// strokes a pixel apart ("ll" of 10-pixel text) joins them into one blob
// and the layout drops the word. Stretched, that grey turns white while
// the strokes' cores stay dark and their edges keep some shading for the
// recogniser. Anything but 8-bit grey comes back as it is.
cv::Mat steepen_tones(const cv::Mat& band);

}  // namespace vision::detail
