// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "template/area_reduction.h"
#include "template/bound_walk.h"
#include "template/correlation.h"
#include "vision/template_matcher.h"
#include "vision/template_search.h"
#include "template/reduction.h"

using namespace vision;
using namespace vision::detail;

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using testsupport::button;
using testsupport::TempDir;
using testsupport::write_file;
using testsupport::write_image;

namespace {

// The search's matcher without the exact copies handed out first.
struct CoarseWalk : LookaheadTemplateMatcher {
  CoarseWalk(const cv::Mat& source, const cv::Mat& templ, float factor)
      : LookaheadTemplateMatcher(source, templ, factor) {
    exact_pass = false;
  }
};

// Runs the test body in another working directory (for "input.jpg").
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

cv::Mat desktop(int width, int height) {
  cv::Mat screen(height, width, CV_8UC3, cv::Scalar(160, 120, 70));
  cv::rectangle(screen, cv::Rect(30, 40, 500, 330), cv::Scalar(236, 236, 236), cv::FILLED);
  cv::rectangle(screen, cv::Rect(30, 40, 500, 24), cv::Scalar(140, 90, 40), cv::FILLED);
  cv::putText(screen, "Settings", cv::Point(40, 58), cv::FONT_HERSHEY_SIMPLEX, 0.55, cv::Scalar(255, 255, 255), 1,
              cv::LINE_AA);
  const char* labels[] = {"General", "Network", "Display", "Sound"};
  for (int i = 0; i < 4; ++i) {
    button(labels[i], 110, 30).copyTo(screen(cv::Rect(50, 90 + 45 * i, 110, 30)));
  }
  return screen;
}

void paste(cv::Mat& screen, const cv::Mat& picture, int x, int y) {
  picture.copyTo(screen(cv::Rect(x, y, picture.cols, picture.rows)));
}

struct Fixture {
  TempDir dir;
  cv::Mat target = button("Apply", 90, 30);
  std::string target_path = write_image(dir.file("target.png"), target);

  std::string screen_with(const std::vector<cv::Point>& places, const std::string& name = "screen.png") {
    cv::Mat screen = desktop(800, 600);
    for (const auto& p : places) paste(screen, target, p.x, p.y);
    return write_image(dir.file(name), screen);
  }
};

std::vector<Match> quiet_search(const std::string& screen, const std::string& templ, int n, double t,
                                bool multi_scale = false, int x = 0, int y = 0, int w = 0, int h = 0,
                                const char* output = nullptr) {
  CaptureStdout();
  auto results = match_by_template(screen.c_str(), templ.c_str(), n, t, multi_scale, x, y, w, h, false, output);
  GetCapturedStdout();
  return results;
}

}  // namespace

TEST(TemplateSearch, FindsNonOverlappingCopiesBestFirst) {
  Fixture f;
  const std::vector<cv::Point> places = {{600, 100}, {300, 450}, {620, 500}, {200, 200}};
  const auto screen = f.screen_with(places);
  const auto results = quiet_search(screen, f.target_path, 10, 1.9);
  ASSERT_EQ(results.size(), places.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].w, 90);
    EXPECT_EQ(results[i].h, 30);
    EXPECT_GT(results[i].score, 0.99);
    if (i > 0) {
      EXPECT_GE(results[i - 1].score, results[i].score);
    }
    bool known = false;
    for (const auto& p : places) known |= (p.x == results[i].x && p.y == results[i].y);
    EXPECT_TRUE(known) << results[i].x << "," << results[i].y;
  }
  EXPECT_EQ(quiet_search(screen, f.target_path, 2, 1.9).size(), 2u);
}

TEST(TemplateSearch, PrintsProgressTimingAndTable) {
  Fixture f;
  const auto screen = f.screen_with({{600, 100}});
  CaptureStdout();
  const auto results = match_by_template(screen.c_str(), f.target_path.c_str(), 3, 1.9, false, 0, 0, 0, 0, false,
                                         nullptr);
  const std::string out = GetCapturedStdout();
  ASSERT_EQ(results.size(), 1u);
  const std::regex expected(
      "\nscreen_match is called with n=3 and t=1\\.9\n"
      "\\[time\\] after loading images:\t[0-9.e-]+ sec\\.\n"
      "Results: \\(1 matches\\)\n"
      "no\\.\tx\ty\tscore\n"
      "1\t600\t100\t(1|0\\.99999[0-9]*)\n");
  EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST(TemplateSearch, ZeroResultsWantedStillLoadsAndPrintsTheHead) {
  Fixture f;
  const auto screen = f.screen_with({{600, 100}});
  CaptureStdout();
  const auto results = match_by_template(screen.c_str(), f.target_path.c_str(), 0, 0.9, false, 0, 0, 0, 0, false,
                                         nullptr);
  const std::string out = GetCapturedStdout();
  EXPECT_TRUE(results.empty());
  EXPECT_NE(out.find("[time] after loading images:\t"), std::string::npos);
  EXPECT_NE(out.find("Results: (0 matches)\nno.\tx\ty\tscore\n"), std::string::npos);
}

// A candidate is accepted while its score is strictly above t / 2 (so the
// tests pass t near 2 where only exact copies should pass).
TEST(TemplateSearch, ThresholdIsHalfOfT) {
  Fixture f;
  cv::Mat screen = desktop(800, 600);
  paste(screen, f.target, 600, 100);
  cv::Mat faded;
  f.target.convertTo(faded, -1, 0.6, 60);
  cv::GaussianBlur(faded, faded, cv::Size(5, 5), 2.0);
  paste(screen, faded, 300, 450);
  const auto path = write_image(f.dir.file("faded.png"), screen);

  const auto all = quiet_search(path, f.target_path, 2, 0.0);
  ASSERT_EQ(all.size(), 2u);
  const double second = all[1].score;
  ASSERT_LT(second, 0.99);
  ASSERT_GT(second, 0.3);
  EXPECT_EQ(quiet_search(path, f.target_path, 5, 2 * second).size(), 1u) << "score equal to t/2 stops";
  EXPECT_EQ(quiet_search(path, f.target_path, 5, std::nextafter(2 * second, 0.0)).size(), 2u);
}

TEST(TemplateSearch, RegionShiftsResultsIntoScreenCoordinates) {
  Fixture f;
  const auto screen = f.screen_with({{110, 70}, {600, 500}});
  const auto inside = quiet_search(screen, f.target_path, 5, 1.9, false, 100, 50, 400, 300);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].x, 110);
  EXPECT_EQ(inside[0].y, 70);

  // w = 0: the whole screen, x and y ignored.
  const auto whole = quiet_search(screen, f.target_path, 5, 1.9, false, 100, 50, 0, 300);
  EXPECT_EQ(whole.size(), 2u);
}

// A region hanging over the top-left corner is cut to the screen, and
// results are shifted by the origin that was actually searched.
TEST(TemplateSearch, RegionPartlyOutsideReportsTrueCoordinates) {
  Fixture f;
  const auto screen = f.screen_with({{30, 40}});
  const auto results = quiet_search(screen, f.target_path, 5, 1.9, false, -50, -20, 400, 300);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].x, 30);
  EXPECT_EQ(results[0].y, 40);
}

TEST(TemplateSearch, MultiScaleFindsAnEnlargedCopy) {
  Fixture f;
  cv::Mat screen = desktop(800, 600);
  cv::Mat big;
  cv::resize(f.target, big, cv::Size(135, 45), 0, 0, cv::INTER_LINEAR);  // the 1.5 scale
  paste(screen, big, 500, 400);
  const auto path = write_image(f.dir.file("big.png"), screen);
  EXPECT_TRUE(quiet_search(path, f.target_path, 1, 1.9).empty());
  const auto results = quiet_search(path, f.target_path, 1, 1.9, true);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].w, 135);
  EXPECT_EQ(results[0].h, 45);
  EXPECT_EQ(results[0].x, 500);
  EXPECT_EQ(results[0].y, 400);
}

// A negative threshold lets the end-of-candidates records through; the
// search must still end once every scale has nothing left.
TEST(TemplateSearch, NegativeThresholdWithoutLimitTerminates) {
  Fixture f;
  cv::Mat screen = desktop(400, 300);
  paste(screen, f.target, 280, 250);
  const auto path = write_image(f.dir.file("small.png"), screen);
  const auto results = quiet_search(path, f.target_path, -1, -1.0, true);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0].x, 280);
  EXPECT_EQ(results[0].y, 250);
  for (std::size_t i = 0; i < results.size(); ++i)
    for (std::size_t j = i + 1; j < results.size(); ++j) EXPECT_FALSE(overlap(results[i], results[j]));
}

TEST(TemplateSearch, WritesImagesOnlyWithAnOutputPath) {
  Fixture f;
  const auto screen = f.screen_with({{600, 100}});
  ScopedCwd cwd(f.dir.path());
  quiet_search(screen, f.target_path, 3, 0.9);
  EXPECT_FALSE(std::filesystem::exists("input.jpg"));

  const std::string annotated = f.dir.file("annotated.png");
  CaptureStdout();
  match_by_template(screen.c_str(), f.target_path.c_str(), 3, 1.9, false, 0, 0, 0, 0, false, annotated.c_str());
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("[time] after writing images:\t"), std::string::npos);
  const cv::Mat plain = cv::imread("input.jpg");
  const cv::Mat marked = cv::imread(annotated);
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(marked.empty());
  // The score-1 frame is pure red on the rectangle's edge; input.jpg is clean.
  EXPECT_EQ(marked.at<cv::Vec3b>(100, 645), cv::Vec3b(0, 0, 255));
  EXPECT_NE(plain.at<cv::Vec3b>(100, 645)[2], 255);
  // The region (the whole screen) is framed in magenta.
  EXPECT_EQ(marked.at<cv::Vec3b>(300, 0), cv::Vec3b(255, 0, 255));
}

struct BadInput {
  const char* what;
  std::string screen;
  std::string templ;
  int x, y, w, h;
  const char* message;  // expected on standard error
};

TEST(TemplateSearch, BadInputGivesMessageAndEmptyResult) {
  Fixture f;
  const auto screen = f.screen_with({{600, 100}});
  const auto text = write_file(f.dir.file("notes.png"), "this is not a picture\n");
  const auto empty = write_file(f.dir.file("empty.png"), "");
  std::string png = write_image(f.dir.file("whole.png"), testsupport::textured(200, 100, 3));
  std::string bytes;
  {
    std::ifstream in(png, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto truncated = write_file(f.dir.file("truncated.png"), bytes.substr(0, bytes.size() / 3));
  const auto tiny = write_image(f.dir.file("tiny.png"), cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)));
  const auto missing = f.dir.file("missing.png");

  const BadInput cases[] = {
      {"missing screen", missing, f.target_path, 0, 0, 0, 0, "Cannot load file "},
      {"missing template", screen, missing, 0, 0, 0, 0, "Cannot load file "},
      {"text named .png", text, f.target_path, 0, 0, 0, 0, "Cannot load file "},
      {"empty file", screen, empty, 0, 0, 0, 0, "Cannot load file "},
      {"truncated png", truncated, f.target_path, 0, 0, 0, 0, ""},
      {"template larger than screen", tiny, f.target_path, 0, 0, 0, 0, ""},
      {"region outside the screen", screen, f.target_path, 900, 700, 50, 50, "outside the screen"},
  };
  for (const auto& c : cases) {
    CaptureStdout();
    CaptureStderr();
    const auto results = match_by_template(c.screen.c_str(), c.templ.c_str(), 3, 0.9, true, c.x, c.y, c.w, c.h,
                                           false, nullptr);
    GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    EXPECT_TRUE(results.empty()) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
  }
  CaptureStderr();
  EXPECT_TRUE(match_by_template(nullptr, nullptr, 3, 0.9, false, 0, 0, 0, 0, false, nullptr).empty());
  EXPECT_NE(GetCapturedStderr().find("Cannot load file"), std::string::npos);
}

TEST(TemplateSearch, MissingScreenMessageIsExact) {
  CaptureStdout();
  CaptureStderr();
  match_by_template("/nonexistent/screen.png", "t.png", 3, 0.9, false, 0, 0, 0, 0, false, nullptr);
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(GetCapturedStderr(), "Cannot load file /nonexistent/screen.png!\n");
  EXPECT_EQ(out, "\nscreen_match is called with n=3 and t=0.9\n");
}

TEST(TemplateSearch, WindowsAreSkippedWithoutADisplay) {
  Fixture f;
  const auto screen = f.screen_with({{600, 100}});
  ASSERT_EQ(unsetenv("DISPLAY"), 0);
  CaptureStdout();
  CaptureStderr();
  const auto results = match_by_template(screen.c_str(), f.target_path.c_str(), 3, 1.9, false, 0, 0, 0, 0, true,
                                         nullptr);
  GetCapturedStdout();
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(results.size(), 1u);
  EXPECT_NE(err.find("\"Result\""), std::string::npos) << err;
}

// A calculator captured under Xvfb (testdata/xcalc/make_xcalc.sh): 55 keys
// of one frame, told apart only by their labels. Each key, cropped from the
// screen and searched alone, is found in its own place, as the
// full-resolution correlation finds it.
TEST(TemplateSearch, EveryCalculatorKeyIsFoundInItsOwnPlace) {
  const std::string dir = testsupport::source_dir() + "/testdata/xcalc/";
  const cv::Mat screen = cv::imread(dir + "xcalc.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(screen.empty());
  std::ifstream keys(dir + "xcalc_buttons.txt");
  int x, y, w, h, count = 0;
  while (keys >> x >> y >> w >> h) {
    ++count;
    const cv::Mat key = screen(cv::Rect(x, y, w, h)).clone();
    std::string why;
    const auto results = search_template(screen, key, 1, 0.9, false, 0, 0, 0, 0, &why);
    ASSERT_EQ(results.size(), 1u) << why;
    EXPECT_EQ(cv::Point(results[0].x, results[0].y), cv::Point(x, y)) << "key " << count;
    EXPECT_GT(results[0].score, 0.9999) << "key " << count;
    // The coarse walk alone (no exact copies handed out ahead of it) must
    // tell the keys apart as well.
    CoarseWalk coarse(screen, key, reduction_factor(w, h));
    const Match m = coarse.next();
    EXPECT_EQ(cv::Point(m.x, m.y), cv::Point(x, y)) << "key " << count << ", coarse walk";
    EXPECT_GT(m.score, 0.9999) << "key " << count << ", coarse walk";
  }
  EXPECT_EQ(count, 55);
}

// Text in lines 11 pixels high, 13 apart: a word on two consecutive lines
// is found on both (the second placement lies 13 rows below the first,
// nowhere near overlapping it).
TEST(TemplateSearch, CopiesOnAdjacentLinesAreBothFound) {
  cv::Mat screen(200, 320, CV_8UC3, cv::Scalar(227, 246, 253));
  const char* lines[] = {"-rwxr-xr-x 1 root root 48016 base32", "-rwxr-xr-x 1 root root 43856 basename",
                         "drwxr-xr-x 2 root root  4096 lib", "-rwxr-xr-x 1 root root 56208 basenc"};
  for (int i = 0; i < 4; ++i) {
    cv::putText(screen, lines[i], cv::Point(6, 30 + 13 * i), cv::FONT_HERSHEY_PLAIN, 0.8, cv::Scalar(51, 51, 51), 1,
                cv::LINE_AA);
  }
  // "1 root root" of the first line, one pixel of ground above and below.
  const cv::Rect word(90, 21, 82, 11);
  const cv::Mat templ = screen(word).clone();
  const auto results = search_template(screen, templ, 4, 0.9, false, 0, 0, 0, 0);
  ASSERT_GE(results.size(), 2u);
  EXPECT_EQ(cv::Point(results[0].x, results[0].y), word.tl());
  EXPECT_EQ(cv::Point(results[1].x, results[1].y), word.tl() + cv::Point(0, 13));
  EXPECT_GT(results[1].score, 0.9999);
}

// A copy one pixel right of a look-alike that differs in one letter: the
// copy comes first, and the look-alike (not overlapping it) second.
TEST(TemplateSearch, CopyRightOfALookAlikeComesFirst) {
  for (const int height : {24, 36, 60}) {
    const int width = height * 3;
    const cv::Mat target = button("Apply", width, height);
    cv::Mat screen = desktop(800, 600);
    paste(screen, button("Apple", width, height), 200, 400);
    paste(screen, target, 200 + width + 1, 400);
    const auto results = search_template(screen, target, 2, 0.9, false, 0, 0, 0, 0);
    ASSERT_EQ(results.size(), 2u) << height;
    EXPECT_EQ(cv::Point(results[0].x, results[0].y), cv::Point(200 + width + 1, 400)) << height;
    EXPECT_GT(results[0].score, 0.9999);
    EXPECT_NEAR(results[1].x, 200, 1) << height;  // the look-alike's best placement
    EXPECT_LT(results[1].score, results[0].score);
  }
}

// A template of one colour is found only where the screen has exactly
// that colour over its whole size, and not at all on a screen without it.
TEST(TemplateSearch, OneColourTemplateFoundOnlyOnItsColour) {
  const cv::Mat red(20, 40, CV_8UC3, cv::Scalar(0, 0, 255));
  cv::Mat screen = desktop(640, 400);
  EXPECT_TRUE(search_template(screen, red, 3, 0.9, false, 0, 0, 0, 0).empty());
  EXPECT_TRUE(search_template(screen, red, 3, 0.9, true, 0, 0, 0, 0).empty());

  screen(cv::Rect(420, 300, 40, 20)).setTo(cv::Scalar(0, 0, 255));
  screen(cv::Rect(560, 60, 30, 15)).setTo(cv::Scalar(0, 0, 255));   // red, but too small
  screen(cv::Rect(300, 120, 40, 20)).setTo(cv::Scalar(0, 0, 150));   // another red
  const auto results = search_template(screen, red, -1, 0.9, false, 0, 0, 0, 0);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(cv::Point(results[0].x, results[0].y), cv::Point(420, 300));
  EXPECT_EQ(results[0].score, 1.0);
}

// Without a limit a tiny template yields a result for almost every spot;
// the walk and the overlap test give the very results of the plain
// full-resolution walk (blank what overlaps, test against every result).
TEST(TemplateSearch, UnlimitedSearchOfTinyTemplatesEqualsThePlainWalk) {
  const cv::Mat screen = testsupport::textured(90, 70, 21);
  struct Case {
    cv::Mat templ;
    double t;
  };
  const Case cases[] = {{screen(cv::Rect(30, 20, 2, 2)).clone(), 0.0},
                        {screen(cv::Rect(10, 50, 3, 1)).clone(), 1.2},
                        {cv::Mat(1, 1, CV_8UC3, cv::Scalar(screen.at<cv::Vec3b>(5, 5))), 0.0}};
  for (const Case& c : cases) {
    cv::Mat map;
    ccoeff_normed(screen, c.templ, map);
    std::vector<Match> expected;
    for (;;) {
      double best = 0;
      cv::Point at;
      cv::minMaxLoc(map, nullptr, &best, nullptr, &at);
      if (!(best > c.t / 2)) break;
      const Match m(at.x, at.y, c.templ.cols, c.templ.rows, best);
      map(cv::Rect(at.x - c.templ.cols, at.y - c.templ.rows, 2 * c.templ.cols + 1, 2 * c.templ.rows + 1) &
          cv::Rect(0, 0, map.cols, map.rows))
          .setTo(0.0);
      if (!overlap_existing_matches(m, expected)) expected.push_back(m);
    }
    std::stable_sort(expected.begin(), expected.end(), descend_sort_function);
    const auto results = search_template(screen, c.templ, -1, c.t, false, 0, 0, 0, 0);
    ASSERT_EQ(results.size(), expected.size()) << c.templ.size();
    ASSERT_GT(results.size(), 100u);
    for (std::size_t i = 0; i < results.size(); ++i) {
      ASSERT_EQ(cv::Point(results[i].x, results[i].y), cv::Point(expected[i].x, expected[i].y)) << i;
      ASSERT_EQ(results[i].score, expected[i].score) << i;
    }
  }
}

namespace {

// The arrow pointer of an X desktop (black, outlined in white, 12 x 18)
// with its tip at `tip`.
void draw_pointer(cv::Mat& screen, cv::Point tip) {
  std::vector<cv::Point> arrow{{0, 0}, {0, 15}, {4, 11}, {7, 17}, {9, 16}, {6, 10}, {11, 10}};
  for (cv::Point& p : arrow) p += tip;
  cv::fillPoly(screen, std::vector<std::vector<cv::Point>>{arrow}, cv::Scalar(0, 0, 0), cv::LINE_8);
  cv::polylines(screen, std::vector<std::vector<cv::Point>>{arrow}, true, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
}

// Full resolution's first placement of `templ` and its margin over the
// best placement sharing no pixel with it.
std::pair<cv::Point, double> full_resolution_first(const cv::Mat& screen, const cv::Mat& templ) {
  cv::Mat map;
  ccoeff_normed(screen, templ, map);
  double best = 0, second = 0;
  cv::Point at;
  cv::minMaxLoc(map, nullptr, &best, nullptr, &at);
  map(cv::Rect(at.x - templ.cols + 1, at.y - templ.rows + 1, 2 * templ.cols - 1, 2 * templ.rows - 1) &
      cv::Rect(0, 0, map.cols, map.rows))
      .setTo(-1.0);
  cv::minMaxLoc(map, nullptr, &second);
  return {at, best - second};
}

}  // namespace

// The mouse pointer over a calculator key: its black arrow survives the
// reduction while the key's label fades, so on the coarse map the key
// ranks below its look-alikes. Wherever full resolution still ranks the
// key first by a clear margin, the search's first result is the key.
TEST(TemplateSearch, KeyUnderThePointerIsFoundWhereFullResolutionFindsIt) {
  const std::string dir = testsupport::source_dir() + "/testdata/xcalc/";
  const cv::Mat calculator = cv::imread(dir + "xcalc.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(calculator.empty());
  // The calculator on a desktop, as the search meets it.
  cv::Mat desktop(calculator.rows + 60, calculator.cols + 80, CV_8UC3, cv::Scalar(120, 90, 40));
  const cv::Point origin(50, 30);
  paste(desktop, calculator, origin.x, origin.y);
  std::ifstream keys(dir + "xcalc_buttons.txt");
  const cv::Point2d tips[] = {{0.5, 0.3}, {0.15, 0.1}, {0.7, 0.55}};
  int x, y, w, h, cases = 0;
  while (keys >> x >> y >> w >> h) {
    const cv::Rect key(origin.x + x, origin.y + y, w, h);
    const cv::Mat templ = desktop(key).clone();
    for (const cv::Point2d& tip : tips) {
      cv::Mat screen = desktop.clone();
      draw_pointer(screen, cv::Point(key.x + static_cast<int>(tip.x * w), key.y + static_cast<int>(tip.y * h)));
      const auto [place, margin] = full_resolution_first(screen, templ);
      if (place != key.tl() || margin < 0.02) continue;
      ++cases;
      std::string why;
      const auto results = search_template(screen, templ, 1, 0.9, false, 0, 0, 0, 0, &why);
      ASSERT_EQ(results.size(), 1u) << why;
      EXPECT_EQ(cv::Point(results[0].x, results[0].y), key.tl())
          << "key at " << key.tl() << ", pointer at " << tip << ": " << results[0].score;
    }
  }
  EXPECT_GE(cases, 10);
}

namespace {

// Exposes the coarse walk of a reduced search.
struct CoarseProbe : DownsampleTemplateMatcher {
  using DownsampleTemplateMatcher::coarse_candidate;
  using DownsampleTemplateMatcher::DownsampleTemplateMatcher;
  using DownsampleTemplateMatcher::factor;
};

// Panels of terminal text, alike in layout, different in words.
cv::Mat text_panel(unsigned seed) {
  const char* words[] = {"passwd", "group", "shadow", "hosts", "fstab", "crontab", "profile", "bashrc", "motd"};
  cv::Mat panel(64, 220, CV_8UC3, cv::Scalar(235, 240, 245));
  std::mt19937 rng(seed);
  for (int line = 0; line < 4; ++line) {
    std::string text = "-rw-r--r-- ";
    text += words[rng() % 9];
    text += " ";
    text += words[rng() % 9];
    cv::putText(panel, text, cv::Point(4, 13 + 15 * line), cv::FONT_HERSHEY_PLAIN, 0.9, cv::Scalar(30, 30, 30), 1,
                cv::LINE_8);
  }
  return panel;
}

}  // namespace

// A near copy under a translucent shade: the shade changes what the
// coarse map sees, so the copy ranks far below the pool there, behind
// panels alike in layout, while full resolution still ranks it first.
TEST(TemplateSearch, NearCopyRankedFarBelowThePoolOnTheCoarseMapIsFound) {
  cv::Mat screen(420, 760, CV_8UC3, cv::Scalar(110, 80, 50));
  std::vector<cv::Point> places;
  for (int i = 0; i < 15; ++i) {
    places.emplace_back(20 + (i % 3) * 245, 20 + (i / 3) * 80);
    paste(screen, text_panel(100 + i), places.back().x, places.back().y);
  }
  const cv::Point place = places[7];
  const cv::Mat templ = text_panel(107);
  // The copy on the screen lies under a shade darkening it towards its right.
  cv::Mat copy = screen(cv::Rect(place, templ.size()));
  for (int x = 0; x < copy.cols; ++x) {
    cv::Mat column = copy.col(x);
    column.convertTo(column, -1, 1.0 - 0.6 * x / copy.cols);
  }
  const auto [first, margin] = full_resolution_first(screen, templ);
  ASSERT_EQ(first, place);
  ASSERT_GE(margin, 0.02);

  // On the coarse map the copy's place ranks far below the pool of six.
  CoarseProbe coarse(screen, templ, reduction_factor(templ.cols, templ.rows));
  ASSERT_GT(coarse.factor, 1.0f);
  int rank = 0;
  for (;;) {
    const Match m = coarse.coarse_candidate();
    ASSERT_GT(m.score, 0.0) << "the copy's place is not on the coarse map";
    ++rank;
    if (verification_window(m.x, m.y, coarse.factor, templ.size(), screen.size()).contains(place)) break;
  }
  EXPECT_GT(rank, 12);

  std::string why;
  const auto results = search_template(screen, templ, 1, 0.9, false, 0, 0, 0, 0, &why);
  ASSERT_EQ(results.size(), 1u) << why;
  EXPECT_EQ(cv::Point(results[0].x, results[0].y), place) << results[0].score;
}

namespace {

// The calculator's picture on a plain desktop `margin` larger, at `origin`,
// and its keys' places there.
bool calculator_desktop(cv::Size margin, cv::Point origin, cv::Mat& desktop, std::vector<cv::Rect>& keys) {
  const std::string dir = testsupport::source_dir() + "/testdata/xcalc/";
  const cv::Mat calculator = cv::imread(dir + "xcalc.png", cv::IMREAD_COLOR);
  if (calculator.empty()) return false;
  desktop = cv::Mat(calculator.rows + margin.height, calculator.cols + margin.width, CV_8UC3, cv::Scalar(120, 90, 40));
  paste(desktop, calculator, origin.x, origin.y);
  std::ifstream list(dir + "xcalc_buttons.txt");
  keys.clear();
  int x, y, w, h;
  while (list >> x >> y >> w >> h) keys.emplace_back(origin.x + x, origin.y + y, w, h);
  return keys.size() >= 41;
}

// The picture as a lossy remote session sends it.
cv::Mat as_remote_session_sends(const cv::Mat& picture) {
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, 75});
  return cv::imdecode(jpeg, cv::IMREAD_COLOR);
}

}  // namespace

// Near copies of calculator keys whose coarse cells changed more than
// their detail: a gradient darkening the key towards its right (another
// colour path, a lit panel) or a text caret across it. On the coarse map
// the key scores below what an exact copy would and ranks below the pool,
// behind its look-alikes; full resolution still ranks it first by a clear
// margin, and so must the search.
TEST(TemplateSearch, NearCopiesOfKeysRankedFarDownTheCoarseMapAreFound) {
  cv::Mat desktop;
  std::vector<cv::Rect> keys;
  ASSERT_TRUE(calculator_desktop(cv::Size(80, 60), cv::Point(50, 30), desktop, keys));

  enum Change { kGradient, kCaret };
  const struct {
    int key;
    Change change;
  } cases[] = {{10, kGradient}, {23, kGradient}, {34, kGradient}, {9, kCaret}, {24, kCaret}, {40, kCaret}};
  for (const auto& c : cases) {
    const cv::Rect key = keys[c.key];
    const cv::Mat templ = desktop(key).clone();
    cv::Mat screen = desktop.clone();
    if (c.change == kGradient) {
      for (int i = 0; i < key.width; ++i) {
        cv::Mat column = screen(key).col(i);
        column -= cv::Scalar::all(60.0 * i / key.width);
      }
    } else {
      cv::rectangle(screen, cv::Rect(key.x + key.width * 3 / 10, key.y + 2, 2, key.height - 4), cv::Scalar(0, 0, 0),
                    cv::FILLED);
    }
    const auto [first, margin] = full_resolution_first(screen, templ);
    ASSERT_EQ(first, key.tl()) << "key " << c.key;
    ASSERT_GE(margin, 0.02) << "key " << c.key;

    // The key's place lies far down the coarse map, past the pool of six.
    CoarseProbe coarse(screen, templ, reduction_factor(templ.cols, templ.rows));
    ASSERT_GT(coarse.factor, 1.0f);
    int rank = 0;
    for (;;) {
      const Match m = coarse.coarse_candidate();
      ASSERT_GT(m.score, 0.0) << "key " << c.key << ": its place is not on the coarse map";
      ++rank;
      const cv::Rect window = verification_window(m.x, m.y, coarse.factor, templ.size(), screen.size());
      if (window.contains(key.tl())) break;
    }
    EXPECT_GT(rank, 6) << "key " << c.key;

    std::string why;
    const auto results = search_template(screen, templ, 1, 0.9, false, 0, 0, 0, 0, &why);
    ASSERT_EQ(results.size(), 1u) << why;
    EXPECT_EQ(cv::Point(results[0].x, results[0].y), key.tl())
        << "key " << c.key << ": " << results[0].score << " at rank " << rank << " on the coarse map";
  }
}

// Where too many coarse cells could still beat the best near copy to verify
// one window each, their placements are scored on tiles of the
// full-resolution map. Nothing may differ from the full map's own walk:
// every result of a five-result search, its place and its score.
TEST(TemplateSearch, NearCopiesScoredOnTilesWalkAsTheFullMap) {
  cv::Mat desktop;
  std::vector<cv::Rect> keys;
  ASSERT_TRUE(calculator_desktop(cv::Size(260, 200), cv::Point(130, 90), desktop, keys));
  const cv::Mat screen = as_remote_session_sends(desktop);

  for (int k : {1, 10, 23, 37}) {
    const cv::Mat templ = desktop(keys[k]).clone();
    // The full map's walk: peaks above t / 2, each blanking its neighbours.
    TemplateMatcher full(screen, templ);
    std::vector<Match> expected;
    for (int i = 0; i < 5; ++i) {
      const Match m = full.next();
      if (!(m.score > 0.45)) break;
      expected.push_back(m);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(cv::Point(expected[0].x, expected[0].y), keys[k].tl()) << "key " << k;

    // A matcher of its own (the finders' way) sets no floor: every score
    // counts, and the walk still ends and agrees.
    LookaheadTemplateMatcher matcher(screen, templ, reduction_factor(templ.cols, templ.rows));
    const Match first = matcher.next();
    EXPECT_EQ(cv::Point(first.x, first.y), cv::Point(expected[0].x, expected[0].y)) << "key " << k;
    EXPECT_EQ(first.score, expected[0].score) << "key " << k;

    std::string why;
    const auto results = search_template(screen, templ, 5, 0.9, false, 0, 0, 0, 0, &why);
    ASSERT_EQ(results.size(), expected.size()) << "key " << k << ": " << why;
    for (std::size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(cv::Point(results[i].x, results[i].y), cv::Point(expected[i].x, expected[i].y))
          << "key " << k << ", result " << i;
      EXPECT_EQ(results[i].score, expected[i].score) << "key " << k << ", result " << i;
    }
  }
}

// The search decides on a sample of the bound (every fourth row of cells)
// whether to walk by it at all, and then completes the sample: the map it
// walks on must be the very map built whole, bit for bit, the sampled rows
// included, and the sample must hold nothing but its own rows.
TEST(BoundWalk, SampledThenCompletedIsTheBoundBuiltWhole) {
  cv::Mat desktop;
  std::vector<cv::Rect> keys;
  ASSERT_TRUE(calculator_desktop(cv::Size(260, 200), cv::Point(130, 90), desktop, keys));
  const cv::Mat screen = as_remote_session_sends(desktop);
  const cv::Mat templ = desktop(keys[10]).clone();
  const float factor = reduction_factor(templ.cols, templ.rows);
  const ReducedAxis ax = reduced_axis(screen.cols, templ.cols, factor);
  const ReducedAxis ay = reduced_axis(screen.rows, templ.rows, factor);
  ASSERT_TRUE(ax.reduced() && ay.reduced());
  cv::Mat coarse_templ, reduced, original;
  reduce_area(templ(cv::Rect(ax.inset, ay.inset, ax.span, ay.span)), cv::Size(ax.cells, ay.cells), coarse_templ);
  reduce_area(screen, cv::Size(static_cast<int>(screen.cols / factor), static_cast<int>(screen.rows / factor)),
              reduced);
  ccoeff_normed(reduced, coarse_templ, original);
  ASSERT_FALSE(original.empty());
  // The coarse walk visited its best cell and the cells around it.
  cv::Mat visited = original.clone();
  cv::Point best;
  cv::minMaxLoc(original, nullptr, nullptr, nullptr, &best);
  visited(cv::Rect(best.x - 1, best.y - 1, 3, 3) & cv::Rect(0, 0, visited.cols, visited.rows)).setTo(0.0);

  const auto same_bits = [](const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && a.isContinuous() && b.isContinuous() &&
           std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
  };
  BoundWalk whole, parts;
  whole.build(screen, templ, reduced, coarse_templ, original, visited, ax, ay, 0.6);
  ASSERT_GT(cv::countNonZero(whole.bound), 0);
  parts.build(screen, templ, reduced, coarse_templ, original, visited, ax, ay, 0.6, 4);
  for (int j = 0; j < whole.bound.rows; ++j) {
    if (j % 4 == 0) {
      EXPECT_TRUE(same_bits(parts.bound.row(j).clone(), whole.bound.row(j).clone())) << "sampled row " << j;
    } else {
      EXPECT_EQ(cv::countNonZero(parts.bound.row(j)), 0) << "row " << j << " is not in the sample";
    }
  }
  parts.build(screen, templ, reduced, coarse_templ, original, visited, ax, ay, 0.6, 4, true);
  EXPECT_TRUE(same_bits(parts.bound, whole.bound));
  EXPECT_EQ(parts.next_bound(), whole.next_bound());
}
