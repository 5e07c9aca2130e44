// SPDX-License-Identifier: Apache-2.0
// OpenCV's general image codecs, its window toolkit and its object
// detection, opened on first use.
//
// Why at run time and not at link time: Debian's build of the codec module
// pulls in GDAL, GDCM, OpenEXR, poppler and some hundred more libraries, the
// window module Qt, GL and ICU, the object detection module the neural
// network module and protocol buffers. Binding them at start-up cost every
// program linked to libvision (the tool, visiontest, Java) about 150 ms and
// a hundred libraries before its first line ran, while almost every call
// reads and writes PNG or JPEG, which the library now does itself, shows no
// window and looks for no face. A split into extra libraries would make
// every consumer link and install more files for the same effect; opening
// the modules by their exact soname (that of the OpenCV the library was
// built against, fixed at configure time) keeps one library and one link
// line.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace cv {
class CascadeClassifier;
}  // namespace cv

namespace vision::detail {

// The calls of the codec module the library makes, bound on first use.
struct ImageCodecs {
  cv::Mat (*imdecode)(const cv::_InputArray& buf, int flags);
  bool (*imwrite)(const std::string& path, const cv::_InputArray& image, const std::vector<int>& params);
  bool (*have_image_writer)(const std::string& path);
};

// The calls of the window module.
struct WindowToolkit {
  void (*named_window)(const std::string& name, int flags);
  void (*imshow)(const std::string& name, const cv::_InputArray& image);
  int (*wait_key)(int delay);
};

// The cascade classifier of the object detection module, the one thing of it
// the library uses (the face finder). Its members are called as the
// platform's C++ ABI calls them: the object first.
struct FaceDetection {
  void (*construct)(cv::CascadeClassifier* self);
  void (*destroy)(cv::CascadeClassifier* self);
  bool (*load)(cv::CascadeClassifier* self, const std::string& file);
  bool (*empty)(const cv::CascadeClassifier* self);
  void (*detect)(cv::CascadeClassifier* self, const cv::_InputArray& image, std::vector<cv::Rect>& objects,
                 double scale_factor, int min_neighbours, int flags, cv::Size min_size, cv::Size max_size);
};

// Each opens its module once per process (it stays open until the process
// ends) and returns its calls, or nullptr with `why` (if given) saying in
// one line which library could not be opened or lacked a call.
const ImageCodecs* image_codecs(std::string* why = nullptr);
const WindowToolkit* window_toolkit(std::string* why = nullptr);
const FaceDetection* face_detection(std::string* why = nullptr);

// The sonames opened, for messages and tests.
const char* image_codecs_soname();
const char* window_toolkit_soname();
const char* face_detection_soname();

}  // namespace vision::detail
