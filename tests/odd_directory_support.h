// What the runs over odd directories share: a page with one entry, and the
// run log it and its run give.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace odd_directories {

// A page with one entry, "setup", which measures 12 bytes.
inline constexpr std::string_view kPage = "<p><a href=\"setup\">Programm</a>\n";
inline constexpr std::string_view kPageAfter =
    "<p><a href=\"setup\">Programm</a> (12 Byte)\n";
inline constexpr std::string_view kNoEntries = "<p>nichts\n";

// Log lines are given without their stamp; each gets the masked one.
inline std::string logged(const std::vector<std::string>& texts) {
  std::string log;
  for (const std::string& text : texts) {
    log += "##-##-#### ##:##:##" + text + "\r\n";
  }
  return log;
}

// The whole log of a run whose pages gave the `middle` lines.
inline std::string whole_log(const std::vector<std::string>& middle, int pages,
                             int entries) {
  std::vector<std::string> texts = {" ===================", " START"};
  texts.insert(texts.end(), middle.begin(), middle.end());
  texts.push_back(" " + std::to_string(pages) + " Dateien mit " +
                  std::to_string(entries) + " Eintraegen gefunden.");
  texts.push_back(" END");
  return logged(texts);
}

// The log lines of a page whose one entry is "setup".
inline std::vector<std::string> setup_lines(const std::string& page) {
  return {" File:   " + page, " Found:  setup", " Size:   12 Byte"};
}

// The lists one after the other, as one list.
inline std::vector<std::string> joined(
    std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline const std::string kNotSaved = " !!!!!!: PAGE NOT SAVED";

}  // namespace odd_directories
