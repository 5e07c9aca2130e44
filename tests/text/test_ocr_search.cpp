// SPDX-License-Identifier: Apache-2.0
// The text search: character folding, the vote, the walk over its results,
// the coordinate arithmetic, the canvas, and searches on real screenshots.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <climits>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "vision/vision.h"
#include "text/text_vote.h"
#include "template/search_region.h"

using namespace vision;
using namespace vision::detail;

namespace {

// Recognised text laid out on one line: character i boxed at
// (x + 10i, y)-(x + 10i + 8, y + 15).
OCRResult line_of(const std::string& text, int x = 0, int y = 0) {
  OCRResult r;
  for (size_t i = 0; i < text.size(); ++i) {
    const int left = x + 10 * static_cast<int>(i);
    r.add(OCRChar(text[i], left, y, left + 8, y + 15));
  }
  return r;
}

bool is_empty_record(const Match& m) {
  return m.x == 0 && m.y == 0 && m.w == 0 && m.h == 0 && m.score == -1.0;
}

TEST(CharMatch, FoldsOnlyAsciiLetters) {
  struct Row {
    char a, b;
    bool same;
  };
  const std::vector<Row> rows = {
      {'a', 'a', true},   {'a', 'A', true},   {'Z', 'z', true},       {'a', 'b', false},
      {'@', '`', false},  {'[', '{', false},  {'\xc0', '\xe0', false}, {'\xc3', '\xc3', true},
      {'1', '1', true},   {'e', 'E', true},   {'~', '^', false},
  };
  for (const Row& r : rows) EXPECT_EQ(is_char_match(r.a, r.b), r.same) << r.a << " " << r.b;
}

TEST(CharSearch, LooksAtPosMinusOneThenPos) {
  std::string text = "abcB";
  struct Row {
    char c;
    int pos, expected;
  };
  const std::vector<Row> rows = {
      {'a', 0, 0},  {'a', 1, 0},  {'b', 1, 1}, {'c', 1, -1}, {'b', 2, 1}, {'B', 2, 1},
      {'c', 3, 2},  {'b', 4, 3},  {'b', 5, -1}, {'a', -1, -1}, {'a', -5, -1},
  };
  for (const Row& r : rows) EXPECT_EQ(search(text, r.c, r.pos), r.expected) << r.c << " around " << r.pos;
  std::string empty;
  EXPECT_EQ(search(empty, 'a', 0), -1);
}

struct Span {
  int start, end;  // characters of line_of() covered, both included
  double score;
};

struct VoteCase {
  const char* recognized;
  const char* target;
  std::vector<float> votes;
  std::vector<Span> matches;
  bool then_empty;  // whether the empty record follows
};

TEST(OCRMatcherVotes, Tables) {
  auto zeros_with = [](size_t n, std::vector<std::pair<int, float>> cells) {
    std::vector<float> v(n, 0.0f);
    for (auto [i, x] : cells) v[static_cast<size_t>(i)] = x;
    return v;
  };
  const std::vector<VoteCase> cases = {
      {"FileEditView", "edit", zeros_with(12, {{3, 1}, {4, 4}, {5, 5}, {10, 1}}), {{5, 7, 5}, {4, 7, 4}}, true},
      {"FileEditView", "Edit", zeros_with(12, {{3, 1}, {4, 4}, {5, 5}, {10, 1}}), {{5, 7, 5}, {4, 7, 4}}, true},
      {"xSavex", "Sawe", zeros_with(6, {{1, 3}, {2, 3}}), {{1, 4, 3}}, false},
      // Votes used up: the walk finds the same end again, with score 0.
      {"abab", "abab", {4, 4, 2, 2}, {{0, 3, 4}, {0, 3, 0}}, false},
  };
  for (const VoteCase& c : cases) {
    SCOPED_TRACE(std::string(c.recognized) + " / " + c.target);
    OCRResult r = line_of(c.recognized);
    OCRMatcher m(r, c.target);
    EXPECT_EQ(m.votes(), c.votes);
    for (const Span& s : c.matches) {
      Match got = m.next();
      EXPECT_EQ(got.x, 10 * s.start);
      EXPECT_EQ(got.y, 0);
      EXPECT_EQ(got.w, 10 * s.end + 8 - 10 * s.start);
      EXPECT_EQ(got.h, 15);
      EXPECT_EQ(got.score, s.score);
    }
    if (c.then_empty) {
      EXPECT_TRUE(is_empty_record(m.next()));
    }
  }
}

TEST(OCRMatcherVotes, ExhaustedVotesRepeatTheLastPlaceWithScoreZero) {
  OCRResult r = line_of("helloworld");
  OCRMatcher m(r, "hello");
  std::vector<float> expected(10, 0.0f);
  expected[0] = expected[1] = 6;
  EXPECT_EQ(m.votes(), expected);
  Match first = m.next();
  EXPECT_EQ(first.score, 6);
  EXPECT_EQ(first.w, 48);
  for (int i = 0; i < 3; ++i) {
    Match again = m.next();
    EXPECT_EQ(again.score, 0);
    EXPECT_EQ(again.x, first.x);
    EXPECT_EQ(again.w, first.w);
  }
}

TEST(OCRMatcherVotes, OneLetterTargetsAreFoundEmptyOnesAndEmptyRecognitionNever) {
  OCRResult abab = line_of("abab");
  // Each a votes for itself; a match is the letter alone.
  OCRMatcher one(abab, "A");
  EXPECT_EQ(one.votes(), (std::vector<float>{1, 0, 1, 0}));
  const std::vector<Match> found = collect_matches(one, 10, 1.0);
  ASSERT_EQ(found.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(found[i].x, 20 * static_cast<int>(i));
    EXPECT_EQ(found[i].w, 8);
    EXPECT_EQ(found[i].h, 15);
    EXPECT_EQ(found[i].score, 1);
  }
  OCRResult x = line_of("Xy");
  OCRMatcher absent(x, "q");
  EXPECT_TRUE(is_empty_record(absent.next()));
  // Votes spent on a letter that is not the target's: no end there either.
  OCRMatcher later(x, "y");
  EXPECT_EQ(later.next().x, 10);
  EXPECT_TRUE(is_empty_record(later.next()));

  OCRMatcher none(abab, "");
  EXPECT_EQ(none.votes(), std::vector<float>(4, 0.0f));
  EXPECT_TRUE(is_empty_record(none.next()));
  OCRResult nothing;
  OCRMatcher blank(nothing, "hello");
  EXPECT_TRUE(blank.votes().empty());
  EXPECT_TRUE(is_empty_record(blank.next()));
  EXPECT_TRUE(is_empty_record(blank.next()));
}

// Recognised characters with their whole texts, one a box on one line.
struct Spelled {
  OCRResult result;
  std::vector<std::string> texts;
};

Spelled spelled(const std::vector<std::string>& characters) {
  Spelled s;
  for (size_t i = 0; i < characters.size(); ++i) {
    const int left = 10 * static_cast<int>(i);
    s.result.add(OCRChar(characters[i].empty() ? kOCRWordGap : characters[i][0], left, 0, left + 8, 15));
    s.texts.push_back(characters[i]);
  }
  return s;
}

// Letters beyond ASCII share their first byte: "é", "à" and "ü" all start
// with 0xC3. Only the whole character counts.
TEST(OCRMatcherVotes, WholeCharactersAreCompared) {
  const Spelled cafe = spelled({"c", "a", "f", "\xc3\xa9"});       // café
  const Spelled naive = spelled({"n", "a", "\xc3\xaf", "v", "e"});  // naïve
  struct Row {
    const Spelled& recognised;
    const char* target;
    std::vector<double> scores;  // n 3, t 1
    int width;                   // of the first match
  };
  const std::vector<Row> rows = {
      {cafe, "caf\xc3\xa9", {4}, 38},       // café: every character
      {cafe, "CAF\xc3\xa9", {4}, 38},       // ASCII letters still fold
      {cafe, "caf\xc3\xa0", {3}, 28},       // cafà: three letters
      {cafe, "caf\xc3\xbc", {3}, 28},       // cafü
      {cafe, "\xc3\xa9", {1}, 8},           // é alone
      {cafe, "\xc3\xa0", {}, 0},            // à alone: nowhere
      {cafe, "\xc3", {}, 0},                 // a stray lead byte is no é
      {naive, "na\xc3\xafve", {5}, 48},     // naïve
      {naive, "naive", {4}, 48},              // an i is no ï
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const std::vector<Match> found = match_characters(row.recognised.result, row.recognised.texts, row.target, 3, 0.5);
    std::vector<double> scores;
    for (const Match& m : found) scores.push_back(m.score);
    std::vector<double> expected = row.scores;
    EXPECT_EQ(scores, expected);
    if (!found.empty()) {
      EXPECT_EQ(found[0].w, row.width);
    }
  }
  // Without the whole texts nothing beyond ASCII can be told apart, so it
  // matches nothing.
  std::vector<Match> blind = match_characters(cafe.result, {}, "caf\xc3\xa9", 1, 0.5);
  ASSERT_EQ(blind.size(), 1u);
  EXPECT_EQ(blind[0].score, 3);
  // More characters beyond ASCII than a byte can name: those past the codes
  // match nothing, and none is taken for another.
  std::vector<std::string> many;
  std::string target;
  for (int i = 0; i < 200; ++i) {
    const std::string c = {static_cast<char>(0xC4 + i / 64), static_cast<char>(0x80 + i % 64)};
    many.push_back(c);
    target += c;
  }
  const Spelled wide = spelled(many);
  EXPECT_EQ(match_characters(wide.result, wide.texts, target, 1, 0.5).size(), 1u);
  const Spelled last = spelled({many[199], many[198]});
  EXPECT_TRUE(match_characters(last.result, last.texts, target, 1, 0.5).empty());
}

TEST(OCRMatcherVotes, CollectingStopsAtNOrBelowThreshold) {
  struct Row {
    int n;
    double t;
    std::vector<double> scores;
  };
  const std::vector<Row> rows = {
      {3, 0.0, {6, 0, 0}}, {3, 1.0, {6}}, {0, 0.0, {}}, {-2, 0.0, {}}, {5, 6.0, {6}}, {5, 6.5, {}},
      // Spent votes repeat for ever: a huge n stops at the first repeat
      // (once took the whole memory).
      {4, 0.0, {6, 0, 0}}, {INT_MAX, 0.0, {6, 0, 0}}, {INT_MAX, -5.0, {6, 0, 0}},
  };
  for (const Row& row : rows) {
    OCRResult r = line_of("helloworld");
    OCRMatcher m(r, "hello");
    std::vector<Match> got = collect_matches(m, row.n, row.t);
    std::vector<double> scores;
    for (const Match& g : got) scores.push_back(g.score);
    EXPECT_EQ(scores, row.scores) << "n " << row.n << " t " << row.t;
  }
  // The empty record ends the list for any threshold above -1.
  OCRResult r = line_of("FileEditView");
  OCRMatcher m(r, "edit");
  EXPECT_EQ(collect_matches(m, 10, 0.0).size(), 2u);
  // At t -1 the empty record is accepted, and it too repeats for ever.
  OCRMatcher low(r, "edit");
  std::vector<double> scores;
  for (const Match& g : collect_matches(low, INT_MAX, -1.0)) scores.push_back(g.score);
  EXPECT_EQ(scores, (std::vector<double>{5, 4, -1, -1}));
}

// Recognised text has no line breaks: a match may join the end of one line
// to the start of the next. Its width reaches to the rightmost character,
// not to the last one (which lies left of the first).
TEST(OCRMatcherBoxes, MatchRunningOntoTheNextLineKeepsAPositiveWidth) {
  OCRResult r = line_of("sa", 200, 0);  // "sa" ends line one...
  for (const OCRChar& c : line_of("ve", 0, 20)) r.add(c);  // ..."ve" starts line two
  OCRMatcher m(r, "save");
  Match got = m.next();
  EXPECT_EQ(got.score, 4);
  EXPECT_EQ(got.x, 200);
  EXPECT_EQ(got.y, 0);
  EXPECT_EQ(got.w, 18);  // to the right edge of the a (218), not of the e (18)
}

TEST(OCRMatcherBoxes, TopFromTheFirstLetterHeightFromTheTallest) {
  OCRResult r;
  r.add(OCRChar('y', 0, 8, 8, 20));   // low first letter
  r.add(OCRChar('e', 10, 8, 18, 16));
  r.add(OCRChar('l', 20, 2, 24, 16));  // tallest: 14
  r.add(OCRChar('p', 30, 8, 38, 20));
  OCRMatcher m(r, "yelp");
  Match got = m.next();
  EXPECT_EQ(got.x, 0);
  EXPECT_EQ(got.y, 8);
  EXPECT_EQ(got.w, 38);
  EXPECT_EQ(got.h, 14);
  EXPECT_EQ(got.score, 4);
}

// One rule for every search: a region inside the screen, edges included, is
// searched as it is; one reaching beyond is cut to the screen; one without
// area means the whole screen; one wholly outside is empty.
TEST(SearchRegion, CutToTheScreenEdgesIncluded) {
  struct Row {
    int x, y, w, h;
    cv::Rect expected;
  };
  const std::vector<Row> rows = {
      {100, 50, 200, 40, {100, 50, 200, 40}},
      {1080, 0, 200, 40, {1080, 0, 200, 40}},    // touches the right edge
      {0, 760, 100, 40, {0, 760, 100, 40}},      // touches the bottom edge
      {0, 0, 1280, 800, {0, 0, 1280, 800}},      // the whole screen
      {1000, 700, 400, 400, {1000, 700, 280, 100}},
      {-1, 0, 10, 10, {0, 0, 9, 10}},
      {0, -5, 10, 10, {0, 0, 10, 5}},
      {-10, -10, 5000, 5000, {0, 0, 1280, 800}},
      {0, 0, 0, 10, {0, 0, 1280, 800}},          // no area: the whole screen
      {0, 0, 10, -3, {0, 0, 1280, 800}},
      {1280, 0, 10, 10, {}},                     // wholly outside
      {0, 800, 10, 10, {}},
      {-10, 0, 10, 10, {}},
      {2147483000, 0, 2000, 10, {}},             // edges beyond the int range
      {-2147483647 - 1, -2147483647 - 1, INT_MAX, INT_MAX, {}},
      {-2147483000, 0, INT_MAX, 10, {0, 0, 647, 10}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(search_region(r.x, r.y, r.w, r.h, 1280, 800), r.expected)
        << r.x << "," << r.y << " " << r.w << "x" << r.h;
  }
}

TEST(OCRRegion, BoxesHalvedThenShifted) {
  OCRResult r;
  r.add(OCRChar('H', 41, 20, 57, 51));
  r.add(OCRChar('i', 3, 1, 5, 7));
  boxes_to_screen(r, 100, 50);
  EXPECT_EQ(r[0].x0, 120);
  EXPECT_EQ(r[0].y0, 60);
  EXPECT_EQ(r[0].x1, 128);
  EXPECT_EQ(r[0].y1, 75);
  EXPECT_EQ(r[1].x0, 101);
  EXPECT_EQ(r[1].y0, 50);
  OCRResult whole;
  whole.add(OCRChar('H', 41, 20, 57, 51));
  boxes_to_screen(whole, 0, 0);
  EXPECT_EQ(whole[0].x0, 20);
  EXPECT_EQ(whole[0].y0, 10);
  EXPECT_EQ(whole[0].x1, 28);
  EXPECT_EQ(whole[0].y1, 25);
}

int count_colour(const cv::Mat& canvas, cv::Vec3b colour) {
  int n = 0;
  for (int y = 0; y < canvas.rows; ++y)
    for (int x = 0; x < canvas.cols; ++x) n += canvas.at<cv::Vec3b>(y, x) == colour;
  return n;
}

TEST(OCRCanvas, LettersDrawnInTheirBoxesUnlessBoxesAreTwiceTheLetter) {
  int baseline = 0;
  const cv::Size plain = cv::getTextSize("H", cv::FONT_HERSHEY_PLAIN, 1.0, 1, &baseline);
  const cv::Mat screen(200, 300, CV_8UC1, cv::Scalar(128));
  const cv::Vec3b purple(100, 0, 100), white(255, 255, 255);

  OCRResult empty;
  cv::Mat blank = create_ocr_result_image(screen, empty);
  EXPECT_EQ(blank.size(), screen.size());
  EXPECT_EQ(blank.type(), CV_8UC3);
  EXPECT_EQ(cv::countNonZero(blank.reshape(1)), 0);

  struct Row {
    int w, h;
    bool drawn;
  };
  const std::vector<Row> rows = {
      {2 * plain.width - 1, 2 * plain.height - 1, true}, {plain.width, plain.height, true},
      {2 * plain.width, plain.height, false},           {plain.width, 2 * plain.height, false},
      {0, plain.height, true},  // a box without width: framed, no letter, no failure
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
    OCRResult r;
    r.add(OCRChar('H', 40, 30, 40 + row.w, 30 + row.h));
    cv::Mat canvas = create_ocr_result_image(screen, r);
    EXPECT_EQ(canvas.at<cv::Vec3b>(30, 40) == purple, row.drawn);
    if (!row.drawn) {
      EXPECT_EQ(cv::countNonZero(canvas.reshape(1)), 0);
      continue;
    }
    if (row.w == 0) continue;
    // The letter fills its box: white pixels spread over most of it and
    // stay within a pixel or two of it.
    std::vector<cv::Point> ink;
    for (int y = 0; y < canvas.rows; ++y)
      for (int x = 0; x < canvas.cols; ++x)
        if (canvas.at<cv::Vec3b>(y, x) == white) ink.emplace_back(x, y);
    ASSERT_FALSE(ink.empty());
    cv::Rect b = cv::boundingRect(ink);
    EXPECT_GE(b.x, 39);
    EXPECT_GE(b.y, 28);
    EXPECT_LE(b.br().x, 40 + row.w + 2);
    EXPECT_LE(b.br().y, 30 + row.h + 2);
    EXPECT_GE(b.width, row.w * 6 / 10);
    EXPECT_GE(b.height, row.h * 6 / 10);
  }
}

TEST(OCRCanvas, MatchesFramedInGreen) {
  cv::Mat canvas = cv::Mat::zeros(50, 50, CV_8UC3);
  std::vector<Match> matches = {Match(5, 5, 10, 8, 3.0), Match(30, 30, 4, 4, 2.0)};
  draw_matches(canvas, matches);
  const cv::Vec3b green(0, 255, 0);
  EXPECT_EQ(canvas.at<cv::Vec3b>(5, 5), green);
  EXPECT_EQ(canvas.at<cv::Vec3b>(13, 15), green);
  EXPECT_EQ(canvas.at<cv::Vec3b>(9, 10), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(canvas.at<cv::Vec3b>(34, 34), green);
  EXPECT_EQ(count_colour(canvas, green), 2 * (10 + 8) + 2 * (4 + 4));
}

// --- searches on real screenshots ------------------------------------------

const std::string kScreen = "testdata/ocr/screen_1280x800.png";
const std::string kDialog = "testdata/ocr/dialog.png";

// Where the words are drawn (ink bounding boxes, from the script that drew
// the pictures).
const cv::Rect kModified(261, 132, 56, 10);
const cv::Rect kCancelInDialog(333, 206, 41, 10);
const cv::Rect kCancelInPreferences(453, 638, 41, 10);
const cv::Rect kNetwork(261, 510, 53, 10);
const cv::Rect kPreferences(171, 478, 87, 10);
const cv::Rect kDialogModified(181, 42, 56, 10);

// The found rectangle lies on the word: it covers most of the word's ink
// (a misread first letter may shorten it) and is not much larger (the
// engine may join a stroke of a button's frame to a letter).
::testing::AssertionResult lies_on(const Match& m, const cv::Rect& word) {
  const cv::Rect found(m.x, m.y, m.w, m.h);
  if ((found & word).area() < word.area() * 6 / 10 || found.area() > word.area() * 22 / 10) {
    return ::testing::AssertionFailure() << "found (" << m.x << "," << m.y << " " << m.w << "x" << m.h << ") not on ("
                                         << word.x << "," << word.y << " " << word.width << "x" << word.height << ")";
  }
  return ::testing::AssertionSuccess();
}

TEST(MatchByOCR, FindsWordsOnAScreenshot) {
  struct Row {
    const char* word;
    cv::Rect where;
  };
  for (const Row& row : std::vector<Row>{{"modified", kModified}, {"Network", kNetwork}, {"Preferences", kPreferences}}) {
    std::vector<Match> found = match_by_ocr(kScreen.c_str(), row.word, 1, 3.0, 0, 0, 0, 0, false, false);
    ASSERT_EQ(found.size(), 1u) << row.word;
    EXPECT_TRUE(lies_on(found[0], row.where)) << row.word;
    EXPECT_GE(found[0].score, 3.0);
  }
}

TEST(MatchByOCR, FindsBothPlacesOfAWordAndNothingForAbsentText) {
  std::vector<Match> found = match_by_ocr(kScreen.c_str(), "Cancel", 2, 4.0, 0, 0, 0, 0, false, false);
  ASSERT_EQ(found.size(), 2u);
  std::sort(found.begin(), found.end(), [](const Match& a, const Match& b) { return a.y < b.y; });
  EXPECT_TRUE(lies_on(found[0], kCancelInDialog));
  EXPECT_TRUE(lies_on(found[1], kCancelInPreferences));
  EXPECT_GE(found[0].score, found[1].score - 2);  // both near full votes

  EXPECT_TRUE(match_by_ocr(kScreen.c_str(), "xyzzyq", 5, 4.0, 0, 0, 0, 0, false, false).empty());
  EXPECT_TRUE(match_by_ocr(kScreen.c_str(), "Cancel", 0, 0.0, 0, 0, 0, 0, false, false).empty());
}

TEST(MatchByOCR, RegionResultsComeInScreenCoordinates) {
  // Around the preferences window only: its Cancel, shifted back to the screen.
  std::vector<Match> inside = match_by_ocr(kScreen.c_str(), "Cancel", 3, 4.0, 160, 470, 461, 201, false, false);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_TRUE(lies_on(inside[0], kCancelInPreferences));

  // Reaching the right and bottom edges, or beyond them, is a region too:
  // cut to the screen, only the preferences window's Cancel is in it.
  for (const cv::Rect& r : {cv::Rect(160, 470, 1120, 330), cv::Rect(160, 470, 5000, 5000)}) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    std::vector<Match> edge = match_by_ocr(kScreen.c_str(), "Cancel", 3, 4.0, r.x, r.y, r.width, r.height, false, false);
    ASSERT_EQ(edge.size(), 1u);
    EXPECT_TRUE(lies_on(edge[0], kCancelInPreferences));
  }
  // A corner holding no Cancel finds none (the whole screen was once
  // searched instead, finding the dialog's at 332,207).
  EXPECT_TRUE(match_by_ocr(kScreen.c_str(), "Cancel", 3, 4.0, 1000, 700, 400, 400, false, false).empty());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(match_by_ocr(kScreen.c_str(), "Cancel", 3, 4.0, 1280, 0, 10, 10, false, false).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "match_by_ocr: Region (1280, 0, 10, 10) lies outside the screen image " + kScreen +
                " (1280 x 800); no text searched\n");
}

TEST(MatchByOCR, SavesTheCanvasWithTheMatchFramedInGreen) {
  testsupport::TempDir dir;
  const std::string dialog = testsupport::source_dir() + "/" + kDialog;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::vector<Match> found = match_by_ocr(dialog.c_str(), "modified", 1, 3.0, 0, 0, 0, 0, true, false);
  std::filesystem::current_path(cwd);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(lies_on(found[0], kDialogModified));

  cv::Mat canvas = cv::imread(dir.file("ocr_output.jpg"), cv::IMREAD_COLOR);
  ASSERT_FALSE(canvas.empty());
  EXPECT_EQ(canvas.size(), cv::Size(421, 151));
  // Left edge of the frame, halfway down: green (the file is a JPEG).
  const cv::Vec3b px = canvas.at<cv::Vec3b>(found[0].y + found[0].h / 2, found[0].x);
  EXPECT_GT(px[1], 150);
  EXPECT_LT(px[2], 120);
  // Letters were drawn: plenty of bright pixels.
  cv::Mat grey;
  cv::cvtColor(canvas, grey, cv::COLOR_BGR2GRAY);
  EXPECT_GT(cv::countNonZero(grey > 200), 300);

  // A region search frames the region in red on the whole screen's canvas.
  std::filesystem::current_path(dir.path());
  found = match_by_ocr(dialog.c_str(), "Cancel", 1, 3.0, 5, 100, 400, 40, true, false);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(found.size(), 1u);
  canvas = cv::imread(dir.file("ocr_output.jpg"), cv::IMREAD_COLOR);
  ASSERT_EQ(canvas.size(), cv::Size(421, 151));
  const cv::Vec3b edge = canvas.at<cv::Vec3b>(120, 5);  // a one-pixel line, blurred by the JPEG
  EXPECT_GT(edge[2], 100);
  EXPECT_GT(edge[2], edge[1] + 60);
}

TEST(MatchByOCR, UnusableInputsGiveAMessageAndNothing) {
  testsupport::TempDir dir;
  struct Row {
    std::string path;
    const char* message;
  };
  // Enlarged twice these are past the engine's limits.
  const std::string wide = testsupport::write_image(dir.file("wide.png"), cv::Mat(20, 16400, CV_8UC1, cv::Scalar(255)));
  const std::string tiny = testsupport::write_image(dir.file("tiny.png"), cv::Mat(3, 3, CV_8UC1, cv::Scalar(255)));
  const std::string junk = testsupport::write_file(dir.file("junk.png"), "not a picture");
  for (const Row& row : std::vector<Row>{{dir.file("missing.png"), "Cannot load screen image"},
                                         {junk, "Cannot load screen image"},
                                         {wide, "outside the sizes the OCR engine handles"},
                                         {tiny, "outside the sizes the OCR engine handles"}}) {
    testing::internal::CaptureStderr();
    std::vector<Match> found = match_by_ocr(row.path.c_str(), "hello", 3, 0.0, 0, 0, 0, 0, true, false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(found.empty()) << row.path;
    EXPECT_NE(err.find(row.message), std::string::npos) << err;
  }
  testing::internal::CaptureStderr();
  EXPECT_TRUE(match_by_ocr(nullptr, "hello", 3, 0.0, 0, 0, 0, 0, false, false).empty());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot load screen image"), std::string::npos);

  // A region too small to recognise: refused the same way.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(match_by_ocr(kDialog.c_str(), "Save", 3, 0.0, 10, 10, 2, 2, false, false).empty());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("enlarged region of 4x4"), std::string::npos);

  // No target text at all: searched, nothing found.
  EXPECT_TRUE(match_by_ocr(kDialog.c_str(), nullptr, 3, 0.0, 0, 0, 0, 0, false, false).empty());
}

// --- words on real X desktops ----------------------------------------------
// Drawn by testdata/ocr/make_screens.sh: xterm windows placed without a
// window manager, so a word's cells follow from the window's place, its
// 2 px inner border and the font's cell size.

struct DesktopWord {
  const char* screen;
  const char* word;
  cv::Rect cells;  // the word's character cells
  const char* what;
};

// The first result lies on the word and begins at its first letter (bitmap
// and monospaced letters start at most a few pixels into their cell).
::testing::AssertionResult first_result_on(const std::vector<Match>& found, const DesktopWord& w, int slack) {
  if (found.empty()) return ::testing::AssertionFailure() << "nothing found";
  const Match& m = found[0];
  const double cx = m.x + m.w / 2.0, cy = m.y + m.h / 2.0;
  const cv::Rect& c = w.cells;
  if (cx < c.x || cx > c.x + c.width || cy < c.y || cy > c.y + c.height || m.x < c.x - 1 || m.x > c.x + slack) {
    return ::testing::AssertionFailure() << "found (" << m.x << "," << m.y << " " << m.w << "x" << m.h
                                         << ") not starting on the cells (" << c.x << "," << c.y << " " << c.width
                                         << "x" << c.height << ")";
  }
  return ::testing::AssertionSuccess();
}

TEST(MatchByOCRDesktops, FindsWordsInBitmapFontsDarkThemesAndHiDPI) {
  const std::vector<DesktopWord> words = {
      // Read only once the dark terminals beside it no longer upset the
      // engine's layout analysis of the whole screen.
      {"desktop_1920x1080.png", "configuration", {166, 674, 78, 13}, "xterm 6x13, black on white"},
      {"desktop_1280x800.png", "dependencies", {476, 32, 72, 10}, "xterm 6x10, white on black"},
      {"desktop_hidpi.png", "conference", {272, 142, 100, 20}, "2560x1600, xterm 10x20, red on black"},
  };
  for (const DesktopWord& w : words) {
    const std::string path = "testdata/ocr/" + std::string(w.screen);
    std::vector<Match> found = match_by_ocr(path.c_str(), w.word, 1, 3.0, 0, 0, 0, 0, false, false);
    EXPECT_TRUE(first_result_on(found, w, 3)) << w.word << " (" << w.what << ")";
  }
}

TEST(MatchByOCRDesktops, ResultStartsAtTheWordsFirstLetterNotInsideIt) {
  // Run together, "is scheduled" gives the s of "is" and the c of
  // "scheduled" votes that outnumber those of its own first letter.
  const std::vector<DesktopWord> words = {
      {"term_neighbours.png", "scheduled", {2 + 15 * 9, 2, 9 * 9, 15}, "xterm 9x15: is scheduled"},
      {"term_neighbours.png", "performance", {2 + 16 * 9, 2 + 15, 11 * 9, 15}, "xterm 9x15: startup performance"},
      {"desktop_hidpi.png", "performance", {522, 797, 220, 39}, "2560x1600, DejaVu Sans Mono 24 pt"},
  };
  for (const DesktopWord& w : words) {
    const std::string path = "testdata/ocr/" + std::string(w.screen);
    std::vector<Match> found = match_by_ocr(path.c_str(), w.word, 1, 3.0, 0, 0, 0, 0, false, false);
    EXPECT_TRUE(first_result_on(found, w, 4)) << w.word << " (" << w.what << ")";
  }
}

// A gap between words takes no vote, is not part of any box, and a target
// with a space spans it like the space it stands for.
TEST(OCRMatcherGaps, GapsTakeNoVoteAndNoBox) {
  OCRResult r = line_of("Save", 10, 5);
  r.add(OCRChar(kOCRWordGap, 0, 0, 0, 0));
  OCRResult as = line_of("As", 60, 5);
  for (const OCRChar& c : as.chars) r.add(c);
  OCRMatcher words(r, "Save As");
  EXPECT_EQ(words.votes()[4], 0.0f);
  Match m = words.next();
  EXPECT_EQ(m.x, 10);
  EXPECT_EQ(m.y, 5);
  EXPECT_EQ(m.w, 60 + 18 - 10);
  EXPECT_EQ(m.h, 15);

  boxes_to_screen(r, 100, 50);
  EXPECT_TRUE(r[4].x0 == 0 && r[4].y0 == 0 && r[4].x1 == 0 && r[4].y1 == 0);
  cv::Mat canvas = create_ocr_result_image(cv::Mat(100, 200, CV_8UC1), r);
  EXPECT_EQ(cv::countNonZero(canvas.reshape(1)(cv::Rect(0, 0, 3, 3))), 0);
}

// The silent search in memory: the driver's matches for the same pixels,
// from a grey or a colour screen, with nothing printed.
TEST(SearchText, SameMatchesAsTheDriverAndSilent) {
  const cv::Mat grey = cv::imread(kScreen, cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(grey.empty());
  cv::Mat colour;
  cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);  // grey again when turned grey
  struct Row {
    const char* word;
    int n;
    double t;
    cv::Rect region;
  };
  const std::vector<Row> rows = {{"Cancel", 3, 4.0, {}},
                                 {"Cancel", 3, 4.0, {160, 470, 461, 201}},
                                 {"Cancel", 3, 4.0, {160, 470, 1120, 330}},  // reaches both edges
                                 {"Cancel", 3, 4.0, {160, 470, 5000, 5000}},  // beyond them
                                 {"Preferences", 1, 3.0, {}},
                                 {"xyzzyq", 5, 4.0, {}}};
  for (const Row& row : rows) {
    const cv::Rect& r = row.region;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::vector<Match> by_file =
        match_by_ocr(kScreen.c_str(), row.word, row.n, row.t, r.x, r.y, r.width, r.height, false, false);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    for (const cv::Mat& screen : {grey, colour}) {
      std::string why = "stale";
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const std::vector<Match> in_memory =
          search_text(screen, row.word, row.n, row.t, r.x, r.y, r.width, r.height, &why);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(why, "") << row.word;
      ASSERT_EQ(in_memory.size(), by_file.size()) << row.word << " channels " << screen.channels();
      for (size_t i = 0; i < by_file.size(); ++i) {
        EXPECT_EQ(cv::Rect(in_memory[i].x, in_memory[i].y, in_memory[i].w, in_memory[i].h),
                  cv::Rect(by_file[i].x, by_file[i].y, by_file[i].w, by_file[i].h))
            << row.word;
        EXPECT_EQ(in_memory[i].score, by_file[i].score) << row.word;
      }
    }
  }
}

TEST(SearchText, UnusableScreensGiveTheReasonAndNothing) {
  struct Row {
    cv::Mat screen;
    cv::Rect region;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {cv::Mat(), {}, "the screen image is empty"},
      {cv::Mat(40, 40, CV_32FC1, cv::Scalar(1)), {}, "not 8-bit grey or colour"},
      {cv::Mat(40, 40, CV_8UC4, cv::Scalar(1)), {}, "not 8-bit grey or colour"},
      {cv::Mat(3, 3, CV_8UC1, cv::Scalar(255)), {}, "the enlarged screen of 6x6 pixels is outside the sizes"},
      {cv::Mat(20, 16400, CV_8UC3, cv::Scalar(255)), {}, "the enlarged screen of 32800x40 pixels"},
      {cv::Mat(40, 40, CV_8UC1, cv::Scalar(255)), {10, 10, 2, 2}, "the enlarged region of 4x4 pixels"},
  };
  for (const Row& row : rows) {
    std::string why;
    testing::internal::CaptureStderr();
    const std::vector<Match> found = search_text(row.screen, "hello", 3, 0.0, row.region.x, row.region.y,
                                                 row.region.width, row.region.height, &why);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(found.empty()) << row.reason;
    EXPECT_NE(why.find(row.reason), std::string::npos) << why;
    OCRResult recognised;
    recognised.add(OCRChar('x', 0, 0, 1, 1));
    EXPECT_FALSE(recognize_screen_text(row.screen, row.region.x, row.region.y, row.region.width, row.region.height,
                                       recognised, nullptr));
    EXPECT_EQ(recognised.str(), "");
  }
}

TEST(MatchByOCR, WindowsWithoutADisplaySaySoAndGoOn) {
  if (std::getenv("DISPLAY") != nullptr) GTEST_SKIP() << "a display is set; the Xvfb test covers windows";
  testing::internal::CaptureStderr();
  std::vector<Match> found = match_by_ocr(kDialog.c_str(), "Cancel", 1, 3.0, 0, 0, 0, 0, false, true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(found.size(), 1u);
  EXPECT_NE(err.find("\"Input Image\""), std::string::npos) << err;
  EXPECT_NE(err.find("\"Result\""), std::string::npos) << err;
}

}  // namespace
