// Loading pictures from files safely: never throws, never prints the image
// library's own warnings, and says why a file could not be used.
#pragma once

#include "vision/export.h"

#include <string>

#include <opencv2/core.hpp>

// Loads `path` with cv::imread flags (cv::IMREAD_COLOR, cv::IMREAD_GRAYSCALE).
// Returns an empty Mat for a null path, a missing or unreadable file, a file
// that is no picture, or one whose declared size the decoder refuses; `why`
// (if given) then tells which.
VISION_API cv::Mat load_image(const char* path, int flags, std::string* why = nullptr);

// Writes image to path in the format its extension names (as cv::imwrite
// does) without ever leaving a partial picture under path: the picture goes
// into a temporary file created exclusively beside path, which is then
// renamed onto it (a file replaced keeps its permission bits). Returns false
// and leaves path as it was, with no temporary left behind, for an empty
// image, an extension no encoder handles, a folder that is missing or not
// writable, or an encoder error; `why` (if given) then tells which.
VISION_API bool save_image(const std::string& path, const cv::Mat& image, std::string* why = nullptr);
