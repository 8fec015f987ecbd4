// Check mode looks at every local link of a page, as link checkers do, not
// only at those the run measures for a label: a broken "../guide.html" or
// "files/old.zip" is a finding too, so that a CI step catches it.
#pragma once

#include <string_view>

#include "annotate/run_state.h"
#include "textio/text.h"

namespace annotate {

// In check mode: the link whose target (as the log shows it) is `target`,
// and which the run does not look up itself, is a finding when it is local
// (no scheme, no "//" host, not empty once its query and fragment are cut)
// and nothing is there, an empty file is, or only a name in another letter
// case is. Without a walk over a site, a path from "/" or one that climbs
// with ".." is not checked: the rest of the site is not known.
void check_local_link(RunState& run, std::string_view target);

// The path of a local link as a web server takes it: `link` without its
// query and fragment and leading "./", its empty and "." segments passed
// over and a ".." behind a name taking that name back; a leading "/" and
// leading ".." segments stay, written "../" each, and a path of only
// those ends in "/". False when the link is not local, or (without
// `site_paths`) begins with "/" or climbs.
bool local_path_of(std::string_view link, bool site_paths, textio::Text* path);

}  // namespace annotate
