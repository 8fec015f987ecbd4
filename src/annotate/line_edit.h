// A line rebuilt while it is worked through from front to back. Every
// change replaces text behind the point being handled, so the line is kept
// as a finished front and a short list of pieces (bytes of the line as
// read, or inserted text): a rebuild costs what it inserts, not a copy of
// the line, and searches for the caller's fixed patterns in the line as
// read remember their last answer, so a line of megabytes with tens of
// thousands of matches is read a bounded number of times however it is
// shaped.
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

// A pattern the edit searches for: its bytes with letters in lower case,
// the byte whose places in a text are its candidates (textio::fold_anchor),
// and the slot of the edit's memo that remembers its last search.
struct Pattern {
  std::string_view text;
  size_t anchor;
  size_t slot;
};
inline constexpr size_t kPatternSlots = 8;
// Patterns are short tags and attribute names: a match across the seam of
// two pieces is looked for in a window of twice this size.
inline constexpr size_t kLongestPattern = 16;
constexpr Pattern search_pattern(std::string_view text, size_t slot) {
  return Pattern{text, textio::fold_anchor(text), slot};
}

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
  SearchMemo memo[kPatternSlots];
};

// Begins work on a line (reusing the buffers of the previous one).
void start_line(LineEdit& edit, const Text& line);
// Tells the edit where the first match of `pattern` in the line lies
// (npos: none), found before the edit began: it is not searched again.
void note_first_match(LineEdit& edit, const Pattern& pattern, size_t found);
// Gives back every buffer, asking for no memory (memory ran out).
void release_line_edit(LineEdit& edit);
size_t rest_size(const LineEdit& edit);
// Offset (in the rest) of the first match of `pattern`, whose letters are
// lower case, at or after `from`, in the rest with A-Z read as a-z; kNowhere
// when there is none.
size_t find_in_rest(LineEdit& edit, const Pattern& pattern, size_t from);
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
// The rebuilt line into `line`; an unchanged line is not touched. True
// when its bytes differ from the line as read: changes that undo each
// other (a label replaced by the one it replaced) leave it as it was.
bool finish_line(LineEdit& edit, Text& line);

}  // namespace annotate
