// SPDX-License-Identifier: Apache-2.0
// screendiff: the rectangular regions in which two screenshots differ.
#pragma once

#include "vision/export.h"

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vision {

// One difference region. w and h are largest minus smallest coordinate of
// the region's outer contour (one less than the pixels it spans). The entry
// points below without DiffOptions report the contour of the closed mask,
// which the closing's off-centre anchor shifts 2 pixels up and left: a box
// may miss the right and bottom columns of a change (a block at columns
// 12-16, rows 10-13 gives x 9, y 7, w 6, h 5). DiffOptions::covering_boxes
// gives boxes that hold every changed pixel.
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

// What the comparison below may do beyond the fixed rules above. The
// defaults give exactly the regions, count and picture of diff_images.
struct VISION_API DiffOptions {
  // Per-pixel colour tolerance from 0 to 1. A pixel changed when its colour
  // distance in the YIQ space, 0.5053 dY^2 + 0.299 dI^2 + 0.1957 dQ^2 (from 0
  // for equal colours to 35215 for black against white), exceeds
  // 35215 * threshold^2; 0 counts every difference. Negative (the default):
  // the fixed rule, a sum of the three channel differences above 50.
  double threshold = -1.0;
  // Changed pixels that are anti-aliased in either image do not count: a
  // pixel with at most two neighbours (of eight) of its brightness, both a
  // darker and a brighter neighbour, and the darkest or the brightest of
  // those in a flat area (at least three neighbours of its very colour) in
  // both images: an edge blended into its background.
  bool antialiasing = false;
  // Changed pixels inside these rectangles (x, y, width, height in pixels;
  // cut to the image) neither count nor make regions.
  std::vector<cv::Rect> ignore;
  // Each region's box contains every changed pixel of the region, and only
  // the closing's own extent decides which changes join (no 2-pixel shift
  // up and left); x + w and y + h are still the largest coordinates. The
  // same regions are kept (by the size of their closed area).
  bool covering_boxes = false;
  // Regions top to bottom, then left to right, instead of the contour
  // search's order.
  bool reading_order = false;
};

// How much changed: the pixels that count under the options, of all.
struct VISION_API DiffCounts {
  // Pixels that count as changed.
  long long changed_pixels = 0;
  // Pixels compared: width x height.
  long long total_pixels = 0;
};

// diff_images with options, silent. annotated: as above, and with covering
// boxes the green frame lies just outside each box, so that it hides no
// changed pixel. mask: 8-bit, 1 channel, 255 at each pixel that counts as
// changed and 0 elsewhere (given at any count). A threshold above 1 gives no
// regions and the reason in `why`, as unusable images do.
VISION_API std::vector<DiffRegion> diff_images(const cv::Mat& first, const cv::Mat& second, const DiffOptions& options,
                                               cv::Mat* annotated = nullptr, cv::Mat* mask = nullptr,
                                               DiffCounts* counts = nullptr, std::string* why = nullptr);

// Writes a picture of the diff (annotated, or a mask) as the screen diff
// writes its own: PNG deflated in bands on all cores, other extensions by
// the image library; through a temporary file renamed onto the name.
// false, with the reason in `why`, when it cannot be written.
VISION_API bool save_diff_picture(const std::string& path, const cv::Mat& picture, std::string* why = nullptr);

}  // namespace vision
