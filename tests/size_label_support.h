// What the size label tests share: pages of one link a line, and the run
// log's lines for them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"

namespace size_labels {

using testing_support::read_file;

// The files that every run of the tool writes.
inline constexpr std::string_view kToolFiles[] = {
    "BRELMOST.DAT", "BRELMOST.TMP", "BRELMOST.LOG"};

// One link per line, so each target's log lines follow its own found line.
inline std::string link_line(std::string_view target) {
  return "<p><a href=\"" + std::string(target) + "\">Datei</a></p>";
}

inline std::string page_of(const std::vector<std::string>& targets) {
  std::string page;
  for (const std::string& target : targets) page += link_line(target) + "\n";
  return page;
}

// The run log between the start line and the summary line, each line
// without its stamp, joined by "\n".
inline std::string log_body(const std::string& dir) {
  std::string log = read_file(dir + "/BRELMOST.LOG");
  std::string body;
  size_t at = 0;
  std::vector<std::string> lines;
  while (at < log.size()) {
    size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    lines.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  // Header, start, and at the end the summary and end lines are not ours.
  for (size_t i = 2; i + 2 < lines.size(); ++i) {
    body += lines[i].size() > 19 ? lines[i].substr(19) : "<short>" + lines[i];
    body += "\n";
  }
  return body;
}

// The log lines that one link of `target` must give.
inline std::string entry_lines(std::string_view target,
                               std::string_view outcome) {
  return " Found:  " + std::string(target) + "\n" + std::string(outcome) + "\n";
}

inline void without_tool_output(std::map<std::string, std::string>& entries) {
  for (std::string_view name : kToolFiles) entries.erase(std::string(name));
  entries.erase("index.html");
}

}  // namespace size_labels
