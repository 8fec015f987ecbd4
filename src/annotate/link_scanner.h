// Finds the links of a page line, brings each href value into normal form,
// counts and reports every entry (a link that is neither a page, nor an
// outside address, nor a mail address) and hands plain file names to the
// size label.
#pragma once

#include <string_view>

#include "annotate/line_edit.h"
#include "annotate/run_state.h"
#include "annotate/target_lookup.h"

namespace annotate {

// The room the scanner works in, kept from line to line and page to page,
// so that handling a link asks for no new memory each time.
struct ScanRoom {
  LineEdit edit;
  Text target;  // the value of the link being handled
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
  std::string_view file;    // the target without its fragment ("#...")
  size_t href_at;           // where " href=" begins: the prefix ends here
  size_t remainder_at;      // where the text behind the value begins
  LookUp look_up;           // how its file is found
};

// Scans one line (without its line end) and rebuilds it in place when a
// label is inserted. Writes run-log lines and console texts of its own.
void scan_links(Text& line, RunState& run, ScanRoom& room);

// Whether a link target is reported at all: not empty, not an in-page
// link (beginning with "#"), and none of "?", ".htm", "://" and "mailto:"
// in it (letter case counts).
bool is_entry(std::string_view target);

}  // namespace annotate
