// SPDX-License-Identifier: Apache-2.0
// Bad input at every public entry point: the drivers, the finders and the
// event manager, each handed missing, empty, truncated and mislabelled
// files, a 1 x 1 picture, a template larger than the screen, regions
// outside the screen, zero and negative counts, NaN and negative
// thresholds, pictures of different sizes and an empty target text. Every
// row states the message (standard error) and the result it expects, and
// runs in a scratch working directory that must look the same afterwards:
// bad input writes no file anywhere. (The natives get the same rows from
// Java: tests/java/bad_input/BadInputTest.java.)
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "vision/event_manager.h"
#include "vision/finder.h"
#include "vision/ocr.h"
#include "vision/ocr_search.h"
#include "vision/screendiff.h"
#include "vision/template_search.h"
#include "text/ocr_engine.h"

using namespace vision;
using namespace vision::detail;

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using testsupport::TempDir;
using testsupport::write_file;
using testsupport::write_image;

namespace {

namespace fs = std::filesystem;

// Comparing a NaN with any number using <, > or == gives false, so a search that asks "is the
// score at least the threshold" finds nothing, while one that asks "is the score below it" would
// let everything through. The NaN rows pin down the first outcome.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Used as region corners and sizes to provoke overflow. kMax + kMax is 4294967294, which does not
// fit an int. kMin + kMax is -1, so a region from kMin with size kMax ends just left of and above
// the screen and counts as outside.
const int kMax = std::numeric_limits<int>::max();
const int kMin = std::numeric_limits<int>::min();

// Every file under a folder with its size, time and content: two snapshots
// are equal exactly when nothing was written, removed or touched.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // A map sorts by path, so two snapshots compare equal whatever order the directory iterator
  // happens to deliver the entries in.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Plain stat is used because it gives the modification time in nanoseconds; a file rewritten
    // with the same content within the same second would still show.
    struct stat info {};
    stat(entry.path().c_str(), &info);
    std::string state = std::to_string(info.st_size) + "@" + std::to_string(info.st_mtim.tv_sec) + "." +
                        std::to_string(info.st_mtim.tv_nsec);
    // Folders are recorded by size and time alone, since they have no bytes to read. A file
    // created and deleted again inside one still tends to show through the folder's own time.
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      state += ":" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Keys are relative to the folder, so a new, missing or renamed file changes the set of keys
    // and makes the maps differ even when the contents agree.
    files[fs::relative(entry.path(), dir).string()] = state;
  }
  return files;
}

// Changes the working directory of the whole process for the lifetime of the object and restores
// it in the destructor, also when a scope is left early. Because the setting is shared by all
// threads, tests using it must not run side by side in one process.
class ScopedCwd {
 public:
  // The old path is saved in the initialiser list, before the body changes the directory; the
  // other way round the destructor would return to the wrong place.
  explicit ScopedCwd(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// The pictures and non-pictures of the table, in a folder of their own.
struct Files {
  // Declared first so that it is constructed before the constructor body writes into it and
  // destroyed after the other members.
  TempDir dir;
  // 160 wide and 120 high, the size quoted in the expected region and size messages below;
  // changing it means changing those texts too.
  cv::Mat screen_image = testsupport::textured(160, 120, 11);
  std::string screen, target, missing, empty, truncated, huge_chunk, text, one, big_target, smaller;

  Files() {
    screen = write_image(dir.file("screen.png"), screen_image);
    // Cut out of the screen itself at (60, 40), 32 x 24, so an exact match exists there. The clone
    // gives the cut its own pixels instead of a view into the larger picture.
    target = write_image(dir.file("target.png"), screen_image(cv::Rect(60, 40, 32, 24)).clone());
    missing = dir.file("missing.png");
    empty = write_file(dir.file("empty.png"), "");
    // Encoded in memory so that the bytes can be cut and extended. The 12 bytes taken off the end
    // for huge_chunk are the closing IEND chunk (length, type and checksum), so the false chunk
    // follows the picture data directly. Its explicit length of 14 is needed because the text
    // contains a null byte, at which an ordinary C string would end.
    std::vector<unsigned char> png;
    cv::imencode(".png", screen_image, png);
    // The first half still has the PNG signature and header, so the file is recognised as a PNG
    // and fails only later, in its picture data. That is a different path from the empty file and
    // the text file.
    truncated = write_file(dir.file("truncated.png"), std::string(png.begin(), png.begin() + png.size() / 2));
    // A whole PNG, then a text chunk whose length field claims 2 GB: the
    // decoder would allocate that much before finding the file too short.
    huge_chunk = write_file(dir.file("huge_chunk.png"),
                            std::string(png.begin(), png.end() - 12) + std::string("\x7f\xff\xff\xf0tEXtkey\0v", 14));
    text = write_file(dir.file("text.png"), "This is a text file, not a picture.\n");
    // One pixel of a single colour; used both as a screen too small for the target and as a
    // template without any texture.
    one = write_image(dir.file("one.png"), cv::Mat(1, 1, CV_8UC3, cv::Scalar(10, 20, 30)));
    // Larger than the 160 x 120 screen in both directions, so there is no position at which it
    // fits.
    big_target = write_image(dir.file("big.png"), testsupport::textured(200, 150, 12));
    // Used where two pictures must differ in size. At 100 x 80 it still covers the 60 x 40
    // rectangle of the event manager rows.
    smaller = write_image(dir.file("smaller.png"), testsupport::textured(100, 80, 13));
  }
};

// One table entry, executed by run_rows. The expected error text is compared whole, so an empty
// string means the call must stay silent, not that its output is ignored.
struct Row {
  std::string name;
  // The lambdas stored here capture the test's locals by reference, so a row may be called only
  // while the test's Files object and helper lambdas are still in scope.
  std::function<long()> call;  // returns the number of results
  long results;                // expected number of results
  std::string err;             // expected standard error, exactly
};

// Runs the rows in order and checks each for four things: no exception, the result count, the
// exact error text, and two unchanged folders. The checks are non-fatal, so one bad row does not
// hide the ones after it.
void run_rows(Files& f, const std::vector<Row>& rows) {
  // A working folder of its own, so that any file written relative to it
  // ("input.jpg", "ocr_output.jpg") would show.
  TempDir work;
  // Declared after work, so it is destroyed first: the process leaves the scratch folder before
  // the TempDir object goes.
  ScopedCwd cwd(work.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Taken anew for every row, so that a stray file is blamed on the row that wrote it and not on
    // the later ones as well.
    const auto files_before = snapshot(f.dir.path());
    const auto work_before = snapshot(work.path());
    // No row expects -1, so if the call throws and got is never assigned, the count check fails
    // too.
    long got = -1;
    CaptureStdout();
    CaptureStderr();
    EXPECT_NO_THROW(got = row.call());
    // Both captures must be closed before the next row starts its own, because GoogleTest allows
    // one capture per stream at a time. Standard output is fetched only to end its capture; its
    // text is not checked.
    const std::string err = GetCapturedStderr();
    GetCapturedStdout();
    EXPECT_EQ(got, row.results);
    EXPECT_EQ(err, row.err);
    EXPECT_EQ(snapshot(f.dir.path()), files_before) << "the input folder changed";
    EXPECT_EQ(snapshot(work.path()), work_before) << "the working folder changed";
  }
}

// Shortens the rows to what they vary. The defaults ask for up to 3 matches at 0.9, at one scale,
// and the zero region means the whole screen, so a row without a region searches everywhere.
long template_search(const std::string& screen, const std::string& target, int n = 3, double t = 0.9,
                     bool multi = false, int x = 0, int y = 0, int w = 0, int h = 0) {
  return static_cast<long>(
      match_by_template(screen.c_str(), target.c_str(), n, t, multi, x, y, w, h, false, nullptr).size());
}

}  // namespace

TEST(BadInput, TemplateSearch) {
  Files f;
  auto cannot = [](const std::string& p) { return "Cannot load file " + p + "!\n"; };
  CaptureStdout();
  // A limit of 1000 stands in for "no limit" and gives the count that the row with a negative n
  // must reproduce. It is measured, not written down, because it depends on the generated picture.
  const long unlimited = template_search(f.screen, f.target, 1000);
  GetCapturedStdout();
  // With a count of 1, the negative n row could not tell "no limit" from a limit of one, so the
  // test stops here in that case.
  ASSERT_GT(unlimited, 1);
  // The partly inside region shows clipping at work: from (-20, -20) with size 140 x 110 it
  // reaches x = 120 and y = 90, and the target at x 60 to 92, y 40 to 64 lies within that, so one
  // match is expected without a message. A negative threshold accepts any score, which leaves n =
  // 2 as the only limit in the last row.
  const std::vector<Row> rows = {
      {"missing screen", [&] { return template_search(f.missing, f.target); }, 0, cannot(f.missing)},
      {"missing template", [&] { return template_search(f.screen, f.missing); }, 0, cannot(f.missing)},
      {"empty screen file", [&] { return template_search(f.empty, f.target); }, 0, cannot(f.empty)},
      {"truncated PNG screen", [&] { return template_search(f.truncated, f.target); }, 0, cannot(f.truncated)},
      {"truncated PNG template", [&] { return template_search(f.screen, f.truncated); }, 0, cannot(f.truncated)},
      {"PNG chunk claiming 2 GB", [&] { return template_search(f.huge_chunk, f.target); }, 0, cannot(f.huge_chunk)},
      {"text file named .png", [&] { return template_search(f.text, f.target); }, 0, cannot(f.text)},
      {"null screen path",
       [&] { return static_cast<long>(match_by_template(nullptr, f.target.c_str(), 3, 0.9, false, 0, 0, 0, 0, false,
                                                        nullptr).size()); },
       0, "Cannot load file (null)!\n"},
      {"1 x 1 screen", [&] { return template_search(f.one, f.target, 3, 0.9, true); }, 0, ""},
      // A 1 x 1 template (its half-scale copy has no pixels at all) of a
      // colour the screen does not have: one colour scores by distance.
      {"1 x 1 template, seven scales", [&] { return template_search(f.screen, f.one, 3, 0.9, true); }, 0, ""},
      {"template larger than the screen", [&] { return template_search(f.screen, f.big_target); }, 0, ""},
      {"region outside the screen",
       [&] { return template_search(f.screen, f.target, 3, 0.9, false, 500, 400, 50, 50); }, 0,
       "Region (500, 400, 50, 50) lies outside the screen image " + f.screen + " (160 x 120)\n"},
      {"region with negative corner, partly inside",
       [&] { return template_search(f.screen, f.target, 1, 0.9, false, -20, -20, 140, 110); }, 1, ""},
      {"region at the int limits",
       [&] { return template_search(f.screen, f.target, 3, 0.9, false, kMax, kMax, kMax, kMax); }, 0,
       "Region (2147483647, 2147483647, 2147483647, 2147483647) lies outside the screen image " + f.screen +
           " (160 x 120)\n"},
      {"region from the lowest int",
       [&] { return template_search(f.screen, f.target, 3, 0.9, false, kMin, kMin, kMax, kMax); }, 0,
       "Region (-2147483648, -2147483648, 2147483647, 2147483647) lies outside the screen image " + f.screen +
           " (160 x 120)\n"},
      {"zero n", [&] { return template_search(f.screen, f.target, 0); }, 0, ""},
      {"negative n: no limit", [&] { return template_search(f.screen, f.target, -1); }, unlimited, ""},
      {"NaN threshold accepts nothing", [&] { return template_search(f.screen, f.target, 3, kNaN); }, 0, ""},
      {"negative threshold accepts while candidates last",
       [&] { return template_search(f.screen, f.target, 2, -1.0); }, 2, ""},
  };
  run_rows(f, rows);
}

TEST(BadInput, ScreenDiff) {
  Files f;
  // Without a third argument no output path is passed. Rows that do pass one also test, through
  // the folder snapshot, that a refused comparison leaves no output file behind.
  auto diff = [](const std::string& a, const std::string& b, const char* out = nullptr) {
    return static_cast<long>(screendiff(a.c_str(), b.c_str(), out).size());
  };
  // The reason is part of the expected text, so these rows also check that a missing file, an
  // unreadable one and a cut PNG are told apart.
  auto cannot = [](const std::string& p, const char* why) {
    return "screendiff: cannot load image " + p + ": " + why + "\n";
  };
  // Inside the watched input folder on purpose, and not created here: if a row writes it, the
  // snapshots differ.
  const std::string out = f.dir.file("out.png");
  // Both paths are checked before giving up, so two missing files give two messages. The identical
  // 1 x 1 pair is valid input; it finds no change, says nothing and must not write out.png either.
  const std::vector<Row> rows = {
      {"missing first", [&] { return diff(f.missing, f.screen, out.c_str()); }, 0, cannot(f.missing, "no such file")},
      {"missing second", [&] { return diff(f.screen, f.missing); }, 0, cannot(f.missing, "no such file")},
      {"both missing", [&] { return diff(f.missing, f.missing); }, 0,
       cannot(f.missing, "no such file") + cannot(f.missing, "no such file")},
      {"empty file", [&] { return diff(f.empty, f.screen, out.c_str()); }, 0,
       cannot(f.empty, "not a readable picture")},
      {"truncated PNG", [&] { return diff(f.screen, f.truncated, out.c_str()); }, 0,
       cannot(f.truncated, "a truncated or corrupt PNG (a chunk runs past the end of the file)")},
      {"PNG chunk claiming 2 GB", [&] { return diff(f.screen, f.huge_chunk); }, 0,
       cannot(f.huge_chunk, "a truncated or corrupt PNG (a chunk runs past the end of the file)")},
      {"text file named .png", [&] { return diff(f.text, f.screen); }, 0, cannot(f.text, "not a readable picture")},
      {"null path",
       [&] { return static_cast<long>(screendiff(nullptr, f.screen.c_str(), nullptr).size()); }, 0,
       cannot("(null)", "no path given")},
      {"images of different sizes", [&] { return diff(f.screen, f.smaller, out.c_str()); }, 0,
       "screendiff: the images differ in size: " + f.screen + " is 160 x 120, " + f.smaller + " is 100 x 80\n"},
      {"1 x 1 images, identical", [&] { return diff(f.one, f.one, out.c_str()); }, 0, ""},
  };
  run_rows(f, rows);
}

TEST(BadInput, TextSearch) {
  Files f;
  // Here zero and negative n both give no results, unlike the template search, where a negative n
  // lifts the limit. The zero region again means no restriction.
  auto ocr = [](const std::string& screen, const char* text, int n = 3, double t = 1.0, int x = 0, int y = 0,
                int w = 0, int h = 0) {
    return static_cast<long>(match_by_ocr(screen.c_str(), text, n, t, x, y, w, h, false, false).size());
  };
  auto cannot = [](const std::string& p, const char* why) {
    return "Cannot load screen image " + p + " (" + why + ")\n";
  };
  // The 1 x 1 screen is reported as 2x2 because the message gives the size after enlargement,
  // which doubles each side. The allowed range is built from the constants, so the row stays right
  // if they change. An empty or null target text and an n below 1 are answered with no results and
  // no message.
  const std::vector<Row> rows = {
      {"missing screen", [&] { return ocr(f.missing, "Apply"); }, 0, cannot(f.missing, "no such file")},
      {"empty file", [&] { return ocr(f.empty, "Apply"); }, 0, cannot(f.empty, "not a readable picture")},
      {"truncated PNG", [&] { return ocr(f.truncated, "Apply"); }, 0,
       cannot(f.truncated, "a truncated or corrupt PNG (a chunk runs past the end of the file)")},
      {"text file named .png", [&] { return ocr(f.text, "Apply"); }, 0, cannot(f.text, "not a readable picture")},
      {"1 x 1 screen", [&] { return ocr(f.one, "Apply"); }, 0,
       "match_by_ocr: the enlarged screen of 2x2 pixels is outside the sizes the OCR engine handles (" +
           std::to_string(kOCRMinSide) + " to " + std::to_string(kOCRMaxSide) + " pixels a side); no text searched in " +
           f.one + "\n"},
      {"empty target text", [&] { return ocr(f.screen, ""); }, 0, ""},
      {"null target text", [&] { return ocr(f.screen, nullptr); }, 0, ""},
      {"zero n", [&] { return ocr(f.screen, "Apply", 0); }, 0, ""},
      {"negative n", [&] { return ocr(f.screen, "Apply", -3); }, 0, ""},
      {"NaN threshold", [&] { return ocr(f.screen, "Apply", 3, kNaN); }, 0, ""},
      // wholly outside the screen, edges in 64 bits: nothing searched, as the template search does
      {"region at the int limits", [&] { return ocr(f.screen, "Apply", 3, 1.0, kMax, kMax, kMax, kMax); }, 0,
       "match_by_ocr: Region (2147483647, 2147483647, 2147483647, 2147483647) lies outside the screen image " +
           f.screen + " (160 x 120); no text searched\n"},
      {"region from the lowest int", [&] { return ocr(f.screen, "Apply", 3, 1.0, kMin, kMin, kMax, kMax); }, 0,
       "match_by_ocr: Region (-2147483648, -2147483648, 2147483647, 2147483647) lies outside the screen image " +
           f.screen + " (160 x 120); no text searched\n"},
      {"region outside the screen: nothing searched", [&] { return ocr(f.screen, "Apply", 3, 1.0, 500, 500, 20, 20); },
       0, "match_by_ocr: Region (500, 500, 20, 20) lies outside the screen image " + f.screen +
              " (160 x 120); no text searched\n"},
  };
  run_rows(f, rows);
}

TEST(BadInput, Recognition) {
  // The adapter's own arguments: nothing reaches the engine, nothing fails.
  CaptureStderr();
  // There is just one byte behind this pointer, so the calls with sizes 0 x 0 and -5 x 10 must be
  // refused before any pixel is read.
  const unsigned char pixel = 0;
  EXPECT_TRUE(OCR::recognize(nullptr, 10, 10, 8).chars.empty());
  EXPECT_TRUE(OCR::recognize(&pixel, 0, 0, 8).chars.empty());
  EXPECT_TRUE(OCR::recognize(&pixel, -5, 10, 8).chars.empty());
  EXPECT_TRUE(parse_box_text(nullptr, 100).chars.empty());
  GetCapturedStderr();
  // A box edge whose flipped value is no int ends the text like a cut entry.
  const OCRResult r = parse_box_text("a 1 2 3 4\nb 1 -2147483648 3 -2147483648\nc 1 2 3 4\n", 100);
  // Fatal on purpose, since the next line indexes the first character.
  ASSERT_EQ(r.chars.size(), 1u);
  EXPECT_EQ(r.chars[0].ch, 'a');
}

TEST(BadInput, TextMatcherOnAbsurdBoxes) {
  // Boxes spanning the whole int range give clamped sizes, not overflow.
  OCRResult r;
  // The width is 2000000000 - (-2000000000) = 4000000000, more than an int holds, and the height
  // is the same. Both are expected back as the int maximum, while the left edge fits and must come
  // back unchanged.
  r.add(OCRChar('o', -2000000000, -2000000000, 2000000000, 2000000000));
  r.add(OCRChar('k', -2000000000, -2000000000, 2000000000, 2000000000));
  OCRMatcher m(r, "ok");
  const Match got = m.next();
  EXPECT_EQ(got.x, -2000000000);
  EXPECT_EQ(got.w, std::numeric_limits<int>::max());
  EXPECT_EQ(got.h, std::numeric_limits<int>::max());
}

TEST(BadInput, Finders) {
  Files f;
  auto screen_err = [](const std::string& p) { return "Cannot load screen image " + p + "\n"; };
  // Follows the order the class needs: construct with the screen, find, then alternate hasNext and
  // next. The number of matches handed out is the row's result.
  auto finder = [](const std::string& screen, const std::string& target, double min = 0.8) {
    Finder fi(screen.c_str());
    fi.find(target.c_str(), min);
    long n = 0;
    // The limit of 100 turns a finder that never runs out into a failing row instead of a hanging
    // test.
    while (fi.hasNext() && n < 100) {
      fi.next();
      ++n;
    }
    return n;
  };
  auto region_finder = [](const std::string& screen, const std::string& target, int x, int y, int w, int h) {
    Finder fi(screen.c_str());
    // The region is set before find, so that it applies to this search.
    fi.setROI(x, y, w, h);
    fi.find(target.c_str(), 0.8);
    long n = 0;
    while (fi.hasNext() && n < 100) {
      fi.next();
      ++n;
    }
    return n;
  };
  // Here the file given to the constructor is the reference screen and the one given to find is
  // compared with it, so each can be missing on its own and has its own message.
  auto changes = [](const std::string& screen, const std::string& other) {
    ChangeFinder c(screen.c_str());
    c.find(other.c_str());
    long n = 0;
    while (c.hasNext() && n < 100) {
      c.next();
      ++n;
    }
    return n;
  };
  // Takes no target; only the screen can be bad.
  auto faces = [](const std::string& screen) {
    FaceFinder ff(screen.c_str());
    ff.find();
    long n = 0;
    while (ff.hasNext() && n < 100) {
      ff.next();
      ++n;
    }
    return n;
  };
  // A zero-sized region set through setROI counts as outside the screen, whereas a zero region in
  // the template and text searches means the whole screen. The negative similarity row returns 1
  // when the finder ended before the cap of 100, because the exact number of candidates does not
  // matter there.
  const std::vector<Row> rows = {
      {"Finder: missing screen", [&] { return finder(f.missing, f.target); }, 0, screen_err(f.missing)},
      {"Finder: missing target", [&] { return finder(f.screen, f.missing); }, 0,
       "Cannot load target image " + f.missing + "\n"},
      {"Finder: truncated PNG target", [&] { return finder(f.screen, f.truncated); }, 0,
       "Cannot load target image " + f.truncated + "\n"},
      {"Finder: PNG chunk claiming 2 GB", [&] { return finder(f.huge_chunk, f.target); }, 0,
       screen_err(f.huge_chunk)},
      {"Finder: text file named .png", [&] { return finder(f.text, f.target); }, 0, screen_err(f.text)},
      {"Finder: empty file", [&] { return finder(f.empty, f.target); }, 0, screen_err(f.empty)},
      {"Finder: 1 x 1 screen", [&] { return finder(f.one, f.target); }, 0, ""},
      {"Finder: template larger than the screen", [&] { return finder(f.screen, f.big_target); }, 0, ""},
      {"Finder: NaN minimum similarity", [&] { return finder(f.screen, f.target, kNaN); }, 0, ""},
      // Every candidate passes; the hand-out still ends with the candidates.
      {"Finder: negative minimum similarity still ends",
       [&] { return finder(f.screen, f.target, -1.0) < 100 ? 1L : 0L; }, 1, ""},
      {"Finder: region outside the screen", [&] { return region_finder(f.screen, f.target, 500, 400, 50, 50); }, 0,
       "Region of interest (500, 400, 50, 50) lies outside the screen image (160 x 120); nothing to search\n"},
      {"Finder: region at the int limits", [&] { return region_finder(f.screen, f.target, kMax, kMax, kMax, kMax); },
       0,
       "Region of interest (2147483647, 2147483647, 2147483647, 2147483647) lies outside the screen image (160 x "
       "120); nothing to search\n"},
      {"Finder: region from the lowest int",
       [&] { return region_finder(f.screen, f.target, kMin, kMin, kMax, kMax); }, 0,
       "Region of interest (-2147483648, -2147483648, 2147483647, 2147483647) lies outside the screen image (160 x "
       "120); nothing to search\n"},
      {"Finder: zero-sized region", [&] { return region_finder(f.screen, f.target, 10, 10, 0, 0); }, 0,
       "Region of interest (10, 10, 0, 0) lies outside the screen image (160 x 120); nothing to search\n"},
      {"ChangeFinder: missing other image", [&] { return changes(f.screen, f.missing); }, 0,
       "Cannot load image " + f.missing + "\n"},
      {"ChangeFinder: missing screen", [&] { return changes(f.missing, f.screen); }, 0, screen_err(f.missing)},
      {"ChangeFinder: other image of another size", [&] { return changes(f.screen, f.smaller); }, 0,
       "The other image (100 x 80) does not cover the region of interest (0, 0, 160, 120)\n"},
      // The in-memory forms.
      {"Finder: empty target picture in memory", [&] {
         Finder fi(f.screen.c_str());
         fi.find(cv::Mat());
         // Asking hasNext is enough: after a refused target the finder must have nothing to hand
         // out.
         return fi.hasNext() ? 1L : 0L;
       }, 0, "Cannot search for an empty target image\n"},
      {"Finder: float target picture in memory", [&] {
         Finder fi(f.screen.c_str());
         // At 8 x 8 it would easily fit the screen, so the pixel type is the only ground for
         // refusing it.
         fi.find(cv::Mat(8, 8, CV_32FC1, cv::Scalar(0.5)));
         return fi.hasNext() ? 1L : 0L;
       }, 0, "Cannot search for a target image that is not 8-bit grey or colour\n"},
      {"ChangeFinder: grey other image in memory", [&] {
         ChangeFinder c(f.screen.c_str());
         // Mat takes rows before columns, so this is 160 x 120 like the screen. The size agrees
         // and the single channel alone causes the refusal.
         c.find(cv::Mat(120, 160, CV_8UC1, cv::Scalar(0)));
         return c.hasNext() ? 1L : 0L;
       }, 0, "Cannot compare against an image that is not 8-bit with 3 channels\n"},
      {"screendiff_images: images of different sizes (a checked precondition)", [&] {
         // 100 wide and 80 high against the 160 x 120 screen. Unlike the file-based screendiff,
         // the in-memory form reports the mismatch with an empty result and no message.
         cv::Mat second = cv::Mat::zeros(80, 100, CV_8UC3);
         return static_cast<long>(screendiff_images(f.screen_image, second, true).size());
       }, 0, ""},
      {"FaceFinder: missing screen", [&] { return faces(f.missing); }, 0, screen_err(f.missing)},
      {"FaceFinder: 1 x 1 screen", [&] { return faces(f.one); }, 0, ""},
  };
  run_rows(f, rows);
}

TEST(BadInput, EventManager) {
  Files f;
  auto observer_err = [](const std::string& p) { return "can not load the image for the observer from:" + p + "\n"; };
  auto frame_err = [](const std::string& p) {
    // the finder and the change finder of the update each say so
    return "Cannot load screen image " + p + "\nCannot load screen image " + p + "\n";
  };
  // Registers the observers with handler numbers 1, 2 and so on, all watching the same 60 x 40
  // corner, then feeds the frames in order to one manager and returns the sum of events over all
  // of them. The manager keeps state between frames, so their order matters.
  auto events = [](std::vector<std::pair<int, std::string>> observers, std::vector<std::string> frames) {
    QuarvelEventManager m;
    int handler = 0;
    for (const auto& o : observers) m.addObserver(o.first, o.second.c_str(), ++handler, 0, 0, 60, 40);
    long n = 0;
    for (const std::string& frame : frames) n += static_cast<long>(m.update(frame.c_str()).size());
    return n;
  };
  // In the truncated row the same good frame stands on both sides of the bad one, so an event
  // would mean the unreadable frame was taken for a change. In the row with different sizes the
  // watched corner lies within both pictures, which have different textures, hence one event. Kind
  // 7 is given a valid picture, so only the kind can keep it from firing.
  const std::vector<Row> rows = {
      {"missing observer picture", [&] { return events({{APPEAR, f.missing}}, {f.screen}); }, 0,
       observer_err(f.missing)},
      {"text file as observer picture", [&] { return events({{VANISH, f.text}}, {f.screen}); }, 0,
       observer_err(f.text)},
      {"missing frame", [&] { return events({{APPEAR, f.target}, {CHANGE, ""}}, {f.missing}); }, 0,
       frame_err(f.missing)},
      {"truncated frame between good ones",
       [&] { return events({{CHANGE, ""}}, {f.screen, f.truncated, f.screen}); }, 0, frame_err(f.truncated)},
      // compared where both frames cover the rectangle: it changed there
      {"frames of different sizes", [&] { return events({{CHANGE, ""}}, {f.screen, f.smaller}); }, 1, ""},
      {"1 x 1 frame", [&] { return events({{APPEAR, f.target}, {CHANGE, ""}}, {f.one, f.one}); }, 0,
       "Region of interest (0, 0, 60, 40) cut to the screen image: searching (0, 0, 1, 1)\n"
       "Region of interest (0, 0, 60, 40) cut to the screen image: searching (0, 0, 1, 1)\n"}, 
      {"picture larger than the frame", [&] { return events({{APPEAR, f.big_target}}, {f.screen}); }, 0, ""},
      {"observer rectangle at the int limits", [&] {
         QuarvelEventManager m;
         // Observer 1 starts beyond the right and bottom edges; the two below end at -1, before
         // the left and top edges. The numbers 1 and 3 in the expected messages are these handler
         // arguments. The CHANGE observer, number 2, stays silent.
         m.addObserver(APPEAR, f.target.c_str(), 1, kMax, kMax, kMax, kMax);
         m.addObserver(CHANGE, "", 2, kMin, kMin, kMax, kMax);
         m.addObserver(VANISH, f.target.c_str(), 3, kMin, kMin, kMax, kMax);
         // Two updates on one manager, with frames of different sizes, yet each message is
         // expected once: a repeated warning for the same observer would make the error text
         // differ.
         return static_cast<long>(m.update(f.screen.c_str()).size() + m.update(f.smaller.c_str()).size());
       },
       // nothing to search: no event, and each observer says so once
       0,
       "Observer 1: rectangle (2147483647, 2147483647, 2147483647, 2147483647) lies outside the frame (160 x 120) or "
       "is empty; it fires nothing there\n"
       "Observer 3: rectangle (-2147483648, -2147483648, 2147483647, 2147483647) lies outside the frame (160 x 120) "
       "or is empty; it fires nothing there\n"},
      {"unknown event kind", [&] { return events({{7, f.target}}, {f.screen, f.screen}); }, 0, ""},
  };
  run_rows(f, rows);
}
