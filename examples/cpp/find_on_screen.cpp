// SPDX-License-Identifier: Apache-2.0
// find_on_screen TARGET [SCREEN]: where is the picture TARGET on SCREEN (a
// picture file; without one, the live X screen of $DISPLAY)? Prints one line
// per copy, "X Y W H SCORE", best first; exit status 0 found, 1 not, 2 error.
#include <cstdio>
#include <string>
#include <vector>

#include <vision/vision.h>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: find_on_screen TARGET [SCREEN]\n");
    return 2;
  }
  std::string why;
  const cv::Mat target = vision::load_image(argv[1], vision::kLoadColour, &why);
  const cv::Mat screen = argc == 3 ? vision::load_image(argv[2], vision::kLoadColour, &why)
                                   : vision::capture_screen(nullptr, &why);
  if (target.empty() || screen.empty()) {
    std::fprintf(stderr, "find_on_screen: %s\n", why.c_str());
    return 2;
  }
  // Up to 10 places scoring above 0.9, anywhere on the screen (w, h 0).
  const std::vector<vision::Match> found = vision::search_template(screen, target, 10, 0.9, false, 0, 0, 0, 0, &why);
  for (const vision::Match& m : found) std::printf("%d %d %d %d %.3f\n", m.x, m.y, m.w, m.h, m.score);
  std::printf("vision %s: %zu found\n", VISION_VERSION_STRING, found.size());
  return found.empty() ? 1 : 0;
}
