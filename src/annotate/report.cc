#include "annotate/report.h"

#include "build_settings.h"
#include "textio/number_text.h"

namespace annotate {

using textio::kConsole;

void log_line(RunState& run, std::string_view text) {
  // Piece by piece into the channel's buffer: no line is built first.
  textio::write_text(run.io, kLogChannel, textio::date_text());
  textio::write_text(run.io, kLogChannel, " ");
  textio::write_text(run.io, kLogChannel, textio::time_text());
  textio::write_line(run.io, kLogChannel, text);
}

Text count_text(int64_t count) {
  return textio::trim_blanks(textio::single_text(static_cast<double>(count)));
}

Text page_line(std::string_view page_name) {
  return textio::concat(" File:   ", page_name);
}

Text found_line(std::string_view target) {
  return textio::concat(" Found:  ", target);
}

Text size_line(std::string_view size_label) {
  return textio::concat(" Size:   ", size_label);
}

Text summary_line(int64_t pages_with_entries, int64_t entries) {
  Text line = " ";
  line += count_text(pages_with_entries);
  line += " Dateien ";
  line += "mit ";
  line += count_text(entries);
  line += " Eintraegen gefunden.";
  return line;
}

void write_banner(RunState& run) {
  textio::write_line(
      run.io, kConsole,
      "BRELMOST - schreibt die lokale Dateigroesse hinter eine Datei.");
  textio::write_line(
      run.io, kConsole,
      std::string(kAttributionText) + "1.15" + " vom 23. Juni 2004.");
  textio::write_line(run.io, kConsole,
                     textio::concat("Siehe auch ", kBannerAddress));
}

void write_page_head(RunState& run) {
  textio::write_text(run.io, kConsole, textio::concat(run.page_name, ": "));
}

void write_target_word(RunState& run, std::string_view target) {
  textio::write_text(run.io, kConsole, textio::concat(target, " "));
}

void write_count_closer(RunState& run, int64_t count) {
  Text closer = "(";
  closer += count_text(count);
  closer += ")";
  textio::write_line(run.io, kConsole, closer);
}

}  // namespace annotate
