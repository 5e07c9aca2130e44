// SPDX-License-Identifier: Apache-2.0
#include "vision/screendiff.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <future>
#include <string>
#include <system_error>

#include <opencv2/imgcodecs.hpp>  // the read flags
#include <opencv2/imgproc.hpp>

#include "diff/change_mask.h"
#include "diff/change_regions.h"
#include "io/content_cache.h"
#include "vision/image.h"
#include "vision/image_io.h"
#include "io/png_codec.h"
#include "io/png_writer.h"
#include "io/replace_file.h"

#include "io/print_line.h"

namespace vision {

using namespace detail;  // the library's own helpers

namespace {

constexpr int kMinRegionArea = 20;
constexpr int kMinRegionSide = 3;

struct Loaded {
  cv::Mat image;
  std::string error;  // empty when loaded
};

// Through the library's one safe loader: it never throws, refuses corrupt
// PNG chunk lengths before decoding, and says why a file was not usable.
Loaded load_colour(const char* path, bool writable) {
  Loaded out;
  bool shared = false;
  out.image = load_image_shared(path, cv::IMREAD_COLOR, &out.error, &shared);
  // The annotated picture is drawn on the second image: never on pixels
  // the cache of decoded files keeps.
  if (writable && shared) out.image = out.image.clone();
  if (!out.image.empty()) out.error.clear();
  return out;
}

bool has_png_extension(const char* path) {
  const std::string p(path);
  if (p.size() < 4) return false;
  std::string ext = p.substr(p.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png";
}

// The detection with options, for every entry point. With annotate, second
// is marked in place: the changed area tinted, the outlines in red and the
// kept regions boxed in green (just outside a covering box, so that the
// frame hides no changed pixel). print_regions prints screendiff's
// "(x0,y0)-(x1,y1)" line for each kept region.
std::vector<DiffRegion> detect_with(const cv::Mat& first, cv::Mat& second, const DiffOptions& options, bool annotate,
                                    bool print_regions, long long* changed_pixels, cv::Mat* mask) {
  std::vector<DiffRegion> regions;
  if (changed_pixels != nullptr) *changed_pixels = 0;
  if (first.empty() || first.type() != CV_8UC3 || second.type() != first.type() || second.size() != first.size()) {
    return regions;
  }
  changeregions::PixelRule rule;
  rule.threshold = options.threshold;
  rule.antialiasing = options.antialiasing;
  rule.ignore = options.ignore;
  const bool covering = options.covering_boxes;
  changeregions::Detection found =
      changeregions::detect(first, second, rule, covering, covering, annotate ? &second : nullptr, mask);
  if (changed_pixels != nullptr) *changed_pixels = found.changed;
  if (found.changed < changemask::kMinChangedPixels) return regions;
  if (annotate) cv::drawContours(second, found.contours, -1, cv::Scalar(0, 0, 250), 1, cv::LINE_8, cv::noArray(), 1);
  for (size_t i = 0; i < found.contours.size(); ++i) {
    const changemask::Bounds b = changemask::contour_bounds(found.contours[i], first.cols, first.rows);
    const int w = b.max_x - b.min_x;
    const int h = b.max_y - b.min_y;
    if (w * h < kMinRegionArea || w < kMinRegionSide || h < kMinRegionSide) continue;
    if (covering) {
      const cv::Rect& box = found.covering[i];
      regions.push_back(DiffRegion{box.x, box.y, box.width - 1, box.height - 1});
      if (annotate) {
        for (int gap = 1; gap <= 2; ++gap) {
          cv::rectangle(second, cv::Point(box.x - gap, box.y - gap),
                        cv::Point(box.x + box.width - 1 + gap, box.y + box.height - 1 + gap), cv::Scalar(0, 255, 0),
                        1, cv::LINE_8);
        }
      }
      continue;
    }
    regions.push_back(DiffRegion{b.min_x, b.min_y, w, h});
    if (annotate) {
      if (print_regions) print_formatted(stdout, "(%d,%d)-(%d,%d)\n", b.min_x, b.min_y, b.max_x, b.max_y);
      cv::rectangle(second, cv::Point(b.min_x, b.min_y), cv::Point(b.max_x, b.max_y), cv::Scalar(0, 255, 0), 2,
                    cv::LINE_8);
    }
  }
  if (options.reading_order) {
    std::stable_sort(regions.begin(), regions.end(),
                     [](const DiffRegion& a, const DiffRegion& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  }
  return regions;
}

// screendiff_images, printing the region lines only with print_regions.
std::vector<DiffRegion> detect(const cv::Mat& first, cv::Mat& second, bool annotate, bool print_regions,
                               int* changed_pixels) {
  long long changed = 0;
  std::vector<DiffRegion> regions = detect_with(first, second, DiffOptions(), annotate, print_regions, &changed, nullptr);
  if (changed_pixels != nullptr) *changed_pixels = static_cast<int>(changed);
  return regions;
}

// Why a pair cannot be compared, or empty.
std::string unusable(const cv::Mat& first, const cv::Mat& second) {
  if (first.empty() || second.empty()) return first.empty() ? "the first image is empty" : "the second image is empty";
  if (first.type() != CV_8UC3 || second.type() != CV_8UC3) return "the images are not 8-bit colour";
  if (first.size() != second.size()) {
    return "the images differ in size: " + std::to_string(first.cols) + " x " + std::to_string(first.rows) +
           " and " + std::to_string(second.cols) + " x " + std::to_string(second.rows);
  }
  return std::string();
}

// PNG through the parallel encoder, other formats (or a failure) through
// the image library's writer; either way through a temporary file beside
// the name, renamed onto it: never a partial picture under the name.
bool write_picture(const std::string& path, const cv::Mat& picture, std::string* why) {
  if (!has_png_extension(path.c_str())) return save_image(path, picture, why);
  return replace_file(
      path,
      [&picture](const std::string& temp, std::string* write_why) {
        if (write_png_fast(temp, picture)) return true;
        return write_png_libpng(temp, picture, write_why);
      },
      why);
}

}  // namespace

std::vector<DiffRegion> screendiff_images(const cv::Mat& first, cv::Mat& second, bool annotate, int* changed_pixels) {
  return detect(first, second, annotate, true, changed_pixels);
}

std::vector<DiffRegion> diff_images(const cv::Mat& first, const cv::Mat& second, cv::Mat* annotated,
                                    int* changed_pixels, std::string* why) {
  if (why) why->clear();
  if (annotated) annotated->release();
  if (changed_pixels) *changed_pixels = 0;
  const std::string reason = unusable(first, second);
  if (!reason.empty()) {
    if (why) *why = reason;
    return {};
  }
  try {
    if (annotated == nullptr) {
      cv::Mat unused = second;  // not annotated, so only read
      return detect(first, unused, false, false, changed_pixels);
    }
    cv::Mat marked = second.clone();
    std::vector<DiffRegion> regions = detect(first, marked, true, false, changed_pixels);
    *annotated = marked;
    return regions;
  } catch (const std::exception& e) {  // the image library's errors, or no memory
    if (why) *why = std::string("comparison failed: ") + e.what();
    if (annotated) annotated->release();
    if (changed_pixels) *changed_pixels = 0;
  }
  return {};
}

std::vector<DiffRegion> diff_images(const cv::Mat& first, const cv::Mat& second, const DiffOptions& options,
                                    cv::Mat* annotated, cv::Mat* mask, DiffCounts* counts, std::string* why) {
  if (why) why->clear();
  if (annotated) annotated->release();
  if (mask) mask->release();
  if (counts) *counts = DiffCounts();
  std::string reason = unusable(first, second);
  if (reason.empty() && !(options.threshold <= 1.0)) reason = "the colour threshold must be from 0 to 1";
  if (!reason.empty()) {
    if (why) *why = reason;
    return {};
  }
  try {
    long long changed = 0;
    std::vector<DiffRegion> regions;
    if (annotated == nullptr) {
      cv::Mat unused = second;  // not annotated, so only read
      regions = detect_with(first, unused, options, false, false, &changed, mask);
    } else {
      cv::Mat marked = second.clone();
      regions = detect_with(first, marked, options, true, false, &changed, mask);
      *annotated = marked;
    }
    if (counts) *counts = DiffCounts{changed, static_cast<long long>(first.total())};
    return regions;
  } catch (const std::exception& e) {  // the image library's errors, or no memory
    if (why) *why = std::string("comparison failed: ") + e.what();
    if (annotated) annotated->release();
    if (mask) mask->release();
    if (counts) *counts = DiffCounts();
  }
  return {};
}

bool save_diff_picture(const std::string& path, const cv::Mat& picture, std::string* why) {
  if (why) why->clear();
  std::string reason;
  bool written = false;
  try {
    written = write_picture(path, picture, &reason);
  } catch (const std::exception& e) {  // no memory
    reason = e.what();
  }
  if (!written && why) *why = reason.empty() ? "the picture could not be written" : reason;
  return written;
}

std::vector<DiffRegion> screendiff(const char* first_path, const char* second_path, const char* output_path) {
  // Decoding dominates the call, so both images are decoded at once.
  Loaded first;
  Loaded second;
  try {
    std::future<Loaded> first_job = std::async(std::launch::async, load_colour, first_path, false);
    second = load_colour(second_path, output_path != nullptr);
    first = first_job.get();
  } catch (const std::system_error&) {
    // No thread to be had (process limits): decode one after the other.
    first = load_colour(first_path, false);
    second = load_colour(second_path, output_path != nullptr);
  }

  const auto give_up = []() {
    print_formatted(stdout, "Found %d diff regions.\n", 0);
    return std::vector<DiffRegion>();
  };
  if (!first.error.empty()) {
    print_formatted(stderr, "screendiff: cannot load image %s: %s\n", first_path ? first_path : "(null)",
                    first.error.c_str());
  }
  if (!second.error.empty()) {
    print_formatted(stderr, "screendiff: cannot load image %s: %s\n", second_path ? second_path : "(null)",
                    second.error.c_str());
  }
  if (!first.error.empty() || !second.error.empty()) return give_up();
  if (first.image.size() != second.image.size()) {
    print_formatted(stderr, "screendiff: the images differ in size: %s is %d x %d, %s is %d x %d\n", first_path,
                    first.image.cols, first.image.rows, second_path, second.image.cols, second.image.rows);
    return give_up();
  }

  std::vector<DiffRegion> regions;
  int changed = 0;
  try {
    regions = screendiff_images(first.image, second.image, output_path != nullptr, &changed);
  } catch (const std::exception& e) {  // the image library's errors, or no memory
    print_formatted(stderr, "screendiff: comparison failed: %s\n", e.what());
    return give_up();
  }
  print_formatted(stdout, "Found %d diff regions.\n", static_cast<int>(regions.size()));

  if (output_path != nullptr && changed >= changemask::kMinChangedPixels) {
    // Encoding is the dearest step after decoding: PNG output is deflated in
    // bands on all cores; other formats go through save_image, and a PNG the
    // band writer refuses through the same libpng encoder save_image uses.
    // Either way the picture goes to a temporary file beside the name and is
    // renamed onto it: never a partial picture under the name.
    std::string why;
    const bool written = write_picture(output_path, second.image, &why);
    if (!written) print_formatted(stderr, "screendiff: cannot write %s: %s\n", output_path, why.c_str());
  }
  return regions;
}

}  // namespace vision
