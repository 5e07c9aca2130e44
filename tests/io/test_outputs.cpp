// SPDX-License-Identifier: Apache-2.0
// What the library writes: pictures replaced whole or not at all (save_image
// and the drivers that write pictures), and printed lines that stay whole when
// several threads print at once.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "vision/finder.h"
#include "vision/image_io.h"
#include "vision/screendiff.h"
#include "vision/template_search.h"

using namespace vision;

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using testsupport::TempDir;
using testsupport::textured;
using testsupport::write_file;
using testsupport::write_image;

namespace {

// Lists bare names, subdirectories included but not searched, as a sorted set, so two listings
// compare equal whatever order the directory gives. A temporary file left beside a picture shows
// up as an extra name.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string, not as an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Size and type come first because cv::norm throws on matrices that differ in either; the && stops
// before it is called.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Files may grow to `bytes` only while it lives; a longer write fails as a
// full disk would (the signal that would end the process is ignored).
class FileSizeLimit {
 public:
  // Lowers the soft limit and leaves the hard one alone, so the destructor may raise it again
  // without privileges. The signal is ignored before the limit drops; in the other order a write
  // in between could end the process. Both settings belong to the whole process, so they reach
  // every thread and every regular file it writes.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The reverse of the constructor's order: the limit goes up while SIGXFSZ is still ignored.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  // A copy would put the old limit and handler back a second time, whenever it happened to die.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// Runs the test body in another working directory (for "input.jpg").
class ScopedCwd {
 public:
  // The old directory is read in the initialiser, before the body changes it. The working
  // directory is shared by the whole process, so no other thread may rely on relative paths
  // meanwhile.
  explicit ScopedCwd(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

// Noise compresses badly: a picture of some hundred kilobytes whatever the
// format.
cv::Mat noise(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  // The upper bound of randu is exclusive, so 256 gives bytes from 0 to 255. Successive calls go
  // on with the same generator and give different pictures.
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
  return m;
}

}  // namespace

TEST(SaveImage, WritesThePictureAndLeavesNothingElse) {
  TempDir dir;
  const cv::Mat picture = textured(64, 48, 3);
  for (const char* name : {"a.png", "b.PNG", "c.bmp", "d.jpg"}) {
    std::string why;
    EXPECT_TRUE(save_image(dir.file(name), picture, &why)) << name << ": " << why;
    const cv::Mat back = cv::imread(dir.file(name), cv::IMREAD_COLOR);
    // JPEG is lossy, so the loop compares sizes alone; pixels are compared below on a PNG. A file
    // that imread cannot read gives an empty matrix, whose size 0x0 fails here too.
    EXPECT_EQ(back.size(), picture.size()) << name;
  }
  EXPECT_TRUE(same_pixels(cv::imread(dir.file("a.png"), cv::IMREAD_COLOR), picture));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.png", "b.PNG", "c.bmp", "d.jpg"}));
  struct stat st {};
  ASSERT_EQ(stat(dir.file("a.png").c_str(), &st), 0);
  // umask can be read only by setting it, so the second call puts the old value straight back.
  // With a mask of 022 the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = umask(022);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "a new file gets the usual permissions";
}

TEST(SaveImage, ReplacesAFileKeepingItsPermissionsAndALinkWithoutFollowingIt) {
  TempDir dir;
  const cv::Mat picture = textured(40, 30, 5);
  const std::string kept = write_file(dir.file("kept.png"), "old");
  // 0640 differs from the 0644 a new file would get under the common umask 022, so the check below
  // can tell kept permissions from fresh ones.
  chmod(kept.c_str(), 0640);
  ASSERT_TRUE(save_image(kept, picture));
  struct stat st {};
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(same_pixels(cv::imread(kept, cv::IMREAD_COLOR), picture));

  const std::string victim = write_file(dir.file("victim.txt"), "precious");
  const std::string link = dir.file("link.png");
  // The link has a picture's extension but points at a text file. Saving to it must put a regular
  // file in the link's place; writing through it would destroy the text.
  fs::create_symlink(victim, link);
  ASSERT_TRUE(save_image(link, picture));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(victim), "precious");
}

// Every refusal leaves the name as it was and no temporary file behind.
TEST(SaveImage, RefusalsSayWhyAndLeaveNothing) {
  TempDir dir;
  write_file(dir.file("file.txt"), "a file, not a folder");
  // The folder's name carries a known extension, so the refusal expected for it comes from
  // replacing the name, not from the format.
  fs::create_directory(dir.file("folder.png"));
  const cv::Mat picture = textured(32, 24, 1);
  struct Case {
    std::string name;
    cv::Mat image;
    const char* why;
  };
  const Case cases[] = {
      {"out.xyz", picture, "no picture format is known for the extension"},
      {"no-extension", picture, "no picture format is known for the extension"},
      {"empty.png", cv::Mat(), "the image is empty"},
      {"missing/out.png", picture, "cannot create a temporary file beside it: No such file or directory"},
      {"file.txt/out.png", picture, "cannot create a temporary file beside it: Not a directory"},
      {"folder.png", picture, "cannot replace it: Is a directory"},
  };
  // Taken after the fixtures are made, so it holds file.txt and folder.png; every refusal must
  // leave exactly these two names.
  const std::set<std::string> before = names_in(dir.path());
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(save_image(dir.file(c.name), c.image, &why)) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(names_in(dir.path()), before) << c.name;
  }
  // The list of names would look the same had a file taken the folder's place, so its kind is
  // checked as well.
  EXPECT_TRUE(fs::is_directory(dir.file("folder.png")));
}

// A write cut short (here by the file size limit, as by a full disk or a
// kill) never leaves a partial picture under the name: the earlier file
// stays, whole.
TEST(SaveImage, AWriteCutShortLeavesTheEarlierPicture) {
  TempDir dir;
  const cv::Mat earlier = textured(32, 24, 2);
  const std::string path = dir.file("picture.png");
  ASSERT_TRUE(save_image(path, earlier));
  const std::string earlier_bytes = read_file(path);
  std::string why;
  bool written = true;
  {
    // The noise is 400 * 300 * 3 = 360000 bytes before encoding and hardly shrinks, far over the
    // 16384 allowed. The inner scope lifts the limit before the checks, so a failure report is not
    // cut short by it.
    FileSizeLimit limit(16 * 1024);
    written = save_image(path, noise(400, 300), &why);
  }
  EXPECT_FALSE(written);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(read_file(path), earlier_bytes);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"picture.png"}));
}

// The drivers that write pictures: a failed write is reported, the results
// are kept, and an earlier picture under the name stays whole.
TEST(DriverPictures, TemplateSearchReportsFailedWritesAndKeepsItsResults) {
  TempDir dir;
  const cv::Mat screen = noise(400, 300);
  // The target is cut from the screen at x 100, y 80, the position the match and its printed row
  // must give.
  const cv::Mat target = screen(cv::Rect(100, 80, 60, 40)).clone();
  const std::string screen_path = write_image(dir.file("screen.png"), screen);
  const std::string target_path = write_image(dir.file("target.png"), target);
  TempDir work;
  // Declared after work and so destroyed first: the process has left the directory by the time
  // work goes.
  ScopedCwd cwd(work.path());

  // An output name of no known format used to throw away the matches.
  const std::string odd = work.file("result.unknown");
  CaptureStdout();
  CaptureStderr();
  auto results = match_by_template(screen_path.c_str(), target_path.c_str(), 1, 1.9, false, 0, 0, 0, 0, false,
                                   odd.c_str());
  std::string out = GetCapturedStdout();
  std::string err = GetCapturedStderr();
  // An assertion that stops the test, since results[0] is read next.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].x, 100);
  EXPECT_NE(err.find("match_by_template: cannot write " + odd + ": no picture format is known"), std::string::npos)
      << err;
  EXPECT_NE(out.find("no.\tx\ty\tscore\n1\t100\t80\t"), std::string::npos) << out;
  EXPECT_EQ(out.find("[time] after writing images:"), std::string::npos) << "no write worked: " << out;
  // The driver writes this relative name into the current directory, which is work here; the
  // refused output name does not prevent it.
  EXPECT_TRUE(fs::exists("input.jpg"));

  // Writes cut short: "input.jpg" and the annotated picture keep what they held.
  const std::string output = work.file("result.png");
  // Both names now hold the small target picture, so a later change to either, whole or partial,
  // shows in its bytes.
  ASSERT_TRUE(save_image(output, target));
  ASSERT_TRUE(save_image("input.jpg", target));
  const std::string output_before = read_file(output);
  const std::string input_before = read_file("input.jpg");
  {
    // The captures go to files as well, so the driver's printed text also has to fit in these 8192
    // bytes.
    FileSizeLimit limit(8 * 1024);
    CaptureStdout();
    CaptureStderr();
    results = match_by_template(screen_path.c_str(), target_path.c_str(), 1, 1.9, false, 0, 0, 0, 0, false,
                                output.c_str());
    out = GetCapturedStdout();
    err = GetCapturedStderr();
  }
  EXPECT_EQ(results.size(), 1u);
  EXPECT_NE(err.find("match_by_template: cannot write input.jpg: "), std::string::npos) << err;
  EXPECT_NE(err.find("match_by_template: cannot write " + output + ": "), std::string::npos) << err;
  EXPECT_EQ(out.find("[time] after writing images:"), std::string::npos) << out;
  EXPECT_EQ(read_file(output), output_before);
  EXPECT_EQ(read_file("input.jpg"), input_before);
  // Besides ruling out leftovers from the cut writes, this shows that result.unknown was never
  // created.
  EXPECT_EQ(names_in(work.path()), (std::set<std::string>{"input.jpg", "result.png"}));
}

TEST(DriverPictures, ScreenDiffAndDebugImageCutShortKeepTheEarlierPicture) {
  TempDir dir;
  const cv::Mat first = noise(400, 300);
  cv::Mat second = first.clone();
  // One black square in otherwise equal pictures, hence the single region expected below.
  second(cv::Rect(50, 50, 40, 40)).setTo(cv::Scalar(0, 0, 0));
  const std::string a = write_image(dir.file("a.png"), first);
  const std::string b = write_image(dir.file("b.png"), second);
  const std::string diff_out = write_image(dir.file("diff.png"), textured(20, 20, 1));
  const std::string debug_out = write_image(dir.file("debug.png"), textured(20, 20, 2));
  const std::set<std::string> before = names_in(dir.path());
  const std::string diff_before = read_file(diff_out);
  const std::string debug_before = read_file(debug_out);

  Finder finder(a.c_str());
  finder.debug(1);
  // The search runs before the limit is set, so of the finder's work only saving the debug image
  // meets it.
  finder.find(b.c_str(), 0.8);
  std::vector<DiffRegion> regions;
  std::string err;
  {
    FileSizeLimit limit(16 * 1024);
    CaptureStdout();
    CaptureStderr();
    regions = screendiff(a.c_str(), b.c_str(), diff_out.c_str());
    finder.debug_save_image(debug_out.c_str());
    // The text is not needed, but the capture must be ended: it restores standard output, and
    // gtest allows one stdout capture at a time.
    GetCapturedStdout();
    err = GetCapturedStderr();
  }
  EXPECT_EQ(regions.size(), 1u);
  EXPECT_NE(err.find("screendiff: cannot write " + diff_out + ": "), std::string::npos) << err;
  EXPECT_NE(err.find("Cannot save the debug image " + debug_out + ": "), std::string::npos) << err;
  EXPECT_EQ(read_file(diff_out), diff_before);
  EXPECT_EQ(read_file(debug_out), debug_before);
  EXPECT_EQ(names_in(dir.path()), before);
}

// With no result the table's header still reaches the stream at once, so
// that it comes before whatever the caller (a JVM, say) prints next.
TEST(PrintedLines, TemplateSearchHeaderIsWrittenAtOnce) {
  TempDir dir;
  const std::string screen = write_image(dir.file("screen.png"), noise(200, 150));
  const std::string target = write_image(dir.file("target.png"), textured(30, 20, 9));
  const std::string captured = dir.file("stdout.txt");
  // Empties the buffer first, or text printed earlier would land in the captured file.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  // As when standard output is a pipe: fully buffered.
  std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  const auto results = match_by_template(screen.c_str(), target.c_str(), 3, 1.99, false, 0, 0, 0, 0, false, nullptr);
  // With full buffering, a header the driver had not flushed would still sit in memory and be
  // missing from the file here.
  const std::string written = read_file(captured);  // before any flush of ours
  // Whatever is left in the buffer must go to the file before the descriptor is switched back, or
  // it would appear on the real output.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_TRUE(results.empty());
  EXPECT_NE(written.find("Results: (0 matches)\nno.\tx\ty\tscore\n"), std::string::npos) << written;
}

// Sixteen threads searching and diffing at once, standard output in a file:
// every line must be one of the lines the drivers print, whole.
TEST(PrintedLines, LinesOfManyThreadsStayWhole) {
  TempDir dir;
  const cv::Mat screen = noise(160, 120);
  cv::Mat changed = screen.clone();
  changed(cv::Rect(20, 20, 20, 20)).setTo(cv::Scalar(0, 0, 0));
  const std::string screen_path = write_image(dir.file("screen.png"), screen);
  const std::string changed_path = write_image(dir.file("changed.png"), changed);
  // The cut at (60,50) lies clear of the black square, which spans 20 to 39 both ways, and gives
  // the row "1 60 50" that the pattern below expects.
  const std::string target_path = write_image(dir.file("target.png"), screen(cv::Rect(60, 50, 30, 20)).clone());
  const std::string captured = dir.file("stdout.txt");

  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  constexpr int kThreads = 16;
  constexpr int kRounds = 15;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while threads run. It gives each thread
    // its own output name, so they contend for standard output and not for one picture.
    threads.emplace_back([&, i] {
      const std::string out = dir.file("diff-" + std::to_string(i) + ".png");
      for (int round = 0; round < kRounds; ++round) {
        match_by_template(screen_path.c_str(), target_path.c_str(), 1, 1.9, false, 0, 0, 0, 0, false, nullptr);
        screendiff(screen_path.c_str(), changed_path.c_str(), out.c_str());
      }
    });
  }
  // Joining comes before the flush and the switch back, so no thread can still print to the
  // restored output or use the locals captured by reference.
  for (std::thread& t : threads) t.join();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);

  // regex_match needs the whole line to fit one alternative, so two lines run together, such as
  // "Found 1 diff regions.no.", count as broken. The "[time] after writing images:" line has no
  // alternative, so it must not appear when the output name is null.
  const std::regex known(
      "|screen_match is called with n=1 and t=1\\.9"
      "|\\[time\\] after loading images:\t[0-9.e-]+ sec\\."
      "|Results: \\(1 matches\\)|no\\.\tx\ty\tscore|1\t60\t50\t(1|0\\.99999[0-9]*)"
      "|Found 1 diff regions\\.|\\([0-9]+,[0-9]+\\)-\\([0-9]+,[0-9]+\\)");
  std::istringstream lines(read_file(captured));
  int total = 0;
  int broken = 0;
  int found_lines = 0;
  std::string example;
  for (std::string line; std::getline(lines, line);) {
    ++total;
    if (line == "Found 1 diff regions.") ++found_lines;
    if (!std::regex_match(line, known)) {
      if (broken++ == 0) example = line;
    }
  }
  EXPECT_EQ(broken, 0) << broken << " of " << total << " lines broken or mixed, such as [" << example << "]";
  // 16 * 15 = 240 lines. The pattern check alone would pass on an empty file; this count shows
  // that no such line was lost.
  EXPECT_EQ(found_lines, kThreads * kRounds);
}
