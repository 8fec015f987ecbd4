// Byte-string primitives on 1-based positions.
//
// Memory exhaustion is not caught here: std::bad_alloc reaches the caller,
// which leaves the page untouched. Turning it into an empty text would let a
// half-rebuilt line with a piece missing reach the page.
#include "textio/text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textio {
namespace {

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

#if defined(__SSE2__)
// find_folded_by for a pattern of two bytes or more, sixteen places at a
// time: a place is a candidate when the pattern's first bytes (up to
// three) stand there (a letter in either case, as a letter's two cases
// differ in the 0x20 bit alone), and only candidates are compared whole.
// In the markup of a page the anchor byte of a tag ("<") stands every few
// bytes, and one search of the library per candidate would cost more than
// the comparisons.
// Sixteen flags, each set where `pattern_byte` (lowered) stands at that
// place of `block`.
inline __m128i places_of(const char* block, char pattern_byte) {
  const bool letter = pattern_byte >= 'a' && pattern_byte <= 'z';
  const __m128i bytes =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const __m128i folded =
      _mm_or_si128(bytes, _mm_set1_epi8(static_cast<char>(letter ? 0x20 : 0)));
  return _mm_cmpeq_epi8(folded, _mm_set1_epi8(pattern_byte));
}

size_t find_folded_wide(std::string_view text, std::string_view lowered,
                        size_t from) {
  const size_t m = lowered.size();
  const size_t last = text.size() - m;  // the last possible start
  const char* const bytes = text.data();
  // The third byte too where there is one: the two first ones of a tag
  // ("</") stand before every closing tag.
  const bool third = m >= 3;
  const char b0 = lowered[0], b1 = lowered[1], b2 = third ? lowered[2] : 0;
  // The candidates of the sixteen places from `block_at` on, those in
  // front of `at` left out.
  const auto candidates = [&](size_t block_at, size_t at) {
    const char* block = bytes + block_at;
    __m128i all = _mm_and_si128(places_of(block, b0), places_of(block + 1, b1));
    if (third) all = _mm_and_si128(all, places_of(block + 2, b2));
    return static_cast<unsigned>(_mm_movemask_epi8(all)) &
           (~0u << (at - block_at));
  };
  const auto first_of = [&](size_t block_at, unsigned mask) {
    for (; mask != 0; mask &= mask - 1) {
      const size_t candidate =
          block_at + static_cast<size_t>(std::countr_zero(mask));
      if (candidate > last) break;
      if (begins_folded(text.substr(candidate, m), lowered)) return candidate;
    }
    return std::string_view::npos;
  };
  // A step reads the sixteen bytes at each of the places checked, the
  // last of them up to the text's last byte.
  const size_t reach = 16 + (third ? 2 : 1);
  if (text.size() < reach) {
    for (size_t at = from; at <= last; ++at) {
      if (begins_folded(text.substr(at, m), lowered)) return at;
    }
    return std::string_view::npos;
  }
  size_t at = from;
  for (; at <= last && at + reach <= text.size(); at += 16) {
    const size_t found = first_of(at, candidates(at, at));
    if (found != std::string_view::npos) return found;
  }
  if (at > last) return std::string_view::npos;
  // The rest in one step more, that ends with the text's last byte.
  const size_t block_at = text.size() - reach;
  return first_of(block_at, candidates(block_at, at));
}
#endif

}  // namespace

int64_t find_at(int64_t start, std::string_view text,
                std::string_view pattern) {
  const int64_t n = length_of(text);
  if (n == 0 || pattern.empty() || start < 1 || start > n) return 0;
  // Only short texts (link targets) are searched this way: the library's
  // search is all they need.
  const size_t found = text.find(pattern, static_cast<size_t>(start - 1));
  return found == std::string_view::npos ? 0 : static_cast<int64_t>(found) + 1;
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
#if defined(__SSE2__)
  if (m >= 2) return find_folded_wide(text, lowered, from);
#endif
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

void keep_bytes(KeptBytes& kept, std::string_view more) {
  kept.bytes.append(more);
}

size_t kept_size(const KeptBytes& kept) {
  return kept.bytes.size() - kept.from;
}

std::string_view kept_front(const KeptBytes& kept, size_t count) {
  return std::string_view(kept.bytes).substr(kept.from, count);
}

void let_go_kept(KeptBytes& kept, size_t count) {
  kept.from += std::min(count, kept_size(kept));
  if (kept.from == kept.bytes.size()) {
    kept.bytes.clear();
    kept.from = 0;
  } else if (kept.from > kept.bytes.size() / 2) {
    kept.bytes.erase(0, kept.from);
    kept.from = 0;
  }
}

}  // namespace textio
