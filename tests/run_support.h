// What the run tests share: a page with one labelled and one missing
// entry, and the run log it gives.
#pragma once

#include <string>
#include <string_view>

#include "support.h"

namespace run_pages {

// A page with one labelled entry ("setup", 12 bytes) and one missing one.
inline constexpr std::string_view kPage =
    "<p><a href=\"setup\">Programm</a>\n<p><a href=\"gone\">weg</a>\n";
inline constexpr std::string_view kPageAfter =
    "<p><a href=\"setup\">Programm</a> (12 Byte)\n"
    "<p><a href=\"gone\">weg</a>\n";
inline constexpr std::string_view kPageLog =
    "##-##-#### ##:##:## File:   a.html\r\n"
    "##-##-#### ##:##:## Found:  setup\r\n"
    "##-##-#### ##:##:## Size:   12 Byte\r\n"
    "##-##-#### ##:##:## Found:  gone\r\n"
    "##-##-#### ##:##:## !!!!!!: MISSING\r\n";
inline constexpr std::string_view kLogStart =
    "##-##-#### ##:##:## ===================\r\n"
    "##-##-#### ##:##:## START\r\n";
inline constexpr std::string_view kLogEnd = "##-##-#### ##:##:## END\r\n";

inline std::string log_of(std::string_view middle, std::string_view summary) {
  return std::string(kLogStart) + std::string(middle) + "##-##-#### ##:##:## " +
         std::string(summary) + "\r\n" + std::string(kLogEnd);
}

inline std::string log_in(const std::string& dir) {
  return testing_support::mask_stamps(
      testing_support::read_file(dir + "/BRELMOST.LOG"));
}

}  // namespace run_pages
