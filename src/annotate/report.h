// Every run-log line and console text of the tool. Run-log lines begin with
// the log stamp (local date and time) and end in CR LF; console lines end
// in CR LF too.
#pragma once

#include <cstdint>
#include <string_view>

#include "annotate/run_state.h"

namespace annotate {

inline constexpr std::string_view kHeaderLine = " ===================";
inline constexpr std::string_view kStartLine = " START";
inline constexpr std::string_view kEndLine = " END";
inline constexpr std::string_view kMissingProblem = " !!!!!!: MISSING";
inline constexpr std::string_view kEmptyProblem = " !!!!!!: EMPTY";
inline constexpr std::string_view kNotRefProblem = " !!!!!!: NOT REF";
inline constexpr std::string_view kImageProblem = " !!!!!!: IMAGE AS VALUE";
inline constexpr std::string_view kSchemeProblem = " !!!!!!: URL without ://";
inline constexpr std::string_view kNotSavedProblem = " !!!!!!: PAGE NOT SAVED";

// The log stamp, the text and a line end on the run log.
void log_line(textio::Channels& io, std::string_view text);
// The same for a text in two parts, for the lines that name a page, a
// link target or a size: written as they are, without joining them first.
void log_line(textio::Channels& io, std::string_view head,
              std::string_view tail);

// The heads of the lines that name a page, a link target and a size label.
inline constexpr std::string_view kPageHead = " File:   ";
inline constexpr std::string_view kFoundHead = " Found:  ";
inline constexpr std::string_view kSizeHead = " Size:   ";

// "brelmost: NAME: what failed" on standard error, and the run counts as
// failed. NAME is the page name as listed, or an own or the site file's
// name as found in the directory, behind the directory as the user gave
// it (run.name_prefix).
void report_failure(RunState& run, std::string_view name,
                    std::string_view what);
// The same for the directory itself, named as the user gave it.
void report_directory_failure(RunState& run, std::string_view what);
// The same for a directory of a walk over a site that gets no run of its
// own (it cannot be read or entered), named `shown`; said in its place
// among what the runs before it say.
void report_walk_failure(RunShared& shared, std::string_view shown,
                         std::string_view what);

// Memory ran out outside a page, and the run or the walk ends there:
// "brelmost: SHOWN: cannot go on: out of memory" at once, behind what was
// said before; where there is no room even for that line (or no `shared`
// to put it in), "brelmost: out of memory".
void report_out_of_memory(RunShared* shared, std::string_view shown);

// Notes a failure found while the page is scanned, which keeps the page
// from being saved: the first one of a page is said when the page ends.
void note_page_failure(RunState& run, std::string_view what);

// "PAGE:LINE: TARGET: what" on standard error, for check mode.
void report_finding(RunState& run, std::string_view target,
                    std::string_view what);
// Writes out the failure lines and findings gathered so far.
void flush_errors(RunState& run);

// While pages are under way (page_commits.h): keeps what the run writes to
// its log back from now on (`log`), and what any run writes to standard
// error (`errors`), or writes each through again.
void keep_output_back(RunState& run, bool log, bool errors);
// How much of each is kept back now.
OutputMark kept_output(const RunState& run);
// Lets what was kept back in front of `upto` go on, in order.
void release_output(RunState& run, const OutputMark& upto);
// Lets all that the run's log, or standard error, kept back go on, and
// keeps nothing back from now on (the pages under way are abandoned).
void release_kept_log(RunState& run);
void release_kept_errors(RunShared& shared);

// A count in plain digits (seven significant digits from 10,000,000 on).
Text count_text(int64_t count);

Text summary_line(int64_t pages_with_entries, int64_t entries);

// The three banner lines on the console.
void write_banner(textio::Channels& io);
// "page: " on the console, opening the line of a page with entries.
void write_page_head(RunState& run);
// "target " on the console, one per entry.
void write_target_word(RunState& run, std::string_view target);
// "(count)" and a line end, closing a page's console line.
void write_count_closer(textio::Channels& io, int64_t count);

}  // namespace annotate
