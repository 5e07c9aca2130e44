// SPDX-License-Identifier: Apache-2.0
// Runs the OCR engine once in a process of its own, so that a test can see
// whether the engine comes back from an image size or aborts:
//   ocr_size_probe noise WIDTH HEIGHT SEED   a strip as the text search hands
//                                            it over: uniform noise of half
//                                            the size, enlarged twice
//   ocr_size_probe text WIDTH HEIGHT         a line of words repeated
//   ocr_size_probe search SCREEN.png         match_by_ocr on a screen file
// Exits with 0 once the engine (or the search) has returned.
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "vision/ocr.h"
#include "vision/ocr_search.h"

using namespace vision;

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "search") == 0) {
    match_by_ocr(argv[2], "Apply", 3, 1.0, 0, 0, 0, 0, false, false);
    return 0;
  }
  if (argc < 4) return 2;
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  cv::Mat image;
  if (std::strcmp(argv[1], "noise") == 0 && argc == 5) {
    cv::Mat small(height / 2, width / 2, CV_8UC1);
    cv::RNG rng(static_cast<uint64_t>(std::atoi(argv[4])));
    rng.fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::resize(small, image, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  } else if (std::strcmp(argv[1], "text") == 0) {
    image = cv::Mat(height, width, CV_8UC1, cv::Scalar(255));
    for (int x = 0; x < width; x += 300) {
      cv::putText(image, "Apply the change", cv::Point(x + 4, height - 6), cv::FONT_HERSHEY_SIMPLEX, 0.8,
                  cv::Scalar(0), 2);
    }
  } else {
    return 2;
  }
  OCR::recognize(image.data, image.cols, image.rows, 8);
  return 0;
}
