// The own site's base address, from the optional site file "FILES.FLS":
// with it, absolute links into the site count as relative ones.
#pragma once

#include "annotate/run_state.h"

namespace annotate {

// The text behind the first line that starts with "url: " in any letter
// case, exactly as written and ending in "/"; empty without such a line or
// without a site file. The endings of the first line that starts with
// "label: " go to run.label_endings. Never creates or changes the site
// file.
Text read_site_address(RunState& run);

}  // namespace annotate
