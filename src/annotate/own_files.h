// The names of the files a run reads and writes in its directory beside
// the pages.
#pragma once

#include <string_view>

namespace annotate {

inline constexpr std::string_view kSiteFileName = "FILES.FLS";
inline constexpr std::string_view kPageListName = "BRELMOST.DAT";
inline constexpr std::string_view kWorkCopyName = "BRELMOST.TMP";
inline constexpr std::string_view kLogName = "BRELMOST.LOG";

// Whether `name` is one of the files the run writes itself (in any letter
// case, as every name matches).
inline bool is_own_file_name(std::string_view name) {
  const auto upper = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  };
  for (std::string_view own : {kPageListName, kWorkCopyName, kLogName}) {
    bool same = own.size() == name.size();
    for (size_t i = 0; same && i < own.size(); ++i) {
      same = upper(name[i]) == own[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace annotate
