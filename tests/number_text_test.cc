/*
 * Checks how numbers, dates and times become text: the two number renderers, the blank trimmer and
 * the clock texts. The number tests feed tables of values and expected texts through one shared
 * helper, or compare with digits built by std::to_string. The clock is tested first with
 * hand-built local times, whose texts are known exactly. The live clock is then checked for form
 * and range, and at last against a span of seconds under a time zone set for that test and put
 * back afterwards.
 */
#include "textio/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"

namespace textio {
namespace {

// The value is already a double when it reaches the renderer, so a literal that double cannot hold
// is rounded before the test begins: 9007199254740993.0 arrives as 9007199254740992.
struct NumberCase {
  double value;
  Text expected;
};

void expect_number_texts(Text (*render)(double),
                         const std::vector<NumberCase>& cases) {
  for (const NumberCase& c : cases) {
    // Seventeen significant digits tell any two doubles apart, so a failure names the exact value
    // and not a rounded neighbour.
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << c.value);
    EXPECT_EQ(render(c.value), c.expected);
  }
}

// Seven significant digits are kept. 9999999 is the last whole number written plainly; from
// 10000000 on the exponent form takes over, with at least three exponent digits and trailing zeros
// dropped but the point kept. 12345678 rounds to 1.234568e+007, while 99999999 rounds up through
// all its digits to 1.e+008. Negative zero shows no minus sign.
TEST(SingleText, WholeValues) {
  expect_number_texts(single_text, {
                                       {0, " 0"},
                                       {-0.0, " 0"},
                                       {1, " 1"},
                                       {7, " 7"},
                                       {10, " 10"},
                                       {312, " 312"},
                                       {1000000, " 1000000"},
                                       {1234567, " 1234567"},
                                       {9999999, " 9999999"},
                                       {-3, "-3"},
                                       {-9999999, "-9999999"},
                                       {10000000, " 1.e+007"},
                                       {-10000000, "-1.e+007"},
                                       {10000001, " 1.e+007"},
                                       {12345678, " 1.234568e+007"},
                                       {16777216, " 1.677722e+007"},
                                       {16777217, " 1.677722e+007"},
                                       {15000000, " 1.5e+007"},
                                       {99999999, " 1.e+008"},
                                       {123456789, " 1.234568e+008"},
                                       {4294967296, " 4.294967e+009"},
                                       {1e20, " 1.e+020"},
                                       {1e100, " 1.e+100"},
                                   });
}

// The same form with sixteen digits, so the switch to an exponent comes at 1e16. 9999999999999998
// is the largest double below that bound, where neighbouring doubles lie 2 apart.
TEST(DoubleText, WholeValues) {
  expect_number_texts(double_text,
                      {
                          {0, " 0"},
                          {-0.0, " 0"},
                          {312, " 312"},
                          {-312, "-312"},
                          {10000000, " 10000000"},
                          {16777216, " 16777216"},
                          {4294967296, " 4294967296"},
                          {1e15, " 1000000000000000"},
                          {9007199254740993.0, " 9007199254740992"},
                          {9999999999999998, " 9999999999999998"},
                          {1e16, " 1.e+016"},
                          {-1e16, "-1.e+016"},
                          {12345678901234568, " 1.234567890123457e+016"},
                          {9223372036854775807.0, " 9.223372036854776e+018"},
                          {DBL_MAX, " 1.797693134862316e+308"},
                      });
}

// Fractions must be rounded before the form is chosen: 9999999.7 is below 10000000, but its seven
// digits round up to that value and so it takes the exponent form.
TEST(NumberText, ValuesTheToolNeverRenders) {
  expect_number_texts(single_text, {
                                       {0.5, " 0.5"},
                                       {-2.25, "-2.25"},
                                       {3.14159265, " 3.141593"},
                                       {9999999.7, " 1.e+007"},
                                       {15000000.5, " 1.5e+007"},
                                       {1e-5, " 1.e-005"},
                                       {-1.5e-300, "-1.5e-300"},
                                   });
  expect_number_texts(double_text, {
                                       {0.1, " 0.1"},
                                       {0x1p-20, " 9.5367431640625e-007"},
                                       {0x1p-10, " 0.0009765625"},
                                   });
  for (auto render : {single_text, double_text}) {
    EXPECT_EQ(render(std::numeric_limits<double>::infinity()), " inf");
    EXPECT_EQ(render(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(render(std::numeric_limits<double>::quiet_NaN()), " nan");
    // A NaN gets the blank even when its sign bit is set, unlike negative infinity.
    EXPECT_EQ(render(-std::numeric_limits<double>::quiet_NaN()), " nan");
  }
}

// The bounds are the longest exponent form: sign, digit, point, further digits, then "e", its sign
// and three exponent digits. With six further digits that is 1+1+1+6+5 = 14, as in
// "-1.234568e-300"; with fifteen it is 23.
TEST(NumberText, NeverLongerThanItsBound) {
  const std::vector<double> values = {
      -DBL_MAX,        -DBL_MIN,
      -DBL_TRUE_MIN,   -1.2345678901234567e-300,
      -0.000123456789, -123456.78901234,
      -1e16 + 2,       -std::nexttoward(1e7, 0)};
  for (double value : values) {
    SCOPED_TRACE(value);
    EXPECT_LE(single_text(value).size(), 14u) << single_text(value);
    EXPECT_LE(double_text(value).size(), 23u) << double_text(value);
  }
}

// The sign position's blank followed by the plain digits of `n`.
Text blank_and_digits(int64_t n) {
  // Needs a count that is not negative: -3 would give a blank before the minus, where the
  // renderers put the minus in the blank's place.
  Text text(1, ' ');
  text.append(std::to_string(n));
  return text;
}

TEST(NumberText, WholeCountsBelowTheBoundAreTheirDigits) {
  std::vector<int64_t> counts;
  for (int64_t n = 0; n < 10'000'000; n += 9973) counts.push_back(n);
  // Adds 9, 99 and so on up to 9999999, the last count of each length, which the stride of 9973
  // would step over.
  for (int64_t power = 10; power <= 10'000'000; power *= 10) {
    counts.push_back(power - 1);
  }
  for (int64_t n : counts) {
    SCOPED_TRACE(n);
    EXPECT_EQ(single_text(static_cast<double>(n)), blank_and_digits(n));
  }
  // The fixed seed gives the same draws in every run, so a failure can be repeated.
  std::mt19937_64 rng(312);
  for (int round = 0; round < 2000; ++round) {
    const double value = static_cast<double>(rng() % 10'000'000'000'000'000);
    // Taken back from the double, not from the draw, because above 2^53 the conversion may already
    // have changed the last digit.
    const int64_t n = static_cast<int64_t>(value);
    SCOPED_TRACE(n);
    if (n >= 10'000'000'000'000'000) continue;  // rounded up to 10^16
    EXPECT_EQ(double_text(value), blank_and_digits(n));
  }
}

TEST(TrimBlanks, RemovesOnlyBlanksAtBothEnds) {
  // Only the space counts as a blank; tabs and line ends stay and also shield blanks further in.
  // The NUL case passes its length, since a plain C string would end at the NUL.
  const std::vector<std::pair<Text, Text>> cases = {
      {" 7", "7"},        {" 1.e+007", "1.e+007"},
      {" \t", "\t"},      {"\t ", "\t"},
      {"   ", ""},        {"", ""},
      {"  a b  ", "a b"}, {"\ta\t", "\ta\t"},
      {"\r\n", "\r\n"},   {std::string(" \0 ", 3), std::string(1, '\0')},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(trim_blanks(text), expected);
  }
}

std::tm local_time(int year, int month, int day, int hour, int minute,
                   int second) {
  // Zeroes the fields not set below. Nothing normalizes the result, so a second of 60 reaches the
  // formatter as given.
  std::tm local{};
  // std::tm counts years from 1900 and months from 0, so March 2004 is stored as 104 and 2.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  return local;
}

TEST(ClockText, FormatsAGivenLocalTime) {
  struct Case {
    std::tm local;
    Text date;
    Text time;
  };
  const std::vector<Case> cases = {
      {local_time(2004, 3, 9, 21, 5, 3), "03-09-2004", "21:05:03"},
      {local_time(2004, 12, 31, 0, 0, 0), "12-31-2004", "00:00:00"},
      {local_time(1999, 1, 1, 23, 59, 59), "01-01-1999", "23:59:59"},
      {local_time(987, 10, 20, 9, 10, 60), "10-20-0987", "09:10:60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date + " " + c.time);
    EXPECT_EQ(date_text_of(c.local), c.date);
    EXPECT_EQ(time_text_of(c.local), c.time);
  }
}

// Whether `text` has the form of `shape`, in which N stands for a digit.
bool has_shape(const Text& text, std::string_view shape) {
  // Comes first so that the loop cannot index past the end of a shorter text.
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'N' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// The whole number of the two digits at `at`.
int two_digits(const Text& text, size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

TEST(ClockText, ReadsTheClockInItsForm) {
  const Text date = date_text();
  // Must stop the test on failure, because two_digits reads fixed positions without checking them.
  ASSERT_TRUE(has_shape(date, "NN-NN-NNNN")) << date;
  EXPECT_GE(two_digits(date, 0), 1) << date;
  EXPECT_LE(two_digits(date, 0), 12) << date;
  EXPECT_GE(two_digits(date, 3), 1) << date;
  EXPECT_LE(two_digits(date, 3), 31) << date;
  const Text time = time_text();
  ASSERT_TRUE(has_shape(time, "NN:NN:NN")) << time;
  EXPECT_LE(two_digits(time, 0), 23) << time;
  EXPECT_LE(two_digits(time, 3), 59) << time;
  // 60 is allowed for a leap second.
  EXPECT_LE(two_digits(time, 6), 60) << time;
}

// Sets TZ for the test's duration and restores it afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // Copies the text, since the pointer from getenv may not outlive the change of TZ that
    // follows.
    if (const char* old = std::getenv("TZ")) old_ = old;
    testing_support::set_environment("TZ", zone);
    // Makes the C library take up the new TZ; the destructor does the same after restoring.
    tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      testing_support::set_environment("TZ", old_->c_str());
    } else {
      testing_support::set_environment("TZ", nullptr);
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from TZ set to an empty text.
  std::optional<std::string> old_;
};

// Whether `date` and `time` are the texts of some second from `first` to
// `last` (UTC) moved 14 hours east.
bool fits_fourteen_hours_east(const Text& date, const Text& time,
                              std::time_t first, std::time_t last) {
  // Date and time are matched separately because they come from two clock reads: just before
  // midnight the date may belong to 23:59:59 and the time to 00:00:00.
  bool date_fits = false;
  bool time_fits = false;
  for (std::time_t now = first; now <= last; ++now) {
    const std::time_t moved = now + 14 * 3600;
    // gmtime ignores TZ, so the expected texts do not depend on the zone under test. The result is
    // copied out of storage that later calls may overwrite.
    const std::tm utc = *std::gmtime(&moved);
    date_fits = date_fits || date == date_text_of(utc);
    time_fits = time_fits || time == time_text_of(utc);
  }
  return date_fits && time_fits;
}

TEST(ClockText, UsesTheLocalTimeZone) {
  // POSIX zone offsets count westward, so -14 means 14 hours east of UTC. The guard must exist
  // before the texts are read.
  ZoneGuard zone("XYZ-14");
  const std::time_t before = std::time(nullptr);
  const Text date = date_text();
  const Text time = time_text();
  const std::time_t after = std::time(nullptr);
  // Each text reads the clock anew, so any second of the span may fit.
  EXPECT_TRUE(fits_fourteen_hours_east(date, time, before, after))
      << date << " " << time;
}

}  // namespace
}  // namespace textio
