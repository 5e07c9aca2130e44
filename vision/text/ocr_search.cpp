// SPDX-License-Identifier: Apache-2.0
#include "vision/ocr_search.h"
#include "io/content_cache.h"
#include "text/ocr_engine.h"
#include "text/recognition_cache.h"
#include "text/prepare.h"
#include "text/text_vote.h"
#include "template/search_region.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "io/decoded_grey.h"
#include "screen/display.h"
#include "vision/image_io.h"
#include "io/pixel_budget.h"
#include "io/print_line.h"

namespace vision {

using namespace detail;  // the library's own helpers

namespace {

// Letters this tall on the screen (the upper quartile of their heights:
// capitals and ascenders) need no enlargement: 9-16 pixel fonts have 7-12,
// the same fonts on a screen drawn at twice the scale 14-24.
constexpr int kLargeGlyph = 14;
// The engine's line recogniser brings every line (its box and a margin of
// a few pixels) to one height, so it costs by the line's length over its
// height: the narrower the letters come to it, the less it costs. Squeezed
// across to some three quarters of the enlargement down, it reads them as
// well (narrower lost words on the benchmark's screens): a screen read as
// it is goes at 3/4 across; on one enlarged twice, bands whose own letters
// are at least kMidGlyph tall (9x15 terminals, 12-16 pixel fonts) go 1.25
// times across and 1.75 down, the others 1.5 across and twice down.
constexpr int kMidGlyph = 10;
// Fewer letter-like shapes than this tell nothing about the text's size.
constexpr size_t kScaleGlyphs = 20;
// Bands: cut in the middle of at least kBandGap rows with nothing darker
// than kBlankRow, once at least kMinBand rows tall (a dialog's height: the
// engine's layout of sparse text sees little beyond a text line anyway).
constexpr unsigned char kBlankRow = 224;
constexpr int kBandGap = 4;
constexpr int kMinBand = 96;
// Background kept left and right of a band's ink, at the screen's scale.
constexpr int kInkMargin = 16;
constexpr int kUnit = BandEnlargement::kUnit;

// A place on a band enlarged `enlargement` eighths, on the screen where the
// band starts at `origin`: divided (truncating), then shifted.
int band_to_screen(int v, int enlargement, int origin) { return v * kUnit / enlargement + origin; }

}  // namespace

namespace detail {

bool is_char_match(char a, char b) {
  auto fold = [](char c) -> char { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return fold(a) == fold(b);
}

}  // namespace detail

int search(std::string& text, char c, int pos) {
  long long from = std::max<long long>(static_cast<long long>(pos) - 1, 0);
  long long to = std::min<long long>(static_cast<long long>(pos) + 1, static_cast<long long>(text.size()));
  for (long long i = from; i < to; ++i) {
    if (is_char_match(text[static_cast<size_t>(i)], c)) return static_cast<int>(i);
  }
  return -1;
}

OCRMatcher::OCRMatcher(OCRResult& result, const std::string& target_text)
    : target(target_text), recognized(result.str()), ocr_result(result) {
  scores.assign(recognized.size(), 0.0f);
  const int rlen = static_cast<int>(recognized.size());
  const int tlen = static_cast<int>(target.size());
  if (tlen == 0) return;
  for (int i = 0; i < rlen; ++i) {
    for (int j = 0; j < tlen; ++j) {
      if (!is_char_match(recognized[static_cast<size_t>(i)], target[static_cast<size_t>(j)])) continue;
      int s = i - j;  // where the target would begin if its character j stood at i
      int p = search(recognized, target[0], s + 1);
      if (p >= 0) scores[static_cast<size_t>(p)] += 1.0f;
      if (tlen >= 2) {
        int q = search(recognized, target[1], s + 2);
        if (q >= 0) scores[static_cast<size_t>(q)] += 1.0f;
      }
    }
  }
}

Match OCRMatcher::next() {
  // No characters recognised: there is no vote to look at.
  if (scores.empty()) return Match();
  auto best = std::max_element(scores.begin(), scores.end());  // first maximum
  const float votes = *best;
  const int start = static_cast<int>(best - scores.begin());

  int end = -1;
  for (int k = static_cast<int>(target.size()) - 1; k >= 1 && end < 0; --k) {
    end = search(recognized, target[static_cast<size_t>(k)], start + k);
  }
  // A one-letter target ends where it begins: its votes lie on the letter
  // itself.
  if (target.size() == 1 && is_char_match(recognized[static_cast<size_t>(start)], target[0])) end = start;
  if (end < 0) return Match();

  std::fill(scores.begin() + start, scores.begin() + end + 1, 0.0f);

  const OCRChar first = ocr_result[start];
  // Sizes in 64 bits, clamped: the boxes are the caller's and may be absurd.
  long long height = 0;
  // Recognised text has no line breaks, so a match may run from the end of
  // one line onto the next; the rightmost edge keeps its width positive
  // (on one line that is the last character's right edge).
  int right = first.x1;
  for (int i = start; i <= end; ++i) {
    const OCRChar c = ocr_result[i];
    if (c.ch == kOCRWordGap) continue;  // no box
    height = std::max(height, static_cast<long long>(c.y1) - c.y0);
    right = std::max(right, c.x1);
  }
  const long long width = static_cast<long long>(right) - first.x0;
  auto to_int = [](long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); };
  return Match(first.x0, first.y0, to_int(width), to_int(height), votes);
}

std::vector<Match> collect_matches(GenericMatcher& matcher, int n, double t) {
  std::vector<Match> matches;
  for (int taken = 1; taken <= n; ++taken) {
    Match m = matcher.next();
    // Accepted when the score is at least t; a NaN threshold accepts nothing
    // (not everything, which "t > score" would do).
    if (!(m.score >= t)) break;
    matches.push_back(m);
    // A record without votes that repeats the one before shows the matcher
    // stuck: nothing is left to spend, and every later call would give it
    // again (a huge n would fill memory with copies).
    if (matches.size() >= 2 && m.score <= 0) {
      const Match& before = matches[matches.size() - 2];
      if (before.x == m.x && before.y == m.y && before.w == m.w && before.h == m.h && before.score == m.score) break;
    }
  }
  return matches;
}

namespace detail {

void words_to_screen(std::vector<OCRWord>& words, int region_x, int region_y, BandEnlargement e) {
  for (OCRWord& w : words) {
    const int x1 = band_to_screen(w.x + w.w, e.across, region_x), y1 = band_to_screen(w.y + w.h, e.down, region_y);
    w.x = band_to_screen(w.x, e.across, region_x);
    w.y = band_to_screen(w.y, e.down, region_y);
    w.w = x1 - w.x;
    w.h = y1 - w.y;
  }
}

void boxes_to_screen(OCRResult& result, int region_x, int region_y, BandEnlargement e) {
  for (OCRChar& c : result) {
    if (c.ch == kOCRWordGap) continue;  // no box to move
    c.x0 = band_to_screen(c.x0, e.across, region_x);
    c.y0 = band_to_screen(c.y0, e.down, region_y);
    c.x1 = band_to_screen(c.x1, e.across, region_x);
    c.y1 = band_to_screen(c.y1, e.down, region_y);
  }
}

namespace {

// The height most letters of the prepared image reach (the upper quartile
// of their heights: capitals and ascenders), in its pixels; 0 when it has
// too few letter-like shapes to tell.
int letter_height(const cv::Mat& prepared) {
  if (prepared.empty() || prepared.type() != CV_8UC1) return 0;
  // The glyphs' heights: dark connected components of letter shape, on a
  // copy of half the width and height (enough to tell 10 from 20 pixels,
  // and a quarter of the work).
  cv::Mat small;
  cv::resize(prepared, small, cv::Size(std::max(1, prepared.cols / 2), std::max(1, prepared.rows / 2)), 0, 0,
             cv::INTER_AREA);
  cv::Mat ink = small < 160;
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  std::vector<int> heights;
  for (int i = 1; i < n; ++i) {
    const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    if (h < 3 || h > 100 || w > 3 * h) continue;  // dots, rules and blots are no letters
    heights.push_back(h);
  }
  if (heights.size() < kScaleGlyphs) return 0;
  std::nth_element(heights.begin(), heights.begin() + heights.size() * 3 / 4, heights.end());
  return 2 * heights[heights.size() * 3 / 4];
}

}  // namespace

int recognition_scale(const cv::Mat& prepared) {
  const int tall = letter_height(prepared);
  return tall >= kLargeGlyph ? 1 : 2;
}

BandEnlargement band_enlargement(const cv::Mat& band, int screen_scale) {
  if (screen_scale != 2) return {kUnit * screen_scale * 3 / 4, kUnit * screen_scale};
  const int tall = letter_height(band);
  if (tall == 0) return {16, 16};  // too few letters to tell (a row of buttons): twice, as ever
  if (tall >= kMidGlyph) return {10, 14};
  return {12, 16};
}

}  // namespace detail

namespace {

// Writes the letter in the plain Hershey font scaled by hs across and vs
// down, white, with the left end of its baseline at origin. The font can
// only be scaled evenly, so the letter is drawn at the larger scale and the
// other axis squeezed to fit.
void put_stretched_letter(cv::Mat& canvas, const std::string& letter, cv::Point origin, double hs, double vs) {
  if (!(hs > 0.0) || !(vs > 0.0)) return;  // a box without width or height holds no letter
  const double scale = std::max(hs, vs);
  int baseline = 0;
  cv::Size size = cv::getTextSize(letter, cv::FONT_HERSHEY_PLAIN, scale, 1, &baseline);
  const int pad = 2;
  cv::Mat glyph = cv::Mat::zeros(size.height + baseline + 2 * pad, size.width + 2 * pad, CV_8UC1);
  cv::putText(glyph, letter, cv::Point(pad, pad + size.height), cv::FONT_HERSHEY_PLAIN, scale, cv::Scalar(255), 1,
              cv::LINE_8);
  const double fx = hs / scale, fy = vs / scale;
  cv::Mat stretched;
  cv::resize(glyph, stretched,
             cv::Size(std::max(1, static_cast<int>(std::lround(glyph.cols * fx))),
                      std::max(1, static_cast<int>(std::lround(glyph.rows * fy)))),
             0, 0, cv::INTER_AREA);
  cv::threshold(stretched, stretched, 63, 255, cv::THRESH_BINARY);

  const cv::Point at(origin.x - static_cast<int>(std::lround(pad * fx)),
                     origin.y - static_cast<int>(std::lround((pad + size.height) * fy)));
  const cv::Rect placed(at, stretched.size());
  const cv::Rect visible = placed & cv::Rect(0, 0, canvas.cols, canvas.rows);
  if (visible.empty()) return;
  canvas(visible).setTo(cv::Scalar(255, 255, 255), stretched(visible - at));
}

}  // namespace

cv::Mat create_ocr_result_image(const cv::Mat& image, OCRResult& result) {
  cv::Mat canvas = cv::Mat::zeros(image.rows, image.cols, CV_8UC3);
  for (const OCRChar& c : result) {
    if (c.ch == kOCRWordGap) continue;  // nothing to draw between words
    const std::string letter(1, c.ch);
    int baseline = 0;
    const cv::Size plain = cv::getTextSize(letter, cv::FONT_HERSHEY_PLAIN, 1.0, 1, &baseline);
    if (plain.width <= 0 || plain.height <= 0) continue;  // nothing to scale
    const float hs = static_cast<float>(static_cast<double>(c.x1 - c.x0) / plain.width);
    const float vs = static_cast<float>(static_cast<double>(c.y1 - c.y0) / plain.height);
    if (!(hs < 2.0f && vs < 2.0f)) continue;
    cv::rectangle(canvas, cv::Point(c.x0, c.y0), cv::Point(c.x1, c.y1), cv::Scalar(100, 0, 100), 1, cv::LINE_8);
    put_stretched_letter(canvas, letter, cv::Point(c.x0, c.y1), hs, vs);
  }
  return canvas;
}

void draw_matches(cv::Mat& image, std::vector<Match>& matches) {
  for (const Match& m : matches) {
    cv::rectangle(image, cv::Point(m.x, m.y), cv::Point(m.x + m.w, m.y + m.h), cv::Scalar(0, 255, 0), 1, cv::LINE_8);
  }
}

namespace detail {

// The reason no part of the screen is searched.
std::string outside(int x, int y, int w, int h) {
  return "Region (" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " +
         std::to_string(h) + ") lies outside the screen image";
}

std::vector<cv::Range> text_bands(const cv::Mat& prepared) {
  std::vector<cv::Range> bands;
  if (prepared.empty() || prepared.type() != CV_8UC1) return bands;
  // Rows without ink: nothing darker than a faint trace.
  cv::Mat darkest;
  cv::reduce(prepared, darkest, 1, cv::REDUCE_MIN);
  const auto blank = [&](int r) { return darkest.at<unsigned char>(r, 0) >= kBlankRow; };
  int start = 0;
  bool ink = false;
  for (int r = 0; r < prepared.rows;) {
    if (!blank(r)) {
      ink = true;
      ++r;
      continue;
    }
    int end = r;
    while (end < prepared.rows && blank(end)) ++end;
    const int middle = (r + end) / 2;
    if (end - r >= kBandGap && middle - start >= kMinBand && end < prepared.rows) {
      if (ink) bands.push_back(cv::Range(start, middle));
      start = middle;
      ink = false;
    }
    r = end;
  }
  if (ink) bands.push_back(cv::Range(start, prepared.rows));
  return bands;
}

namespace {

// From the first ink to the last along columns (dim 0) or rows (dim 1),
// with some background either side; all of them when there is no ink.
cv::Range ink_span(const cv::Mat& band, int dim) {
  const int n = dim == 0 ? band.cols : band.rows;
  if (band.empty()) return cv::Range(0, 0);
  cv::Mat darkest;
  cv::reduce(band, darkest, dim, cv::REDUCE_MIN);
  const unsigned char* lightest_ink = darkest.ptr<unsigned char>(0);  // one row or one column, packed
  int first = n, last = -1;
  for (int c = 0; c < n; ++c) {
    if (lightest_ink[c] >= kBlankRow) continue;
    first = std::min(first, c);
    last = c;
  }
  if (last < 0) return cv::Range(0, n);
  int from = std::max(0, first - kInkMargin), to = std::min(n, last + 1 + kInkMargin);
  // Never narrower than the engine takes.
  if (to - from < kOCRMinSide) return cv::Range(0, n);
  return cv::Range(from, to);
}

}  // namespace

cv::Range ink_columns(const cv::Mat& band) { return ink_span(band, 0); }

cv::Range ink_rows(const cv::Mat& band) { return ink_span(band, 1); }

void run_side_by_side(size_t jobs, const std::function<void(size_t)>& job) {
  const size_t threads = std::min(jobs, static_cast<size_t>(std::max(1, text_engines())));
  if (threads <= 1) {
    for (size_t i = 0; i < jobs; ++i) job(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::mutex failed_lock;
  std::exception_ptr failed;
  const auto work = [&] {
    try {
      for (size_t i = next++; i < jobs; i = next++) job(i);
    } catch (...) {  // handed on once every thread is done
      std::lock_guard<std::mutex> hold(failed_lock);
      if (!failed) failed = std::current_exception();
      next = jobs;
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {  // no more threads: the ones there are do it
  }
  work();
  for (std::thread& h : helpers) h.join();
  if (failed) std::rethrow_exception(failed);
}

// recognize_screen_characters on a grey screen, in the region already cut
// to it; may throw the image library's errors.
bool recognise_grey(const cv::Mat& grey, const cv::Rect& region, OCRResult& result, std::vector<std::string>& texts,
                    std::string* why, const OCRSettings& settings = OCRSettings(),
                    std::vector<ReadWord>* words = nullptr, std::vector<OCRWord>* screen_words = nullptr) {
  const bool whole = region == cv::Rect(0, 0, grey.cols, grey.rows);
  cv::Mat work = whole ? grey : grey(region);
  const long long big_w = 2LL * work.cols, big_h = 2LL * work.rows;
  // The engine aborts the process on images it cannot take: never hand it
  // one.
  if (!ocr_size_supported(big_w, big_h)) {
    if (why) {
      *why = std::string("the enlarged ") + (whole ? "screen" : "region") + " of " + std::to_string(big_w) + "x" +
             std::to_string(big_h) + " pixels is outside the sizes the OCR engine handles (" +
             std::to_string(kOCRMinSide) + " to " + std::to_string(kOCRMaxSide) + " pixels a side)";
    }
    return false;
  }
  // The copy is four times the screen: it must fit the pixel budget too.
  std::string too_big;
  if (!image_size_allowed(big_w, big_h, &too_big)) {
    if (why) *why = std::string("the enlarged ") + (whole ? "screen" : "region") + " is too large (" + too_big + ")";
    return false;
  }
  // The same pixels with the same settings read the same: a recognition
  // seen before costs a hash of the pixels.
  const ContentKey key = recognition_key(work, region.x, region.y, settings);
  if (const auto kept = cached_recognition(key)) {
    result = kept->result;
    texts = kept->texts;
    if (words) *words = kept->words;
    if (screen_words) *screen_words = kept->screen_words;
    return true;
  }
  // Prepared at the screen's own scale, where the strokes are the sizes the
  // preparation expects; the engine then gets the result as it is.
  OCRSettings engine_settings = settings;
  if (settings.lift_dark_regions) {
    work = normalise_text(work);
    engine_settings.lift_dark_regions = false;
  }
  // Every reading is kept, whichever the caller asks for.
  std::vector<ReadWord> all_words;
  std::vector<OCRWord> all_screen_words;
  // Enlarged twice for ordinary screen text; text already that large (a
  // screen drawn at twice the scale) goes as it is, with a quarter of the
  // pixels for the engine to threshold and segment. Only the prepared
  // screen tells: the raw one has panels and frames of every size.
  const int scale = settings.lift_dark_regions ? recognition_scale(work) : 2;
  // The prepared screen is white where there is no text: it is read in
  // bands cut across blank rows, blank bands skipped, several engines side
  // by side where there are; the bands do not depend on how many.
  const std::vector<cv::Range> bands =
      settings.lift_dark_regions ? text_bands(work) : std::vector<cv::Range>{cv::Range(0, work.rows)};
  struct Band {
    OCRResult result;
    std::vector<std::string> texts;
    std::vector<ReadWord> words;
    std::vector<OCRWord> screen_words;
  };
  std::vector<Band> read(bands.size());
  const auto read_band = [&](size_t i) {
    // The engine's layout analysis costs by the pixel: the blank columns
    // either side of the band's ink are left out, then the blank rows above
    // and below it (a band is cut in the middle of the gaps around it).
    const cv::Range columns =
        settings.lift_dark_regions ? ink_columns(work.rowRange(bands[i])) : cv::Range(0, work.cols);
    cv::Range rows = bands[i];
    if (settings.lift_dark_regions) {
      const cv::Range inked = ink_rows(work(bands[i], columns));
      rows = cv::Range(bands[i].start + inked.start, bands[i].start + inked.end);
    }
    const cv::Mat strip = work(rows, columns);
    const BandEnlargement e =
        settings.lift_dark_regions ? band_enlargement(strip, scale) : BandEnlargement::evenly(scale);
    // Prepared strips get tones the engine's one cut separates strokes in.
    const cv::Mat toned = settings.lift_dark_regions ? steepen_tones(strip) : strip;
    cv::Mat big;  // freshly allocated, so its rows are packed
    if (e.across == kUnit && e.down == kUnit) {
      big = toned.data == strip.data ? strip.clone() : toned;
    } else {
      const cv::Size size(strip.cols * e.across / kUnit, strip.rows * e.down / kUnit);
      cv::resize(toned, big, size, 0, 0, cv::INTER_LINEAR);
    }
    Band& b = read[i];
    b.result = recognize_text(big.data, big.cols, big.rows, 8, engine_settings, &b.texts, &b.words, &b.screen_words,
                              settings.lift_dark_regions);
    const int x = region.x + columns.start, y = region.y + rows.start;
    boxes_to_screen(b.result, x, y, e);
    words_to_screen(b.screen_words, x, y, e);
    for (ReadWord& word : b.words) {  // as boxes_to_screen moves the characters'
      word.x0 = band_to_screen(word.x0, e.across, x);
      word.y0 = band_to_screen(word.y0, e.down, y);
      word.x1 = band_to_screen(word.x1, e.across, x);
      word.y1 = band_to_screen(word.y1, e.down, y);
    }
  };
  // An engine that cannot be had says so once, not once a band.
  if (bands.size() > 1 && !text_engine_ready()) read.clear();
  else run_side_by_side(bands.size(), read_band);
  // Joined in order, a word gap between bands, the lines numbered on.
  result = OCRResult();
  texts.clear();
  int lines = 0;
  for (Band& b : read) {
    if (b.result.chars.empty()) continue;
    if (!result.chars.empty()) {
      result.add(OCRChar(kOCRWordGap, 0, 0, 0, 0));
      texts.emplace_back();
    }
    const size_t first = result.chars.size();
    for (const OCRChar& c : b.result.chars) result.add(c);
    for (std::string& t : b.texts) texts.push_back(std::move(t));
    for (ReadWord& w : b.words) {
      w.first += first;
      all_words.push_back(std::move(w));
    }
    int most = -1;
    for (OCRWord& w : b.screen_words) {
      most = std::max(most, w.line);
      w.line += lines;
      all_screen_words.push_back(std::move(w));
    }
    lines += most + 1;
  }
  keep_recognition(key, result, texts, all_words, all_screen_words);
  if (words) *words = std::move(all_words);
  if (screen_words) *screen_words = std::move(all_screen_words);
  return true;
}

bool recognise_grey(const cv::Mat& grey, int x, int y, int w, int h, OCRResult& result, std::string* why,
                    const OCRSettings& settings, std::vector<OCRWord>* words) {
  const cv::Rect region = search_region(x, y, w, h, grey.cols, grey.rows);
  if (region.empty()) {
    if (why) *why = outside(x, y, w, h);
    result = OCRResult();
    if (words) words->clear();
    return false;
  }
  std::vector<std::string> texts;
  return recognise_grey(grey, region, result, texts, why, settings, nullptr, words);
}

}  // namespace detail

bool recognize_screen_characters(const cv::Mat& screen, int x, int y, int w, int h, OCRResult& result,
                                 std::vector<std::string>& texts, std::string* why, const OCRSettings& settings) {
  if (why) why->clear();
  result = OCRResult();
  texts.clear();
  try {
    if (screen.empty() || screen.depth() != CV_8U || (screen.channels() != 1 && screen.channels() != 3)) {
      if (why) *why = screen.empty() ? "the screen image is empty" : "the screen image is not 8-bit grey or colour";
      return false;
    }
    if (!image_size_allowed(screen.cols, screen.rows, why)) return false;
    const cv::Rect region = search_region(x, y, w, h, screen.cols, screen.rows);
    if (region.empty()) {
      if (why) *why = outside(x, y, w, h);
      return false;
    }
    cv::Mat grey = screen;
    // The grey the decoder gives match_by_ocr for the same pixels saved as
    // PNG, so that both read the same screen.
    if (screen.channels() == 3) grey = grey_as_decoded(screen);
    if (recognise_grey(grey, region, result, texts, why, settings)) return true;
  } catch (const std::exception& e) {  // the image library's errors, or no memory
    if (why) *why = std::string("text recognition failed: ") + e.what();
  }
  result = OCRResult();
  texts.clear();
  return false;
}

namespace detail {

bool recognize_screen_words(const cv::Mat& screen, OCRResult& result, std::vector<ReadWord>& words,
                            std::string* why) {
  if (why) why->clear();
  result = OCRResult();
  words.clear();
  try {
    if (screen.empty() || screen.depth() != CV_8U || (screen.channels() != 1 && screen.channels() != 3)) {
      if (why) *why = screen.empty() ? "the screen image is empty" : "the screen image is not 8-bit grey or colour";
      return false;
    }
    if (!image_size_allowed(screen.cols, screen.rows, why)) return false;
    const cv::Mat grey = screen.channels() == 3 ? grey_as_decoded(screen) : screen;
    std::vector<std::string> texts;
    const cv::Rect all(0, 0, grey.cols, grey.rows);
    if (recognise_grey(grey, all, result, texts, why, OCRSettings(), &words)) return true;
  } catch (const std::exception& e) {  // the image library's errors, or no memory
    if (why) *why = std::string("text recognition failed: ") + e.what();
  }
  result = OCRResult();
  words.clear();
  return false;
}

}  // namespace detail

bool recognize_screen_text(const cv::Mat& screen, int x, int y, int w, int h, OCRResult& result, std::string* why,
                           const OCRSettings& settings) {
  std::vector<std::string> texts;
  return recognize_screen_characters(screen, x, y, w, h, result, texts, why, settings);
}

namespace {

// The characters of UTF-8 text: a lead byte with the continuation bytes
// after it; a byte that starts no character stands alone.
std::vector<std::string> utf8_characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    size_t len = 1;
    while (len < n && i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
    out.push_back(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

std::vector<Match> match_characters(const OCRResult& result, const std::vector<std::string>& texts,
                                    const std::string& target, int n, double t) {
  // The vote compares one byte a character. Each character of the target
  // beyond ASCII gets a byte of its own from 0x80 up, and a recognised
  // character gets that byte only when its whole text is the same; ASCII
  // stays itself, so its letters still fold. Recognised characters the
  // target lacks share kOther, target characters past the codes kNever:
  // those two never meet.
  constexpr unsigned char kFirstCode = 0x80, kNever = 0xFE, kOther = 0xFF;
  std::vector<std::pair<std::string, char>> codes;
  std::string coded_target;
  for (const std::string& c : utf8_characters(target)) {
    if (static_cast<unsigned char>(c[0]) < 0x80) {
      coded_target += c[0];
      continue;
    }
    auto known = std::find_if(codes.begin(), codes.end(), [&](const auto& e) { return e.first == c; });
    if (known != codes.end()) {
      coded_target += known->second;
    } else if (kFirstCode + codes.size() < kNever) {
      codes.emplace_back(c, static_cast<char>(kFirstCode + codes.size()));
      coded_target += codes.back().second;
    } else {
      coded_target += static_cast<char>(kNever);
    }
  }
  const bool whole = texts.size() == result.chars.size();
  OCRResult coded = result;
  for (size_t i = 0; i < coded.chars.size(); ++i) {
    OCRChar& c = coded.chars[i];
    if (static_cast<unsigned char>(c.ch) < 0x80) continue;
    c.ch = static_cast<char>(kOther);
    if (!whole) continue;
    for (const auto& e : codes) {
      if (e.first == texts[i]) c.ch = e.second;
    }
  }
  OCRMatcher matcher(coded, coded_target);
  return collect_matches(matcher, n, t);
}

std::vector<Match> search_text(const cv::Mat& screen, const char* target_text, int n, double t, int x, int y, int w,
                               int h, std::string* why) {
  OCRResult result;
  std::vector<std::string> texts;
  if (!recognize_screen_characters(screen, x, y, w, h, result, texts, why)) return {};
  try {
    return match_characters(result, texts, target_text != nullptr ? target_text : "", n, t);
  } catch (const std::exception& e) {  // no memory for the votes
    if (why) *why = std::string("text search failed: ") + e.what();
  }
  return {};
}

std::vector<Match> match_by_ocr(const char* screen_path, const char* target_text, int n, double t, int x, int y,
                                int w, int h, bool save_image, bool show_windows) {
  std::vector<Match> matches;
  try {
    std::string why;
    const cv::Mat screen = load_image_shared(screen_path, cv::IMREAD_GRAYSCALE, &why);  // read only
    if (screen.empty()) {
      Line(stderr) << "Cannot load screen image " << (screen_path != nullptr ? screen_path : "") << " (" << why << ")";
      return matches;
    }
    const cv::Rect region = search_region(x, y, w, h, screen.cols, screen.rows);
    if (region.empty()) {
      Line(stderr) << "match_by_ocr: " << outside(x, y, w, h) << " " << screen_path << " (" << screen.cols << " x "
                   << screen.rows << "); no text searched";
      return matches;
    }

    OCRResult result;
    std::vector<std::string> texts;
    if (!recognise_grey(screen, region, result, texts, &why)) {
      Line(stderr) << "match_by_ocr: " << why << "; no text searched in " << screen_path;
      return matches;
    }

    matches = match_characters(result, texts, target_text != nullptr ? target_text : "", n, t);

    if (save_image || show_windows) {
      cv::Mat canvas = create_ocr_result_image(screen, result);
      draw_matches(canvas, matches);
      if (w >= 1 && h >= 1) {
        cv::rectangle(canvas, region.tl(), cv::Point(region.x + region.width, region.y + region.height),
                      cv::Scalar(0, 0, 255), 1, cv::LINE_8);
      }
      std::string write_why;
      if (save_image && !vision::save_image("ocr_output.jpg", canvas, &write_why)) {
        Line(stderr) << "match_by_ocr: cannot write ocr_output.jpg: " << write_why;
      }
      if (show_windows) show_windows_and_wait({{"Input Image", screen}, {"Result", canvas}});
    }
  } catch (const cv::Exception& e) {
    Line(stderr) << "match_by_ocr: " << e.what();
    matches.clear();
  } catch (const std::exception& e) {
    Line(stderr) << "match_by_ocr: " << e.what();
    matches.clear();
  }
  return matches;
}

}  // namespace vision
