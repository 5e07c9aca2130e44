// SPDX-License-Identifier: Apache-2.0
// Runs a Finder and a ChangeFinder with their debug drawing on and shows
// each "Result" window, for the window test script: each must block until a
// key arrives.
#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/vision.h"

using namespace vision;

int main() {
  const std::string dir = (std::filesystem::temp_directory_path() / "show-finder-result").string();
  std::filesystem::create_directories(dir);
  cv::Mat screen(300, 400, CV_8UC3, cv::Scalar(200, 160, 90));
  cv::rectangle(screen, cv::Rect(120, 100, 90, 30), cv::Scalar(230, 230, 230), cv::FILLED);
  cv::putText(screen, "Apply", cv::Point(135, 122), cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 1);
  cv::Mat changed = screen.clone();
  cv::rectangle(changed, cv::Rect(250, 200, 60, 40), cv::Scalar(20, 20, 20), cv::FILLED);
  cv::imwrite(dir + "/screen.png", screen);
  cv::imwrite(dir + "/changed.png", changed);
  cv::imwrite(dir + "/target.png", screen(cv::Rect(115, 95, 100, 40)));

  int found = 0;
  {
    Finder f((dir + "/screen.png").c_str());
    f.debug(1);
    f.find((dir + "/target.png").c_str(), 0.9);
    while (f.hasNext()) {
      f.next();
      ++found;
    }
    f.debug_show_image();
  }
  {
    ChangeFinder c((dir + "/screen.png").c_str());
    c.debug(1);
    c.find((dir + "/changed.png").c_str());
    while (c.hasNext()) {
      c.next();
      ++found;
    }
    c.debug_show_image();
  }
  std::printf("windows closed, %d results\n", found);
  std::filesystem::remove_all(dir);
  return found == 2 ? 0 : 1;
}
