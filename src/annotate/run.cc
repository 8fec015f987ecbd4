#include "annotate/run.h"

#include <cstring>
#include <new>
#include <string_view>

#include "annotate/link_scanner.h"
#include "annotate/page_footer.h"
#include "annotate/report.h"
#include "annotate/site_address.h"
#include "textio/replace.h"

namespace annotate {

namespace {

// Where the scanner or the footer check could first change the text, or
// npos: both act only at a "<" that begins an anchor, or "</body>" once the
// page has a label (a line without an anchor adds none). One pass over the
// "<" answers for both, so the many lines that hold neither are passed on
// as read, without a copy.
size_t first_change(std::string_view text, bool page_has_labels) {
  static_assert(kAnchorStart[0] == '<' && kBodyEnd[0] == '<' &&
                kAnchorStart[1] != kBodyEnd[1]);
  const char* const bytes = text.data();
  const size_t size = text.size();
  for (const char* lt = static_cast<const char*>(memchr(bytes, '<', size));
       lt != nullptr;
       lt = static_cast<const char*>(
           memchr(lt + 1, '<', size - static_cast<size_t>(lt + 1 - bytes)))) {
    const size_t at = static_cast<size_t>(lt - bytes);
    // Most "<" open other tags: the byte behind tells at once.
    if (at + 1 == size) break;
    const char next = textio::lower_byte(lt[1]);
    const std::string_view rest(lt, size - at);
    if (next == kAnchorStart[1]) {
      if (textio::begins_folded(rest, kAnchorStart)) return at;
    } else if (next == kBodyEnd[1] && page_has_labels) {
      if (textio::begins_folded(rest, kBodyEnd)) return at;
    }
  }
  return std::string_view::npos;
}

// The lines of the page through the scanner and the footer check into the
// work copy. False when memory ran out on the way.
bool copy_through(RunState& run, LineEdit& edit) {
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
        const size_t change = first_change(lines, run.page_labels > 0);
        textio::pass_lines(run.io, kPageChannel, kWorkCopyChannel, change);
        if (change == std::string_view::npos) continue;
        may_change = true;
      }
      // The line that could change, or one that reaches past the buffer.
      const std::string_view read =
          textio::read_line_view(run.io, kPageChannel, spill);
      if (!may_change &&
          first_change(read, run.page_labels > 0) == std::string_view::npos) {
        textio::write_line(run.io, kWorkCopyChannel, read);
        continue;
      }
      // A line gathered in the spill is taken over, not copied: a line of
      // megabytes would otherwise be held twice.
      if (read.data() == spill.data()) {
        line.swap(spill);
      } else {
        line.assign(read);
      }
      scan_links(line, run, edit);
      add_footer_note(line, run.page_labels);
      textio::write_line(run.io, kWorkCopyChannel, line);
    }
    return true;
  } catch (const std::bad_alloc&) {
    // Give the memory back before anything else is done with this page,
    // without asking for any: a fresh LineEdit would allocate (its deque
    // does), and a second bad_alloc here would end the run.
    Text().swap(line);
    Text().swap(spill);
    Text().swap(run.link_target);
    Text().swap(run.console_text);
    Text().swap(edit.done);
    std::vector<Piece>().swap(edit.rest);
    std::vector<Piece>().swap(edit.spare);
    edit.storage.clear();
    edit.line = {};
    return false;
  }
}

}  // namespace

bool write_page_list(RunState& run, const std::vector<std::string>& pages) {
  textio::open_channel(run.io, "O", kPageListChannel, kPageListName);
  for (const std::string& page : pages) {
    textio::write_line(run.io, kPageListChannel, page);
  }
  return textio::close_channel(run.io, kPageListChannel);
}

void process_page(RunState& run, LineEdit& edit) {
  textio::open_channel(run.io, "I", kPageChannel, run.page_name);
  textio::open_channel(run.io, "O", kWorkCopyChannel, kWorkCopyName,
                       textio::kScratchBuffer);
  run.page_entries = 0;
  run.page_labels = 0;
  bool complete = copy_through(run, edit);
  complete = textio::close_channel(run.io, kPageChannel) && complete;
  int64_t size = textio::bytes_written(run.io, kWorkCopyChannel);
  // The new content is read back through the descriptor that wrote it,
  // which spares looking the work copy up and opening it again.
  const int work_fd = run.page_entries > 0
                          ? textio::reading_descriptor(run.io, kWorkCopyChannel)
                          : -1;
  complete = textio::close_channel(run.io, kWorkCopyChannel) && complete;
  if (run.page_entries == 0) return;
  // The page changes only as a whole, and only when every byte of it was
  // read and every byte of its work copy written.
  bool replaced = false;
  if (complete) {
    replaced = work_fd >= 0 ? textio::replace_page_from(
                                  run.io.disk, run.page_name, work_fd, size)
                            : textio::replace_page(run.io.disk, run.page_name,
                                                   kWorkCopyName, size);
  }
  if (work_fd >= 0) textio::close_fd(work_fd);
  if (!replaced) log_line(run, kNotSavedProblem);
  run.previous_count = run.page_entries;
}

void run_tool(RunState& run) {
  textio::Channels& io = run.io;
  write_banner(run);
  run.site_address = read_site_address(run);
  std::vector<std::string> pages = textio::list_pages(io.disk);
  textio::remove_stale_scratch_files(io.disk);
  // A page list cut short by a full disk, or one that could not be written
  // at all, would drop pages and could end in part of a name that names
  // another file; the run then goes by the listing it holds.
  bool listed = write_page_list(run, pages);
  if (listed) textio::open_channel(io, "I", kPageListChannel, kPageListName);
  textio::open_channel(io, "O", kLogChannel, kLogName);
  log_line(run, kHeaderLine);
  log_line(run, kStartLine);
  run.pages_with_entries = 0;
  LineEdit edit;
  if (listed) {
    while (!textio::end_of_file(io, kPageListChannel)) {
      textio::read_line(io, kPageListChannel, run.page_name);
      process_page(run, edit);
    }
  } else {
    for (const std::string& page : pages) {
      run.page_name = page;
      process_page(run, edit);
    }
  }
  if (run.page_entries > 0) write_count_closer(run, run.page_entries);
  log_line(run, summary_line(run.pages_with_entries, run.run_entries));
  log_line(run, kEndLine);
  textio::close_all(io);
}

}  // namespace annotate
