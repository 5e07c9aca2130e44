// SPDX-License-Identifier: Apache-2.0
// The recognition adapter: box-text parsing, the result type, the row layout
// handed to the engine, and recognition of a real dialog picture.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "vision/vision.h"
#include "text/ocr_engine.h"

using namespace vision;
using namespace vision::detail;

namespace {

struct Box {
  char ch;
  int x0, y0, x1, y1;
};

void expect_chars(const OCRResult& result, const std::vector<Box>& expected) {
  ASSERT_EQ(result.chars.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const OCRChar& c = result.chars[i];
    EXPECT_EQ(c.ch, expected[i].ch) << "char " << i;
    EXPECT_EQ(c.x0, expected[i].x0) << "char " << i;
    EXPECT_EQ(c.y0, expected[i].y0) << "char " << i;
    EXPECT_EQ(c.x1, expected[i].x1) << "char " << i;
    EXPECT_EQ(c.y1, expected[i].y1) << "char " << i;
  }
}

struct ParseCase {
  const char* name;
  const char* text;
  int height;
  std::vector<Box> expected;
};

TEST(BoxTextParser, Cases) {
  const std::vector<ParseCase> cases = {
      {"two entries, y flipped by the height", "H 10 20 18 35\na 20 20 27 30\n", 100,
       {{'H', 10, 65, 18, 80}, {'a', 20, 70, 27, 80}}},
      {"tilde", "~ 1 2 3 4\n", 10, {{'~', 1, 6, 3, 8}}},
      {"multi-byte token keeps its first byte", "\xc3\xa9 5 6 7 8\n", 20, {{'\xc3', 5, 12, 7, 14}}},
      {"last line without its top field is dropped", "H 10 20 18 35\na 20 20 27\n", 100, {{'H', 10, 65, 18, 80}}},
      {"a field that is no integer ends the text", "H 10 20 18 35\na 20 x 27 30\nb 1 2 3 4\n", 100,
       {{'H', 10, 65, 18, 80}}},
      {"no line feed after the last entry", "H 10 20 18 35", 100, {{'H', 10, 65, 18, 80}}},
      {"empty text", "", 100, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_chars(parse_box_text(c.text, c.height), c.expected);
  }
  EXPECT_TRUE(parse_box_text(nullptr, 100).chars.empty());
}

TEST(OCRResultType, StrPrintCopiesAndInPlaceChanges) {
  OCRResult r = parse_box_text("H 10 20 18 35\na 20 20 27 30\n", 100);
  EXPECT_EQ(r.str(), "Ha");
  EXPECT_EQ(OCRResult().str(), "");

  testing::internal::CaptureStdout();
  r.print_text();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Ha");

  OCRChar copy = r[0];
  copy.x0 = 999;
  EXPECT_EQ(copy.x0, 999);
  EXPECT_EQ(r[0].x0, 10);
  for (OCRChar& c : r) c.x0 = 7;
  EXPECT_EQ(r[0].x0, 7);
  EXPECT_EQ(r[1].x0, 7);

  r.add(OCRChar('!', 1, 2, 3, 4));
  EXPECT_EQ(r.str(), "Ha!");

  // A gap between words is one entry of str() and a space when printed.
  r.add(OCRChar(kOCRWordGap, 0, 0, 0, 0));
  r.add(OCRChar('x', 30, 20, 37, 30));
  EXPECT_EQ(r.str(), std::string("Ha!\0x", 5));
  testing::internal::CaptureStdout();
  r.print_text();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Ha! x");
}

TEST(OCRPixelLayoutTable, BytesPerPixelAndPerLine) {
  struct Row {
    int width, depth, bytes_per_pixel, bytes_per_line;
  };
  const std::vector<Row> rows = {
      {640, 8, 1, 640}, {20, 1, 0, 3}, {20, 24, 3, 60}, {20, 32, 4, 80},
      {20, 16, 2, 40},  {21, 4, 0, 11}, {20, 2, 0, 5},  {17, 1, 0, 3},
  };
  for (const Row& r : rows) {
    OCRPixelLayout layout = ocr_pixel_layout(r.width, r.depth);
    EXPECT_EQ(layout.bytes_per_pixel, r.bytes_per_pixel) << r.width << " px at depth " << r.depth;
    EXPECT_EQ(layout.bytes_per_line, r.bytes_per_line) << r.width << " px at depth " << r.depth;
  }
}

// The dialog twice enlarged, as the text search hands it to the engine.
cv::Mat enlarged_dialog() {
  cv::Mat grey = cv::imread(testsupport::source_dir() + "/testdata/ocr/dialog.png", cv::IMREAD_GRAYSCALE);
  EXPECT_FALSE(grey.empty());
  cv::Mat big;
  cv::resize(grey, big, cv::Size(grey.cols * 2, grey.rows * 2), 0, 0, cv::INTER_LINEAR);
  return big;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(Recognition, ReadsTheDialogQuietlyWithBoxesOnTheImage) {
  cv::Mat big = enlarged_dialog();
  testing::internal::CaptureStderr();
  OCRResult r = OCR::recognize(big.data, big.cols, big.rows, 8);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Estimating resolution"), std::string::npos) << err;
  EXPECT_EQ(err, "");

  const std::string text = lower(r.str());
  for (const char* word : {"document", "modified", "save", "cancel", "discard"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << " not in " << text;
  }
  for (const OCRChar& c : r.chars) {
    if (c.ch == kOCRWordGap) continue;  // no box
    EXPECT_TRUE(c.x0 >= 0 && c.x0 < c.x1 && c.x1 <= big.cols) << c.ch;
    EXPECT_TRUE(c.y0 >= 0 && c.y0 < c.y1 && c.y1 <= big.rows) << c.ch;
  }
  // "modified" stands on the first line of the message, right of "been".
  const size_t at = text.find("modified");
  ASSERT_NE(at, std::string::npos);
  const OCRChar m = r[static_cast<int>(at)];
  EXPECT_NEAR(m.x0, 2 * 181, 6);
  EXPECT_NEAR(m.y0, 2 * 42, 6);
}

TEST(Recognition, BoxTextHasFiveFieldsPerLine) {
  cv::Mat big = enlarged_dialog();
  std::unique_ptr<char[]> text(mytesseract(big.data, big.cols, big.rows, 8));
  ASSERT_NE(text, nullptr);
  std::istringstream lines(text.get());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string token;
    int n = 0;
    while (fields >> token) ++n;
    EXPECT_EQ(n, 5) << line;
    ++count;
  }
  EXPECT_GT(count, 50);
}

// The command-line program with the same layout mode (and resolution, when
// hinted) on the same prepared pixels: our settings (one kept engine, silenced diagnostics,
// serial parallel regions, reading word by word) must not change what is
// recognised.
TEST(Recognition, SameCharactersAsTheCommandLineProgram) {
  if (std::system("command -v tesseract >/dev/null 2>&1") != 0) GTEST_SKIP() << "tesseract program not installed";
  testsupport::TempDir dir;
  cv::Mat big = enlarged_dialog();
  const OCRSettings settings;
  const cv::Mat prepared = settings.lift_dark_regions ? lift_dark_regions(big) : big;
  std::string cmd = "tesseract " + testsupport::write_image(dir.file("dialog2x.png"), prepared) + " " +
                    dir.file("out") + " --psm " + std::to_string(settings.page_mode);
  if (settings.resolution_hint) cmd += " --dpi " + std::to_string(ocr_resolution_hint(prepared));
  cmd += " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  FILE* f = std::fopen(dir.file("out.txt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string cli;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    // One byte per character, as the result keeps: drop UTF-8 continuation bytes.
    if (!std::isspace(c) && c != '\f' && (c & 0xC0) != 0x80) cli.push_back(static_cast<char>(c));
  }
  std::fclose(f);
  std::string ours = OCR::recognize(big.data, big.cols, big.rows, 8).str();
  ours.erase(std::remove(ours.begin(), ours.end(), kOCRWordGap), ours.end());
  EXPECT_EQ(ours, cli);
}

// Words come apart: one gap entry, without a box, between two words, none
// at either end; the characters are those of the box text, in its order.
TEST(Recognition, OneGapWithoutABoxBetweenWords) {
  cv::Mat big = enlarged_dialog();
  OCRResult r = OCR::recognize(big.data, big.cols, big.rows, 8);
  ASSERT_FALSE(r.chars.empty());
  EXPECT_NE(r.chars.front().ch, kOCRWordGap);
  EXPECT_NE(r.chars.back().ch, kOCRWordGap);
  std::string words;
  std::string letters;
  for (size_t i = 0; i < r.chars.size(); ++i) {
    const OCRChar& c = r.chars[i];
    if (c.ch == kOCRWordGap) {
      EXPECT_TRUE(c.x0 == 0 && c.y0 == 0 && c.x1 == 0 && c.y1 == 0);
      EXPECT_NE(r.chars[i - 1].ch, kOCRWordGap) << "two gaps in a row at " << i;
      words.push_back(' ');
    } else {
      words.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c.ch))));
      letters.push_back(c.ch);
    }
  }
  EXPECT_NE(words.find("the document has been modified."), std::string::npos) << words;
  EXPECT_NE(words.find("do you want to save your changes"), std::string::npos) << words;

  std::unique_ptr<char[]> box(mytesseract(big.data, big.cols, big.rows, 8));
  EXPECT_EQ(letters, parse_box_text(box.get(), big.rows).str());
}

// Light text on dark ground comes out dark on white; dark text on light
// ground is left as it is.
TEST(Preparation, DarkRegionsLiftedLightOnesKept) {
  cv::Mat page(120, 400, CV_8UC1, cv::Scalar(255));
  cv::rectangle(page, cv::Rect(200, 0, 200, 120), cv::Scalar(0), cv::FILLED);  // a dark terminal
  cv::putText(page, "dark", cv::Point(20, 70), cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0), 2);
  cv::putText(page, "dim", cv::Point(230, 70), cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(60), 2);  // red on black
  const cv::Mat out = lift_dark_regions(page);
  ASSERT_EQ(out.size(), page.size());
  ASSERT_EQ(out.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 0, 180, 120)) != page(cv::Rect(0, 0, 180, 120))), 0);
  const cv::Mat terminal = out(cv::Rect(220, 10, 170, 100));
  double lo = 0, hi = 0;
  cv::minMaxLoc(terminal, &lo, &hi);
  EXPECT_LT(lo, 40);   // the dim strokes, now dark
  EXPECT_EQ(hi, 255);  // the black ground, now white
  EXPECT_GT(cv::countNonZero(terminal > 200), terminal.total() * 8 / 10);
}

TEST(Recognition, SizesTheEngineCannotTakeGiveNothing) {
  struct Size {
    int width, height;
    bool supported;
  };
  const std::vector<Size> sizes = {
      {1, 1, false},       {7, 100, false},   {100, 7, false},   {8, 8, true},
      {15360, 8640, true},  // an 8K screen enlarged
      {16384, 8, true},    {16385, 8, false}, {8, 16385, false}, {32762, 8, false}, {40000, 40000, false},
  };
  for (const Size& s : sizes) {
    EXPECT_EQ(ocr_size_supported(s.width, s.height), s.supported) << s.width << "x" << s.height;
  }
  // Refused before the engine sees the (never allocated) pixels.
  std::vector<unsigned char> pixels(32768 * 8, 255);
  for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {4, 200}, {16385, 8}, {32768, 8}}) {
    testing::internal::CaptureStderr();
    OCRResult r = OCR::recognize(pixels.data(), w, h, 8);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.chars.empty());
    EXPECT_NE(err.find("outside the sizes the OCR engine handles"), std::string::npos) << err;
  }
  // The smallest accepted sizes run through the engine without trouble.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{8, 8}, {8, 300}, {300, 8}}) {
    testing::internal::CaptureStderr();
    OCRResult r = OCR::recognize(pixels.data(), w, h, 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << w << "x" << h;
    EXPECT_TRUE(r.chars.empty());
  }
}

namespace {

// Starts the probe program (one recognition in a process of its own) and
// returns its pid: an abort of the engine takes the probe down, not the
// test. A fresh program rather than a fork, so that no lock another thread
// of this process held can be inherited locked.
pid_t start_probe(std::vector<std::string> args, const std::string& err_path = "/dev/null") {
  args.insert(args.begin(), OCR_SIZE_PROBE);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, OCR_SIZE_PROBE, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

// The sizes at the guard's limits, with noise and with text, each in a
// process of its own: the engine must come back from all of them. Strips
// near 32760 x 8 with noise (a screen of 16381 x 4 enlarged) made it abort,
// and the text search let them through; they are refused now, with a
// message.
TEST(Recognition, EngineSurvivesTheSizesAtTheGuardsLimits) {
  testsupport::TempDir dir;
  cv::Mat screen(4, 16381, CV_8UC1);
  cv::RNG rng(1);
  rng.fill(screen, cv::RNG::UNIFORM, 0, 256);
  const std::string strip = testsupport::write_image(dir.file("strip.png"), screen);
  const std::string err_path = dir.file("stderr.txt");
  const std::string side = std::to_string(kOCRMaxSide);
  struct Probe {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Probe> probes = {
      {"noise " + side + "x8", {"noise", side, "8", "1"}, "/dev/null"},
      {"noise " + side + "x10", {"noise", side, "10", "2"}, "/dev/null"},
      {"noise 8x" + side, {"noise", "8", side, "3"}, "/dev/null"},
      {"text " + side + "x40", {"text", side, "40"}, "/dev/null"},
      {"text search on a noisy 16381x4 screen", {"search", strip}, err_path},
  };
  std::vector<pid_t> children;
  for (const Probe& p : probes) children.push_back(start_probe(p.args, p.err));
  for (size_t i = 0; i < children.size(); ++i) {
    ASSERT_GT(children[i], 0) << "cannot start " << OCR_SIZE_PROBE;
    int status = 0;
    ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << probes[i].name << ": "
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)));
  }
  std::FILE* f = std::fopen(err_path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[512] = {0};
  EXPECT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_NE(std::string(line).find("the enlarged screen of 32762x8 pixels is outside the sizes the OCR engine handles"),
            std::string::npos)
      << line;
}

TEST(Recognition, BadArgumentsGiveNothing) {
  std::vector<unsigned char> pixels(64 * 64, 255);
  EXPECT_EQ(mytesseract(nullptr, 64, 64, 8), nullptr);
  EXPECT_EQ(mytesseract(pixels.data(), 0, 64, 8), nullptr);
  EXPECT_EQ(mytesseract(pixels.data(), 64, -1, 8), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(OCR::recognize(pixels.data(), 32, 64, 16).chars.empty());
  EXPECT_TRUE(OCR::recognize(pixels.data(), 64, 64, 0).chars.empty());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("bits per pixel"), std::string::npos);
  // A blank page: the engine has nothing to say.
  EXPECT_TRUE(OCR::recognize(pixels.data(), 64, 64, 8).chars.empty());
}

TEST(Recognition, TwoThreadsAtOnceGetWhatOneGetsAlone) {
  cv::Mat big = enlarged_dialog();
  const std::string alone = OCR::recognize(big.data, big.cols, big.rows, 8).str();
  ASSERT_FALSE(alone.empty());
  std::array<std::string, 3> got;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = OCR::recognize(big.data, big.cols, big.rows, 8).str(); });
  }
  for (auto& t : threads) t.join();
  for (const std::string& s : got) EXPECT_EQ(s, alone);
}

// Runs in a fresh process (the engine of this one may already be set up):
// with no language data to be found the call says so and gives nothing.
TEST(RecognitionDeathTest, MissingLanguageDataGivesAMessageAndNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TESSDATA_PREFIX", "/nonexistent-tessdata", 1);
        std::vector<unsigned char> pixels(64 * 64, 255);
        OCRResult r = OCR::recognize(pixels.data(), 64, 64, 8);
        std::exit(r.chars.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "cannot load the \"eng\" language data");
}

}  // namespace
