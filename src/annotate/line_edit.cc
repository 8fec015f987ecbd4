// A line rebuilt while it is worked through from front to back, as
// line_edit.h says.
#include "annotate/line_edit.h"

#include <algorithm>
#include <array>
#include <utility>

namespace annotate {

namespace {

Piece original_piece(const LineEdit& edit, size_t from, size_t size) {
  return Piece{edit.line.data() + from, size, static_cast<int64_t>(from)};
}

Piece part_of(const Piece& piece, size_t from, size_t to) {
  Piece part = piece;
  part.bytes += from;
  part.size = to - from;
  if (part.origin >= 0) part.origin += static_cast<int64_t>(from);
  return part;
}

// The first 0-based place of `pattern` at or after `from` in `text`, its
// letters compared without case, or -1: the place find_at gives in the
// lowered text, found without a lowered copy or search tables, which the
// many short searches of a line would pay again and again.
int64_t find_exact(std::string_view text, const Pattern& pattern, size_t from) {
  const size_t hit =
      textio::find_folded_by(text, pattern.text, pattern.anchor, from);
  return hit == std::string_view::npos ? -1 : static_cast<int64_t>(hit);
}

// First match at or after `at` in the whole line as read.
int64_t find_in_line(LineEdit& edit, const Pattern& pattern, int64_t at) {
  SearchMemo& memo = edit.memo[pattern.slot];
  if (memo.from >= 0 && memo.from <= at &&
      (memo.found < 0 || memo.found >= at)) {
    return memo.found;
  }
  memo.from = at;
  memo.found = find_exact(edit.line, pattern, static_cast<size_t>(at));
  return memo.found;
}

// A match lying wholly inside the piece, at or after local offset `from`.
size_t find_in_piece(LineEdit& edit, const Piece& piece, const Pattern& pattern,
                     size_t from) {
  std::string_view text = pattern.text;
  if (piece.origin < 0) {
    int64_t hit =
        find_exact(std::string_view(piece.bytes, piece.size), pattern, from);
    return hit >= 0 ? static_cast<size_t>(hit) : kNowhere;
  }
  int64_t hit =
      find_in_line(edit, pattern, piece.origin + static_cast<int64_t>(from));
  if (hit < 0) return kNowhere;
  size_t local = static_cast<size_t>(hit - piece.origin);
  return local + text.size() <= piece.size ? local : kNowhere;
}

// A match that starts in piece `index` of the rest, at or after `from`,
// and ends in a later piece; `boundary` is where piece `index` ends. Only
// the last bytes of the piece and the first of those behind it can hold
// one, so just these are compared.
size_t find_across(const LineEdit& edit, const Pattern& pattern, size_t index,
                   size_t boundary, size_t from) {
  std::string_view text = pattern.text;
  const size_t reach = text.size() - 1;  // bytes a match can have each side
  char window[2 * kLongestPattern];
  const Piece& piece = edit.rest[index];
  const size_t before = std::min(reach, piece.size);
  const size_t window_at = boundary - before;  // rest offset of window[0]
  // Most seams have no byte like the pattern's first among the piece's last
  // bytes, where such a match would have to begin: they cost no window.
  const char* const tail = piece.bytes + (piece.size - before);
  bool may_begin = false;
  for (size_t k = 0; k < before && !may_begin; ++k) {
    may_begin = window_at + k >= from && textio::lower_byte(tail[k]) == text[0];
  }
  if (!may_begin) return kNowhere;
  std::copy_n(tail, before, window);
  size_t filled = before;
  for (size_t next = index + 1; next < edit.rest.size(); ++next) {
    if (filled == before + reach) break;
    const Piece& later = edit.rest[next];
    const size_t take = std::min(before + reach - filled, later.size);
    std::copy_n(later.bytes, take, window + filled);
    filled += take;
  }
  const std::string_view bytes(window, filled);
  for (size_t start = 0; start < before; ++start) {
    if (window_at + start < from) continue;
    if (textio::begins_folded(bytes.substr(start), text)) {
      return window_at + start;
    }
  }
  return kNowhere;
}

void begin_changes(LineEdit& edit) {
  if (edit.changed) return;
  edit.changed = true;
  edit.done.assign(edit.line.data(), edit.front);
}

}  // namespace

void start_line(LineEdit& edit, const Text& line) {
  edit.line = line;
  edit.changed = false;
  edit.front = 0;
  edit.done.clear();
  edit.rest.clear();
  edit.storage.clear();
  if (!line.empty()) edit.rest.push_back(original_piece(edit, 0, line.size()));
  for (SearchMemo& memo : edit.memo) memo = SearchMemo{};
}

void note_first_match(LineEdit& edit, const Pattern& pattern, size_t found) {
  edit.memo[pattern.slot] = SearchMemo{
      0, found == std::string_view::npos ? -1 : static_cast<int64_t>(found)};
}

void release_line_edit(LineEdit& edit) {
  Text().swap(edit.done);
  std::vector<Piece>().swap(edit.rest);
  std::vector<Piece>().swap(edit.spare);
  edit.storage.clear();
  edit.line = {};
}

size_t rest_size(const LineEdit& edit) {
  size_t size = 0;
  for (const Piece& piece : edit.rest) size += piece.size;
  return size;
}

size_t find_in_rest(LineEdit& edit, const Pattern& pattern, size_t from) {
  size_t offset = 0;
  for (size_t i = 0; i < edit.rest.size(); ++i) {
    const Piece& piece = edit.rest[i];
    size_t end = offset + piece.size;
    if (from < end) {
      size_t local = find_in_piece(edit, piece, pattern,
                                   from > offset ? from - offset : 0);
      if (local != kNowhere) return offset + local;
    }
    if (pattern.text.size() > 1 && i + 1 < edit.rest.size() && from < end) {
      size_t across = find_across(edit, pattern, i, end, from);
      if (across != kNowhere) return across;
    }
    offset = end;
  }
  return kNowhere;
}

char byte_at(const LineEdit& edit, size_t at) {
  for (const Piece& piece : edit.rest) {
    if (at < piece.size) return piece.bytes[at];
    at -= piece.size;
  }
  return 0;
}

Text copy_rest(const LineEdit& edit, size_t from, size_t to) {
  Text copy;
  copy_rest(edit, from, to, copy);
  return copy;
}

void copy_rest(const LineEdit& edit, size_t from, size_t to, Text& into) {
  into.clear();
  size_t offset = 0;
  for (const Piece& piece : edit.rest) {
    size_t end = offset + piece.size;
    size_t a = std::max(from, offset), b = std::min(to, end);
    if (a < b) into.append(piece.bytes + (a - offset), b - a);
    offset = end;
    if (offset >= to) break;
  }
}

void commit_front(LineEdit& edit, size_t count) {
  size_t taken = 0;
  size_t whole = 0;  // pieces that moved completely
  for (Piece& piece : edit.rest) {
    if (taken == count) break;
    size_t part = std::min(piece.size, count - taken);
    if (edit.changed) edit.done.append(piece.bytes, part);
    taken += part;
    if (part == piece.size) {
      ++whole;
    } else {
      piece = part_of(piece, part, piece.size);
    }
  }
  edit.rest.erase(edit.rest.begin(),
                  edit.rest.begin() + static_cast<ptrdiff_t>(whole));
  if (!edit.changed) edit.front += taken;
  // Inserted text that has all moved into the front is needed no more;
  // keeping it would hold memory for every label of a long line at once.
  if (std::none_of(edit.rest.begin(), edit.rest.end(),
                   [](const Piece& piece) { return piece.origin < 0; })) {
    edit.storage.clear();
  }
}

// Whether rest[from, to) holds exactly `text`.
bool rest_holds(const LineEdit& edit, size_t from, size_t to,
                std::string_view text) {
  if (to - from != text.size()) return false;
  size_t offset = 0;
  for (const Piece& piece : edit.rest) {
    const size_t end = offset + piece.size;
    const size_t a = std::max(from, offset), b = std::min(to, end);
    if (a < b && std::string_view(piece.bytes + (a - offset), b - a) !=
                     text.substr(a - from, b - a)) {
      return false;
    }
    offset = end;
    if (offset >= to) break;
  }
  return true;
}

bool replace_rest(LineEdit& edit, size_t from, size_t to, Text text) {
  if (rest_holds(edit, from, to, text)) return false;
  begin_changes(edit);
  std::vector<Piece>& pieces = edit.spare;
  pieces.clear();
  size_t offset = 0;
  bool placed = false;
  auto place = [&] {
    if (placed || text.empty()) {
      placed = true;
      return;
    }
    const Text& bytes = edit.storage.emplace_back(std::move(text));
    pieces.push_back(Piece{bytes.data(), bytes.size(), -1});
    placed = true;
  };
  for (const Piece& piece : edit.rest) {
    size_t end = offset + piece.size;
    if (offset < from) {
      pieces.push_back(part_of(piece, 0, std::min(piece.size, from - offset)));
    }
    if (end > from) place();
    if (end > to) {
      size_t keep_from = to > offset ? to - offset : 0;
      pieces.push_back(part_of(piece, keep_from, piece.size));
    }
    offset = end;
  }
  place();
  std::erase_if(pieces, [](const Piece& piece) { return piece.size == 0; });
  edit.rest.swap(pieces);
  return true;
}

bool finish_line(LineEdit& edit, Text& line) {
  if (!edit.changed) return false;
  for (const Piece& piece : edit.rest)
    edit.done.append(piece.bytes, piece.size);
  edit.rest.clear();
  if (edit.done == edit.line) return false;
  line.swap(edit.done);
  return true;
}

}  // namespace annotate
