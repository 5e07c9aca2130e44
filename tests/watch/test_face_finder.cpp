// SPDX-License-Identifier: Apache-2.0
// FaceFinder on a real photograph (testdata/astronaut.png, one frontal face
// near (176, 65), about 98 pixels wide), the shared cascade and its lookup.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "support/test_support.h"
#include "vision/finder.h"

using namespace vision;

namespace {

using testsupport::TempDir;
using testsupport::write_image;

// Returned by value, so in FaceFinder f(photo().c_str()) the pointer stays valid only until the
// constructor returns.
std::string photo() { return testsupport::source_dir() + "/testdata/astronaut.png"; }

// Drains the finder through hasNext() and next(), which uses the results up. The cap of 50 ends
// the loop even if hasNext() never turns false, so such a failure shows as a wrong count and not
// as a hang.
std::vector<Match> take_all(FaceFinder& f) {
  std::vector<Match> out;
  while (f.hasNext() && out.size() < 50) out.push_back(f.next());
  return out;
}

// The face of the photograph: its centre lies inside the detection.
bool is_the_face(const Match& m, double scale = 1.0) {
  // The centre follows from the box in the file comment: 176 + 98 / 2 = 225 and 65 + 98 / 2 = 114.
  // For a picture resized by 0.4 it becomes (90, 45), the fraction being cut off.
  const int cx = static_cast<int>(225 * scale);
  const int cy = static_cast<int>(114 * scale);
  return m.x < cx && cx < m.x + m.w && m.y < cy && cy < m.y + m.h;
}

// Runs the body with the working directory changed, restoring it after.
class InDirectory {
 public:
  // old_ is read before the directory changes. If the change throws, no destructor runs, and none
  // is needed. The working directory belongs to the whole process, so this must not be used while
  // other threads resolve relative paths.
  explicit InDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(FaceFinder, FindsTheFaceInTheUpperHalf) {
  FaceFinder f(photo().c_str());
  // The region is x, y, width, height and has to be set before find(), which searches it.
  f.setROI(0, 0, 512, 250);
  f.find();
  const std::vector<Match> faces = take_all(f);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_TRUE(is_the_face(faces[0])) << faces[0].x << "," << faces[0].y << " " << faces[0].w;
  EXPECT_GE(faces[0].w, 80);
  EXPECT_EQ(faces[0].w, faces[0].h);
  // Faces carry no similarity score. next() on a finder with no results also returns -1, so only
  // hasNext() tells a face from nothing.
  EXPECT_EQ(faces[0].score, -1.0);
  EXPECT_FALSE(f.hasNext());
}

TEST(FaceFinder, RegionOffsetGivesScreenCoordinates) {
  FaceFinder whole(photo().c_str());
  whole.setROI(0, 0, 512, 250);
  whole.find();
  const Match reference = whole.next();

  FaceFinder part(photo().c_str());
  // The region spans x 130 to 330 and y 30 to 210, which holds the whole face. Coordinates left
  // relative to the region would be near (46, 35) instead of (176, 65) and fail the checks below.
  part.setROI(130, 30, 200, 180);
  part.find();
  const std::vector<Match> faces = take_all(part);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_TRUE(is_the_face(faces[0]));
  EXPECT_GE(faces[0].x, 130);
  EXPECT_GE(faces[0].y, 30);
  // The scan starts from another corner and covers another area than in the full search, so the
  // box may shift by a few pixels; equality would be too strict.
  EXPECT_NEAR(faces[0].x, reference.x, 12);
  EXPECT_NEAR(faces[0].y, reference.y, 12);
}

TEST(FaceFinder, NoFaceAndTooSmallFaces) {
  TempDir dir;
  FaceFinder plain(write_image(dir.file("gui.png"), testsupport::textured(320, 240, 1)).c_str());
  plain.find();
  EXPECT_FALSE(plain.hasNext());

  const cv::Mat full = cv::imread(photo());
  ASSERT_FALSE(full.empty());
  struct Case {
    double scale;
    bool found;
  };
  // At 0.4 the face is about 46 pixels wide, at 0.3 about 30: below 40.
  for (const Case& c : {Case{0.4, true}, Case{0.3, false}}) {
    cv::Mat small;
    // The empty size makes resize compute it from the two factors. INTER_AREA averages the source
    // pixels, which avoids aliasing when shrinking.
    cv::resize(full, small, cv::Size(), c.scale, c.scale, cv::INTER_AREA);
    FaceFinder f(write_image(dir.file("small.png"), small).c_str());
    f.find();
    const std::vector<Match> faces = take_all(f);
    bool face = false;
    for (const Match& m : faces) {
      EXPECT_GE(m.w, 40);
      // One hit on the face is enough. Other detections are allowed, but they too must keep the
      // minimum width of 40.
      face = face || is_the_face(m, c.scale);
    }
    EXPECT_EQ(face, c.found) << c.scale;
  }
}

TEST(FaceFinder, RepeatedFindGivesTheSameFacesAndRelabels) {
  FaceFinder f(photo().c_str());
  f.debug(1);
  f.find();
  const std::vector<Match> first = take_all(f);
  // Assigning a cv::Mat shares its pixels, so the clone keeps the first picture independent of
  // whatever the second find() draws.
  const cv::Mat first_image = f.get_debug_image().clone();
  f.find();
  const std::vector<Match> second = take_all(f);
  ASSERT_EQ(first.size(), second.size());
  // first[0] is read further down, so an empty result has to end the test here.
  ASSERT_FALSE(first.empty());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].x, second[i].x);
    EXPECT_EQ(first[i].y, second[i].y);
    EXPECT_EQ(first[i].w, second[i].w);
  }
  // Labels restart at 1: the picture is the same as after the first pass.
  EXPECT_EQ(cv::norm(first_image, f.get_debug_image(), cv::NORM_INF), 0.0);
  // Faces are framed in black (score -1).
  EXPECT_EQ(f.get_debug_image().at<cv::Vec3b>(first[0].y, first[0].x), cv::Vec3b(0, 0, 0));
  TempDir dir;
  f.debug_save_image(dir.file("faces.png").c_str());
  EXPECT_FALSE(cv::imread(dir.file("faces.png")).empty());
}

TEST(FaceFinder, CascadeIsSharedWhileAnyFinderLives) {
  // Holds only while no finder is alive, so a finder kept in a static or global object by another
  // test would break it.
  ASSERT_FALSE(FaceFinder::cascade_loaded());
  auto a = std::make_unique<FaceFinder>(photo().c_str());
  auto b = std::make_unique<FaceFinder>(photo().c_str());
  EXPECT_TRUE(FaceFinder::cascade_loaded());
  a.reset();
  EXPECT_TRUE(FaceFinder::cascade_loaded());
  b->setROI(0, 0, 512, 250);
  b->find();
  EXPECT_EQ(take_all(*b).size(), 1u);
  b.reset();
  EXPECT_FALSE(FaceFinder::cascade_loaded());
  FaceFinder c(photo().c_str());  // loads it again
  EXPECT_TRUE(FaceFinder::cascade_loaded());
}

TEST(FaceFinder, CascadeLookup) {
  TempDir dir;
  // Made absolute before the working directory changes, since a relative path would then point
  // elsewhere.
  const std::string abs_photo = std::filesystem::absolute(photo()).string();
  {
    // From any working directory the installed cascade is found.
    InDirectory in(dir.path());
    FaceFinder f(abs_photo.c_str());
    f.setROI(0, 0, 512, 250);
    f.find();
    EXPECT_EQ(take_all(f).size(), 1u);
  }
  {
    // A file of that name in the working directory comes first: here the
    // eye cascade, which finds the two eyes instead of the one face.
    const std::string eye = "/usr/share/opencv4/haarcascades/haarcascade_eye.xml";
    // The skip leaves the test at once, but the lookup from a foreign directory has already been
    // checked above.
    if (!std::filesystem::exists(eye)) GTEST_SKIP() << "no eye cascade installed";
    cv::CascadeClassifier eyes(eye);
    std::vector<cv::Rect> expected;
    // Repeats the search directly with the eye cascade, to get the count the finder must reach.
    // Region, scale step, neighbour count and minimum size therefore have to agree with what
    // FaceFinder uses. These boxes are relative to the cropped region, so only the counts are
    // compared.
    eyes.detectMultiScale(cv::imread(abs_photo)(cv::Rect(0, 0, 512, 250)), expected, 1.1, 2,
                          cv::CASCADE_DO_CANNY_PRUNING, cv::Size(40, 40));
    // With exactly one hit the count could not show which of the two cascades was loaded.
    ASSERT_NE(expected.size(), 1u);
    std::filesystem::copy_file(eye, dir.file("haarcascade_frontalface_alt.xml"));
    // Declared after the temporary directory and so destroyed before it: the process has left the
    // directory by the time TempDir is destroyed.
    InDirectory in(dir.path());
    FaceFinder f(abs_photo.c_str());
    f.setROI(0, 0, 512, 250);
    f.find();
    EXPECT_EQ(take_all(f).size(), expected.size());
  }
}

TEST(FaceFinder, MissingCascadeOrScreenFindsNothing) {
  // cascade_name is shared by all finders, so it must be put back for the tests that follow. The
  // checks in between are EXPECT, not ASSERT, so a failure still reaches the restoring line.
  const char* saved = cascade_name;
  cascade_name = "no_such_cascade.xml";
  testing::internal::CaptureStderr();
  {
    FaceFinder f(photo().c_str());
    f.find();
    EXPECT_FALSE(f.hasNext());
    EXPECT_EQ(f.next().score, -1.0);
  }
  // Compared in full: the message comes once for construction, find() and next() together, and has
  // no newline.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't load the face cascade");
  cascade_name = saved;

  testing::internal::CaptureStderr();
  FaceFinder f("no/such/photo.png");
  f.find();
  EXPECT_FALSE(f.hasNext());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot load screen image no/such/photo.png\n");
}

}  // namespace

// Finders on several threads, each made, searching and destroyed while the
// others work: every detection must equal the one made alone, and the shared
// cascade must come and go cleanly.
TEST(FaceFinder, ConcurrentFindsEqualSerialOnes) {
  const std::string faces = testsupport::source_dir() + "/testdata/faces.jpg";
  const auto detect = [&faces] {
    FaceFinder f(faces.c_str());
    f.find();
    return take_all(f);
  };
  // The reference run ends before the threads start. Its finder is gone by then, so the threads
  // begin with no cascade loaded and contend for loading it.
  const std::vector<Match> serial = detect();
  ASSERT_GE(serial.size(), 2u);
  constexpr int kThreads = 4;
  constexpr int kFinds = 25;
  // The workers only count mismatches, atomically, and the main thread checks the sum of the 4 x
  // 25 = 100 finds once they have ended.
  std::atomic<int> differing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kFinds; ++i) {
        const std::vector<Match> found = detect();
        bool same = found.size() == serial.size();
        // same stops the loop at the first difference and keeps k in range when the sizes differ.
        // Faces are compared by position, so their order must match too.
        for (std::size_t k = 0; same && k < found.size(); ++k) {
          same = found[k].x == serial[k].x && found[k].y == serial[k].y && found[k].w == serial[k].w &&
                 found[k].h == serial[k].h;
        }
        if (!same) ++differing;
      }
    });
  }
  // The threads use detect, serial and differing by reference, so they must be joined before these
  // go out of scope and before the results are read.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(differing.load(), 0) << "of " << kThreads * kFinds << " concurrent finds";
  EXPECT_FALSE(FaceFinder::cascade_loaded());
}

namespace {

// Opened on the photograph in memory, colour or grey: the faces of the file.
TEST(FaceFinder, OnAnImageInMemoryFindsWhatTheFileGives) {
  FaceFinder from_file(photo().c_str());
  from_file.find();
  const std::vector<Match> expected = take_all(from_file);
  ASSERT_FALSE(expected.empty());

  const cv::Mat colour = cv::imread(photo(), cv::IMREAD_COLOR);
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::Mat grey_as_colour;
  cv::cvtColor(grey, grey_as_colour, cv::COLOR_GRAY2BGR);
  // The grey picture gets its own reference, made from three equal channels, so the test does not
  // assume that grey and colour detection agree.
  FaceFinder grey_reference(grey_as_colour);
  grey_reference.find();
  const std::vector<Match> expected_grey = take_all(grey_reference);

  struct Row {
    const char* what;
    cv::Mat image;
    // A reference, so the vectors it is bound to must outlive the rows; both are locals of the
    // test.
    const std::vector<Match>& faces;
  };
  for (const Row& row : std::vector<Row>{{"colour", colour, expected}, {"grey", grey, expected_grey}}) {
    testing::internal::CaptureStderr();
    FaceFinder f(row.image);
    f.find();
    const std::vector<Match> faces = take_all(f);
    // Fetching the text also ends the capture. It comes before the ASSERT, which could leave the
    // test with the capture still open, and before the next row starts another.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << row.what;
    ASSERT_EQ(faces.size(), row.faces.size()) << row.what;
    for (size_t i = 0; i < faces.size(); ++i) {
      EXPECT_EQ(cv::Rect(faces[i].x, faces[i].y, faces[i].w, faces[i].h),
                cv::Rect(row.faces[i].x, row.faces[i].y, row.faces[i].w, row.faces[i].h))
          << row.what;
    }
  }
}

TEST(FaceFinder, OnAnUnusableImageInMemoryFindsNothing) {
  struct Row {
    cv::Mat image;
    const char* message;
  };
  // An empty image is refused silently, while four channels or float pixels give one message for
  // construction and find() together.
  for (const Row& row : std::vector<Row>{{cv::Mat(), ""},
                                         {cv::Mat(64, 64, CV_8UC4, cv::Scalar(1, 2, 3, 4)),
                                          "Cannot use the screen image: not 8-bit grey or colour\n"},
                                         {cv::Mat(64, 64, CV_32FC3, cv::Scalar(0.5)),
                                          "Cannot use the screen image: not 8-bit grey or colour\n"}}) {
    testing::internal::CaptureStderr();
    FaceFinder f(row.image);
    f.find();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message);
    EXPECT_FALSE(f.has_screen_image());
    EXPECT_FALSE(f.hasNext());
    // The refused 64 x 64 images report width 0 as well, so nothing of them is kept as the screen.
    EXPECT_EQ(f.get_screen_width(), 0);
  }
}

}  // namespace
