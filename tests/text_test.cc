/*
 * Tests the byte-string helpers of textio/text.h against tables of edge cases and against simpler
 * models. Search positions are 1-based, with 0 for no match, and expect_same_as_plain_search runs
 * find_at beside std::string_view::find for every start around a text. The head, tail, slice and
 * lowering tests pass rows of computed and wanted text to expect_cases. KeptBytes is driven
 * through random steps beside a plain std::string that must stay equal to it. The generators have
 * constant seeds, so a failing round comes back on the next run.
 */
#include "textio/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace textio {
namespace {

using namespace std::string_literals;

// The two ends of the 64-bit range show up arithmetic done before a range check: start - 1
// overflows at kMin, and start + count at kMax.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The plain left-to-right search that find_at must agree with.
int64_t reference_find(int64_t start, std::string_view text,
                       std::string_view pattern) {
  // This check must come before the cast below, where start 0 would turn into the largest size_t.
  // The empty pattern needs it too, since std::string_view::find would report a match right at the
  // start position.
  if (pattern.empty() || start < 1 || start > length_of(text)) return 0;
  const size_t at = text.find(pattern, static_cast<size_t>(start - 1));
  // Back from a 0-based index to a 1-based position: in "abcabc" from start 2 the search begins at
  // index 1, finds "ab" at index 3 and gives 4.
  return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

// The text and pattern are std::string, not const char*, so that rows written with the s suffix
// can hold NUL bytes. Both start and expected are 1-based; expected 0 means no match.
struct FindCase {
  const char* label;
  int64_t start;
  std::string text;
  std::string pattern;
  int64_t expected;
};

TEST(FindAt, OutOfRangeAndBoundaryArguments) {
  const std::string long_pattern(100, 'q');
  const std::string long_text = "xx" + long_pattern + "yy";
  // In the rows with long_text the 100 q's begin at position 3. From start 4 there are still 101
  // bytes left, 99 q's and "yy", so the pattern must be turned down by its bytes and not by its
  // length.
  const std::vector<FindCase> cases = {
      {"two-byte pattern at the very beginning", 1, "abcabc", "ab", 1},
      {"one-byte pattern at the very beginning", 1, "abcabc", "a", 1},
      {"start on an occurrence", 4, "abcabc", "ab", 4},
      {"start on a one-byte occurrence", 4, "abcabc", "a", 4},
      {"start just past an occurrence", 2, "abcabc", "ab", 4},
      {"pattern ending with the last byte", 1, "xxabc", "bc", 4},
      {"one-byte pattern as the last byte", 1, "xxabc", "c", 5},
      {"whole text as pattern", 1, "abc", "abc", 1},
      {"start at length + 1", 4, "abc", "c", 0},
      {"start at length + 1, two bytes", 6, "abcab", "ab", 0},
      {"start 0 with the pattern at 1", 0, "abc", "ab", 0},
      {"start 0 with a one-byte pattern at 1", 0, "abc", "a", 0},
      {"negative start", -1, "abc", "ab", 0},
      {"lowest start", kMin, "abc", "a", 0},
      {"highest start", kMax, "abc", "a", 0},
      {"empty pattern", 1, "abc", "", 0},
      {"empty text", 1, "", "a", 0},
      {"empty text and pattern", 1, "", "", 0},
      {"pattern longer than the text", 1, "ab", "abc", 0},
      {"pattern longer than the rest from start", 4, "abcab", "abc", 0},
      {"two-byte pattern from the last byte", 5, "abcab", "ab", 0},
      {"pattern fits the rest exactly", 3, "abcab", "cab", 3},
      {"no occurrence", 1, "abcabc", "ca b", 0},
      {"capital pattern in lowered text", 1, "hello", "H", 0},
      {"capital two-byte pattern in lowered text", 1, "hello", "ELL", 0},
      {"lowered pattern in capital text", 1, "HELLO", "ell", 0},
      {"bytes above 127 in the pattern", 1, "a\xff\xfe\xff\xfe", "\xff\xfe", 2},
      {"byte above 127 as mismatch in the text", 1, "\xe4\xe4xab", "ab", 4},
      {"NUL bytes are ordinary bytes", 1, "a\0b\0c"s, "\0c"s, 4},
      {"one-byte NUL pattern", 2, "\0a\0"s, "\0"s, 3},
      {"long pattern found", 1, long_text, long_pattern, 3},
      {"long pattern from its own start", 3, long_text, long_pattern, 3},
      {"long pattern from past its start", 4, long_text, long_pattern, 0},
      {"long pattern longer than the text", 1, long_pattern, long_text, 0},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(find_at(c.start, c.text, c.pattern), c.expected);
  }
}

// "aa" fits at 1, 2, 3 and 4, so each of these starts is its own answer, and a search that
// returned some later match would fail. From 5 only one byte is left.
TEST(FindAt, FiveEqualBytesGiveTheLeftmostFittingAlignment) {
  for (int64_t start = 1; start <= 4; ++start) {
    SCOPED_TRACE(start);
    EXPECT_EQ(find_at(start, "aaaaa", "aa"), start);
  }
  EXPECT_EQ(find_at(5, "aaaaa", "aa"), 0);
}

TEST(FindAt, PositionsPastTwoToThe24AreExact) {
  // A single-precision position would round 16,777,217 to 16,777,216.
  std::string text(16'777'300, 'a');
  // The index is 0-based, so "x" stands at position 16,777,217 and "y" one after it. The last
  // search starts on the "y" and must not find the pair that began before it.
  text.replace(16'777'216, 2, "xy");
  EXPECT_EQ(find_at(1, text, "xy"), 16'777'217);
  EXPECT_EQ(find_at(1, text, "y"), 16'777'218);
  EXPECT_EQ(find_at(16'777'218, text, "xy"), 0);
}

// The alphabet must not be empty, as its size is the divisor. A letter given twice, as in "aab",
// is drawn twice as often. The generator is taken by reference so that each call goes on in the
// same sequence.
std::string random_text(std::mt19937& rng, std::string_view alphabet,
                        size_t size) {
  std::string text(size, '\0');
  for (char& c : text) c = alphabet[rng() % alphabet.size()];
  return text;
}

// Appends whole units and then cuts: "aab" at size 5 grows to "aabaab" and ends as "aabaa". An
// empty unit would loop forever for any size above 0.
std::string repeated(std::string_view unit, size_t size) {
  std::string text;
  while (text.size() < size) text.append(unit);
  text.resize(size);
  return text;
}

// Every start from below 1 to past the end, against the plain search.
void expect_same_as_plain_search(std::string_view text,
                                 std::string_view pattern) {
  const int64_t n = length_of(text);
  for (int64_t start = -1; start <= n + 2; ++start) {
    if (find_at(start, text, pattern) != reference_find(start, text, pattern)) {
      // One failure per pair of text and pattern is enough, so the loop stops at the first start
      // that differs. The failure is not fatal, and the caller goes on with its next pattern.
      ADD_FAILURE() << "text \"" << text << "\" pattern \"" << pattern
                    << "\" start " << start;
      return;
    }
  }
}

// A pattern that often occurs: a piece of the text, sometimes with one
// byte changed so that it nearly occurs.
std::string pattern_from(std::mt19937& rng, std::string_view text,
                         std::string_view alphabet) {
  // An empty text has no piece to cut, and its size would be a zero divisor below.
  if (text.empty()) return random_text(rng, alphabet, 1 + rng() % 3);
  const size_t size = 1 + rng() % text.size();
  // The + 1 lets the piece end with the text's last byte and keeps the divisor above zero when the
  // piece is the whole text.
  std::string pattern(text.substr(rng() % (text.size() - size + 1), size));
  // The new byte may equal the old one, so a changed pattern can still occur. The plain search
  // decides what is right in either case.
  if (rng() % 3 == 0) pattern[rng() % size] = alphabet[rng() % alphabet.size()];
  return pattern;
}

TEST(FindAt, AgreesWithPlainSearchOnRandomTexts) {
  std::mt19937 rng(20040309);
  // Few letters make partial and overlapping matches common. The byte 0xff is negative where char
  // is signed, which would show a wrong widening.
  const std::vector<std::string> alphabets = {"ab", "aab", "abc", "a\xff",
                                              "abcdefghij"};
  for (const std::string& alphabet : alphabets) {
    SCOPED_TRACE(alphabet);
    for (int round = 0; round < 400; ++round) {
      // Mostly short texts; some long enough for patterns past 64 bytes
      // and for the table search, which only longer texts get.
      const size_t size = rng() % 4 == 0 ? rng() % 600 : rng() % 40;
      const std::string text = random_text(rng, alphabet, size);
      expect_same_as_plain_search(text, pattern_from(rng, text, alphabet));
      // A second pattern, drawn without regard to the text, is often absent and can be longer than
      // a short text.
      expect_same_as_plain_search(text,
                                  random_text(rng, alphabet, 1 + rng() % 6));
    }
  }
}

TEST(FindAt, AgreesWithPlainSearchOnRepetitiveTexts) {
  const std::vector<std::string> units = {"a", "ab", "aab", "abaab", "abc"};
  // Many of these fit for a while and then fail: "abcabd" agrees with a text of "abc" units for
  // five bytes, and the long run of a's ending in "b" differs from an all-a text only at its last
  // byte.
  const std::vector<std::string> patterns = {"aa",
                                             "aaa",
                                             "ab",
                                             "ba",
                                             "aab",
                                             "abab",
                                             "abaab",
                                             "baaba",
                                             "aaab",
                                             "aabaa",
                                             "ababaa",
                                             "abaababaab",
                                             "cab",
                                             "abcabd",
                                             "abba",
                                             "bab",
                                             "aaaaaaaaaaaaaaaaaaaab"};
  for (const std::string& unit : units) {
    for (size_t size :
         {0, 1, 2, 5, 17, 63, 64, 65, 66, 130, 255, 256, 257, 300, 520}) {
      const std::string text = repeated(unit, size);
      for (const std::string& pattern : patterns) {
        SCOPED_TRACE(text + " / " + pattern);
        expect_same_as_plain_search(text, pattern);
      }
      // Long patterns cut from the text itself.
      for (size_t m : {63, 64, 65, 66, 100}) {
        // Without this, size - m would wrap around and substr would throw.
        if (m > size) continue;
        SCOPED_TRACE(text + " / length " + std::to_string(m));
        // The piece is the end of the text but often occurs earlier too: for "ab" at size 130 and
        // m 64 it is cut at index 66, yet from start 1 the answer is 1.
        expect_same_as_plain_search(text, text.substr(size - m));
        // This pattern never occurs: for "ab" it runs "babbab", with two b's in a row that the
        // text does not have.
        expect_same_as_plain_search(text, repeated("b" + unit, m));
      }
    }
  }
}

// The helper's result is computed while the table is built, before any row is compared.
struct TextCase {
  const char* label;
  Text actual;
  Text expected;
};

void expect_cases(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// A count of 0 or less gives an empty text, and a count of the length or more gives the whole
// text, up to the extremes.
TEST(HeadAndTail, CountsOutOfRange) {
  expect_cases({
      {"head, n = length", head_of("abc", 3), "abc"},
      {"head, n > length", head_of("abc", 4), "abc"},
      {"head, highest n", head_of("abc", kMax), "abc"},
      {"head, n inside", head_of("abc", 2), "ab"},
      {"head, n 0", head_of("abc", 0), ""},
      {"head, n -1", head_of("abc", -1), ""},
      {"head, lowest n", head_of("abc", kMin), ""},
      {"head of empty", head_of("", 2), ""},
      {"tail, n = length", tail_of("abc", 3), "abc"},
      {"tail, n > length", tail_of("abc", 4), "abc"},
      {"tail, highest n", tail_of("abc", kMax), "abc"},
      {"tail, n inside", tail_of("abc", 2), "bc"},
      {"tail, n 0", tail_of("abc", 0), ""},
      {"tail, n -1", tail_of("abc", -1), ""},
      {"tail, lowest n", tail_of("abc", kMin), ""},
      {"tail of empty", tail_of("", 2), ""},
      {"head keeps NUL bytes", head_of("a\0b\0"s, 3), "a\0b"s},
      {"tail keeps NUL bytes", tail_of("a\0b\0"s, 3), "\0b\0"s},
  });
}

// A start outside 1 to the length gives an empty text. Any negative count means the same as none,
// the whole rest, while 0 means no bytes. From start 4 in "abcde" two bytes are left, so counts 2,
// 5 and kMax all give "de".
TEST(SliceOf, StartsAndCountsOutOfRange) {
  expect_cases({
      {"start = length", slice_of("abcde", 5), "e"},
      {"start = length + 1", slice_of("abcde", 6), ""},
      {"start 0", slice_of("abcde", 0), ""},
      {"start 0 with count", slice_of("abcde", 0, 2), ""},
      {"negative start", slice_of("abcde", -1, 3), ""},
      {"highest start", slice_of("abcde", kMax), ""},
      {"lowest start", slice_of("abcde", kMin), ""},
      {"no count", slice_of("abcde", 2), "bcde"},
      {"count -1", slice_of("abcde", 2, -1), "bcde"},
      {"lowest count", slice_of("abcde", 2, kMin), "bcde"},
      {"count larger than the rest", slice_of("abcde", 4, 5), "de"},
      {"highest count", slice_of("abcde", 4, kMax), "de"},
      {"count exactly the rest", slice_of("abcde", 4, 2), "de"},
      {"count inside", slice_of("abcde", 2, 3), "bcd"},
      {"count 0", slice_of("abcde", 2, 0), ""},
      {"start 1, whole text", slice_of("abcde", 1), "abcde"},
      {"empty text", slice_of("", 1), ""},
      {"keeps NUL bytes", slice_of("a\0b"s, 2), "\0b"s},
  });
}

// Every byte value 0 to 255 once, in order.
std::string all_bytes() {
  std::string bytes(256, '\0');
  for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
  return bytes;
}

TEST(LowerOf, ChangesOnlyCapitalLetters) {
  expect_cases({
      {"letters", lower_of("AbCdXyZ"), "abcdxyz"},
      {"neighbours of A-Z and a-z", lower_of("@[`{"), "@[`{"},
      {"digits, punctuation, quote", lower_of("09.,;\"' <A HREF=>"),
       "09.,;\"' <a href=>"},
      {"umlauts stay", lower_of("\xc4\xd6\xdc\xe4\xdf\xc9"),
       "\xc4\xd6\xdc\xe4\xdf\xc9"},
      {"empty", lower_of(""), ""},
  });
  std::string expected = all_bytes();
  // In all_bytes each value is also its index, so the capitals begin at index 'A'. The other 230
  // bytes, those above 127 among them, must come back unchanged.
  expected.replace(size_t{'A'}, 26, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(lower_of(all_bytes()), expected);
}

TEST(LowerInto, ReusesTheOutputWithoutLeftovers) {
  Text out = "a much longer earlier line that leaves capacity behind";
  lower_into(out, "SHORT");
  EXPECT_EQ(out, "short");
  lower_into(out, "");
  EXPECT_EQ(out, "");
  // Long enough, and of an odd length, for any vector body and its tail.
  std::string big;
  for (int i = 0; i < 7; ++i) big += all_bytes();
  // This makes 7 * 256 + 3 = 1795 bytes and puts capitals at the very end, where a skipped
  // remainder would show.
  big += "XYZ";
  std::string expected = big;
  for (char& c : expected) c = lower_byte(c);
  lower_into(out, big);
  EXPECT_EQ(out, expected);
  Text self = "In Place";
  // Input and output are the same object here, so the output must not be cleared before the input
  // is read.
  lower_into(self, self);
  EXPECT_EQ(self, "in place");
}

// The result is exactly -1, 0 or 1, not just any number of the right sign. Bytes compare as
// unsigned: 0x80 is 128 and above "a" (97), though a signed char would make it negative.
TEST(CompareText, OrderOfUnsignedBytes) {
  struct Case {
    const char* label;
    std::string first;
    std::string second;
    int expected;
  };
  const std::vector<Case> cases = {
      {"two empty texts", "", "", 0},
      {"equal texts", "abc", "abc", 0},
      {"proper prefix is smaller", "abc", "abcd", -1},
      {"longer is larger", "abcd", "abc", 1},
      {"empty before anything", "", "\0"s, -1},
      {"first difference decides", "abz", "acb", -1},
      {"case matters", "abc", "ABC", 1},
      {"bytes above 127 are large", "\x80", "a", 1},
      {"byte 255 above byte 254", "a\xfe", "a\xff", -1},
      {"NUL is a byte like others", "a\0b"s, "a\0a"s, 1},
      {"differences far apart", std::string(1000, 'x') + "a",
       std::string(1000, 'x') + "b", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(compare_text(c.first, c.second), c.expected);
  }
}

TEST(ConcatAndAppend, JoinBytesWhole) {
  EXPECT_EQ(concat("", ""), "");
  EXPECT_EQ(concat("ab", ""), "ab");
  EXPECT_EQ(concat("", "cd"), "cd");
  EXPECT_EQ(concat("a\0"s, "\0b"s), "a\0\0b"s);
  // The count of 4 shows that neither part was cut at its NUL.
  EXPECT_EQ(length_of(concat("a\0"s, "\0b"s)), 4);
  Text variable = "ab";
  append(variable, "");
  EXPECT_EQ(variable, "ab");
  append(variable, "c\0"s);
  EXPECT_EQ(variable, "abc\0"s);
  // A line that grows by a piece of itself.
  append(variable, variable);
  // The append above read from the very text it was growing, so its source had to stay valid while
  // the four bytes became eight.
  EXPECT_EQ(variable, "abc\0abc\0"s);
  EXPECT_EQ(length_of(""), 0);
}

// Bytes kept back and let go from the front in pieces of any size come
// out in their order, whole, however often what was let go is dropped.
TEST(KeptBytes, GoOutInTheirOrderWhateverThePieces) {
  std::mt19937 rng(88);
  KeptBytes kept;
  std::string model;  // what is kept, as a plain string
  std::string out, expected;
  for (int step = 0; step < 20000; ++step) {
    if (rng() % 3 != 0) {
      // The letter changes with the step, so pieces that come out in the wrong order show up in
      // the comparison. A piece may be empty.
      const std::string more(rng() % 40, static_cast<char>('a' + step % 26));
      keep_bytes(kept, more);
      model += more;
    } else {
      // Now and then more than there is: all that is kept goes.
      const size_t count = rng() % 8 == 0 ? SIZE_MAX : rng() % 60;
      // The front must be copied before it is let go; the other way round, out would receive the
      // bytes that follow. Both calls get the same count and must cut it to what is kept in the
      // same way.
      out.append(kept_front(kept, count));
      let_go_kept(kept, count);
      const size_t going = std::min(count, model.size());
      expected += model.substr(0, going);
      model.erase(0, going);
    }
    // Fatal checks, since after one difference the later steps would mostly repeat it.
    ASSERT_EQ(kept_size(kept), model.size()) << "step " << step;
    ASSERT_EQ(kept_front(kept, SIZE_MAX), model) << "step " << step;
  }
  // Compares all that was let go over the whole run. Bytes still kept at the end are in neither
  // string; the last step has already compared them with the model.
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace textio
