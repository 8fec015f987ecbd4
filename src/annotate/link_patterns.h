// The one table of what the link scanner and the size label look for in a
// page line, letters in lower case: every length the code steps over is
// the length of its pattern here.
#pragma once

#include "annotate/line_edit.h"

namespace annotate {

inline constexpr Pattern kAnchorTag = search_pattern("<a ", 0);
inline constexpr Pattern kHrefAttr = search_pattern(" href=", 1);
inline constexpr Pattern kQuote = search_pattern("\"", 2);
inline constexpr Pattern kBlank = search_pattern(" ", 3);
inline constexpr Pattern kTagEnd = search_pattern(">", 4);
inline constexpr Pattern kCloseTag = search_pattern("</a>", 5);
inline constexpr Pattern kImageTag = search_pattern("<img ", 6);
inline constexpr Pattern kSingleQuote = search_pattern("'", 7);

inline constexpr Pattern kLinkPatterns[] = {kAnchorTag, kHrefAttr,   kQuote,
                                            kBlank,     kTagEnd,     kCloseTag,
                                            kImageTag,  kSingleQuote};
// Each has a memo slot of its own, and fits the edit's seam window.
static_assert([] {
  bool slot_taken[kPatternSlots] = {};
  for (const Pattern& pattern : kLinkPatterns) {
    if (pattern.slot >= kPatternSlots || slot_taken[pattern.slot] ||
        pattern.text.empty() || pattern.text.size() > kLongestPattern) {
      return false;
    }
    slot_taken[pattern.slot] = true;
  }
  return true;
}());

}  // namespace annotate
