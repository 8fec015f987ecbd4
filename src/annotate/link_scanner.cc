// The links of a line, anchor by anchor: each value is cut out behind its
// " href=", freed of its quotes and the site's own address, read as the
// run reads targets (without a leading "./", a download's query cut), and
// reported when it is an entry; names and paths of files that get labels
// go on to the size label, and in check mode every other local link is
// checked where it leads.
#include "annotate/link_scanner.h"

#include <algorithm>
#include <utility>

#include "annotate/link_patterns.h"
#include "annotate/local_links.h"
#include "annotate/report.h"
#include "annotate/size_label.h"

namespace annotate {

namespace {

// Whether `value` begins with `address`, both compared with A-Z lowered.
// Compared in place: a lowered copy of both for every link would cost two
// texts each.
bool begins_with_address(std::string_view value, std::string_view address) {
  if (value.size() < address.size()) return false;
  for (size_t i = 0; i < address.size(); ++i) {
    if (textio::lower_byte(value[i]) != textio::lower_byte(address[i])) {
      return false;
    }
  }
  return true;
}

// Cuts the value of the link whose " href=" begins at `href` out of the
// rest into `value`, with where the text behind it begins. False for a
// link that is passed over: its value has no end on the line, or no ">"
// follows it; or it would come out of a rebuild between double quotes as
// other markup (a ">" before its closing quote, a double quote or a "<"
// left in it), and a second run would read other links than the first.
bool cut_value(LineEdit& edit, size_t href, Text& value, size_t* remainder_at) {
  const size_t size = rest_size(edit);
  size_t value_at = href + kHrefAttr.text.size();
  const char first = value_at < size ? byte_at(edit, value_at) : '\0';
  const bool quoted = first == '"' || first == '\'';
  if (quoted) ++value_at;
  size_t end = find_in_rest(edit,
                            !quoted        ? kBlank
                            : first == '"' ? kQuote
                                           : kSingleQuote,
                            value_at);
  const size_t tag_end = find_in_rest(edit, kTagEnd, value_at);
  if (end == kNowhere || tag_end == kNowhere) return false;
  if (quoted && tag_end < end) return false;
  end = std::min(end, tag_end);
  copy_rest(edit, value_at, end, value);
  if (!value.empty() && value.back() == '"') value.pop_back();
  if (value.find_first_of("\"<") != Text::npos) return false;
  // The quote that closed the value is no part of what follows it.
  *remainder_at = end + (quoted ? 1 : 0);
  return true;
}

// Cuts the site's address (in any letter case) off the front of the value,
// so an absolute link into the site counts as a relative one; true when it
// did.
bool drop_site_address(Text& value, std::string_view site) {
  if (!begins_with_address(value, site)) return false;
  value.erase(0, site.size());
  return true;
}

// How steps from the entry test on read a target.
struct Reading {
  bool entry = false;
  // Only "./" segments: the directory itself, found and logged, no more.
  bool directory_itself = false;
  // The target as they take it: without its leading "./", and for a
  // download with a query, the part in front of it.
  std::string_view looked_at;
};

// A path whose part in front of its first "/" holds a "." looks like an
// address that lost its scheme ("www.host.example/file"); in a walk over a
// site a path that climbs with ".." is one of its own.
bool looks_like_address(std::string_view target, bool site_paths) {
  const size_t slash = target.find('/');
  if (slash == std::string_view::npos) return false;
  if (site_paths && climbs(target)) return false;
  return target.substr(0, slash).find('.') != std::string_view::npos;
}

Reading read_target(std::string_view target, const LinkRules& rules) {
  Reading reading;
  std::string_view rest = without_leading_dots(target);
  const bool cut = rest.size() < target.size();
  if (cut && rest.empty()) {
    reading.entry = reading.directory_itself = true;
    return reading;
  }
  reading.looked_at = rest;
  if (rest.find('?') == std::string_view::npos) {
    reading.entry = is_entry(rest);
    return reading;
  }
  // A query is no entry, but for a download that would get a label: the
  // part in front of it names the file ("setup.zip?v=2").
  if (rules.endings == nullptr || rules.endings->empty()) return reading;
  const std::string_view part = rest.substr(0, rest.find_first_of("?#"));
  const LookUp kind = look_up_kind(part, *rules.endings,
                                   looks_like_address(part, rules.site_paths),
                                   rules.site_paths);
  if (kind != LookUp::kNone && is_entry(part)) {
    reading.entry = true;
    reading.looked_at = part;
  }
  return reading;
}

// The target of the link whose value is `value` as the run reads it: the
// site's address cut off, or, in a walk over a site, the site's root
// address taken as its "/" path. False for a link to the site's home page
// (nothing behind the root address but a fragment), which is no entry.
bool target_of(Text& value, Text& written, const LinkRules& rules,
               bool* own_site) {
  *own_site = false;
  if (drop_site_address(value, rules.site_address)) return true;
  if (rules.root_address.empty() ||
      !begins_with_address(value, rules.root_address)) {
    return true;
  }
  const std::string_view rest =
      std::string_view(value).substr(rules.root_address.size());
  if (rest.empty() || rest.front() == '#') return false;
  written = value;
  // The address's last byte becomes the "/" in front of the rest.
  value.erase(0, rules.root_address.size() - 1);
  value.front() = '/';
  *own_site = true;
  return true;
}

void report_entry(RunState& run, const Text& target) {
  ++run.page.entries;
  ++run.run_entries;
  if (run.page.entries == 1) {
    if (run.pages_with_entries > 0) {
      write_count_closer(run.io, run.previous_count);
    }
    ++run.pages_with_entries;
    log_line(run.io, kPageHead, run.page.name);
    write_page_head(run);
  }
  log_line(run.io, kFoundHead, target);
  write_target_word(run, target);
}

LinkRules rules_of(const RunState& run) {
  return LinkRules{run.site_address, run.root_address, &run.label_endings,
                   run.site_paths};
}

// Handles the link whose " href=" begins at `href` in the rest.
void handle_link(RunState& run, ScanRoom& room, size_t href) {
  LineEdit& edit = room.edit;
  Text& target = room.target;
  size_t remainder_at = 0;
  if (!cut_value(edit, href, target, &remainder_at)) return;
  const LinkRules rules = rules_of(run);
  bool own_site = false;
  if (!target_of(target, room.written, rules, &own_site)) return;
  const Reading reading = read_target(target, rules);
  if (!reading.entry) {
    check_local_link(run, target);
    return;
  }
  report_entry(run, target);
  if (reading.directory_itself) return;
  const std::string_view looked_at = reading.looked_at;
  const bool suspicious = looks_like_address(looked_at, run.site_paths);
  if (suspicious) log_line(run.io, kSchemeProblem);
  const LookUp look_up =
      look_up_kind(looked_at, run.label_endings, suspicious, run.site_paths);
  if (look_up == LookUp::kNone) {
    check_local_link(run, target);
    return;
  }
  label_link(run, edit,
             LinkPieces{target, file_of(looked_at), href, remainder_at, look_up,
                        own_site ? room.written : target});
}

}  // namespace

std::string_view without_leading_dots(std::string_view target) {
  std::string_view rest = target;
  while (rest.starts_with("./")) {
    rest.remove_prefix(2);
    while (rest.starts_with('/')) rest.remove_prefix(1);
  }
  return rest;
}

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
  Text().swap(room.written);
}

size_t first_link_at(std::string_view text) {
  return textio::find_folded_by(text, kAnchorTag.text, kAnchorTag.anchor, 0);
}

namespace {

// Calls `link(href)` for each anchor of the line in the edit with its own
// " href=" (one that stands before the next anchor of the line), front
// to back; whatever `link` changes lies behind that anchor.
template <typename Link>
void for_each_link(LineEdit& edit, Link&& link) {
  size_t from = 0;
  for (;;) {
    const size_t anchor = find_in_rest(edit, kAnchorTag, from);
    if (anchor == kNowhere) break;
    // Nothing in front of the anchor changes any more.
    commit_front(edit, anchor);
    from = 1;
    // An anchor's own " href=" stands before the next anchor of the line;
    // one found behind it belongs to that anchor, which is handled next.
    const size_t next_anchor = find_in_rest(edit, kAnchorTag, 1);
    const size_t href = find_in_rest(edit, kHrefAttr, 1);
    if (href == kNowhere || href > next_anchor) continue;
    if (!link(href)) break;
  }
}

}  // namespace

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
  for_each_link(edit, [&](size_t href) {
    handle_link(run, room, href);
    return true;
  });
  // The page changes only where a line's bytes do.
  if (finish_line(edit, line)) run.page.changed = true;
}

bool links_an_entry(std::string_view text, const LinkRules& rules) {
  if (first_link_at(text) == std::string_view::npos) return false;
  const Text line(text);
  LineEdit edit;
  start_line(edit, line);
  Text target, written;
  bool entry = false;
  for_each_link(edit, [&](size_t href) {
    size_t remainder_at = 0;
    bool own_site = false;
    entry = cut_value(edit, href, target, &remainder_at) &&
            target_of(target, written, rules, &own_site) &&
            read_target(target, rules).entry;
    return !entry;
  });
  return entry;
}

}  // namespace annotate
