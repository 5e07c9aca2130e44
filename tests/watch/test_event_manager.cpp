// SPDX-License-Identifier: Apache-2.0
// QuarvelEventManager, Observer and Event: the edge trigger of APPEAR and
// VANISH, CHANGE against the previous frame, and the inputs that cannot be
// used (missing pictures, missing frames, frames of different sizes).
#include "vision/event_manager.h"

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "screen/display.h"

using namespace vision;
using namespace vision::detail;

namespace {

using testsupport::TempDir;
using testsupport::write_image;

// Blurred colour noise: every placement of one such picture in another
// scores low, while the picture itself scores 1.
cv::Mat noise(int width, int height, unsigned seed) {
  cv::Mat img(height, width, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(img, img, cv::Size(3, 3), 0.8);
  return img;
}

void paste(cv::Mat& frame, const cv::Mat& picture, cv::Point at) {
  picture.copyTo(frame(cv::Rect(at, picture.size())));
}

std::string kind(int type) {
  switch (type) {
    case APPEAR:
      return "APPEAR";
    case VANISH:
      return "VANISH";
    case CHANGE:
      return "CHANGE";
    default:
      return std::to_string(type);
  }
}

// "APPEAR 1 (x, y, h, w)" per event, ";"-separated: readable when a test fails.
std::string str(const std::vector<Event>& events) {
  std::ostringstream out;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    out << (i ? "; " : "") << kind(e.type) << " " << e.handler << " (" << e.x << ", " << e.y << ", " << e.h << ", "
        << e.w << ")";
  }
  return out.str();
}

class EventManagerTest : public ::testing::Test {
 protected:
  // Writes the frame under a fresh name and hands it to the manager.
  std::vector<Event> update(QuarvelEventManager& manager, const cv::Mat& frame) {
    const std::string path = write_image(dir.file("frame-" + std::to_string(++frames) + ".png"), frame);
    return manager.update(path.c_str());
  }

  // A noise background with the target (40 wide, 24 high) at `at`, or without it.
  cv::Mat scene(const cv::Point* at) const {
    cv::Mat frame = background.clone();
    if (at != nullptr) paste(frame, target, *at);
    return frame;
  }

  TempDir dir;
  int frames = 0;
  const cv::Mat target = noise(40, 24, 7);
  const std::string target_path = write_image(dir.file("target.png"), target);
  const cv::Mat background = noise(320, 240, 1);
  // A flat frame: every pixel painted white on it changes by 3 x 55 > 50.
  const cv::Mat grey = cv::Mat(240, 320, CV_8UC3, cv::Scalar(200, 200, 200));
};

// ------------------------------------------------------------- the records

TEST(EventRecord, HeightComesBeforeWidth) {
  static_assert(sizeof(Event) == 6 * sizeof(int), "Event is six ints");
  const Event e{CHANGE, 3, 10, 20, 30, 40};
  EXPECT_EQ(e.type, CHANGE);
  EXPECT_EQ(e.handler, 3);
  EXPECT_EQ(e.x, 10);
  EXPECT_EQ(e.y, 20);
  EXPECT_EQ(e.h, 30);
  EXPECT_EQ(e.w, 40);
  EXPECT_LT(offsetof(Event, h), offsetof(Event, w));
}

TEST_F(EventManagerTest, ObserverTakesWidthFirstAndStoresItSecond) {
  const Observer o(APPEAR, target_path.c_str(), 5, 1, 2, 30, 40);
  EXPECT_EQ(o.type, APPEAR);
  EXPECT_EQ(o.x, 1);
  EXPECT_EQ(o.y, 2);
  EXPECT_EQ(o.w, 30);
  EXPECT_EQ(o.h, 40);
  EXPECT_EQ(o.handler, 5);
  EXPECT_FALSE(o.fired);
  EXPECT_EQ(o.target_image.size(), target.size());
}

TEST_F(EventManagerTest, ObserverPictures) {
  // A grey picture is loaded in colour.
  cv::Mat grey_target;
  cv::cvtColor(target, grey_target, cv::COLOR_BGR2GRAY);
  const std::string grey_path = write_image(dir.file("grey.png"), grey_target);
  const std::string missing = dir.file("missing.png");
  struct Case {
    int type;
    std::string path;
    bool has_picture;
    std::string message;
  };
  const Case cases[] = {
      {APPEAR, grey_path, true, ""},
      {VANISH, missing, false, "can not load the image for the observer from:" + missing + "\n"},
      {APPEAR, "", false, "can not load the image for the observer from:\n"},
      {CHANGE, "", false, ""},             // a change observer has no picture and wants none
      {CHANGE, target_path, false, ""},    // nor is one loaded for it
      {7, target_path, true, ""},          // unknown kinds load theirs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kind(c.type) + " " + c.path);
    testing::internal::CaptureStderr();
    const Observer o(c.type, c.path.c_str(), 1, 0, 0, 10, 10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(!o.target_image.empty(), c.has_picture);
    if (c.has_picture) {
      EXPECT_EQ(o.target_image.type(), CV_8UC3);
    }
  }
}

// ------------------------------------------------------ the edge trigger

TEST(ObserverTrigger, FollowsTheStateTable) {
  struct Case {
    int type;
    bool fired_before;
    double score;
    bool fires;
    bool fired_after;
  };
  const Case cases[] = {
      {APPEAR, false, 0.95, true, true},   // seen: event
      {APPEAR, true, 0.95, false, true},   // still seen: nothing
      {APPEAR, false, 0.8000001, true, true},
      {APPEAR, true, 0.8, false, false},   // exactly 0.8 is not seen and re-arms
      {APPEAR, false, 0.8, false, false},
      {APPEAR, true, 0.3, false, false},
      {APPEAR, true, -1.0, false, false},  // no match at all
      {VANISH, false, 0.3, true, true},    // not seen: event
      {VANISH, true, 0.3, false, true},    // still not seen: nothing
      {VANISH, false, -1.0, true, true},
      {VANISH, false, 0.7999999, true, true},
      {VANISH, true, 0.8, false, false},   // exactly 0.8 counts as seen and re-arms
      {VANISH, false, 0.8, false, false},
      {VANISH, true, 1.0, false, false},
      {CHANGE, false, 0.9, false, false},  // CHANGE has no edge trigger
      {7, false, 0.9, false, false},       // unknown kinds never fire
      {7, false, 0.1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kind(c.type) + (c.fired_before ? " fired, score " : " armed, score ") + std::to_string(c.score));
    Observer o(CHANGE, "", 1, 0, 0, 10, 10);
    o.type = c.type;
    o.fired = c.fired_before;
    EXPECT_EQ(o.trigger(c.score), c.fires);
    EXPECT_EQ(o.fired, c.fired_after);
  }
}

// ------------------------------------------------------- APPEAR / VANISH

TEST_F(EventManagerTest, AppearFiresOnFirstSightAndAgainOnlyAfterAnAbsence) {
  QuarvelEventManager manager;
  manager.addObserver(APPEAR, target_path.c_str(), 1, 20, 20, 200, 150);
  manager.addObserver(VANISH, target_path.c_str(), 2, 20, 20, 200, 150);
  const cv::Point p1(50, 60), p2(120, 100);
  // Visible in frames 1 to 3 (moved in 3), absent in 4, back in 5.
  EXPECT_EQ(str(update(manager, scene(&p1))), "APPEAR 1 (50, 60, 24, 40)");
  EXPECT_EQ(str(update(manager, scene(&p1))), "");
  EXPECT_EQ(str(update(manager, scene(&p2))), "");
  EXPECT_EQ(str(update(manager, scene(nullptr))), "VANISH 2 (20, 20, 150, 200)");
  EXPECT_EQ(str(update(manager, scene(&p2))), "APPEAR 1 (120, 100, 24, 40)");
}

TEST_F(EventManagerTest, VanishFiresOnTheFirstUpdateWhenAbsentFromTheStart) {
  QuarvelEventManager manager;
  manager.addObserver(VANISH, target_path.c_str(), 4, 0, 0, 320, 240);
  const cv::Point p(200, 30);
  EXPECT_EQ(str(update(manager, scene(nullptr))), "VANISH 4 (0, 0, 240, 320)");
  EXPECT_EQ(str(update(manager, scene(nullptr))), "");
  EXPECT_EQ(str(update(manager, scene(&p))), "");
  EXPECT_EQ(str(update(manager, scene(nullptr))), "VANISH 4 (0, 0, 240, 320)");
}

TEST_F(EventManagerTest, OnlyTheObserversRectangleIsSearched) {
  QuarvelEventManager manager;
  manager.addObserver(APPEAR, target_path.c_str(), 1, 0, 0, 160, 240);    // left half
  manager.addObserver(VANISH, target_path.c_str(), 2, 160, 0, 160, 240);  // right half
  const cv::Point left(30, 100), right(230, 100);
  EXPECT_EQ(str(update(manager, scene(&left))), "APPEAR 1 (30, 100, 24, 40); VANISH 2 (160, 0, 240, 160)");
  EXPECT_EQ(str(update(manager, scene(&right))), "");
  EXPECT_EQ(str(update(manager, scene(&left))), "APPEAR 1 (30, 100, 24, 40); VANISH 2 (160, 0, 240, 160)");
}

// ------------------------------------------------------------------ CHANGE

TEST_F(EventManagerTest, ChangeNeverFiresOnTheFirstUpdate) {
  QuarvelEventManager manager;
  manager.addObserver(CHANGE, "", 3, 0, 0, 320, 240);
  EXPECT_EQ(str(update(manager, background)), "");
}

TEST_F(EventManagerTest, ChangeFiresOnEveryUpdateWithTwentyChangedPixels) {
  QuarvelEventManager manager;
  manager.addObserver(CHANGE, "", 3, 100, 50, 120, 100);
  const auto painted = [this](cv::Rect r) {
    cv::Mat frame = grey.clone();
    cv::rectangle(frame, r, cv::Scalar(255, 255, 255), cv::FILLED);
    return frame;
  };
  const std::string event = "CHANGE 3 (100, 50, 100, 120)";
  EXPECT_EQ(str(update(manager, grey)), "");
  EXPECT_EQ(str(update(manager, painted({120, 70, 5, 4}))), event);   // 20 pixels
  EXPECT_EQ(str(update(manager, painted({150, 90, 5, 4}))), event);   // consecutive
  EXPECT_EQ(str(update(manager, painted({150, 90, 5, 4}))), "");      // same as before
  EXPECT_EQ(str(update(manager, painted({150, 90, 5, 4}))), "");
  EXPECT_EQ(str(update(manager, grey)), event);                       // changed back
  EXPECT_EQ(str(update(manager, painted({130, 60, 19, 1}))), "");     // 19 pixels: too few
  EXPECT_EQ(str(update(manager, grey)), "");
  EXPECT_EQ(str(update(manager, painted({10, 10, 60, 60}))), "");     // outside the rectangle
  EXPECT_EQ(str(update(manager, painted({10, 10, 60, 60}))), "");
}

TEST_F(EventManagerTest, SeveralChangeObserversEachReportTheirOwnRectangle) {
  QuarvelEventManager manager;
  manager.addObserver(CHANGE, "", 1, 0, 0, 100, 100);
  manager.addObserver(CHANGE, "", 2, 110, 0, 100, 100);
  manager.addObserver(CHANGE, "", 3, 220, 0, 100, 100);
  const auto painted = [this](std::vector<int> columns) {
    cv::Mat frame = grey.clone();
    for (int x : columns) cv::rectangle(frame, cv::Rect(x, 40, 10, 10), cv::Scalar(0, 0, 0), cv::FILLED);
    return frame;
  };
  EXPECT_EQ(str(update(manager, grey)), "");
  // The unchanged first rectangle does not hide the change of the second.
  EXPECT_EQ(str(update(manager, painted({150}))), "CHANGE 2 (110, 0, 100, 100)");
  EXPECT_EQ(str(update(manager, painted({20, 150, 250}))), "CHANGE 1 (0, 0, 100, 100); CHANGE 3 (220, 0, 100, 100)");
}

// ------------------------------------------------------ several observers

TEST_F(EventManagerTest, EventsComeInRegistrationOrderAndSharedHandlersAllReport) {
  const cv::Mat other = noise(30, 30, 11);
  const std::string other_path = write_image(dir.file("other.png"), other);
  QuarvelEventManager manager;
  manager.addObserver(VANISH, other_path.c_str(), 9, 0, 0, 320, 240);
  manager.addObserver(CHANGE, "", 9, 0, 0, 320, 240);
  manager.addObserver(APPEAR, target_path.c_str(), 9, 0, 0, 320, 240);
  manager.addObserver(APPEAR, target_path.c_str(), 9, 0, 0, 320, 240);
  manager.addObserver(7, target_path.c_str(), 9, 0, 0, 320, 240);  // never fires
  const cv::Point p(10, 10), q(200, 150);
  EXPECT_EQ(str(update(manager, scene(&p))),
            "VANISH 9 (0, 0, 240, 320); APPEAR 9 (10, 10, 24, 40); APPEAR 9 (10, 10, 24, 40)");
  EXPECT_EQ(str(update(manager, scene(&q))), "CHANGE 9 (0, 0, 240, 320)");
  ASSERT_EQ(manager.get_observers().size(), 5u);
}

// ------------------------------------------------- inputs that cannot be used

TEST_F(EventManagerTest, ObserversWithoutPictureAreSkipped) {
  QuarvelEventManager manager;
  const std::string missing = dir.file("missing.png");
  testing::internal::CaptureStderr();
  manager.addObserver(APPEAR, missing.c_str(), 1, 0, 0, 320, 240);
  manager.addObserver(VANISH, missing.c_str(), 2, 0, 0, 320, 240);
  manager.addObserver(VANISH, target_path.c_str(), 3, 0, 0, 320, 240);
  const std::string registered = testing::internal::GetCapturedStderr();
  EXPECT_NE(registered.find("can not load the image for the observer from:" + missing), std::string::npos);
  // The observer without a picture neither fires nor stops the others.
  EXPECT_EQ(str(update(manager, scene(nullptr))), "VANISH 3 (0, 0, 240, 320)");
  const cv::Point p(5, 5);
  EXPECT_EQ(str(update(manager, scene(&p))), "");
}

// A rectangle outside the frame, or an empty one, holds nothing to search:
// neither APPEAR nor VANISH fires there, and the message comes once.
TEST_F(EventManagerTest, ObserversOutsideTheFrameOrEmptyFireNothingAndSaySoOnce) {
  struct Case {
    int x, y, w, h;
    const char* what;
  };
  const Case cases[] = {{400, 300, 50, 50, "right of and below the frame"},
                        {-100, 0, 50, 50, "left of the frame"},
                        {10, 10, 0, 50, "no width"},
                        {10, 10, 50, -5, "negative height"}};
  for (const Case& c : cases) {
    QuarvelEventManager manager;
    manager.addObserver(APPEAR, target_path.c_str(), 1, c.x, c.y, c.w, c.h);
    manager.addObserver(VANISH, target_path.c_str(), 2, c.x, c.y, c.w, c.h);
    manager.addObserver(VANISH, target_path.c_str(), 3, 0, 0, 320, 240);
    const cv::Point p(5, 5);
    testing::internal::CaptureStderr();
    EXPECT_EQ(str(update(manager, scene(nullptr))), "VANISH 3 (0, 0, 240, 320)") << c.what;
    EXPECT_EQ(str(update(manager, scene(&p))), "") << c.what;
    EXPECT_EQ(str(update(manager, scene(nullptr))), "VANISH 3 (0, 0, 240, 320)") << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char* handler : {"Observer 1: ", "Observer 2: "}) {
      const std::size_t first = err.find(handler);
      EXPECT_NE(first, std::string::npos) << c.what << ": " << err;
      EXPECT_EQ(err.find(handler, first + 1), std::string::npos) << c.what << ": said more than once: " << err;
    }
    EXPECT_NE(err.find("lies outside the frame (320 x 240) or is empty"), std::string::npos) << err;
    EXPECT_EQ(err.find("Region of interest"), std::string::npos) << c.what << ": " << err;
  }
}

TEST_F(EventManagerTest, FrameThatFailsToLoadFiresNothingAndLeavesNoPreviousFrame) {
  QuarvelEventManager manager;
  manager.addObserver(APPEAR, target_path.c_str(), 1, 0, 0, 320, 240);
  manager.addObserver(VANISH, target_path.c_str(), 2, 0, 0, 320, 240);
  manager.addObserver(CHANGE, "", 3, 0, 0, 320, 240);
  const cv::Point p(50, 50), q(100, 100);
  EXPECT_EQ(str(update(manager, scene(&p))), "APPEAR 1 (50, 50, 24, 40)");

  const std::string missing = dir.file("no-such-frame.png");
  testing::internal::CaptureStderr();
  EXPECT_EQ(str(manager.update(missing.c_str())), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot load screen image " + missing), std::string::npos);

  // No previous frame to compare with; the skipped frame re-armed nothing,
  // so the picture still seen does not fire again.
  EXPECT_EQ(str(update(manager, scene(&q))), "");
  EXPECT_EQ(str(update(manager, scene(&p))), "CHANGE 3 (0, 0, 240, 320)");
  EXPECT_EQ(str(manager.update(nullptr)), "");
}

TEST_F(EventManagerTest, ChangeComparesOnlyWhatFramesOfDifferentSizesBothCover) {
  QuarvelEventManager manager;
  manager.addObserver(CHANGE, "", 1, 250, 50, 300, 300);   // reaches past the small frame
  manager.addObserver(CHANGE, "", 2, 400, 300, 100, 100);  // only on the large frame
  const auto spots = [](cv::Size size, std::vector<cv::Point> at) {
    cv::Mat frame(size, CV_8UC3, cv::Scalar(200, 200, 200));
    for (cv::Point p : at) cv::rectangle(frame, cv::Rect(p, cv::Size(10, 10)), cv::Scalar(0, 0, 0), cv::FILLED);
    return frame;
  };
  const cv::Size small(320, 240), large(640, 480);
  const std::string one = "CHANGE 1 (250, 50, 300, 300)";
  EXPECT_EQ(str(update(manager, spots(small, {}))), "");
  // Differences where only the large frame has pixels are not compared.
  EXPECT_EQ(str(update(manager, spots(large, {{330, 100}, {480, 370}}))), "");
  EXPECT_EQ(str(update(manager, spots(small, {}))), "");
  EXPECT_EQ(str(update(manager, spots(small, {{260, 60}}))), one);
  EXPECT_EQ(str(update(manager, spots(large, {{260, 60}, {330, 100}, {480, 370}}))), "");
  // Between two large frames the whole rectangles are compared.
  EXPECT_EQ(str(update(manager, spots(large, {{260, 60}, {330, 100}}))), "CHANGE 2 (400, 300, 100, 100)");
  EXPECT_EQ(str(update(manager, spots(large, {{260, 60}}))), one);
  // Shrinking and growing again, with changes in the common part.
  EXPECT_EQ(str(update(manager, spots(small, {}))), one);
  EXPECT_EQ(str(update(manager, spots(large, {{270, 200}}))), one);
}

// --------------------------------------------------------------- debugging

// Headless, every window the manager opens says so on standard error; with
// a display it would wait for a key. Also run under Xvfb (tests/selftest/suite.cmake),
// where a single window would block the test until its timeout.
TEST_F(EventManagerTest, DebugOffShowsNothing) {
  QuarvelEventManager manager;
  manager.setDebugMode(true);
  manager.setDebugMode(false);
  manager.addObserver(APPEAR, target_path.c_str(), 1, 0, 0, 320, 240);
  manager.addObserver(CHANGE, "", 2, 0, 0, 320, 240);
  const cv::Point p(50, 50), q(90, 90);
  testing::internal::CaptureStderr();
  EXPECT_EQ(str(update(manager, scene(&p))), "APPEAR 1 (50, 50, 24, 40)");
  EXPECT_EQ(str(update(manager, scene(&q))), "CHANGE 2 (0, 0, 240, 320)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(EventManagerTest, DebugOnShowsOneWindowPerEvent) {
  if (display_available()) GTEST_SKIP() << "a display is reachable: the windows would wait for a key";
  QuarvelEventManager manager;
  manager.setDebugMode(true);
  manager.addObserver(APPEAR, target_path.c_str(), 1, 0, 0, 320, 240);
  manager.addObserver(VANISH, target_path.c_str(), 2, 0, 0, 320, 240);
  manager.addObserver(CHANGE, "", 3, 0, 0, 320, 240);
  const cv::Point p(50, 50), q(90, 90);
  const auto windows = [](const std::string& err) {
    int n = 0;
    for (std::size_t at = err.find("\"Result\""); at != std::string::npos; at = err.find("\"Result\"", at + 1)) ++n;
    return n;
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(str(update(manager, scene(&p))), "APPEAR 1 (50, 50, 24, 40)");
  EXPECT_EQ(windows(testing::internal::GetCapturedStderr()), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(str(update(manager, scene(nullptr))), "VANISH 2 (0, 0, 240, 320); CHANGE 3 (0, 0, 240, 320)");
  EXPECT_EQ(windows(testing::internal::GetCapturedStderr()), 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(str(update(manager, scene(nullptr))), "");
  EXPECT_EQ(windows(testing::internal::GetCapturedStderr()), 0);
}

}  // namespace

namespace {

// Frames in memory fire exactly the events of the same frames as files,
// through every edge of the triggers (the bundled frame series).
TEST(EventManagerFrames, InMemoryGiveTheEventsOfTheFiles) {
  const std::string data = testsupport::source_dir() + "/testdata/";
  const auto observe = [&](QuarvelEventManager& m) {
    m.addObserver(APPEAR, (data + "advanced.png").c_str(), 1, 450, 300, 400, 400);
    m.addObserver(VANISH, (data + "advanced.png").c_str(), 2, 450, 300, 400, 400);
    m.addObserver(CHANGE, "", 3, 450, 300, 400, 400);
    m.addObserver(APPEAR, (data + "firewire.png").c_str(), 4, 100, 150, 250, 400);
    m.addObserver(VANISH, (data + "firewire.png").c_str(), 5, 100, 150, 250, 400);
  };
  QuarvelEventManager by_path;
  QuarvelEventManager by_frame;
  observe(by_path);
  observe(by_frame);
  int fired = 0;
  for (int i = 1; i <= 20; ++i) {
    const std::string path = data + "frames/" + std::to_string(i) + ".png";
    const std::string expected = str(by_path.update(path.c_str()));
    cv::Mat frame = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(frame.empty()) << path;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const std::vector<Event> events = by_frame.update_frame(frame);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(str(events), expected) << "frame " << i;
    fired += static_cast<int>(events.size());
    frame.setTo(cv::Scalar(0, 0, 0));  // the caller reuses its image: the kept frame is a copy
  }
  EXPECT_GT(fired, 20);
}

TEST_F(EventManagerTest, UnusableFrameInMemoryFiresNothingAndLeavesNoPreviousFrame) {
  QuarvelEventManager manager;
  manager.addObserver(VANISH, target_path.c_str(), 1, 0, 0, 320, 240);
  manager.addObserver(CHANGE, "", 2, 0, 0, 320, 240);
  EXPECT_EQ(str(manager.update_frame(grey)), "VANISH 1 (0, 0, 240, 320)");
  testing::internal::CaptureStderr();
  EXPECT_EQ(str(manager.update_frame(cv::Mat(240, 320, CV_16UC3, cv::Scalar(9)))), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not 8-bit grey or colour"), std::string::npos);
  EXPECT_EQ(str(manager.update_frame(cv::Mat())), "");
  // Nothing to compare the next frame with; the one after it changed.
  EXPECT_EQ(str(manager.update_frame(grey)), "");
  cv::Mat grey_frame;
  cv::cvtColor(background, grey_frame, cv::COLOR_BGR2GRAY);  // grey frames are taken in colour
  EXPECT_EQ(str(manager.update_frame(grey_frame)), "CHANGE 2 (0, 0, 240, 320)");
}

}  // namespace
