// Finds the links of a page line, brings each href value into normal form,
// counts and reports every entry (a link that is neither a page, nor an
// outside address, nor a mail address) and hands the names and paths of
// files that get labels to the size label.
#pragma once

#include <string_view>
#include <vector>

#include "annotate/line_edit.h"
#include "annotate/run_state.h"
#include "annotate/target_lookup.h"

namespace annotate {

// The room the scanner works in, kept from line to line and page to page,
// so that handling a link asks for no new memory each time.
struct ScanRoom {
  LineEdit edit;
  Text target;   // the value of the link being handled
  Text written;  // ... as written, where the target is not
};
// Gives back every buffer of the room without asking for memory (memory
// ran out).
void release_scan_room(ScanRoom& room);

// Where scan_links could first change `text` (lines without their line
// ends, one after the other): its first anchor, in any letter case; npos
// when there is none.
size_t first_link_at(std::string_view text);

// One link as the scanner hands it to the size label; offsets are into the
// rest of the line being rebuilt.
struct LinkPieces {
  std::string_view target;  // the href value in normal form, for the call
  std::string_view file;    // what is looked up: no fragment, query or "./"
  size_t href_at;           // where " href=" begins: the prefix ends here
  size_t remainder_at;      // where the text behind the value begins
  LookUp look_up;           // how its file is found
  // What a rebuilt href holds: the target, or the value as written where
  // the target is the site's own path of an absolute address.
  std::string_view written;
};

// Scans one line (without its line end) and rebuilds it in place when a
// label is inserted. Writes run-log lines and console texts of its own.
void scan_links(Text& line, RunState& run, ScanRoom& room);

// The target without its leading "./" segments, and the empty segments
// among them (".//a.pdf" is "a.pdf" of the page's own directory, as a web
// server takes it, not "/a.pdf").
std::string_view without_leading_dots(std::string_view target);

// Whether a link target is reported at all: not empty, not an in-page
// link (beginning with "#"), and none of "?", ".htm", "://" and "mailto:"
// in it (letter case counts).
bool is_entry(std::string_view target);

// What the run makes of the links of a text: its site address, the site's
// root address in a walk over a site, the endings of its "label: " line.
struct LinkRules {
  std::string_view site_address;
  std::string_view root_address;
  const std::vector<Text>* endings;
  bool site_paths = false;
};
// Whether a link of `text` is an entry by `rules`: a text with one, put
// into a page, would change that page again in the next run.
bool links_an_entry(std::string_view text, const LinkRules& rules);

}  // namespace annotate
