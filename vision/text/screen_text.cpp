// SPDX-License-Identifier: Apache-2.0
#include "vision/screen_text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <exception>
#include <sstream>

#include "io/decoded_grey.h"
#include "io/pixel_budget.h"
#include "text/text_vote.h"
#include "vision/ocr_search.h"

namespace vision {

using namespace detail;  // the library's own helpers

bool read_screen_text(const cv::Mat& screen, int x, int y, int w, int h, ScreenText& text, std::string* why) {
  if (why) why->clear();
  text = ScreenText();
  try {
    if (screen.empty() || screen.depth() != CV_8U || (screen.channels() != 1 && screen.channels() != 3)) {
      if (why) *why = screen.empty() ? "the screen image is empty" : "the screen image is not 8-bit grey or colour";
      return false;
    }
    if (!image_size_allowed(screen.cols, screen.rows, why)) return false;
    const cv::Mat grey = screen.channels() == 3 ? grey_as_decoded(screen) : screen;
    if (recognise_grey(grey, x, y, w, h, text.chars, why, OCRSettings(), &text.words)) return true;
  } catch (const std::exception& e) {  // the image library's errors, or no memory
    if (why) *why = std::string("text recognition failed: ") + e.what();
  }
  text = ScreenText();
  return false;
}

std::vector<OCRWord> read_screen_words(const cv::Mat& screen, int x, int y, int w, int h, std::string* why) {
  ScreenText text;
  if (!read_screen_text(screen, x, y, w, h, text, why)) return {};
  return std::move(text.words);
}

double default_text_votes(const std::string& target) {
  const double letters = static_cast<double>(target.size());
  if (letters <= 2) return std::max(letters, 1.0);
  return letters - 1;
}

namespace {

std::string folded(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool is_punctuation(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x80 && !std::isalnum(u);
}

// The word without the ASCII punctuation before and after it.
std::string bare(const std::string& s) {
  size_t from = 0, to = s.size();
  while (from < to && is_punctuation(s[from])) ++from;
  while (to > from && is_punctuation(s[to - 1])) --to;
  return s.substr(from, to - from);
}

// How closely a recognised word equals a target word: 0 as typed, 1 case
// folded, 2 without punctuation around it, 3 not equal.
int likeness(const std::string& word, const std::string& want) {
  if (word == want) return 0;
  if (folded(word) == folded(want)) return 1;
  const std::string b = bare(word);
  if (!b.empty() && folded(b) == folded(bare(want))) return 2;
  return 3;
}

// The characters of a word as the reading lists them: those whose centre
// lies in the word's box on its line, in order. Empty unless they are as
// many as the word's characters (then they are the word's own).
std::vector<const OCRChar*> characters_of(const OCRWord& w, const OCRResult& chars) {
  std::vector<const OCRChar*> inside;
  for (const OCRChar& c : chars.chars) {
    if (c.ch == kOCRWordGap) continue;
    const int cx = (c.x0 + c.x1) / 2, cy = (c.y0 + c.y1) / 2;
    if (cx >= w.x && cx <= w.x + w.w && cy >= w.y && cy <= w.y + w.h) inside.push_back(&c);
  }
  size_t letters = 0;
  for (char c : w.text) letters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (inside.size() != letters) inside.clear();
  return inside;
}

// The place of a recognised word as the vote gives that of its letters:
// from the first letter's top, as tall as the tallest letter, so that a
// descender does not push the place below the line; without the
// punctuation around the word when `trim` (the word matched without it).
// The word's own box when its letters are not to be told apart.
Match word_place(const OCRWord& w, const OCRResult& chars, bool trim) {
  const std::vector<const OCRChar*> letters = characters_of(w, chars);
  size_t from = 0, to = letters.size();
  if (trim) {
    while (from < to && is_punctuation(letters[from]->ch)) ++from;
    while (to > from && is_punctuation(letters[to - 1]->ch)) --to;
  }
  if (from >= to) return Match(w.x, w.y, w.w, w.h, 0);
  int x0 = letters[from]->x0, x1 = letters[from]->x1, y0 = letters[from]->y0, height = 0;
  for (size_t i = from; i < to; ++i) {
    x0 = std::min(x0, letters[i]->x0);
    x1 = std::max(x1, letters[i]->x1);
    y0 = std::min(y0, letters[i]->y0);
    height = std::max(height, letters[i]->y1 - letters[i]->y0);
  }
  return Match(x0, y0, x1 - x0, height, 0);
}

struct Ranked {
  Match place;
  int rank;
  size_t order;
};

bool centre_inside(const Match& m, const Match& area) {
  const double cx = m.x + m.w / 2.0, cy = m.y + m.h / 2.0;
  return cx >= area.x && cx <= area.x + area.w && cy >= area.y && cy <= area.y + area.h;
}

// Whether the vote place covers the word, its ends within a quarter of the
// word's height (an edge letter's box may be a little off).
bool covers_word(const Match& m, const OCRWord& w) {
  const int slack = std::max(2, w.h / 4);
  const bool same_line = m.y < w.y + w.h && w.y < m.y + m.h;
  return same_line && std::abs(m.x - w.x) <= slack && std::abs(m.x + m.w - (w.x + w.w)) <= slack;
}

// Whether the vote place stands apart within its word: the characters just
// before and after it (in reading order) are word gaps or punctuation, as
// "txt" in "notes.txt" or "org" in "<maria@example.org>".
bool stands_apart(const Match& m, const OCRResult& chars) {
  const std::vector<OCRChar>& c = chars.chars;
  size_t first = c.size(), last = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i].ch == kOCRWordGap) continue;
    const int cx = (c[i].x0 + c[i].x1) / 2, cy = (c[i].y0 + c[i].y1) / 2;
    if (cx < m.x || cx > m.x + m.w || cy < m.y || cy > m.y + m.h) continue;
    first = std::min(first, i);
    last = std::max(last, i);
  }
  if (first > last) return false;
  const bool open_before = first == 0 || c[first - 1].ch == kOCRWordGap || is_punctuation(c[first - 1].ch);
  const bool open_after = last + 1 >= c.size() || c[last + 1].ch == kOCRWordGap || is_punctuation(c[last + 1].ch);
  return open_before && open_after;
}

}  // namespace

std::vector<Match> rank_text(const ScreenText& text, const std::string& target, int n, double votes) {
  std::vector<std::string> want;
  {
    std::istringstream in(target);
    for (std::string part; in >> part;) want.push_back(part);
  }
  if (n < 1 || want.empty()) return {};
  double letters = 0;
  for (const std::string& part : want) letters += static_cast<double>(part.size());

  std::vector<Ranked> ranked;
  std::vector<Match> given;  // the places of equal words
  const std::vector<OCRWord>& words = text.words;
  if (letters >= votes) {
    for (size_t i = 0; i + want.size() <= words.size(); ++i) {
      int rank = 0;
      for (size_t j = 0; j < want.size() && rank < 3; ++j) {
        if (words[i + j].line != words[i].line) rank = 3;
        else rank = std::max(rank, likeness(words[i + j].text, want[j]));
      }
      if (rank >= 3) continue;
      int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
      for (size_t j = 0; j < want.size(); ++j) {
        const Match w = word_place(words[i + j], text.chars, likeness(words[i + j].text, want[j]) == 2);
        x0 = std::min(x0, w.x);
        y0 = std::min(y0, w.y);
        x1 = std::max(x1, w.x + w.w);
        y1 = std::max(y1, w.y + w.h);
      }
      const Match m(x0, y0, x1 - x0, y1 - y0, letters);
      ranked.push_back({m, rank, i});
      given.push_back(m);
    }
  }

  OCRResult chars = text.chars;  // the matcher borrows it
  OCRMatcher matcher(chars, target);
  const std::vector<Match> voted =
      collect_matches(matcher, static_cast<int>(std::min<size_t>(chars.chars.size() + 1, 1u << 30)), votes);
  for (size_t k = 0; k < voted.size(); ++k) {
    const Match& m = voted[k];
    if (!(m.score >= votes)) continue;
    if (std::any_of(given.begin(), given.end(), [&](const Match& g) { return centre_inside(m, g); })) continue;
    const bool whole = std::any_of(words.begin(), words.end(), [&](const OCRWord& w) { return covers_word(m, w); }) ||
                       stands_apart(m, text.chars);
    ranked.push_back({m, whole ? 3 : 4, words.size() + k});
  }

  // Equal words by their rank; then the vote's places, most votes first, a
  // place on a whole word before one inside a longer word at equal votes
  // (more votes win over a whole word: a whole "or" for "org" is no better
  // than "org" inside an address).
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    const bool a_word = a.rank < 3, b_word = b.rank < 3;
    if (a_word != b_word) return a_word;
    if (a_word && a.rank != b.rank) return a.rank < b.rank;
    if (a.place.score != b.place.score) return a.place.score > b.place.score;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.order < b.order;
  });
  std::vector<Match> out;
  for (const Ranked& r : ranked) {
    if (static_cast<int>(out.size()) >= n) break;
    out.push_back(r.place);
  }
  return out;
}

std::vector<Match> find_text(const cv::Mat& screen, const std::string& target, int n, double votes, int x, int y,
                             int w, int h, std::string* why) {
  ScreenText text;
  if (!read_screen_text(screen, x, y, w, h, text, why)) return {};
  try {
    return rank_text(text, target, n, votes);
  } catch (const std::exception& e) {  // no memory for the votes
    if (why) *why = std::string("text search failed: ") + e.what();
  }
  return {};
}

}  // namespace vision
