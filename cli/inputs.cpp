#include "inputs.h"

#include <cstdlib>
#include <regex>

#include <opencv2/imgcodecs.hpp>  // the read flags

#include "vision/vision.h"

namespace vision::cli {

bool is_display_name(const std::string& arg) {
  static const std::regex display(R"(^[A-Za-z0-9._\-]*:[0-9]+(\.[0-9]+)?$)");
  return arg == "-" || std::regex_match(arg, display);
}

cv::Mat read_screen(const std::string& arg, bool grey_file) {
  if (!is_display_name(arg)) return read_picture(arg, "screen", grey_file);
  const char* name = arg == "-" ? std::getenv("DISPLAY") : arg.c_str();
  if (name == nullptr || *name == '\0') throw InputError("screen \"-\": DISPLAY is not set");
  std::string why;
  cv::Mat screen = capture_screen(name, &why);
  if (screen.empty()) throw InputError("cannot capture the screen: " + why);
  return screen;
}

cv::Mat read_picture(const std::string& path, const std::string& what, bool grey) {
  std::string why;
  cv::Mat image = load_image(path.c_str(), grey ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR, &why);
  if (image.empty()) throw InputError("cannot read " + what + " " + path + ": " + why);
  return image;
}

void check_output_path(const std::string& path, const std::string& option) {
  if (!can_save_image(path)) throw UsageError("--" + option + " " + path + ": no picture format for this name (use .png or .jpg)");
}

void write_picture(const std::string& path, const cv::Mat& image) {
  // Through a temporary file beside the path: a kill or a full disk never
  // leaves a half-written picture under the name.
  std::string why;
  if (!save_image(path, image, &why)) throw InputError("cannot write " + path + ": " + why);
}

void check_inside(const Rect& r, const cv::Mat& image, const std::string& what) {
  if (r.x < 0 || r.y < 0 || static_cast<long long>(r.x) + r.w > image.cols ||
      static_cast<long long>(r.y) + r.h > image.rows) {
    throw InputError(what + " " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
                     std::to_string(r.h) + " does not lie inside the " + std::to_string(image.cols) + "x" +
                     std::to_string(image.rows) + " screen");
  }
}

}  // namespace vision::cli
