// The searches that skip ahead: find_at's jump to the pattern's first
// non-blank byte and the letter-case-blind line search's memchr jumps.
// Both must give exactly what a plain search gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "textio/text.h"

namespace textio {
namespace {

std::string random_text(std::mt19937& rng, std::string_view alphabet,
                        size_t size) {
  std::string text(size, ' ');
  for (char& c : text) c = alphabet[rng() % alphabet.size()];
  return text;
}

size_t plain_find_folded(std::string_view text, std::string_view lowered,
                         size_t from) {
  if (lowered.empty() || from > text.size()) return std::string_view::npos;
  return lower_of(text).find(lowered, from);
}

TEST(FindFolded, AgreesWithSearchingTheLoweredText) {
  std::mt19937 rng(1504);
  // Few symbols, so that near-misses and matches in every letter case are
  // common.
  const std::string alphabet = "<aA b/B>=\xc4";
  // Patterns whose candidates are found by their first byte, by one in the
  // middle or at the end, by a blank, and letters only.
  const std::vector<std::string> patterns = {
      "<a ", "</b", "</body>", "a",   "<",   "aa", "ab",
      "a b", " b",  "b>",      "ba=", "ab/", " ",  "a a"};
  for (int round = 0; round < 3000; ++round) {
    const size_t size = rng() % 4 == 0 ? rng() % 300 : rng() % 70;
    const std::string text = random_text(rng, alphabet, size);
    const std::string& pattern = patterns[rng() % patterns.size()];
    const size_t from = size == 0 ? 0 : rng() % (size + 2);
    ASSERT_EQ(find_folded(text, pattern, from),
              plain_find_folded(text, pattern, from))
        << "text \"" << text << "\", pattern \"" << pattern << "\", from "
        << from;
  }
}

TEST(FindFolded, EdgesOfTheText) {
  struct Case {
    const char* label;
    std::string text;
    std::string pattern;
    size_t from;
    size_t expected;
  };
  const size_t npos = std::string_view::npos;
  const std::string filler(40, 'x');
  const std::vector<Case> cases = {
      {"capital anchor at the very start", "<A href", "<a ", 0, 0},
      {"a tab is no blank", "<a\thref", "<a ", 0, npos},
      {"ends with the text", filler + "</BODY>", "</body>", 0, 40},
      {"one byte short", filler + "</BODY", "</body>", 0, npos},
      {"from past a match", "<a <a ", "<a ", 1, 3},
      {"from at the end", "<a ", "<a ", 3, npos},
      {"from beyond the end", "<a ", "<a ", 4, npos},
      {"umlauts do not fold", "\xc4\xe4", "\xe4\xe4", 0, npos},
      {"empty pattern", "abc", "", 0, npos},
      {"empty text", "", "<a ", 0, npos},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_folded(c.text, c.pattern, c.from), c.expected) << c.label;
  }
}

// find_at jumps to the next place of the pattern's first non-blank byte;
// patterns that begin with blanks, or are all blanks, must not lose a match.
TEST(FindAt, PatternsBeginningWithBlanksAgreeWithPlainSearch) {
  std::mt19937 rng(1706);
  const std::string alphabet = " h=r ";
  const std::vector<std::string> patterns = {" h",  " href=", "  h", "  ",
                                             "   ", " = ",    "h "};
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng, alphabet, rng() % 120);
    const std::string& pattern = patterns[rng() % patterns.size()];
    const int64_t start = 1 + static_cast<int64_t>(rng() % (text.size() + 1));
    const size_t plain = text.find(pattern, static_cast<size_t>(start - 1));
    const int64_t expected =
        start > length_of(text) || plain == std::string::npos
            ? 0
            : static_cast<int64_t>(plain) + 1;
    ASSERT_EQ(find_at(start, text, pattern), expected)
        << "text \"" << text << "\", pattern \"" << pattern << "\", start "
        << start;
  }
}

}  // namespace
}  // namespace textio
