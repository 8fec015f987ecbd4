// The line being rebuilt as a finished front and pieces, against the same
// edits made on a plain string: random replacements (many of them tiny, so
// that matches straddle two or more pieces), moves into the front, and
// searches from every kind of start, in any order.
#include "annotate/line_edit.h"

#include "annotate/link_patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace annotate {
namespace {

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

size_t plain_find(const std::string& rest, const Pattern& pattern,
                  size_t from) {
  if (from > rest.size()) return kNowhere;
  size_t at = lowered(rest).find(pattern.text, from);
  return at == std::string::npos ? kNowhere : at;
}

// Bits of the searched patterns, whole and cut, in both letter cases.
const std::vector<std::string> kBits = {
    "<a ",  "<A ",  " href=", " HREF=", "\"", " ",  ">",
    "</a>", "</A>", "<img ",  "<IMG ",  "<",  "a",  "A",
    " h",   "ref=", "hr",     "ef=",    "</", "a>", "<im",
    "g ",   "<i",   "mg",     "x",      "/",  "=",  "\0"};

class EditSequence {
 public:
  explicit EditSequence(uint64_t seed) : rng_(seed) {}

  std::string text(size_t bits) {
    std::string text;
    for (size_t i = 0; i < bits; ++i) {
      const std::string& bit = kBits[below(kBits.size())];
      text += bit.empty() ? std::string(1, '\0') : bit;
    }
    return text;
  }

  size_t below(size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_);
  }

 private:
  std::mt19937_64 rng_;
};

// Runs one random sequence of edits; returns a description of the first
// disagreement, or the empty text.
std::string run_sequence(LineEdit& edit, uint64_t seed) {
  EditSequence make(seed);
  const std::string original = make.text(make.below(60));
  std::string line = original;
  start_line(edit, line);
  std::string front, rest = original;
  bool replaced = false;
  std::string trail;
  for (int step = 0; step < 80; ++step) {
    size_t size = rest.size();
    switch (make.below(6)) {
      case 0: {
        size_t from = make.below(size + 1);
        size_t to = from + make.below(size - from + 1);
        std::string text = make.text(make.below(3));
        if (make.below(3) == 0) text = text.substr(0, 1);
        replace_rest(edit, from, to, text);
        rest.replace(from, to - from, text);
        replaced = true;
        trail += "replace " + std::to_string(from) + ".." + std::to_string(to) +
                 " by \"" + text + "\"; ";
        break;
      }
      case 1: {
        size_t count = make.below(size + 1);
        if (make.below(4) != 0) count = std::min(count, size_t{3});
        commit_front(edit, count);
        front += rest.substr(0, count);
        rest.erase(0, count);
        trail += "commit " + std::to_string(count) + "; ";
        break;
      }
      case 2: {
        size_t from = make.below(size + 1);
        size_t to = from + make.below(size - from + 1);
        if (copy_rest(edit, from, to) != rest.substr(from, to - from)) {
          return trail + "copy " + std::to_string(from) + ".." +
                 std::to_string(to) + " of \"" + rest + "\"";
        }
        break;
      }
      default: {
        // Several searches, from starts in no particular order.
        for (int k = 0; k < 4; ++k) {
          const Pattern& pattern =
              kLinkPatterns[make.below(std::size(kLinkPatterns))];
          size_t from = make.below(size + 3);
          size_t want = plain_find(rest, pattern, from);
          size_t got = find_in_rest(edit, pattern, from);
          if (got != want) {
            return trail + "find \"" + std::string(pattern.text) + "\" from " +
                   std::to_string(from) + " in \"" + rest + "\": got " +
                   std::to_string(got) + ", wanted " + std::to_string(want);
          }
        }
        break;
      }
    }
    if (rest_size(edit) != rest.size()) {
      return trail + "rest size " + std::to_string(rest_size(edit)) +
             ", wanted " + std::to_string(rest.size());
    }
    for (size_t at = 0; at < rest.size(); ++at) {
      if (byte_at(edit, at) != rest[at]) {
        return trail + "byte " + std::to_string(at) + " of \"" + rest + "\"";
      }
    }
  }
  finish_line(edit, line);
  if (line != front + rest) {
    return trail + "finished as \"" + line + "\", wanted \"" + front + rest +
           "\"";
  }
  if (!replaced && line != original) return trail + "unchanged line altered";
  return "";
}

TEST(LineEdit, RandomEditsAgreeWithAPlainString) {
  LineEdit edit;  // reused from line to line, as the page loop does
  int failures = 0;
  for (uint64_t seed = 1; seed <= 20000 && failures < 3; ++seed) {
    std::string problem = run_sequence(edit, seed);
    if (!problem.empty()) {
      ADD_FAILURE() << "seed " << seed << ": " << problem;
      ++failures;
    }
  }
}

TEST(LineEdit, FindsMatchesAcrossTinyPieces) {
  // "<a " and "</a>" built one byte per piece, between bytes of the line
  // as read, and one match that begins in the line, runs through an
  // inserted piece and ends in the line again.
  std::string line = "x<yz";
  LineEdit edit;
  start_line(edit, line);
  replace_rest(edit, 2, 2, "/");
  replace_rest(edit, 3, 3, "a");
  replace_rest(edit, 4, 4, ">");  // x < / a > y z
  replace_rest(edit, 6, 6, "<");
  replace_rest(edit, 7, 7, "A");
  replace_rest(edit, 8, 8, " ");  // x < / a > y < A   z
  EXPECT_EQ(find_in_rest(edit, kCloseTag, 0), 1u);
  EXPECT_EQ(find_in_rest(edit, kCloseTag, 2), kNowhere);
  EXPECT_EQ(find_in_rest(edit, kAnchorTag, 0), 6u);
  EXPECT_EQ(find_in_rest(edit, kAnchorTag, 7), kNowhere);
  commit_front(edit, 5);
  EXPECT_EQ(find_in_rest(edit, kAnchorTag, 0), 1u);
  finish_line(edit, line);
  EXPECT_EQ(line, "x</a>y<A z");
}

TEST(LineEdit, AMatchInRemovedBytesIsNotFound) {
  // The line as read holds "</a>" only inside the bytes that were
  // replaced; the remembered search in the line as read must not report it.
  std::string line = "ab</a>cd";
  LineEdit edit;
  start_line(edit, line);
  EXPECT_EQ(find_in_rest(edit, kCloseTag, 0), 2u);
  replace_rest(edit, 3, 5, "--");  // ab<-->cd
  EXPECT_EQ(find_in_rest(edit, kCloseTag, 0), kNowhere);
  replace_rest(edit, 0, 0, "</a>");  // </a>ab<-->cd
  EXPECT_EQ(find_in_rest(edit, kCloseTag, 0), 0u);
  EXPECT_EQ(find_in_rest(edit, kCloseTag, 1), kNowhere);
  finish_line(edit, line);
  EXPECT_EQ(line, "</a>ab<-->cd");
}

}  // namespace
}  // namespace annotate
