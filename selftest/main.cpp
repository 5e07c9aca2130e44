// visiontest: until the finder self-test arrives, a template search over the
// bundled screenshot.
#include "vision/vision.h"

int main() {
  match_by_template("testdata/images/1-screen.png", "testdata/images/1-target-1.png", 5, 0.8, false, 0, 0, 0, 0,
                    true, "testdata/results/template-search.png");
  return 0;
}
