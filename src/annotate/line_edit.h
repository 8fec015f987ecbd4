// The page line while its links are labelled. A label or a normalised href
// changes only text behind the link being handled, so the line is kept as a
// finished front and a short list of pieces (bytes of the line as read, or
// inserted text): a rebuild costs what it inserts, not a copy of the line,
// and searches in the line as read remember their last answer, so a line of
// megabytes with tens of thousands of links is read a bounded number of
// times however its links are shaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "textio/text.h"

namespace annotate {

using textio::Text;

inline constexpr size_t kNowhere = static_cast<size_t>(-1);

struct Piece {
  const char* bytes;
  size_t size;
  int64_t origin;  // offset in the line as read; -1 for inserted text
};

// The last search for one pattern in the line as read: the first
// match at or after `from` is `found` (-1: none), which also answers every
// later search from a point up to `found`.
struct SearchMemo {
  int64_t from = -1;
  int64_t found = -1;
};

// The patterns searched in lines, each with its memo slot.
enum Pattern {
  kAnchorTag,
  kHrefAttr,
  kQuote,
  kBlank,
  kTagEnd,
  kCloseTag,
  kImageTag,
  kPatternCount
};

struct LineEdit {
  std::string_view line;  // the line as read
  bool changed = false;
  // The finished front: while unchanged it is line[0, front) and `done` is
  // unused; after the first rebuild `done` holds it.
  size_t front = 0;
  Text done;
  std::vector<Piece> rest;   // everything behind the front
  std::vector<Piece> spare;  // the next rest while a rebuild makes it
  std::deque<Text> storage;  // bytes of inserted pieces
  SearchMemo memo[kPatternCount];
};

// Begins work on a line (reusing the buffers of the previous one).
void start_line(LineEdit& edit, const Text& line);
size_t rest_size(const LineEdit& edit);
// Offset (in the rest) of the first match of `pattern`, whose letters are
// lower case, at or after `from`, in the rest with A-Z read as a-z; kNowhere
// when there is none.
size_t find_in_rest(LineEdit& edit, Pattern pattern, size_t from);
char byte_at(const LineEdit& edit, size_t at);
Text copy_rest(const LineEdit& edit, size_t from, size_t to);
// The same into `into`, whose room is used again.
void copy_rest(const LineEdit& edit, size_t from, size_t to, Text& into);
// Moves the first `count` bytes of the rest into the finished front.
void commit_front(LineEdit& edit, size_t count);
// Replaces rest[from, to) by `text`, which the edit keeps. True when the
// bytes changed (`text` differs from what it replaced): a label that is
// current and an href in normal form leave the line as it was.
bool replace_rest(LineEdit& edit, size_t from, size_t to, Text text);
// The rebuilt line into `line`; an unchanged line is not touched.
void finish_line(LineEdit& edit, Text& line);

}  // namespace annotate
