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
