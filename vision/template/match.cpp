// SPDX-License-Identifier: Apache-2.0
#include "vision/match.h"

#include <algorithm>

namespace vision {

bool descend_sort_function(Match a, Match b) { return a.score > b.score; }

void sort_matches(std::vector<Match>& matches) {
  std::sort(matches.begin(), matches.end(), descend_sort_function);
}

bool overlap(const Match& a, const Match& b) {
  // In 64 bits: the edges x + w and y + h of records near the int limits
  // would overflow.
  using Wide = long long;
  if (a.x > Wide{b.x} + b.w) return false;
  if (b.x > Wide{a.x} + a.w) return false;
  if (a.y > Wide{b.y} + b.h) return false;
  if (b.y > Wide{a.y} + a.h) return false;
  return true;
}

bool overlap_existing_matches(Match m, std::vector<Match>& matches) {
  for (const Match& other : matches) {
    if (overlap(m, other)) return true;
  }
  return false;
}

}  // namespace vision
