// SPDX-License-Identifier: Apache-2.0
// Loading pictures from files safely: never throws, never prints the image
// library's own warnings, and says why a file could not be used.
#pragma once

#include "vision/export.h"

#include <string>

#include <opencv2/core.hpp>

namespace vision {

// The most pixels (width x height) of any picture the library loads or is
// handed: 2^27 = 134,217,728, four 8K screens (7680 x 4320), so that an 8K
// screen and its twice-enlarged copy for text recognition both fit. A
// colour copy of that size takes 384 MiB; larger headers are refused before
// anything is decoded, whatever the file's own size.
constexpr long long kMaxImagePixels = 1LL << 27;

// How load_image decodes a picture. The values are those of
// cv::IMREAD_GRAYSCALE, cv::IMREAD_COLOR and cv::IMREAD_UNCHANGED, so that
// callers need no image-codec header, and callers passing those flags (or
// any other int flags of cv::imread) keep working.
enum LoadMode : int {
  kLoadGrey = 0,        // one 8-bit channel
  kLoadColour = 1,      // three 8-bit channels, BGR; alpha dropped
  kLoadUnchanged = -1,  // as stored: channels, alpha and depth kept
};

// Loads `path` in a LoadMode (or with other cv::imread flags).
// The file is opened once: its header is checked and the very bytes read
// then are decoded, so a file replaced meanwhile is either the old or the
// new picture, whole. Pixels come as stored (an EXIF orientation is not
// applied). Formats read: PNG, JPEG, BMP, TIFF, WebP, JPEG 2000, OpenEXR,
// Radiance HDR, Sun raster, PBM/PGM/PPM/PAM and PFM; others are no picture.
// Returns an empty Mat for a null path, a missing or unreadable file, a file
// that is no picture, a corrupt header, a declared size beyond
// kMaxImagePixels or the decoder's own limits, or a file far larger than
// its declared picture can need (a sparse file posing as a picture); `why`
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

// Whether save_image knows a picture format for the extension of path
// (what cv::haveImageWriter tells). PNG and JPEG names are answered without
// opening the general codecs.
VISION_API bool can_save_image(const std::string& path);

}  // namespace vision
