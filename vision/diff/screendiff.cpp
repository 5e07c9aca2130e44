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
Loaded load_colour(const char* path) {
  Loaded out;
  out.image = load_image(path, cv::IMREAD_COLOR, &out.error);
  if (!out.image.empty()) out.error.clear();
  return out;
}

// Removes the red of every pixel the dilated mask marks: a cyan tint.
void tint_changes(const cv::Mat& mask, cv::Mat& image) {
  const Image<unsigned char> mask_rows(mask);
  const Image<RgbPixel> image_rows(image);
  cv::parallel_for_(
      cv::Range(0, mask.rows),
      [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
          const unsigned char* m = mask_rows[y];
          RgbPixel* p = image_rows[y];
          for (int x = 0; x < mask.cols; ++x) {
            if (m[x] > changemask::kChangeThreshold) p[x].r = 0;
          }
        }
      },
      std::max(1.0, mask.total() / 262144.0));
}

bool has_png_extension(const char* path) {
  const std::string p(path);
  if (p.size() < 4) return false;
  std::string ext = p.substr(p.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png";
}

// screendiff_images, printing the region lines only with print_regions.
std::vector<DiffRegion> detect(const cv::Mat& first, cv::Mat& second, bool annotate, bool print_regions,
                               int* changed_pixels) {
  std::vector<DiffRegion> regions;
  if (changed_pixels != nullptr) *changed_pixels = 0;
  if (first.empty() || first.type() != CV_8UC3 || second.type() != first.type() || second.size() != first.size()) {
    return regions;
  }
  cv::Mat mask;
  {
    cv::Mat diff;
    const int changed = changemask::diff_and_mask(first, second, diff, mask);
    if (changed_pixels != nullptr) *changed_pixels = changed;
    if (changed < changemask::kMinChangedPixels) return regions;
  }
  changemask::threshold_and_dilate(mask);
  if (annotate) tint_changes(mask, second);
  changemask::close_mask(mask);
  const std::vector<std::vector<cv::Point>> contours = changemask::outer_contours(mask);
  mask.release();
  if (annotate) cv::drawContours(second, contours, -1, cv::Scalar(0, 0, 250), 1, cv::LINE_8, cv::noArray(), 1);
  for (const std::vector<cv::Point>& contour : contours) {
    const changemask::Bounds b = changemask::contour_bounds(contour, first.cols, first.rows);
    const int w = b.max_x - b.min_x;
    const int h = b.max_y - b.min_y;
    if (w * h < kMinRegionArea || w < kMinRegionSide || h < kMinRegionSide) continue;
    regions.push_back(DiffRegion{b.min_x, b.min_y, w, h});
    if (annotate) {
      if (print_regions) print_formatted(stdout, "(%d,%d)-(%d,%d)\n", b.min_x, b.min_y, b.max_x, b.max_y);
      cv::rectangle(second, cv::Point(b.min_x, b.min_y), cv::Point(b.max_x, b.max_y), cv::Scalar(0, 255, 0), 2,
                    cv::LINE_8);
    }
  }
  return regions;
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
  if (first.empty() || second.empty()) {
    if (why) *why = first.empty() ? "the first image is empty" : "the second image is empty";
    return {};
  }
  if (first.type() != CV_8UC3 || second.type() != CV_8UC3) {
    if (why) *why = "the images are not 8-bit colour";
    return {};
  }
  if (first.size() != second.size()) {
    if (why) {
      *why = "the images differ in size: " + std::to_string(first.cols) + " x " + std::to_string(first.rows) +
             " and " + std::to_string(second.cols) + " x " + std::to_string(second.rows);
    }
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

std::vector<DiffRegion> screendiff(const char* first_path, const char* second_path, const char* output_path) {
  // Decoding dominates the call, so both images are decoded at once.
  Loaded first;
  Loaded second;
  try {
    std::future<Loaded> first_job = std::async(std::launch::async, load_colour, first_path);
    second = load_colour(second_path);
    first = first_job.get();
  } catch (const std::system_error&) {
    // No thread to be had (process limits): decode one after the other.
    first = load_colour(first_path);
    second = load_colour(second_path);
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
    const bool written =
        has_png_extension(output_path)
            ? replace_file(output_path,
                           [&second](const std::string& temp, std::string* write_why) {
                             if (write_png_fast(temp, second.image)) return true;
                             return write_png_libpng(temp, second.image, write_why);
                           },
                           &why)
            : save_image(output_path, second.image, &why);
    if (!written) print_formatted(stderr, "screendiff: cannot write %s: %s\n", output_path, why.c_str());
  }
  return regions;
}

}  // namespace vision
