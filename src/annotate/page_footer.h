// The note that pages with at least one size label carry in place of their
// "</body>": by default a short German one saying that the sizes were
// determined with the tool, whose name links to its home page.
#pragma once

#include <cstdint>
#include <string_view>

#include "textio/text.h"

namespace annotate {

// The tag the note takes the place of, in some letter case.
inline constexpr std::string_view kBodyEnd = "</body>";

// The tool's own note, put together from the home page address of the
// build; a site file may give its own text instead.
textio::Text footer_note();

// Where add_footer_note could first change `text` (lines without their
// line ends, one after the other): its first "</body>" once the page has
// labels and there is a note to add; npos when there is none.
size_t first_note_at(std::string_view text, int64_t page_labels,
                     std::string_view note);

// Replaces the first "</body>" of the line (any letter case) by `note` once
// the page has labels; otherwise, and for an empty note, leaves the line as
// it is. True when the note went in.
bool add_footer_note(textio::Text& line, int64_t page_labels,
                     std::string_view note);

}  // namespace annotate
