// Byte-string primitives on 1-based positions.
//
// Memory exhaustion is not caught here: std::bad_alloc reaches the caller,
// which leaves the page untouched. Turning it into an empty text would let a
// half-rebuilt line with a piece missing reach the page.
#include "textio/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace textio {
namespace {

// Longest pattern whose Boyer-Moore tables fit the fixed stack buffers; the
// bound keeps the stack use of one call small whatever the pattern length.
constexpr int64_t kMaxTablePattern = 64;

// Last-occurrence entries hold -1 to kMaxTablePattern - 1, so one byte each
// suffices and memset fills the table with -1 at once.
static_assert(kMaxTablePattern <= 128);
// Below this many bytes to search, the tables are not worth building.
constexpr int64_t kShortRest = 256;
using LastTable = int8_t[256];
using ShiftTable = int32_t[kMaxTablePattern + 1];

unsigned char byte_at(std::string_view text, int64_t index) {
  return static_cast<unsigned char>(text[static_cast<size_t>(index)]);
}

// Bad-character rule: the last index of every byte value in the pattern.
void build_last_table(std::string_view pattern, LastTable last) {
  std::memset(last, 0xFF, sizeof(LastTable));
  const int64_t m = length_of(pattern);
  for (int64_t j = 0; j < m; ++j) {
    last[byte_at(pattern, j)] = static_cast<int8_t>(j);
  }
}

// Strong good-suffix rule: border table `border` and shift table `shift`,
// m + 1 entries each.
void build_shift_table(std::string_view pattern, ShiftTable border,
                       ShiftTable shift) {
  const int64_t m = length_of(pattern);
  std::memset(shift, 0, sizeof(int32_t) * static_cast<size_t>(m + 1));
  int64_t i = m;
  int64_t j = m + 1;
  border[i] = static_cast<int32_t>(j);
  while (i > 0) {
    while (j <= m && byte_at(pattern, i - 1) != byte_at(pattern, j - 1)) {
      if (shift[j] == 0) shift[j] = static_cast<int32_t>(j - i);
      j = border[j];
    }
    --i;
    --j;
    border[i] = static_cast<int32_t>(j);
  }
  j = border[0];
  for (i = 0; i <= m; ++i) {
    if (shift[i] == 0) shift[i] = static_cast<int32_t>(j);
    if (i == j) j = border[j];
  }
}

// Boyer-Moore search from 0-based alignment `from`; 1-based result or 0.
int64_t boyer_moore(int64_t from, std::string_view text,
                    std::string_view pattern) {
  LastTable last;
  ShiftTable border;
  ShiftTable shift;
  build_last_table(pattern, last);
  build_shift_table(pattern, border, shift);
  const int64_t n = length_of(text);
  const int64_t m = length_of(pattern);
  // Every match has the pattern's first non-blank byte in its place, so an
  // alignment without it is passed over at memchr speed; the shifts alone
  // advance at most m bytes a step. The first match found stays the same.
  int64_t anchor = 0;
  while (anchor + 1 < m && pattern[static_cast<size_t>(anchor)] == ' ') {
    ++anchor;
  }
  const char anchor_byte = pattern[static_cast<size_t>(anchor)];
  for (int64_t a = from; a <= n - m;) {
    if (text[static_cast<size_t>(a + anchor)] != anchor_byte) {
      const char* base = text.data() + anchor;
      const void* hit = std::memchr(base + a, anchor_byte,
                                    static_cast<size_t>(n - m - a + 1));
      if (hit == nullptr) return 0;
      a = static_cast<const char*>(hit) - base;
    }
    int64_t k = m;
    while (k > 0 && byte_at(pattern, k - 1) == byte_at(text, a + k - 1)) --k;
    if (k == 0) return a + 1;
    const int64_t bad_char = k - 1 - last[byte_at(text, a + k - 1)];
    a += std::max<int64_t>(shift[k], bad_char);
  }
  return 0;
}

// Same result as the Boyer-Moore search, for short texts and for patterns
// too long for its fixed stack tables; it allocates nothing either.
int64_t plain_search(int64_t from, std::string_view text,
                     std::string_view pattern) {
  const size_t found = text.find(pattern, static_cast<size_t>(from));
  return found == std::string_view::npos ? 0 : static_cast<int64_t>(found) + 1;
}

// Lowers eight bytes at once: a byte is an upper-case letter when it is
// below 128, at least 'A' and not above 'Z'; those get the 0x20 bit. The
// sums cannot carry from one byte into the next, as every byte is first
// cut to seven bits.
uint64_t lower_eight(uint64_t bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x80 * kOnes;
  const uint64_t seven = bytes & (0x7F * kOnes);
  const uint64_t from_a = seven + (0x80 - 'A') * kOnes;  // high bit: >= 'A'
  const uint64_t past_z = seven + (0x7F - 'Z') * kOnes;  // high bit: > 'Z'
  const uint64_t upper = (from_a ^ past_z) & ~bytes & kHigh;
  return bytes | (upper >> 2);
}

void lower_in_place(char* bytes, size_t size) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    word = lower_eight(word);
    std::memcpy(bytes + i, &word, 8);
  }
  for (; i < size; ++i) {
    bytes[i] =
        static_cast<char>(lower_byte(static_cast<unsigned char>(bytes[i])));
  }
}

int64_t find_byte(int64_t from, std::string_view text, char byte) {
  const size_t offset = static_cast<size_t>(from);
  const void* hit =
      std::memchr(text.data() + offset, byte, text.size() - offset);
  if (hit == nullptr) return 0;
  return static_cast<const char*>(hit) - text.data() + 1;
}

}  // namespace

int64_t find_at(int64_t start, std::string_view text,
                std::string_view pattern) {
  const int64_t n = length_of(text);
  const int64_t m = length_of(pattern);
  if (n == 0 || m == 0 || start < 1 || start > n || m > n) return 0;
  if (m == 1) return find_byte(start - 1, text, pattern[0]);
  // Saves building the tables when the rest of the text is too short.
  if (m > n - (start - 1)) return 0;
  // Building the tables costs more than they save on a short rest (a link
  // target, a file name), and on a long pattern they would not fit the
  // stack: the library's search finds the same place there.
  if (m > kMaxTablePattern || n - (start - 1) < kShortRest) {
    return plain_search(start - 1, text, pattern);
  }
  return boyer_moore(start - 1, text, pattern);
}

Text head_of(std::string_view text, int64_t n) {
  if (n <= 0) return Text();
  return Text(text.substr(0, static_cast<size_t>(n)));
}

Text tail_of(std::string_view text, int64_t n) {
  if (n <= 0) return Text();
  if (n >= length_of(text)) return Text(text);
  return Text(text.substr(text.size() - static_cast<size_t>(n)));
}

Text slice_of(std::string_view text, int64_t start, int64_t count) {
  if (count == 0 || start < 1 || start > length_of(text)) return Text();
  const size_t from = static_cast<size_t>(start - 1);
  if (count < 0) return Text(text.substr(from));
  return Text(text.substr(from, static_cast<size_t>(count)));
}

Text lower_of(std::string_view text) {
  Text lowered;
  lower_into(lowered, text);
  return lowered;
}

void lower_into(Text& out, std::string_view text) {
  // assign copes with `text` viewing `out` itself and keeps the storage; the
  // in-place loop that follows has no aliasing that would stop the compiler
  // from turning it into vector code.
  out.assign(text);
  lower_in_place(out.data(), out.size());
}

size_t find_folded(std::string_view text, std::string_view lowered,
                   size_t from) {
  return find_folded_by(text, lowered, fold_anchor(lowered), from);
}

size_t find_folded_by(std::string_view text, std::string_view lowered,
                      size_t anchor, size_t from) {
  const size_t m = lowered.size();
  if (m == 0 || from > text.size() || text.size() - from < m) {
    return std::string_view::npos;
  }
  const size_t last = text.size() - m;  // the last possible start
  if (anchor == std::string_view::npos) {
    // Letters only: every start is checked.
    for (size_t i = from; i <= last; ++i) {
      if (begins_folded(text.substr(i, m), lowered)) return i;
    }
    return std::string_view::npos;
  }
  // Candidates are the places of the anchor byte, from the first that a
  // match at or after `from` could use to the last.
  const char* const start = text.data();
  const char wanted = lowered[anchor];
  const char* at = start + from + anchor;
  const char* const end = start + last + anchor + 1;
  while (at < end) {
    const char* hit = static_cast<const char*>(
        std::memchr(at, wanted, static_cast<size_t>(end - at)));
    if (hit == nullptr) break;
    const char* candidate = hit - anchor;
    if (begins_folded(std::string_view(candidate, m), lowered)) {
      return static_cast<size_t>(candidate - start);
    }
    at = hit + 1;
  }
  return std::string_view::npos;
}

int compare_text(std::string_view first, std::string_view second) {
  // string_view compares through char_traits<char>, whose order is that of
  // unsigned bytes.
  const int order = first.compare(second);
  return (order > 0) - (order < 0);
}

Text concat(std::string_view first, std::string_view second) {
  Text joined;
  joined.reserve(first.size() + second.size());
  joined.append(first);
  joined.append(second);
  return joined;
}

void append(Text& variable, std::string_view text) { variable.append(text); }

int64_t length_of(std::string_view text) {
  return static_cast<int64_t>(text.size());
}

}  // namespace textio
