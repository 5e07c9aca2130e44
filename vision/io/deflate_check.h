// SPDX-License-Identifier: Apache-2.0
// Whether zlib would inflate a deflate stream, told without inflating it.
// The PNG reader inflates with libdeflate, which takes a few streams zlib
// (and so the image library) refuses: the length codes 286 and 287 and the
// distance codes 30 and 31 that deflate reserves, more than 286 length or
// 30 distance codes declared in a block's header, code-length repeats that
// run past the declared codes, and codes that do not fill their code space
// where zlib wants them full (libdeflate then decodes the unused codeword
// as the one used). Such streams go to the image library instead.
#pragma once

#include <cstddef>

namespace vision::detail {

// Walks the raw deflate blocks in data[0, size) (a zlib stream without its
// two header bytes) as zlib's inflater reads them: every block header,
// every code and every symbol, skipping the extra bits and the stored
// bytes, producing nothing. False, with the reason in `why_not` when given,
// at the first thing zlib would refuse, or when the blocks run past the
// data. What libdeflate checks itself (distances reaching before the start,
// the Adler-32, the length of the output) is not looked at.
bool zlib_would_inflate(const unsigned char* data, size_t size, const char** why_not = nullptr);

}  // namespace vision::detail
