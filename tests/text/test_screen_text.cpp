// SPDX-License-Identifier: Apache-2.0
// Reading a screen: the word-first ranking of the text search and the
// preparation that turns text of either polarity into dark on white.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "text/ocr_engine.h"
#include "text/prepare.h"
#include "text/recognition_cache.h"
#include "text/text_vote.h"
#include "vision/vision.h"

using namespace vision;
using namespace vision::detail;

namespace {

// Words laid out as the engine gives them: each line of words at y = 20 *
// line, each letter 10 pixels wide, one space between words; the
// characters with a gap entry between words.
ScreenText reading(const std::vector<std::vector<std::string>>& lines) {
  ScreenText t;
  for (size_t l = 0; l < lines.size(); ++l) {
    int x = 0;
    const int y = 20 * static_cast<int>(l);
    for (const std::string& word : lines[l]) {
      if (!t.chars.chars.empty()) t.chars.add(OCRChar(kOCRWordGap, 0, 0, 0, 0));
      OCRWord w;
      w.text = word;
      w.x = x;
      w.y = y;
      w.w = 10 * static_cast<int>(word.size()) - 2;
      w.h = 15;
      w.confidence = 90.0f;
      w.line = static_cast<int>(l);
      t.words.push_back(w);
      for (char c : word) {
        t.chars.add(OCRChar(c, x, y, x + 8, y + 15));
        x += 10;
      }
      x += 10;
    }
  }
  return t;
}

// The places as "x,y,w" for short messages.
std::vector<std::string> places(const std::vector<Match>& found) {
  std::vector<std::string> out;
  for (const Match& m : found) out.push_back(std::to_string(m.x) + "," + std::to_string(m.y) + "," + std::to_string(m.w));
  return out;
}

TEST(RankText, TheWordItselfFirstThenOtherCaseThenPunctuationThenTheVote) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> lines;
    std::string target;
    std::vector<std::string> expected;  // places, best first
  };
  const std::vector<Case> cases = {
      {"title, sentence, button", {{"Unsaved", "Changes"}, {"save", "your", "work"}, {"Save"}}, "Save",
       {"0,40,38", "0,20,38", "20,0,38"}},  // the button, the sentence, inside "Unsaved" (from its "s")
      // the places of the words themselves, without the punctuation
      {"punctuation around the word", {{"Name:", "Named"}, {"(Name)"}}, "Name", {"0,0,38", "10,20,38", "60,0,38"}},
      {"a word of two letters", {{"Network"}, {"OK"}}, "OK", {"0,20,18", "60,0,8"}},
      {"two words on one line, not across lines", {{"Save"}, {"As", "Save", "As"}}, "Save As",
       {"30,20,68", "0,0,38"}},  // then the vote's place on the first "Save"
      {"at equal votes a part between punctuation first", {{"Text"}, {"notes.txt"}}, "txt",
       {"60,20,28", "20,0,18"}},
      {"an equal word is not repeated by the vote", {{"Cancel"}}, "Cancel", {"0,0,58"}},
  };
  for (const Case& c : cases) {
    const std::vector<Match> found = rank_text(reading(c.lines), c.target, 10, default_text_votes(c.target));
    EXPECT_EQ(places(found), c.expected) << c.what;
  }
}

TEST(RankText, ScoresVotesAndLimits) {
  const ScreenText t = reading({{"Cancel", "Cancelled"}});
  std::vector<Match> found = rank_text(t, "Cancel", 10, default_text_votes("Cancel"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].score, 6.0);  // the word: one vote a letter
  EXPECT_GE(found[1].score, 5.0);
  EXPECT_EQ(rank_text(t, "Cancel", 1, 5.0).size(), 1u);
  EXPECT_TRUE(rank_text(t, "Cancel", 10, 7.0).empty());  // more votes than letters: nothing, the word neither
  EXPECT_TRUE(rank_text(t, "Cancel", 0, 5.0).empty());
  EXPECT_TRUE(rank_text(t, "", 10, 1.0).empty());
  EXPECT_TRUE(rank_text(t, "   ", 10, 1.0).empty());
  EXPECT_TRUE(rank_text(ScreenText(), "Cancel", 10, 1.0).empty());
}

// A word's place is that of its letters as the vote gives it: a descender
// does not push it below the line, and a word read with a character the
// engine could not place apart keeps its own box.
TEST(RankText, TheWordsPlaceIsThatOfItsLetters) {
  ScreenText t;
  OCRWord apr;
  apr.text = "Apr";
  apr.x = 100, apr.y = 50, apr.w = 25, apr.h = 13;  // down to the foot of the "p"
  t.words.push_back(apr);
  t.chars.add(OCRChar('A', 100, 50, 108, 60));
  t.chars.add(OCRChar('p', 109, 53, 117, 63));
  t.chars.add(OCRChar('r', 118, 53, 125, 60));
  std::vector<Match> found = rank_text(t, "Apr", 1, default_text_votes("Apr"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(places(found), std::vector<std::string>{"100,50,25"});
  EXPECT_EQ(found[0].h, 10);  // as tall as the tallest letter, from the top of the first

  t.chars.chars.pop_back();  // two letters for a word of three: not the word's own
  found = rank_text(t, "Apr", 1, default_text_votes("Apr"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].h, 13);
}

// Short targets need both letters: one letter shared with a word is no
// place (the tool's old default of one vote took it).
TEST(RankText, TwoLetterTargetsNeedBothLetters) {
  EXPECT_EQ(default_text_votes("OK"), 2.0);
  EXPECT_EQ(default_text_votes("A"), 1.0);
  EXPECT_EQ(default_text_votes("Cancel"), 5.0);
  const ScreenText t = reading({{"Ko", "Go"}});  // the vote gives "K" of "Ko" one
  EXPECT_TRUE(rank_text(t, "OK", 10, default_text_votes("OK")).empty());
  EXPECT_FALSE(rank_text(t, "OK", 10, 1.0).empty());
}

// A light page with the three kinds of text the engine used to miss.
struct Page {
  cv::Mat grey{200, 600, CV_8UC1, cv::Scalar(255)};
  cv::Rect button{20, 30, 110, 30};   // mid-grey (a coloured button), white text
  cv::Rect caption{220, 30, 200, 30};  // grey text on white
  cv::Rect frame{20, 110, 200, 50};    // black text in a thin frame
  cv::Rect bar{440, 0, 160, 200};      // a dark panel with its straight edge

  Page() {
    grey(button).setTo(100);
    cv::putText(grey, "Apply", cv::Point(36, 52), cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(255), 1);
    cv::putText(grey, "items", cv::Point(230, 52), cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(150), 1);
    cv::rectangle(grey, frame, cv::Scalar(60), 1);
    cv::putText(grey, "Preview", cv::Point(35, 143), cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar(0), 2);
    grey(bar).setTo(40);
  }
};

double lowest(const cv::Mat& m) {
  double lo = 0, hi = 0;
  cv::minMaxLoc(m, &lo, &hi);
  return lo;
}

TEST(Preparation, EveryKindOfTextDarkOnWhiteFramesAndEdgesGone) {
  const Page page;
  const cv::Mat out = normalise_text(page.grey);
  ASSERT_EQ(out.size(), page.grey.size());
  ASSERT_EQ(out.type(), CV_8UC1);

  // The button: its ground white, its white letters now dark.
  const cv::Mat button = out(page.button);
  EXPECT_LT(lowest(button), 40);
  EXPECT_GT(cv::countNonZero(button > 200), button.total() * 7 / 10);
  // The letters where they were drawn.
  const cv::Mat letters = page.grey(page.button) > 200;
  EXPECT_GT(cv::countNonZero((button < 128) & letters), cv::countNonZero(letters) * 7 / 10);

  // The grey caption at full contrast.
  EXPECT_LT(lowest(page.grey(page.caption)), 160);
  EXPECT_LT(lowest(out(page.caption)), 40);

  // The frame's lines gone, its text kept.
  const cv::Rect top(page.frame.x, page.frame.y, page.frame.width, 1);
  const cv::Rect left(page.frame.x, page.frame.y, 1, page.frame.height);
  EXPECT_GT(lowest(out(top)), 200);
  EXPECT_GT(lowest(out(left)), 200);
  const cv::Rect inside(page.frame.x + 3, page.frame.y + 3, page.frame.width - 6, page.frame.height - 6);
  EXPECT_LT(lowest(out(inside)), 40);

  // The straight edge of the dark panel leaves nothing, inside or around.
  EXPECT_GT(lowest(out(cv::Rect(page.bar.x - 10, 0, 20, 200))), 200);
  EXPECT_GT(lowest(out(page.bar)), 200);
}

// Text of a light terminal goes through unchanged in place: its strokes
// stay its strokes.
TEST(Preparation, DarkTextOnWhiteKeepsItsStrokes) {
  cv::Mat page(120, 400, CV_8UC1, cv::Scalar(255));
  cv::putText(page, "terminal text", cv::Point(10, 70), cv::FONT_HERSHEY_PLAIN, 2.0, cv::Scalar(0), 2);
  const cv::Mat out = normalise_text(page);
  const cv::Mat ink_before = page < 128, ink_after = out < 128;
  EXPECT_LE(cv::countNonZero(ink_before != ink_after), cv::countNonZero(ink_before) / 100);
}

TEST(Preparation, UnsuitableImagesComeBackAsTheyAre) {
  const cv::Mat colour(50, 50, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_EQ(normalise_text(colour).data, colour.data);
  EXPECT_TRUE(normalise_text(cv::Mat()).empty());
  const cv::Mat tiny(1, 1, CV_8UC1, cv::Scalar(7));
  EXPECT_EQ(normalise_text(tiny).size(), tiny.size());
}

}  // namespace

namespace {

// The reading as one text, for comparing readings whole.
std::string as_text(const ScreenText& t) {
  std::string s;
  for (const OCRWord& w : t.words) {
    s += w.text + " " + std::to_string(w.x) + "," + std::to_string(w.y) + "," + std::to_string(w.w) + "," +
         std::to_string(w.h) + " line " + std::to_string(w.line) + "\n";
  }
  for (const OCRChar& c : t.chars.chars) s += std::string(1, c.ch) + std::to_string(c.x0) + "," + std::to_string(c.y1);
  return s;
}

ScreenText read_afresh(const cv::Mat& screen) {
  clear_recognition_cache();  // read, not recalled
  ScreenText t;
  EXPECT_TRUE(read_screen_text(screen, 0, 0, 0, 0, t));
  return t;
}

}  // namespace

// Bands are cut across blank rows only, never through a line of text, and
// the blank ones are left out.
TEST(TextBands, CutAcrossBlankRowsOnlyBlankBandsLeftOut) {
  cv::Mat page(700, 300, CV_8UC1, cv::Scalar(255));
  const std::vector<int> lines = {10, 30, 50, 170, 190, 420};  // text lines 12 rows tall
  for (int y : lines) page(cv::Rect(20, y, 200, 12)).setTo(0);
  const std::vector<cv::Range> bands = text_bands(page);
  ASSERT_GE(bands.size(), 2u);
  int previous_end = 0;
  for (const cv::Range& b : bands) {
    EXPECT_GE(b.start, previous_end);
    previous_end = b.end;
    for (int y : lines) {
      const bool inside = y >= b.start && y + 12 <= b.end, outside = y + 12 <= b.start || y >= b.end;
      EXPECT_TRUE(inside || outside) << "line at " << y << " cut by the band " << b.start << "-" << b.end;
    }
  }
  for (int y : lines) {
    EXPECT_EQ(std::count_if(bands.begin(), bands.end(), [&](const cv::Range& b) { return y >= b.start && y < b.end; }),
              1)
        << "line at " << y;
  }
  EXPECT_LE(bands.back().end, 700);
  EXPECT_TRUE(text_bands(cv::Mat(300, 300, CV_8UC1, cv::Scalar(255))).empty());  // nothing to read
}

// A band is read from its first ink to its last with background either
// side, never through a stroke; a band without ink keeps all its columns.
TEST(TextBands, ColumnsFromFirstToLastInkWithBackgroundAround) {
  cv::Mat band(40, 600, CV_8UC1, cv::Scalar(255));
  band(cv::Rect(100, 10, 30, 12)).setTo(0);
  band(cv::Rect(400, 12, 20, 10)).setTo(200);  // grey text counts as ink
  const cv::Range c = ink_columns(band);
  EXPECT_LT(c.start, 100);
  EXPECT_GT(c.end, 420);
  EXPECT_GE(c.start, 100 - 32);
  EXPECT_LE(c.end, 420 + 32);
  band(cv::Rect(0, 30, 3, 2)).setTo(0);  // ink at the edges: nothing beyond them
  band(cv::Rect(597, 30, 3, 2)).setTo(0);
  EXPECT_EQ(ink_columns(band), cv::Range(0, 600));
  EXPECT_EQ(ink_columns(cv::Mat(40, 600, CV_8UC1, cv::Scalar(255))), cv::Range(0, 600));
}

// Its rows likewise: a band cut in the middle of the gaps around its text
// goes to the engine from a little above its first ink to a little below
// its last, whatever lies between.
TEST(TextBands, RowsFromFirstToLastInkWithBackgroundAround) {
  cv::Mat band(200, 300, CV_8UC1, cv::Scalar(255));
  band(cv::Rect(20, 60, 200, 12)).setTo(0);
  band(cv::Rect(20, 110, 100, 10)).setTo(200);  // a grey line below a gap
  const cv::Range r = ink_rows(band);
  EXPECT_LT(r.start, 60);
  EXPECT_GE(r.start, 60 - 32);
  EXPECT_GT(r.end, 120);
  EXPECT_LE(r.end, 120 + 32);
  band(cv::Rect(150, 0, 2, 2)).setTo(0);  // ink at the edges: nothing beyond them
  band(cv::Rect(150, 198, 2, 2)).setTo(0);
  EXPECT_EQ(ink_rows(band), cv::Range(0, 200));
  EXPECT_EQ(ink_rows(cv::Mat(200, 300, CV_8UC1, cv::Scalar(255))), cv::Range(0, 200));
  EXPECT_EQ(ink_rows(cv::Mat(3, 300, CV_8UC1, cv::Scalar(0))), cv::Range(0, 3));  // never cut below the engine's least
}

// Text as large as twice-enlarged ordinary text goes to the engine as it
// is; ordinary screen text is enlarged.
TEST(TextBands, ScaleByTheLettersHeight) {
  for (const auto& [scale, expected] : std::vector<std::pair<double, int>>{{0.5, 2}, {1.2, 1}}) {
    cv::Mat page(400, 800, CV_8UC1, cv::Scalar(255));
    for (int line = 0; line < 6; ++line) {
      cv::putText(page, "Settings and Preferences", cv::Point(10, 40 + 60 * line), cv::FONT_HERSHEY_SIMPLEX, scale,
                  cv::Scalar(0), scale > 1 ? 2 : 1);
    }
    EXPECT_EQ(recognition_scale(page), expected) << "font scale " << scale;
  }
  EXPECT_EQ(recognition_scale(cv::Mat(100, 100, CV_8UC1, cv::Scalar(255))), 2);  // no letters: as ever
}

// One engine or several read the same, and searches from several threads
// at once each get what they get alone.
TEST(TextEngines, OneOrSeveralReadTheSameAndThreadsAreSafe) {
  const std::string dir = testsupport::source_dir() + "/testdata/ocr/";
  const cv::Mat screen = cv::imread(dir + "screen_1280x800.png", cv::IMREAD_GRAYSCALE);
  const cv::Mat dialog = cv::imread(dir + "dialog.png", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(screen.empty());
  ASSERT_FALSE(dialog.empty());
  set_text_engines(1);
  const std::string alone = as_text(read_afresh(screen));
  const std::string dialog_alone = as_text(read_afresh(dialog));
  set_text_engines(3);
  EXPECT_EQ(as_text(read_afresh(screen)), alone);
  EXPECT_NE(alone.find("Cancel"), std::string::npos);

  std::vector<std::string> got(4);
  std::vector<std::thread> callers;
  clear_recognition_cache();
  for (size_t i = 0; i < got.size(); ++i) {
    callers.emplace_back([&, i] {
      ScreenText t;
      read_screen_text(i % 2 ? dialog : screen, 0, 0, 0, 0, t);
      got[i] = as_text(t);
    });
  }
  for (std::thread& c : callers) c.join();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i % 2 ? dialog_alone : alone) << "caller " << i;
  set_text_engines(0);
}

// Each engine recognises on its own thread with the engine's parallel
// regions serial, band workers as much as the caller: the process holds
// the callers and the band workers, and no team of threads for any of
// them (those teams only burn processor time beside the other engines).
TEST(TextEngines, BandWorkersStartNoThreadTeams) {
  const cv::Mat screen =
      cv::imread(testsupport::source_dir() + "/testdata/ocr/screen_1280x800.png", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(screen.empty());
  const auto threads_now = [] {
    long n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
    return n;
  };
  constexpr int kEngines = 3;
  set_text_engines(kEngines);
  read_afresh(screen);  // every pool the work uses is up
  std::atomic<bool> reading{true};
  std::atomic<long> most{0};
  std::thread sampler([&] {
    while (reading) {
      most = std::max(most.load(), threads_now());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const long before = threads_now();  // the sampler counted
  read_afresh(screen);
  reading = false;
  sampler.join();
  set_text_engines(0);
  EXPECT_LE(most.load(), before + (kEngines - 1)) << "threads before " << before;
}

// Bands go to the engine about three quarters as wide as tall: on a screen
// read at twice the size, larger letters (12-16 pixel fonts) 1.25 times
// across and 1.75 down, smaller ones 1.5 and 2; at 3/4 across where the
// screen goes as it is; twice both ways where too few letters tell. The
// letters' heights alone decide.
TEST(TextBands, SqueezedAcrossByTheirLetters) {
  // Lines of letter-like strokes of one height, as wide as half of it.
  const auto lines_of = [](int height) {
    cv::Mat page(300, 800, CV_8UC1, cv::Scalar(255));
    for (int line = 0; line < 6; ++line) {
      for (int x = 10; x + height < 790; x += height + 4) {
        page(cv::Rect(x, 20 + 40 * line, std::max(2, height / 2), height)).setTo(0);
      }
    }
    return page;
  };
  // Letter heights: 5-6 (5x8 terminals), 8 (ordinary), 11-12 (9x15, larger
  // fonts): across and down in eighths.
  const std::vector<std::tuple<int, int, int>> cases = {
      {5, 12, 16}, {6, 12, 16}, {8, 12, 16}, {11, 10, 14}, {12, 10, 14}};
  for (const auto& [height, across, down] : cases) {
    const cv::Mat page = lines_of(height);
    ASSERT_EQ(recognition_scale(page), 2) << "letters " << height;
    const BandEnlargement e = band_enlargement(page, 2);
    EXPECT_EQ(e.across, across) << "letters " << height;
    EXPECT_EQ(e.down, down) << "letters " << height;
    EXPECT_EQ(band_enlargement(page, 1).across, 6) << "letters " << height;
    EXPECT_EQ(band_enlargement(page, 1).down, 8) << "letters " << height;
  }
  const BandEnlargement blank = band_enlargement(cv::Mat(100, 100, CV_8UC1, cv::Scalar(255)), 2);
  EXPECT_EQ(blank.across, 16);  // no letters: twice, as ever
  EXPECT_EQ(blank.down, 16);
}

// A band read squeezed across gives its words where they stand on the
// screen: each word's box on its drawn letters, lines in order.
TEST(TextBands, WordsReadSqueezedStandWhereTheyAreDrawn) {
  cv::Mat screen(260, 700, CV_8UC1, cv::Scalar(255));
  const std::vector<std::pair<std::string, cv::Point>> drawn = {
      {"Settings", {40, 40}}, {"Preferences", {300, 40}}, {"Cancel", {40, 120}}, {"Display", {420, 200}}};
  for (const auto& [word, at] : drawn) {
    cv::putText(screen, word, at, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0), 1);
  }
  ASSERT_EQ(recognition_scale(normalise_text(screen)), 2);
  const BandEnlargement e = band_enlargement(normalise_text(screen), 2);
  ASSERT_LT(e.across, e.down);  // the words come back from another size across than down
  const ScreenText t = read_afresh(screen);
  for (const auto& [word, at] : drawn) {
    int baseline = 0;
    const cv::Size size = cv::getTextSize(word, cv::FONT_HERSHEY_SIMPLEX, 0.5, 1, &baseline);
    const cv::Rect ink(at.x, at.y - size.height, size.width, size.height + baseline);
    const auto w = std::find_if(t.words.begin(), t.words.end(), [&](const OCRWord& o) { return o.text == word; });
    ASSERT_NE(w, t.words.end()) << word << " not read:\n" << as_text(t);
    const cv::Rect box(w->x, w->y, w->w, w->h);
    EXPECT_GE((box & ink).area(), ink.area() * 6 / 10) << word << " read at " << box << ", drawn at " << ink;
    EXPECT_GE((box & ink).area(), box.area() * 6 / 10) << word << " read at " << box << ", drawn at " << ink;
    const std::vector<Match> found = find_text(screen, word, 1, default_text_votes(word), 0, 0, 0, 0);
    ASSERT_EQ(found.size(), 1u) << word;
    EXPECT_TRUE(ink.contains(cv::Point(found[0].x + found[0].w / 2, found[0].y + found[0].h / 2))) << word;
  }
}

// The tones handed to the engine: stretched about mid-grey, clamped.
TEST(TextBands, TonesSteepenedAboutMidGrey) {
  const std::vector<std::pair<int, int>> tones = {{0, 0},     {40, 0},    {114, 107}, {128, 128},
                                                  {171, 192}, {213, 255}, {255, 255}};
  for (const auto& [in, out] : tones) {
    const cv::Mat band(3, 4, CV_8UC1, cv::Scalar(in));
    const cv::Mat toned = steepen_tones(band);
    ASSERT_EQ(toned.type(), CV_8UC1);
    EXPECT_EQ(toned.at<unsigned char>(1, 2), out) << "grey " << in;
  }
  const cv::Mat colour(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_EQ(steepen_tones(colour).data, colour.data);
  EXPECT_TRUE(steepen_tones(cv::Mat()).empty());
}

// "All" in a framed field, 10-pixel Liberation Sans with full hinting (a
// piece of the print dialog bench/make_app_screens.sh draws): its two l
// are a pixel apart, the grey between them joined them at the engine's cut
// and the word was never read, only "Pages" beside it.
TEST(TextBands, StrokesAPixelApartStayApart) {
  const cv::Mat field =
      cv::imread(testsupport::source_dir() + "/testdata/ocr/framed_field.png", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(field.empty());
  const ScreenText t = read_afresh(field);
  for (const std::string word : {"Pages", "All"}) {
    EXPECT_TRUE(std::any_of(t.words.begin(), t.words.end(), [&](const OCRWord& w) { return w.text == word; }))
        << word << " not read:\n"
        << as_text(t);
  }
  const std::vector<Match> found = find_text(field, "All", 1, default_text_votes("All"), 0, 0, 0, 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(cv::Rect(128, 10, 16, 12).contains(cv::Point(found[0].x + found[0].w / 2, found[0].y + found[0].h / 2)))
      << places(found)[0];
}

// The buttons of an X dialog (xmessage on the desktop fixture), their ends
// round: the frames go, and the letters beside their ends stay ("Discard"
// and "Cancel" lost their first and last strokes with their frames' sides:
// ")iscarc", "cance]"); the frame of "Save", its lines too short to be
// taken for lines, goes as well.
TEST(Preparation, RoundButtonsLoseTheirFramesNotTheirLetters) {
  const cv::Mat desktop =
      cv::imread(testsupport::source_dir() + "/testdata/ocr/desktop_1280x800.png", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(desktop.empty());
  const cv::Mat buttons = desktop(cv::Rect(596, 682, 209, 34)).clone();
  const cv::Mat out = normalise_text(buttons);
  // Each button's round ends (outside its letters) are white; its first
  // and last letters keep their ink.
  for (const auto& [left_end, first_letter, last_letter, right_end] :
       std::vector<std::tuple<int, int, int, int>>{{9, 14, 44, 49}, {59, 64, 121, 126}, {136, 141, 188, 193}}) {
    EXPECT_GT(lowest(out(cv::Rect(left_end, 8, 3, 18))), 200) << "left end at " << left_end;
    EXPECT_GT(lowest(out(cv::Rect(right_end, 8, 3, 18))), 200) << "right end at " << right_end;
    EXPECT_LT(lowest(out(cv::Rect(first_letter, 8, 4, 18))), 60) << "first letter at " << first_letter;
    EXPECT_LT(lowest(out(cv::Rect(last_letter, 8, 4, 18))), 60) << "last letter at " << last_letter;
  }
  const ScreenText t = read_afresh(buttons);
  std::vector<std::string> read;
  for (const OCRWord& w : t.words) read.push_back(w.text);
  EXPECT_EQ(read, (std::vector<std::string>{"Save", "Discard", "Cancel"})) << as_text(t);
}

// Two short bars joined by strokes all along (the bars of a bold "tt" and
// the feet below them) are letters, not the frame of a short word: no blank
// row lies inside either bar. They stay.
TEST(Preparation, BarsJoinedAllAlongAreNoFrame) {
  cv::Mat page(60, 120, CV_8UC1, cv::Scalar(255));
  page(cv::Rect(30, 20, 24, 2)).setTo(0);
  page(cv::Rect(30, 30, 24, 2)).setTo(0);
  for (const int x : {30, 41, 52}) page(cv::Rect(x, 20, 2, 12)).setTo(0);
  const cv::Mat out = normalise_text(page);
  const cv::Mat ink_before = page < 128, ink_after = out < 128;
  EXPECT_LE(cv::countNonZero(ink_before != ink_after), cv::countNonZero(ink_before) / 10);
}

// The screen reading spares its prepared bands the engine's fixed-pitch
// test; a later recognition on the same engine of an unprepared desktop of
// terminals still gets it, and reads its words as it did before (without
// the test, boxes and words of its bitmap-font lines come out otherwise).
TEST(TextEngines, UnpreparedTerminalsReadTheSameAfterABandRead) {
  const cv::Mat desktop =
      cv::imread(testsupport::source_dir() + "/testdata/ocr/desktop_1280x800.png", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(desktop.empty());
  OCRSettings plain;
  plain.lift_dark_regions = false;
  const auto words = [&] {
    std::vector<OCRWord> read;
    recognize_text(desktop.data, desktop.cols, desktop.rows, 8, plain, nullptr, nullptr, &read);
    std::string all;
    for (const OCRWord& w : read) {
      all += w.text + " " + std::to_string(w.x) + "," + std::to_string(w.y) + "," + std::to_string(w.w) + "," +
             std::to_string(w.h) + "\n";
    }
    return all;
  };
  set_text_engines(1);  // one engine: the band reading's and the plain one's
  const std::string before = words();
  read_afresh(desktop);
  const std::string after = words();
  set_text_engines(0);
  EXPECT_NE(before.find("DESCRIPTION"), std::string::npos);
  EXPECT_EQ(after, before);
}

// The screen reading spares its prepared bands the engine's second,
// inverted look at lines; a later recognition on the same engine of light
// text on dark, unprepared, still gets it.
TEST(TextEngines, LightTextOnDarkUnpreparedStillReadAfterABandRead) {
  const cv::Mat screen =
      cv::imread(testsupport::source_dir() + "/testdata/ocr/screen_1280x800.png", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(screen.empty());
  cv::Mat line(60, 500, CV_8UC1, cv::Scalar(0));
  cv::putText(line, "Settings and Preferences", cv::Point(10, 40), cv::FONT_HERSHEY_SIMPLEX, 0.9, cv::Scalar(255), 2);
  OCRSettings plain;
  plain.lift_dark_regions = false;
  set_text_engines(1);  // one engine: the band reading's and the line's
  read_afresh(screen);
  std::vector<OCRWord> words;
  recognize_text(line.data, line.cols, line.rows, 8, plain, nullptr, nullptr, &words);
  set_text_engines(0);
  std::string text;
  for (const OCRWord& w : words) text += w.text + " ";
  EXPECT_EQ(text, "Settings and Preferences ");
}
