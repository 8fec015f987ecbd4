// The own site's base address, from the optional site file "FILES.FLS":
// with it, absolute links into the site count as relative ones. In a walk
// over a site, a directory without a site file of its own uses the
// nearest one above it, its address extended by the path down to the
// directory.
#pragma once

#include "annotate/run_state.h"

namespace annotate {

// The text behind the first line that starts with "url: " in any letter
// case, exactly as written and ending in "/"; empty without such a line or
// without a site file. The endings of the first line that starts with
// "label: " go to run.label_endings, the text of the first "note:" line to
// run.footer (unless it holds "</body>" or links a file that would get a
// label: then no page gets a note, and that is said). Never creates or
// changes the site file. *own, when given, tells whether the directory has a
// site file of its own (one that is there, readable or not; a dangling link or
// one that may not be followed is none).
Text read_site_address(RunState& run, bool* own = nullptr);

// In a walk over a site, for a directory without a site file of its own:
// the address and endings of the nearest one above it (each read once in
// the walk), the address followed by the names of the directories from
// that file's directory down to this one, each with its "/".
void inherit_site_file(RunState& run);

}  // namespace annotate
