#include "annotate/report.h"

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <string>

#include "build_settings.h"
#include "platform/console.h"
#include "platform/os.h"
#include "textio/number_text.h"

namespace annotate {

using textio::kConsole;

namespace {

// "date time " in front of every log line. Both texts stay the same within
// a second, so the stamp is put together again only when the second
// changes; an unreadable clock is asked every time.
std::string_view log_stamp() {
  static std::time_t second = static_cast<std::time_t>(-1);
  static Text stamp;
  const std::time_t now = std::time(nullptr);
  if (now != second || now == static_cast<std::time_t>(-1)) {
    stamp = textio::date_text();
    stamp += ' ';
    stamp += textio::time_text();
    second = now;
  }
  return stamp;
}

}  // namespace

void log_line(textio::Channels& io, std::string_view text) {
  log_line(io, text, {});
}

void log_line(textio::Channels& io, std::string_view head,
              std::string_view tail) {
  // Piece by piece into the channel's buffer: no line is built first.
  textio::write_text(io, kLogChannel, log_stamp());
  textio::write_text(io, kLogChannel, head);
  textio::write_line(io, kLogChannel, tail);
}

namespace {

// Lines for standard error gather up to this many bytes: a page with a
// million findings costs writes of this size, not one per line.
constexpr size_t kErrorBuffer = 65536;

// One line for standard error, put together from its parts.
void write_out(ErrorLines& errors) {
  if (errors.gathered.empty()) return;
  platform::write_error(errors.gathered);
  errors.gathered.clear();
}

void error_line(ErrorLines& errors,
                std::initializer_list<std::string_view> parts) {
  if (errors.kept_back) {
    for (std::string_view part : parts) textio::keep_bytes(errors.kept, part);
    textio::keep_bytes(errors.kept, "\n");
    return;
  }
  for (std::string_view part : parts) errors.gathered.append(part);
  errors.gathered += '\n';
  if (errors.gathered.size() >= kErrorBuffer) write_out(errors);
}

void error_line(RunState& run, std::initializer_list<std::string_view> parts) {
  error_line(run.shared->errors, parts);
}

}  // namespace

void report_failure(RunState& run, std::string_view name,
                    std::string_view what) {
  run.failed = true;
  error_line(run, {"brelmost: ", run.name_prefix, name, ": ", what});
}

void report_directory_failure(RunState& run, std::string_view what) {
  run.failed = true;
  error_line(run, {"brelmost: ", run.directory_name, ": ", what});
}

void report_walk_failure(RunShared& shared, std::string_view shown,
                         std::string_view what) {
  error_line(shared.errors, {"brelmost: ", shown, ": ", what});
  write_out(shared.errors);
}

void note_page_failure(RunState& run, std::string_view what) {
  if (run.page.failure.empty()) run.page.failure = what;
}

// The 1-based number of the page line being scanned. The lines in front of
// it are counted only now, in the page itself, from where the last count
// ended: a check run of pages without findings counts nothing, and one
// with many findings reads each stretch of the page once.
int64_t page_line(RunState& run) {
  // Findings close together lie in the read buffer still.
  const std::string_view held = textio::buffered_bytes(
      run.io, kPageChannel, run.page.counted_offset, run.page.line_offset);
  if (!held.empty()) {
    run.page.counted_lines += std::count(held.begin(), held.end(), '\n');
    run.page.counted_offset = run.page.line_offset;
  }
  const platform::Handle page =
      textio::channel_source(run.io, kPageChannel).handle;
  char buffer[65536];
  while (page != platform::kNoHandle &&
         run.page.counted_offset < run.page.line_offset) {
    const int64_t want =
        std::min<int64_t>(static_cast<int64_t>(sizeof buffer),
                          run.page.line_offset - run.page.counted_offset);
    const int64_t got = platform::os::read_at(
        page, buffer, static_cast<size_t>(want), run.page.counted_offset);
    if (got <= 0) break;
    run.page.counted_lines += std::count(buffer, buffer + got, '\n');
    run.page.counted_offset += got;
  }
  return run.page.counted_lines + 1;
}

void report_finding(RunState& run, std::string_view target,
                    std::string_view what) {
  ++run.findings;
  // A line number, not a count of the run: plain digits at any size.
  const std::string line = std::to_string(page_line(run));
  error_line(run, {run.name_prefix, run.page.name, ":", line, ": ", target,
                   ": ", what});
}

void keep_errors_back(RunState& run, bool on) {
  run.shared->errors.kept_back = on;
}

size_t kept_errors_size(const RunState& run) {
  return textio::kept_size(run.shared->errors.kept);
}

void release_kept_errors(RunState& run, size_t count) {
  ErrorLines& errors = run.shared->errors;
  errors.gathered.append(textio::kept_front(errors.kept, count));
  textio::let_go_kept(errors.kept, count);
}

void flush_errors(RunState& run) { write_out(run.shared->errors); }

Text count_text(int64_t count) {
  return textio::trim_blanks(textio::single_text(static_cast<double>(count)));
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

void write_banner(textio::Channels& io) {
  textio::write_line(
      io, kConsole,
      "BRELMOST - schreibt die lokale Dateigroesse hinter eine Datei.");
  textio::write_line(io, kConsole,
                     std::string(kAttributionText) + std::string(kVersionText) +
                         " vom 23. Juni 2004.");
  textio::write_line(io, kConsole,
                     textio::concat("Siehe auch ", kBannerAddress));
}

void write_page_head(RunState& run) {
  textio::write_text(run.io, kConsole, textio::concat(run.page.name, ": "));
}

void write_target_word(RunState& run, std::string_view target) {
  // The console gathers its texts: the two pieces cost no write each.
  textio::write_text(run.io, kConsole, target);
  textio::write_text(run.io, kConsole, " ");
}

void write_count_closer(textio::Channels& io, int64_t count) {
  Text closer = "(";
  closer += count_text(count);
  closer += ")";
  textio::write_line(io, kConsole, closer);
}

}  // namespace annotate
