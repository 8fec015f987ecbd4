// The run log's lines, the console's texts and the lines for standard
// error, and what of them is held back while pages are under way.
#include "annotate/report.h"

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <new>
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

void report_out_of_memory(RunShared* shared, std::string_view shown) {
  try {
    if (shared == nullptr) throw std::bad_alloc();
    report_walk_failure(*shared, shown, "cannot go on: out of memory");
  } catch (const std::bad_alloc&) {
    platform::write_error("brelmost: out of memory\n");
  }
}

void note_page_failure(RunState& run, std::string_view what) {
  if (run.page.failure.empty()) run.page.failure = what;
}

void report_finding(RunState& run, std::string_view target,
                    std::string_view what) {
  ++run.findings;
  // A line number, not a count of the run: plain digits at any size.
  const std::string line = std::to_string(page_line(run));
  error_line(run, {run.name_prefix, run.page.name, ":", line, ": ", target,
                   ": ", what});
}

void keep_output_back(RunState& run, bool log, bool errors) {
  textio::keep_back(run.io, kLogChannel, log);
  run.shared->errors.kept_back = errors;
}

OutputMark kept_output(const RunState& run) {
  return {textio::kept_back_size(run.io, kLogChannel),
          textio::kept_size(run.shared->errors.kept)};
}

void release_output(RunState& run, const OutputMark& upto) {
  textio::release_kept_back(run.io, kLogChannel, upto.log);
  ErrorLines& errors = run.shared->errors;
  errors.gathered.append(textio::kept_front(errors.kept, upto.errors));
  textio::let_go_kept(errors.kept, upto.errors);
}

void release_kept_log(RunState& run) {
  textio::keep_back(run.io, kLogChannel, false);
  textio::release_kept_back(run.io, kLogChannel, SIZE_MAX);
}

void release_kept_errors(RunShared& shared) {
  ErrorLines& errors = shared.errors;
  errors.kept_back = false;
  errors.gathered.append(textio::kept_front(errors.kept, SIZE_MAX));
  errors.kept = textio::KeptBytes{};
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
