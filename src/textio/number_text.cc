// Number, date and time texts in the forms of the tool's run log and pages.
//
// Memory exhaustion is not caught here: std::bad_alloc reaches the caller,
// which leaves the page untouched rather than writing an empty number.
#include "textio/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/os.h"

namespace textio {
namespace {

constexpr int kSingleDigits = 7;
constexpr int kDoubleDigits = 16;
static_assert(kSingleDigits == 7 && kDoubleDigits == 16,
              "the limits of whole values in number_text follow the digits");

// Appends `general` (a %g text) with the exponent written the way the old
// Windows C library wrote it: a point always behind the first digit and
// three exponent digits ("1e+07" becomes "1.e+007").
void append_long_exponent(Text& out, std::string_view general) {
  const size_t e = general.find('e');
  if (e == std::string_view::npos) {
    out.append(general);
    return;
  }
  const std::string_view mantissa = general.substr(0, e);
  const std::string_view exponent_digits = general.substr(e + 2);
  out.append(mantissa);
  if (mantissa.find('.') == std::string_view::npos) out.push_back('.');
  out.push_back('e');
  out.push_back(general[e + 1]);
  if (exponent_digits.size() < 3) out.append(3 - exponent_digits.size(), '0');
  out.append(exponent_digits);
}

// The shared rule of single_text and double_text with `digits` significant
// digits. %g already gives plain digits for whole values below 10^digits and
// the exponent form, rounded and without trailing zeros, from there on.
// std::to_chars is used because, unlike printf, no locale changes its point.
Text number_text(double value, int digits) {
  // The tool never renders these; they get short readable texts that keep
  // the sign position.
  if (std::isnan(value)) return " nan";
  if (std::isinf(value)) return value > 0 ? " inf" : "-inf";
  // Zero of either sign is "0 or above" and so gets the blank.
  if (value == 0) return " 0";
  char buffer[64];
  Text out(value < 0 ? "" : " ");
  // A whole value below the limit is its digits, which the integer
  // conversion gives without the work of the floating-point one (every
  // label and count is such a value).
  const double limit = digits == kSingleDigits ? 1e7 : 1e16;
  if (std::fabs(value) < limit && value == std::trunc(value)) {
    const std::to_chars_result whole = std::to_chars(
        buffer, buffer + sizeof(buffer), static_cast<long long>(value));
    out.append(buffer, whole.ptr);
    return out;
  }
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof(buffer), value,
                    std::chars_format::general, digits);
  append_long_exponent(out, std::string_view(buffer, result.ptr - buffer));
  return out;
}

// The time zone is looked at on every reading, as localtime() would: the
// run log asks only once a second, its stamp being kept for the second by
// the one who writes it.
Text clock_text(Text (*render)(const std::tm&), const char* unreadable) {
  std::tm local{};
  if (!platform::os::local_time_now(&local)) return unreadable;
  return render(local);
}

Text three_fields(const char* format, long long first, long long second,
                  long long third) {
  char buffer[80];
  const int size =
      std::snprintf(buffer, sizeof(buffer), format, first, second, third);
  return Text(buffer, size > 0 ? static_cast<size_t>(size) : 0);
}

}  // namespace

Text single_text(double value) { return number_text(value, kSingleDigits); }

Text double_text(double value) { return number_text(value, kDoubleDigits); }

Text trim_blanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return Text();
  const size_t last = text.find_last_not_of(' ');
  return Text(text.substr(first, last - first + 1));
}

// Without a readable clock the log stamp keeps its width and form; the date
// 00-00-0000, which no calendar day has, shows that the clock failed.
Text date_text() { return clock_text(date_text_of, "00-00-0000"); }

Text time_text() { return clock_text(time_text_of, "00:00:00"); }

Text date_text_of(const std::tm& local) {
  return three_fields("%02lld-%02lld-%04lld", local.tm_mon + 1LL, local.tm_mday,
                      local.tm_year + 1900LL);
}

Text time_text_of(const std::tm& local) {
  return three_fields("%02lld:%02lld:%02lld", local.tm_hour, local.tm_min,
                      local.tm_sec);
}

}  // namespace textio
