// SPDX-License-Identifier: Apache-2.0
// Uses one declaration of every public header, through the umbrella header,
// on the bundled pictures: it links only if the installed library exports
// each, and says what it found.
#include <cstdio>
#include <string>

#include "vision/vision.h"

// A program's own names do not clash with the library's: it lives in
// namespace vision.
struct Event {
  int id;
};
struct Match {
  const char* what;
};

// Counts failed checks instead of stopping at the first, so one run reports on the whole library;
// main turns a count above zero into exit code 1.
static int failures = 0;

static void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) failures++;
}

int main(int argc, char** argv) {
  // A wrong call ends with 2, which keeps it apart from 1, the code for a failed check.
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer TESTDATA_DIR\n");
    return 2;
  }
  // There is no using-directive for vision here, so the plain names mean the structs above and the
  // library's types are written with vision:: further down.
  const Event own_event{1};
  const Match own_match{"mine"};
  check(own_event.id == 1 && own_match.what != nullptr, "own Event and Match beside the library's");
  const std::string data = argv[1];
  const std::string screen_path = data + "/images/1-screen.png";
  const std::string target_path = data + "/images/1-target-1.png";

  // image_io.h
  cv::Mat screen = vision::load_image(screen_path.c_str(), vision::kLoadColour);
  cv::Mat target = vision::load_image(target_path.c_str(), vision::kLoadColour);
  check(!screen.empty() && !target.empty(), "load_image reads the screen and the target");

  // template_search.h, match.h
  std::string why;
  // The first number limits the result to one match, which is why the check below can ask for a
  // size of exactly 1. The four zeros set no search region.
  std::vector<vision::Match> found = vision::search_template(screen, target, 1, 0.9, false, 0, 0, 0, 0, &why);
  check(found.size() == 1 && found[0].score > 0.9, "search_template finds the target");
  vision::sort_matches(found);
  // The box at (-1000, -1000), 1 x 1, is far from anything found on the screen, so the overlap
  // test has to answer false.
  check(!found.empty() && !vision::overlap_existing_matches(vision::Match(-1000, -1000, 1, 1, 0), found),
        "match.h helpers");

  // template_matcher.h
  vision::LookaheadTemplateMatcher matcher(screen, target, 2.0f);
  check(matcher.next().score > 0.9, "LookaheadTemplateMatcher finds the target");
  check(vision::verify_match(screen, target, cv::Rect(found[0].x, found[0].y, target.cols, target.rows)).score > 0.9,
        "verify_match");

  // finder.h
  vision::Finder finder(screen_path.c_str());
  finder.find(target_path.c_str(), 0.9);
  check(finder.hasNext() && finder.next().score > 0.9, "Finder finds the target");

  // screendiff.h
  cv::Mat before = vision::load_image((data + "/before.png").c_str(), vision::kLoadColour);
  cv::Mat after = vision::load_image((data + "/after.png").c_str(), vision::kLoadColour);
  check(!vision::screendiff_images(before, after, false).empty(), "screendiff_images finds the changes");

  // event_manager.h
  vision::QuarvelEventManager events;
  // The observed rectangle covers the whole first picture, and 7 is the handler number that must
  // come back in the event.
  events.addObserver(vision::CHANGE, nullptr, 7, 0, 0, before.cols, before.rows);
  // This frame is what the next one is compared with; its own events are dropped, and just those
  // of the second update are checked.
  events.update((data + "/before.png").c_str());
  std::vector<vision::Event> fired = events.update((data + "/after.png").c_str());
  check(fired.size() == 1 && fired[0].handler == 7, "the event manager reports the change");

  // ocr.h, ocr_search.h
  vision::OCRResult boxes;
  boxes.add(vision::OCRChar('O', 0, 0, 5, 9));
  boxes.add(vision::OCRChar('K', 6, 0, 11, 9));
  vision::OCRMatcher ocr_matcher(boxes, "OK");
  // The score expected here is 2, the number of letters in "OK", not a similarity between 0 and 1
  // as in the picture searches above.
  check(boxes.str() == "OK" && ocr_matcher.next().score == 2, "OCRMatcher votes for the word");
  std::string letters = "xa";
  check(vision::search(letters, 'A', 1) == 1, "search folds case");

  // image.h
  vision::Image<vision::RgbPixel> pixels(screen);
  check(pixels[0] != nullptr, "Image rows");

  // The shell or build tool that starts the program sees only this code; the printed lines tell
  // which check failed.
  return failures == 0 ? 0 : 1;
}
