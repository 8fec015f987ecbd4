#include "annotate/link_scanner.h"

#include <algorithm>
#include <utility>

#include "annotate/link_patterns.h"
#include "annotate/report.h"
#include "annotate/size_label.h"

namespace annotate {

namespace {

using textio::find_at;

// Cuts the own site's address (in any letter case) off the front of the
// value, so an absolute link into the site counts as a relative one.
// Compared in place: a lowered copy of both for every link would cost two
// texts each.
void drop_site_address(Text& value, const RunState& run) {
  const Text& site = run.site_address;
  if (value.size() < site.size()) return;
  for (size_t i = 0; i < site.size(); ++i) {
    if (textio::lower_byte(value[i]) != textio::lower_byte(site[i])) return;
  }
  value.erase(0, site.size());
}

void report_entry(RunState& run, const Text& target) {
  ++run.page_entries;
  ++run.run_entries;
  if (run.page_entries == 1) {
    if (run.pages_with_entries > 0) {
      write_count_closer(run.io, run.previous_count);
    }
    ++run.pages_with_entries;
    log_line(run.io, kPageHead, run.page_name);
    write_page_head(run);
  }
  log_line(run.io, kFoundHead, target);
  write_target_word(run, target);
}

// A target with a "/" whose part up to the first "/" holds a "." looks like
// an address that lost its scheme ("www.host.example/file"); true when it
// said so.
bool check_address(RunState& run, const Text& target) {
  int64_t slash = find_at(1, target, "/");
  if (find_at(1, textio::head_of(target, slash), ".") > 0) {
    log_line(run.io, kSchemeProblem);
    return true;
  }
  return false;
}

// Handles the link whose " href=" begins at `href` in the rest.
void handle_link(RunState& run, ScanRoom& room, size_t href) {
  LineEdit& edit = room.edit;
  size_t size = rest_size(edit);
  size_t value_at = href + kHrefAttr.text.size();
  bool quoted = value_at < size && byte_at(edit, value_at) == '"';
  if (quoted) ++value_at;
  size_t end = find_in_rest(edit, quoted ? kQuote : kBlank, value_at);
  size_t tag_end = find_in_rest(edit, kTagEnd, value_at);
  // Without its terminating character and a ">" on the line the value is
  // malformed and passed over.
  if (end == kNowhere || tag_end == kNowhere) return;
  end = std::min(end, tag_end);
  Text& target = room.target;
  copy_rest(edit, value_at, end, target);
  if (!target.empty() && target.back() == '"') target.pop_back();
  drop_site_address(target, run);
  if (!is_entry(target)) return;
  report_entry(run, target);
  size_t remainder_at = end + (byte_at(edit, end) == '"' ? 1 : 0);
  // In a walk over a site, a path that climbs with ".." is one of the
  // site's own, no address that lost its scheme.
  const bool suspicious = find_at(1, target, "/") > 0 &&
                          !(run.site_paths && climbs(target)) &&
                          check_address(run, target);
  const LookUp look_up =
      look_up_kind(target, run.label_endings, suspicious, run.site_paths);
  if (look_up != LookUp::kNone) {
    label_link(
        run, edit,
        LinkPieces{target, file_of(target), href, remainder_at, look_up});
  }
}

}  // namespace

bool is_entry(std::string_view target) {
  // An in-page link ("#top") names no file.
  if (target.empty() || target.front() == '#') return false;
  // One pass over the target for all four marks, at the byte each begins
  // with: "?", ".htm", "://" and "mailto:".
  for (size_t i = 0; i < target.size(); ++i) {
    const std::string_view rest = target.substr(i);
    switch (target[i]) {
      case '?':
        return false;
      case '.':
        if (rest.starts_with(".htm")) return false;
        break;
      case ':':
        if (rest.starts_with("://")) return false;
        break;
      case 'm':
        if (rest.starts_with("mailto:")) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

void release_scan_room(ScanRoom& room) {
  release_line_edit(room.edit);
  Text().swap(room.target);
}

size_t first_link_at(std::string_view text) {
  return textio::find_folded_by(text, kAnchorTag.text, kAnchorTag.anchor, 0);
}

void scan_links(Text& line, RunState& run, ScanRoom& room) {
  // Most lines of a page hold no anchor: for them the line edit and its
  // searches are saved.
  const size_t first_anchor = first_link_at(line);
  if (first_anchor == Text::npos) return;
  LineEdit& edit = room.edit;
  start_line(edit, line);
  // The line edit's own search would find the same first anchor: the bytes
  // in front of it are not searched a second time.
  note_first_match(edit, kAnchorTag, first_anchor);
  size_t from = 0;
  for (;;) {
    size_t anchor = find_in_rest(edit, kAnchorTag, from);
    if (anchor == kNowhere) break;
    // Nothing in front of the anchor changes any more.
    commit_front(edit, anchor);
    from = 1;
    // An anchor's own " href=" stands before the next anchor of the line;
    // one found behind it belongs to that anchor, which is handled next.
    size_t next_anchor = find_in_rest(edit, kAnchorTag, 1);
    size_t href = find_in_rest(edit, kHrefAttr, 1);
    if (href == kNowhere || href > next_anchor) continue;
    handle_link(run, room, href);
  }
  // The page changes only where a line's bytes do.
  if (finish_line(edit, line)) run.page_changed = true;
}

}  // namespace annotate
