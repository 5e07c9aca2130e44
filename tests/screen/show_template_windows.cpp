// SPDX-License-Identifier: Apache-2.0
// Runs a template search with its windows on, for the window test script:
// it must block in the "Result" / "Template" windows until a key arrives.
#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/vision.h"

using namespace vision;

int main() {
  const std::string dir = (std::filesystem::temp_directory_path() / "show-template-windows").string();
  std::filesystem::create_directories(dir);
  cv::Mat screen(300, 400, CV_8UC3, cv::Scalar(200, 160, 90));
  cv::rectangle(screen, cv::Rect(120, 100, 90, 30), cv::Scalar(230, 230, 230), cv::FILLED);
  cv::putText(screen, "Apply", cv::Point(135, 122), cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 1);
  cv::imwrite(dir + "/screen.png", screen);
  cv::imwrite(dir + "/target.png", screen(cv::Rect(115, 95, 100, 40)));
  const auto results = match_by_template((dir + "/screen.png").c_str(), (dir + "/target.png").c_str(), 1, 1.8,
                                         false, 0, 0, 0, 0, true, nullptr);
  std::printf("windows closed, %zu match\n", results.size());
  std::filesystem::remove_all(dir);
  return results.size() == 1 ? 0 : 1;
}
