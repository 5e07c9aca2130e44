// Uses one declaration of every public header, through the umbrella header,
// on the bundled pictures: it links only if the installed library exports
// each, and says what it found.
#include <cstdio>
#include <string>

#include "vision/vision.h"

static int failures = 0;

static void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) failures++;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer TESTDATA_DIR\n");
    return 2;
  }
  const std::string data = argv[1];
  const std::string screen_path = data + "/images/1-screen.png";
  const std::string target_path = data + "/images/1-target-1.png";

  // image_io.h
  cv::Mat screen = load_image(screen_path.c_str(), kLoadColour);
  cv::Mat target = load_image(target_path.c_str(), kLoadColour);
  check(!screen.empty() && !target.empty(), "load_image reads the screen and the target");

  // template_search.h, match.h
  std::string why;
  std::vector<Match> found = search_template(screen, target, 1, 0.9, false, 0, 0, 0, 0, &why);
  check(found.size() == 1 && found[0].score > 0.9, "search_template finds the target");
  sort_matches(found);
  check(!found.empty() && !overlap_existing_matches(Match(-1000, -1000, 1, 1, 0), found), "match.h helpers");

  // template_matcher.h, correlation.h
  check(reduction_factor(target.cols, target.rows) > 0, "reduction_factor");
  cv::Mat map;
  ccoeff_normed(target, target, map);
  check(map.rows == 1 && map.cols == 1 && map.at<float>(0, 0) > 0.99f, "ccoeff_normed of a picture with itself");

  // finder.h
  Finder finder(screen_path.c_str());
  finder.find(target_path.c_str(), 0.9);
  check(finder.hasNext() && finder.next().score > 0.9, "Finder finds the target");

  // screendiff.h
  cv::Mat before = load_image((data + "/before.png").c_str(), kLoadColour);
  cv::Mat after = load_image((data + "/after.png").c_str(), kLoadColour);
  check(!screendiff_images(before, after, false).empty(), "screendiff_images finds the changes");

  // event_manager.h
  QuarvelEventManager events;
  events.addObserver(CHANGE, nullptr, 7, 0, 0, before.cols, before.rows);
  events.update((data + "/before.png").c_str());
  std::vector<Event> fired = events.update((data + "/after.png").c_str());
  check(fired.size() == 1 && fired[0].handler == 7, "the event manager reports the change");

  // ocr.h, ocr_search.h
  OCRResult boxes = parse_box_text("O 0 0 5 9\nK 6 0 11 9\n", 10);
  check(boxes.str() == "OK" && ocr_size_supported(100, 100), "parse_box_text");
  check(is_char_match('a', 'A'), "is_char_match folds case");

  // display.h, image.h
  check(!display_available() || display_available(), "display_available");
  Image<RgbPixel> pixels(screen);
  check(pixels[0] != nullptr, "Image rows");

  return failures == 0 ? 0 : 1;
}
