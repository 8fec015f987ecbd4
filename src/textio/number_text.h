// The texts of numbers, dates and times that reach the run log, the console
// and the pages. A number text starts with its sign position: a blank for 0
// and above, "-" for negatives; callers strip the blank with trim_blanks.
#pragma once

#include <ctime>
#include <string_view>

#include "textio/text.h"

namespace textio {

// Whole values below 10^7 in plain digits; from 10^7 on the exponent form
// with seven significant digits ("1.e+007", "1.677722e+007").
Text single_text(double value);
// The same with sixteen significant digits.
Text double_text(double value);
// Without leading and trailing blanks (byte 32 only; tabs stay).
Text trim_blanks(std::string_view text);

// "MM-DD-YYYY" and "HH:MM:SS" of the local clock, read anew on every call.
Text date_text();
Text time_text();
// The same texts for a given local time (the clock-free part, for tests).
Text date_text_of(const std::tm& local);
Text time_text_of(const std::tm& local);

}  // namespace textio
