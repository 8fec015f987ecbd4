// One run in its directory, and each page of it: read line by line
// through the scanner into its new file (and the last one's into the work
// copy too), then handed over to take its place (page_commits.h).
#include "annotate/run.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

#include "annotate/link_scanner.h"
#include "annotate/page_commits.h"
#include "annotate/page_footer.h"
#include "annotate/report.h"
#include "annotate/site_address.h"
#include "annotate/target_lookup.h"
#include "platform/directory_index.h"
#include "platform/file_io.h"
#include "platform/new_file.h"
#include "platform/os.h"

namespace annotate {

namespace {

// The longest page line that is held and handled: a longer one (a sparse
// page of gigabytes without a line end, say) is not, however much memory
// there is.
constexpr int64_t kLongestLine = int64_t{256} << 20;

// Where the scanner or the footer could first change the text, or npos:
// the many lines in front of it are passed on as read, without a copy.
// The footer is asked only about the text in front of the first link, so
// that no line is searched again and again for a "</body>" far behind.
size_t first_change(std::string_view text, int64_t page_labels,
                    std::string_view footer) {
  const size_t link = first_link_at(text);
  const size_t note = first_note_at(text.substr(0, link), page_labels, footer);
  return std::min(link, note);
}

// Where a page's new bytes go: straight into its new file beside it, which
// is made only when the page's bytes change (a page that keeps its bytes
// is read once and written nowhere); the last page's also into the work
// copy, whose end state the run promises.
struct PageOutput {
  int channel = kNewFileChannel;
  bool to_work_copy = false;  // the last page: the work copy gets them too
  bool deferred = false;  // the new file is still to be made, when it changes
  bool begun = false;     // ... and has been (or could not be)
  platform::NewFile file;
  Text problem;  // why the new file could not be made or written
  PageOutput() = default;
  PageOutput(const PageOutput&) = delete;
  // A new file that was not moved over its page is taken away, however
  // the page ends.
  ~PageOutput() { platform::discard_new_file(file); }
};

// The page's first change came with the line that begins at
// `run.page.line_offset`: the new file is made, gets the unchanged bytes in
// front of that line straight from the page, and takes the rest.
void begin_new_file(RunState& run, PageOutput& out) {
  out.begun = true;
  textio::Channels& io = run.io;
  const platform::Source& page = textio::channel_source(io, kPageChannel);
  if (!platform::create_new_file(io.disk, page, &out.file, &out.problem))
    return;
  // Where the unchanged bytes still lie in the read buffer (a page of up
  // to its size), they go out with the rest in one write; else the system
  // copies them from the page.
  const std::string_view front =
      textio::buffered_bytes(io, kPageChannel, 0, run.page.line_offset);
  if (front.size() != static_cast<size_t>(run.page.line_offset) &&
      !platform::copy_range(page.handle, 0, run.page.line_offset,
                            out.file.handle)) {
    out.problem = "not saved: its new file: cannot write: " +
                  platform::os::reason_of(platform::os::last_error());
    platform::discard_new_file(out.file);
    return;
  }
  textio::attach_channel(io, out.channel, out.file.handle,
                         textio::kScratchBuffer);
  if (front.size() == static_cast<size_t>(run.page.line_offset)) {
    textio::write_text(io, out.channel, front);
  }
}

// The whole lines of the read buffer in front of offset `before` into the
// page's output, as they were read.
void pass_lines_on(RunState& run, const PageOutput& out, std::string_view lines,
                   size_t before) {
  const size_t taken =
      textio::pass_lines(run.io, kPageChannel, out.channel, before);
  if (out.to_work_copy) {
    textio::write_text(run.io, kWorkCopyChannel, lines.substr(0, taken));
  }
}

// A line and its line end into the page's output.
void put_line(RunState& run, const PageOutput& out, std::string_view line,
              std::string_view end) {
  textio::write_line_ending(run.io, out.channel, line, end);
  if (out.to_work_copy) {
    textio::write_line_ending(run.io, kWorkCopyChannel, line, end);
  }
}

// The lines of the page through the scanner and the footer check into
// `out`. False when memory ran out on the way.
bool copy_through(RunState& run, ScanRoom& room, PageOutput& out) {
  Text line;
  Text spill;  // a line that did not lie whole in the read buffer
  try {
    while (!textio::end_of_file(run.io, kPageChannel)) {
      // The whole lines in the read buffer in front of the first that
      // could change pass a block at a time; neither pattern holds an LF,
      // so a match lies within one line.
      const std::string_view lines =
          textio::buffered_lines(run.io, kPageChannel);
      bool may_change = false;  // known for the next line
      if (!lines.empty()) {
        const size_t change = first_change(lines, run.page.labels, run.footer);
        pass_lines_on(run, out, lines, change);
        if (change == std::string_view::npos) continue;
        may_change = true;
      }
      // The line that could change, or one that reaches past the buffer;
      // where it begins, for the line number of a finding and the bytes in
      // front of a first change.
      run.page.line_offset = textio::bytes_consumed(run.io, kPageChannel);
      const std::string_view read =
          textio::read_line_view(run.io, kPageChannel, spill);
      const std::string_view end = textio::line_end(run.io, kPageChannel);
      if (!may_change && first_change(read, run.page.labels, run.footer) ==
                             std::string_view::npos) {
        put_line(run, out, read, end);
        continue;
      }
      // A line gathered in the spill is taken over, not copied: a line of
      // megabytes would otherwise be held twice.
      if (read.data() == spill.data()) {
        line.swap(spill);
      } else {
        line.assign(read);
      }
      scan_links(line, run, room);
      bound_kept_back(run);
      if (add_footer_note(line, run.page.labels, run.footer)) {
        run.page.changed = true;
      }
      if (out.deferred && !out.begun && run.page.changed) {
        begin_new_file(run, out);
      }
      // The line goes back with its own line end, whatever it became.
      put_line(run, out, line, end);
    }
    return true;
  } catch (const std::bad_alloc&) {
    // Give the memory back before anything else is done with this page,
    // without asking for any: a fresh room would allocate (its deque
    // does), and a second bad_alloc here would end the run.
    Text().swap(line);
    Text().swap(spill);
    release_scan_room(room);
    return false;
  }
}

}  // namespace

namespace {

// The name under which an own or the site file is found in the directory.
Text found_name(RunState& run, std::string_view name) {
  return platform::resolve_name(run.io.disk, name).name;
}

}  // namespace

bool write_page_list(RunState& run, const std::vector<std::string>& pages) {
  if (!textio::open_channel(run.io, "O", kPageListChannel, kPageListName)) {
    report_failure(run, found_name(run, kPageListName), run.io.problem);
    return false;
  }
  for (const std::string& page : pages) {
    textio::write_line(run.io, kPageListChannel, page);
  }
  // Lines the disk did not take wait for room that a replaced page may
  // free: the list is closed at the end of the run then.
  textio::flush_channel(run.io, kPageListChannel);
  if (textio::channel_waiting(run.io, kPageListChannel)) return true;
  return close_page_list(run);
}

bool close_page_list(RunState& run) {
  if (!textio::channel_open(run.io, kPageListChannel)) return true;
  if (textio::close_channel(run.io, kPageListChannel)) return true;
  report_failure(run, found_name(run, kPageListName), run.io.problem);
  return false;
}

namespace {

// The work copy, made anew for its owner's eyes only (it holds what a page
// holds) where it is not open yet; the problem that keeps pages from being
// saved when it cannot be made.
Text open_work_copy(RunState& run) {
  textio::Channels& io = run.io;
  if (textio::channel_open(io, kWorkCopyChannel)) return {};
  if (textio::open_channel(io, "O", kWorkCopyChannel, kWorkCopyName,
                           textio::kScratchBuffer, platform::OwnFile::kFresh)) {
    return {};
  }
  return "not saved: cannot write the work copy " +
         found_name(run, kWorkCopyName) + ": " + io.problem;
}

// Opens the page for reading. A page that is a page under way (another
// name of it, a link to it) is read once that page has taken its place,
// as it would have been read had each page been replaced before the next.
bool open_page(RunState& run) {
  textio::Channels& io = run.io;
  const auto open = [&] {
    return textio::open_channel(io, "I", kPageChannel, run.page.name,
                                textio::kChannelBuffer,
                                platform::OwnFile::kKept, true);
  };
  if (!open()) return false;
  if (page_under_way(run, textio::channel_source(io, kPageChannel).opened.id)) {
    textio::close_channel(io, kPageChannel);
    settle_pages(run, true);
    return open();
  }
  return true;
}

// Opens the page and checks that its lines can be handled; why it cannot
// be read, else "" (a directory named like a page is no page at all, and
// reads as one without lines).
Text open_page_lines(RunState& run) {
  textio::Channels& io = run.io;
  if (!open_page(run)) {
    // Documentation trees hold "api.html" directories: no failure.
    return io.last_input == platform::Opened::kDirectory ? Text() : io.problem;
  }
  if (textio::holds_line_longer_than(io, kPageChannel, kLongestLine)) {
    // Such a line would have to be held whole: the page is left as it is,
    // none of its lines handled.
    textio::close_channel(io, kPageChannel);
    return "line too long";
  }
  return {};
}

// Where the page's new bytes are to go; why none can be saved, else "".
Text plan_output(RunState& run, PageOutput& out) {
  Text work_problem = run.work_copy_problem;
  if (!run.page.more_follow && work_problem.empty() && !run.options.check) {
    work_problem = open_work_copy(run);
    out.to_work_copy = work_problem.empty();
  }
  // A dry run makes no new files, and without its work copy the run saves
  // no page.
  out.deferred = !run.options.dry_run && work_problem.empty();
  return work_problem;
}

// Closes what the page's new bytes went into, but the work copy; why the
// page cannot be saved, else "". The last page is saved only with its
// work copy written whole: what the work copy gathered goes to its file
// first.
Text close_output(RunState& run, PageOutput& out, Text problem) {
  textio::Channels& io = run.io;
  if (out.to_work_copy && problem.empty()) {
    textio::flush_channel(io, kWorkCopyChannel);
    const Text work = textio::channel_problem(io, kWorkCopyChannel);
    if (!work.empty()) problem = "not saved: work copy: " + work;
  }
  if (textio::channel_open(io, kNewFileChannel) &&
      !textio::close_channel(io, kNewFileChannel) && out.problem.empty()) {
    out.problem = "not saved: its new file: " + io.problem;
  }
  if (problem.empty()) problem = out.problem;
  return problem;
}

// What the page's end says: a read that failed, a page that was to be
// saved and was not, a look-up that failed.
void say_page_outcome(RunState& run, const Text& read_problem, bool save,
                      bool replaced, const Text& save_problem) {
  const PageState& page = run.page;
  if (!read_problem.empty()) report_failure(run, page.name, read_problem);
  if (page.entries == 0) return;
  if (save && !replaced) {
    log_line(run.io, kNotSavedProblem);
    if (read_problem.empty()) report_failure(run, page.name, save_problem);
  }
  // A look-up that failed leaves what the page would become unknown: it
  // is not saved, whatever its bytes.
  if (!page.failure.empty()) {
    if (!run.options.dry_run) log_line(run.io, kNotSavedProblem);
    report_failure(
        run, page.name,
        run.options.dry_run ? page.failure : "not saved: " + page.failure);
  }
  run.previous_count = page.entries;
}

void process_page_whole(RunState& run, ScanRoom& room) {
  textio::Channels& io = run.io;
  start_page(run);
  Text read_problem = open_page_lines(run);
  PageOutput out;
  const Text work_problem = plan_output(run, out);
  run.page.open_to_others =
      !textio::channel_source(io, kPageChannel).opened.runners ||
      io.disk.writable_by_others;
  const bool copied = copy_through(run, room, out);
  if (read_problem.empty()) {
    read_problem = textio::channel_problem(io, kPageChannel);
  }
  if (!copied && read_problem.empty()) {
    read_problem = "cannot process: out of memory";
  }
  // The page changes only as a whole, and only when every byte of it was
  // read and every byte of its new content written; the file replaced is
  // the file that was read, whose handle the page channel still holds.
  // A page is replaced only when its bytes change, and never in a dry run:
  // a page whose every label is current keeps its inode, times and links.
  const bool save =
      run.page.changed && !run.options.dry_run && run.page.failure.empty();
  Text save_problem = close_output(run, out, work_problem);
  bool replaced = false;
  if (save && read_problem.empty() && save_problem.empty()) {
    // Flushed while the next pages are read; it says whether it took its
    // page's place when its turn comes.
    hand_over_page(run, textio::take_channel_source(io, kPageChannel),
                   std::exchange(out.file, platform::NewFile{}));
    replaced = true;
  }
  if (out.to_work_copy) {
    const bool work_open = textio::channel_open(io, kWorkCopyChannel);
    if (!textio::close_channel(io, kWorkCopyChannel) && work_open &&
        !replaced && save_problem.empty()) {
      save_problem = "not saved: work copy: " + io.problem;
    }
  }
  textio::close_channel(io, kPageChannel);
  say_page_outcome(run, read_problem, save, replaced, save_problem);
}

}  // namespace

void process_page(RunState& run, ScanRoom& room) {
  try {
    process_page_whole(run, room);
    // Pages whose flush is done take their places now: what later pages
    // keep back stays small, and a page is on disk as soon as it can be.
    settle_pages(run, false);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside the line loop (opening, replacing, logging):
    // the page is left as it was, its channels are given back, and the run
    // goes on with the next page.
    textio::close_channel(run.io, kPageChannel);
    textio::close_channel(run.io, kWorkCopyChannel);
    textio::close_channel(run.io, kNewFileChannel);
    run.failed = true;
    try {
      report_failure(run, run.page.name, "cannot process: out of memory");
    } catch (const std::bad_alloc&) {
    }
  }
  // What the page showed and what went wrong with it go out when the page
  // ends, so a long run shows its progress page by page.
  textio::flush_console(run.io);
  flush_errors(run);
}

namespace {

// The run in its directory once it holds the lock: everything but the
// banner.
void run_in_directory(RunState& run) {
  textio::Channels& io = run.io;
  bool own_site_file = false;
  run.site_address = read_site_address(run, &own_site_file);
  if (!own_site_file) inherit_site_file(run);
  std::vector<std::string> pages = platform::list_pages(io.disk);
  // A listing cut short would leave pages out without a word.
  if (!io.disk.indexed) {
    report_directory_failure(run, "cannot read the whole directory listing");
  }
  // A check writes nothing at all, so that it runs on a site the user may
  // not write and leaves nothing behind: no page list, no run log, no work
  // copy, and no clean-up of what a killed run left.
  if (!run.options.check) {
    platform::remove_stale_scratch_files(io.disk);
    // The run goes by the listing it holds, not by reading the page list
    // back: in a directory that others may write, the list could be
    // swapped for another between writing and reading, and a list cut
    // short by a full disk would drop pages or end in part of a name.
    write_page_list(run, pages);
    if (!textio::open_channel(io, "O", kLogChannel, kLogName)) {
      report_failure(run, found_name(run, kLogName), io.problem);
    }
  }
  log_line(run.io, kHeaderLine);
  log_line(run.io, kStartLine);
  run.pages_with_entries = 0;
  // Made once, before the first page: when it cannot be made, no page is
  // saved. Only the last page's new content goes through it.
  if (!pages.empty() && !run.options.check) {
    run.work_copy_problem = open_work_copy(run);
  }
  ScanRoom room;
  for (size_t i = 0; i < pages.size(); ++i) {
    run.page.name = pages[i];
    run.page.more_follow = i + 1 < pages.size();
    process_page(run, room);
  }
  // Every page has its outcome before the run's last lines, which wait in
  // the log for the pages still under way where the next directory's run
  // goes on meanwhile.
  settle_pages(run, !run.shared->runs_overlap);
  // The console's last line is always closed with its count, also when
  // the last page had no entries.
  if (run.page.entries > 0) {
    write_count_closer(run.io, run.page.entries);
  } else if (run.pages_with_entries > 0) {
    write_count_closer(run.io, run.previous_count);
  }
  log_line(run.io, summary_line(run.pages_with_entries, run.run_entries));
  log_line(run.io, kEndLine);
  close_page_list(run);
}

// Closes every channel but the run log, which waits for the pages under
// way.
void close_all_but_the_log(textio::Channels& io) {
  for (int channel = 1; channel <= textio::kLastChannel; ++channel) {
    if (channel != kLogChannel) textio::close_channel(io, channel);
  }
}

}  // namespace

namespace {

int run_whole(RunState& run) {
  textio::Channels& io = run.io;
  textio::set_console_quiet(io, run.options.quiet);
  if (io.disk.dir == platform::kNoHandle) {
    if (run.banner) write_banner(io);
    textio::flush_console(io);
    report_directory_failure(run, "cannot open the directory");
    flush_errors(run);
    return 1;
  }
  // One run at a time: another one would replace pages under this one and
  // tear its run log. Two checks write nothing and may run together.
  if (platform::lock_directory(io.disk, run.options.check) ==
      platform::Locked::kHeld) {
    report_directory_failure(run, "another run is at work in this directory");
    flush_errors(run);
    return 1;
  }
  if (run.banner) write_banner(io);
  if (!run.directory_line.empty()) {
    textio::write_line(io, textio::kConsole, run.directory_line);
  }
  textio::flush_console(io);
  run_in_directory(run);
  if (end_with_pages_under_way(run)) {
    close_all_but_the_log(io);
    release_subdirectories(run.directories);
    textio::flush_console(io);
    flush_errors(run);
  } else {
    finish_run(run);
  }
  return run.failed || run.findings > 0 ? 1 : 0;
}

}  // namespace

void finish_run(RunState& run) {
  textio::Channels& io = run.io;
  if (textio::channel_open(io, kLogChannel) &&
      !textio::close_channel(io, kLogChannel)) {
    report_failure(run, found_name(run, kLogName), io.problem);
  }
  textio::close_all(io);
  release_subdirectories(run.directories);
  // Once, after the last rename, so that the renames survive a power loss.
  Text problem;
  if (!platform::flush_directories(io.disk, &problem)) {
    report_directory_failure(run, problem);
  }
  platform::unlock_directory(io.disk);
  textio::flush_console(io);
  flush_errors(run);
  run.finished = true;
}

int run_tool(RunState& run) {
  try {
    return run_whole(run);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside a page (the site file, the index, the page
    // list): the run ends here, and says so. What it holds goes back
    // first, so that saying it finds room.
    run.out_of_memory = true;
    abandon_pages(*run.shared);
    textio::close_all(run.io);
    release_subdirectories(run.directories);
    platform::flush_directories(run.io.disk);
    run.failed = true;
    bool said = true;
    try {
      textio::flush_console(run.io);
      flush_errors(run);
    } catch (const std::bad_alloc&) {
      said = false;
    }
    report_out_of_memory(said ? run.shared.get() : nullptr, run.directory_name);
    return 1;
  }
}

}  // namespace annotate
