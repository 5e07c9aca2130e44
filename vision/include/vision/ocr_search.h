// SPDX-License-Identifier: Apache-2.0
// Text search: finds a piece of text among the characters the OCR engine
// recognised on a screen image, by a tolerant character-level vote.
#pragma once

#include "vision/export.h"

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/match.h"
#include "vision/ocr.h"
#include "vision/template_matcher.h"

namespace vision {

// The first of the positions pos - 1 and pos of text (as far as they lie
// inside it) whose character matches c, or -1.
VISION_API int search(std::string& text, char c, int pos);

// Hands out the places of the target among the recognised characters, most
// votes first. Borrows the result: it must outlive the matcher unchanged.
class VISION_API OCRMatcher : public GenericMatcher {
 public:
  // Votes for the places of target among the result's characters.
  OCRMatcher(OCRResult& result, const std::string& target);

  // The best remaining match in the coordinates of the result's boxes, its
  // score the vote count; the empty record (score -1) when no end of the
  // target is found (a one-letter target ends on its letter). Its votes are
  // used up, so later calls go on with the next best.
  Match next() override;

  // The vote row, for inspection: cell i counts votes for a match at i.
  const std::vector<float>& votes() const { return scores; }

 private:
  std::vector<float> scores;  // votes for a match beginning at character i
  std::string target;
  std::string recognized;     // str() of the result: position i is character i
  OCRResult& ocr_result;
};

// Pulls matches from the matcher while fewer than n are taken and the next
// one scores at least t (n <= 0: none). Once a record without votes (score
// 0 or the empty record's -1) comes twice in a row, the votes are spent and
// every later record would be that one again: the list ends with the
// repeat (for "helloworld" and "hello" at t 0: scores 6, 0, 0 for any n of
// 3 or more).
VISION_API std::vector<Match> collect_matches(GenericMatcher& matcher, int n, double t);

// A black colour canvas of the image's size with every recognised character
// framed and drawn stretched into its box (boxes at least twice the size of
// the plain letter are left out). The image gives the size only.
VISION_API cv::Mat create_ocr_result_image(const cv::Mat& image, OCRResult& result);

// Frames every match in green.
VISION_API void draw_matches(cv::Mat& image, std::vector<Match>& matches);

// The characters the engine recognises on a screen in memory (8-bit grey or
// colour; colour is turned grey as the PNG decoder does, grey_as_decoded), in
// screen coordinates, recognised on a copy enlarged twice. The region x, y,
// w, h is searched, cut to the screen (edges included), as the template
// search does; w or h below 1 means the whole screen. Silent: nothing is
// printed, shown or written. False, with an empty result and the reason in
// `why`, for an empty or unsuitable image, a region wholly outside it, or
// one too large or small for the engine. The settings are the engine's (the
// defaults are the search's).
VISION_API bool recognize_screen_text(const cv::Mat& screen, int x, int y, int w, int h, OCRResult& result,
                                      std::string* why = nullptr, const OCRSettings& settings = OCRSettings());

// recognize_screen_text, with the whole UTF-8 text of every character in
// texts (texts[i] for result.chars[i], empty for a gap between words): an
// OCRChar keeps only the first byte.
VISION_API bool recognize_screen_characters(const cv::Mat& screen, int x, int y, int w, int h, OCRResult& result,
                                            std::vector<std::string>& texts, std::string* why = nullptr,
                                            const OCRSettings& settings = OCRSettings());

// The vote of OCRMatcher and collect_matches (n, t) over recognised
// characters whose whole texts are known, comparing whole UTF-8
// characters: "cafà" does not match a recognised "café". ASCII letters fold
// their case as is_char_match does; other characters equal only
// themselves. Without texts (texts.size() other than the result's) no
// character beyond ASCII matches. Scores count characters, not bytes.
VISION_API std::vector<Match> match_characters(const OCRResult& result, const std::vector<std::string>& texts,
                                               const std::string& target, int n, double t);

// The search of match_by_ocr on a screen in memory, silent: the same
// matches for the same pixels (recognize_screen_text, then the vote). An
// empty list with the reason in `why` when nothing could be searched; an
// empty list with `why` cleared when the text was simply not found.
VISION_API std::vector<Match> search_text(const cv::Mat& screen, const char* target_text, int n, double t, int x,
                                          int y, int w, int h, std::string* why = nullptr);

// Finds up to n places of target_text on the screen image (or in the region
// x, y, w, h, cut to the screen as recognize_screen_text does), recognising
// a copy enlarged twice, comparing whole characters (match_characters). Matches scoring at least t are returned in the matcher's
// order, in screen coordinates. save_image writes "ocr_output.jpg" (the
// recognised characters with the matches); show_windows shows the screen
// and that canvas ("Input Image", "Result") until a key is pressed.
// A screen that cannot be loaded or is too large or small for the engine,
// or a region wholly outside it, gives a message on standard error and an
// empty list.
VISION_API std::vector<Match> match_by_ocr(const char* screen_path, const char* target_text, int n, double t,
                                           int x, int y, int w, int h, bool save_image, bool show_windows);

}  // namespace vision
