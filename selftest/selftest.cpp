// SPDX-License-Identifier: Apache-2.0
#include "selftest/selftest.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <system_error>
#include <vector>

#include "vision/finder.h"

namespace vision::selftest {

// With screen 1 this gives testdata/images/1-screen.png, relative to the working directory like
// the other paths built here.
std::string screen_image_path(int screen) {
  std::ostringstream path;
  path << "testdata/images/" << screen << "-screen.png";
  return path.str();
}

std::string target_image_path(int screen, int target) {
  std::ostringstream path;
  path << "testdata/images/" << screen << "-target-" << target << ".png";
  return path.str();
}

// The tag keeps the pictures of different passes apart: screen 1, target 2 and tag above-0.8 give
// testdata/results/1-[above-0.8]-target-2.png.
std::string result_image_path(int screen, int target, std::string tag) {
  std::ostringstream path;
  path << "testdata/results/" << screen << "-[" << tag << "]-target-" << target << ".png";
  return path.str();
}

// main loads each of these before the first test runs, so a picture newly used by a test must be
// added here too. The list comes to 30 paths: 5 fixed pictures, 20 frames, one screen and 4
// targets.
std::vector<std::string> input_paths() {
  std::vector<std::string> paths = {"testdata/faces.jpg", "testdata/before.png", "testdata/after.png",
                                    "testdata/advanced.png", "testdata/firewire.png"};
  for (int frame = 1; frame <= 20; ++frame) paths.push_back("testdata/frames/" + std::to_string(frame) + ".png");
  paths.push_back(screen_image_path(1));
  for (int target = 1; target <= 4; ++target) paths.push_back(target_image_path(1, target));
  return paths;
}

// Finding no face still passes; the result depends only on whether the cascade was loaded.
bool test_face_finder() {
  FaceFinder finder("testdata/faces.jpg");
  finder.debug(1);
  finder.setROI(0, 0, finder.get_screen_width() / 2, finder.get_screen_height());
  finder.find();
  while (finder.hasNext()) {
    const Match m = finder.next();
    std::cout << "Face: " << m.x << "," << m.y << "," << m.w << "," << m.h << std::endl;
  }
  finder.debug_show_image();
  return FaceFinder::cascade_loaded();
}

// The matches are drained without being printed or checked, so this test fails only through an
// exception, which run() in main turns into false.
bool test_change_finder() {
  ChangeFinder finder("testdata/before.png");
  finder.debug(1);
  finder.setROI(150, 100, 500, 500);
  finder.find("testdata/after.png");
  while (finder.hasNext()) finder.next();
  return true;
}

void print_event(std::ostream& out, const Event& event) {
  switch (event.type) {
    case APPEAR:
      out << "APPEAR";
      break;
    case VANISH:
      out << "VANISH";
      break;
    case CHANGE:
      out << "CHANGE";
      break;
    // An event of another type still gets its line, with position and handler but no type name.
    default:
      break;
  }
  out << " @ " << "(" << event.x << " , " << event.y << " , " << event.w << " , " << event.h << " ) "
      << " --> handler " << event.handler << std::endl;
}

bool test_sem() {
  QuarvelEventManager manager;
  manager.setDebugMode(true);
  manager.addObserver(APPEAR, "testdata/advanced.png", 1, 450, 300, 400, 400);
  manager.addObserver(VANISH, "testdata/advanced.png", 2, 450, 300, 400, 400);
  manager.addObserver(CHANGE, "", 3, 450, 300, 400, 400);
  // This observer and the next share handler 4, so only the printed type tells their events apart.
  manager.addObserver(APPEAR, "testdata/firewire.png", 4, 100, 150, 250, 400);
  manager.addObserver(VANISH, "testdata/firewire.png", 4, 100, 150, 250, 400);
  for (int frame = 1; frame <= 20; ++frame) {
    std::cout << "frame " << frame << " =======================" << std::endl;
    char path[64];
    // The longest path, testdata/frames/20.png, takes 22 characters plus the terminator, well
    // within the buffer.
    std::snprintf(path, sizeof path, "testdata/frames/%d.png", frame);
    const std::vector<Event> events = manager.update(path);
    for (const Event& event : events) print_event(std::cout, event);
  }
  return true;
}

bool test_finder() {
  Finder finder(screen_image_path(1).c_str());
  finder.debug(1);
  bool saved = true;
  // Both passes share finder and saved by reference. Once a picture is missing, saved stays false,
  // yet the remaining targets are still searched.
  const auto search_all = [&finder, &saved](const std::string& tag, bool left_half) {
    for (int target = 1; target <= 4; ++target) {
      if (left_half) finder.setROI(0, 0, finder.get_screen_width() / 2, finder.get_screen_height());
      finder.find(target_image_path(1, target).c_str(), 0.8);
      while (finder.hasNext()) finder.next();
      const std::string result = result_image_path(1, target, tag);
      std::cout << "saving test result to " << result << std::endl;
      // A picture of an earlier run must not pass for this one's.
      std::remove(result.c_str());
      finder.debug_save_image(result.c_str());
      std::error_code ec;
      // The file's existence is the test of a successful save, which holds only because any older
      // copy was removed first.
      if (!std::filesystem::is_regular_file(result, ec)) saved = false;
      finder.debug_show_image();
    }
  };
  // The whole-screen pass goes first because the lambda never sets a full region that would undo
  // the left-half one.
  search_all("above-0.8", false);
  search_all("roi-left-above-0.8", true);
  return saved;
}

}  // namespace vision::selftest
