// SPDX-License-Identifier: Apache-2.0
// Reading a screen as a person does: every recognised word with its box and
// confidence, and a text search that puts the word itself first.
#pragma once

#include "vision/export.h"

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/match.h"
#include "vision/ocr.h"

namespace vision {

// One recognition of a screen: its characters (as recognize_screen_text
// gives them) and its words, both in screen coordinates.
struct VISION_API ScreenText {
  // The characters, with a word gap between words.
  OCRResult chars;
  // The words, in the engine's reading order.
  std::vector<OCRWord> words;
};

// Recognises the screen (8-bit grey or colour) or the region x, y, w, h when
// it lies strictly inside it, as recognize_screen_text does. Silent. False,
// with nothing read and the reason in `why`, for an unusable screen.
VISION_API bool read_screen_text(const cv::Mat& screen, int x, int y, int w, int h, ScreenText& text,
                                 std::string* why = nullptr);

// Every word read on the screen (or region), in the engine's reading order.
VISION_API std::vector<OCRWord> read_screen_words(const cv::Mat& screen, int x, int y, int w, int h,
                                                  std::string* why = nullptr);

// The votes a place needs by default: one fewer than the target's letters
// (a misread letter forgiven), but both letters of a two-letter target.
VISION_API double default_text_votes(const std::string& target);

// Up to n places of the target among what was read, best first:
//   1. recognised words (a run of words on one line, for a target of several
//      words) equal to the target, letter case as typed;
//   2. equal once case is folded (ASCII letters);
//   3. equal once punctuation around each word is dropped ("Save:", "(OK)");
//   4. places of the character vote (OCRMatcher), most votes first; at equal
//      votes a place covering one whole word, or a part of one between
//      punctuation ("txt" of "notes.txt"), before one inside a longer word.
// Then reading order. A recognised word's place is that of its letters, as
// the vote gives it (from the top of the letters, as tall as the tallest),
// without the punctuation dropped for rule 3. The score of a word
// equal to the target is the number of its letters (a faultless vote), that
// of a vote place its votes; every place scores at least `votes`, and a
// vote place on a word already given is left out. Empty target or n < 1:
// nothing.
VISION_API std::vector<Match> rank_text(const ScreenText& text, const std::string& target, int n, double votes);

// read_screen_text, then rank_text. An empty list with the reason in `why`
// when nothing could be read; with `why` cleared when the target was simply
// not found.
VISION_API std::vector<Match> find_text(const cv::Mat& screen, const std::string& target, int n, double votes, int x,
                                        int y, int w, int h, std::string* why = nullptr);

}  // namespace vision
