// SPDX-License-Identifier: Apache-2.0
// The bodies of the fuzz targets, shared by the libFuzzer programs and by
// the regression test that replays the committed inputs. Each takes one
// input, drives the library with it and aborts when a result breaks a rule
// the library promises (a crash or a sanitizer report is a finding too).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// parse_box_text: a 32-bit image height, then the box text.
void box_text(const uint8_t* data, size_t size);

// OCRMatcher over an OCRResult of arbitrary characters and boxes, with an
// arbitrary target: its length, the target, then 17 bytes per character.
void ocr_matcher(const uint8_t* data, size_t size);

// screendiff on image files made from the input: a file type byte, a
// variant byte, four bytes choosing the changed rectangle, then the bytes
// of the first file.
void screendiff(const uint8_t* data, size_t size);

// match_by_template on image files made from the input: a file type byte,
// four parameter bytes (n, threshold, flags, region), four bytes choosing
// the template's cut, then the bytes of the screen file.
void match_by_template(const uint8_t* data, size_t size);

// The library's fast PNG reader against the image library on the same
// bytes: a selector byte (bit 0: set every chunk's CRC right first, so that
// changed chunk contents get past the checks), then the file. Whatever the
// reader takes, each of its codes reads to the image library's very pixels.
void png_reader(const uint8_t* data, size_t size);

}  // namespace fuzz
