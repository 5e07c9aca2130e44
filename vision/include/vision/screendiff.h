// screendiff: the rectangular regions in which two screenshots differ.
#pragma once

#include "vision/export.h"

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vision {

// One difference region. w and h are largest minus smallest coordinate of
// the region's outer contour (one less than the pixels it spans).
struct VISION_API DiffRegion {
  int x = 0;  // left
  int y = 0;  // top
  int w = 0;  // width, one less than the pixels spanned
  int h = 0;  // height, one less than the pixels spanned
};

// Compares two screenshots of equal size (loaded in colour, concurrently).
// Prints "(x0,y0)-(x1,y1)" per kept region when output_path is given, then
// "Found N diff regions.". With an output path and at least 20 changed
// pixels, writes the second screenshot annotated: the changed area tinted
// (red removed), red outlines of all changed areas, green boxes around the
// regions returned (a temporary file beside the name, renamed onto it; a
// failed write is reported and the regions kept). Regions narrower or lower than 3, or with w * h below 20,
// are dropped. An image that cannot be loaded, or two sizes that differ,
// print a message on standard error and give an empty result.
VISION_API std::vector<DiffRegion> screendiff(const char* first_path, const char* second_path, const char* output_path);

// The detection on images in memory (both 8-bit, 3 channels, same size).
// With annotate, second is marked in place and the region lines printed;
// the count line is not printed. changed_pixels, when given, receives the
// number of changed pixels (an image pair below 20 gives no regions).
VISION_API std::vector<DiffRegion> screendiff_images(const cv::Mat& first, cv::Mat& second, bool annotate,
                                                     int* changed_pixels = nullptr);

// The same detection, silent and leaving both images alone: nothing is
// printed or written. annotated, when given, receives a copy of second
// marked as screendiff marks its output (unmarked below 20 changed pixels).
// Images that are empty, not 8-bit colour or of different sizes give no
// regions and the reason in `why`.
VISION_API std::vector<DiffRegion> diff_images(const cv::Mat& first, const cv::Mat& second,
                                               cv::Mat* annotated = nullptr, int* changed_pixels = nullptr,
                                               std::string* why = nullptr);

}  // namespace vision
