// Byte-string primitives on 1-based positions. A position or count out of
// range is never an error: it gives 0 or the empty text. Lowering touches
// only the ASCII letters A to Z; no locale takes part anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace textio {

using Text = std::string;

// Position (1-based) of the first occurrence of `pattern` that begins at or
// after `start`; 0 when there is none. A start below 1 or past the end, an
// empty text and an empty pattern all give 0.
int64_t find_at(int64_t start, std::string_view text, std::string_view pattern);

// The first / last `n` bytes; the whole text when n reaches its length.
Text head_of(std::string_view text, int64_t n);
Text tail_of(std::string_view text, int64_t n);

// `count` bytes from `start`; a negative count means "to the end". A start
// below 1 or past the end, and a count of 0, give the empty text.
Text slice_of(std::string_view text, int64_t start, int64_t count = -1);

// A copy with A-Z lowered; every other byte, 128-255 included, unchanged.
Text lower_of(std::string_view text);
// The same into `out`, reusing its storage.
void lower_into(Text& out, std::string_view text);
// Lowers one byte the same way.
constexpr char lower_byte(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// The first 0-based position at or after `from` where `text`, lowered,
// holds `lowered` (a pattern in lower case), or npos; the text itself is
// not copied. In a text that is lowered already it is the exact search.
// For the tool's own scans of lines, not a positional primitive of the run.
size_t find_folded(std::string_view text, std::string_view lowered,
                   size_t from = 0);
// The index of the byte of `lowered` whose places in the text find_folded
// takes as candidates: a letter comes in two forms, so the first byte that
// is none, and no blank either (blanks are everywhere in text); else the
// first blank; npos for letters only. Known at compile time for a fixed
// pattern.
constexpr size_t fold_anchor(std::string_view lowered) {
  size_t blank = std::string_view::npos;
  for (size_t k = 0; k < lowered.size(); ++k) {
    const char c = lowered[k];
    if (c == ' ') {
      if (blank == std::string_view::npos) blank = k;
    } else if (c < 'a' || c > 'z') {
      return k;
    }
  }
  return blank;
}
// find_folded with the anchor (fold_anchor of `lowered`) given, for the
// searches of fixed patterns that run again and again.
size_t find_folded_by(std::string_view text, std::string_view lowered,
                      size_t anchor, size_t from);
// Whether `text`, lowered, begins with `lowered`. Inline: it is asked at
// every "<" of every line.
inline bool begins_folded(std::string_view text, std::string_view lowered) {
  if (text.size() < lowered.size()) return false;
  for (size_t k = 0; k < lowered.size(); ++k) {
    if (lower_byte(text[k]) != lowered[k]) return false;
  }
  return true;
}

// Unsigned byte order; a proper prefix is the smaller. Gives -1, 0 or +1.
int compare_text(std::string_view first, std::string_view second);
Text concat(std::string_view first, std::string_view second);
void append(Text& variable, std::string_view text);
int64_t length_of(std::string_view text);

// Bytes kept back in their order and let go from the front. What was let
// go is dropped only once it is the larger part, so that the bytes that
// stay are not moved each time a few go.
struct KeptBytes {
  Text bytes;
  size_t from = 0;  // bytes[0, from) has been let go
};
void keep_bytes(KeptBytes& kept, std::string_view more);
size_t kept_size(const KeptBytes& kept);
// The first `count` bytes still kept (all of them when fewer are).
std::string_view kept_front(const KeptBytes& kept, size_t count);
// Lets go of the first `count` bytes still kept.
void let_go_kept(KeptBytes& kept, size_t count);

}  // namespace textio
