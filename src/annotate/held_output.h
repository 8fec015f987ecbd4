// What a run writes while pages of it are under way (page_commits.h) is
// kept back, so that a page's outcome (a PAGE NOT SAVED found late) still
// comes in front of what the pages after it say: the run log's lines in
// its channel, standard error's here. Plain data: report.cc writes, keeps
// and lets go of it.
#pragma once

#include <cstddef>

#include "textio/text.h"

namespace annotate {

// The lines for standard error, which the runs of a walk share: gathered,
// and kept back while pages are under way.
struct ErrorLines {
  textio::Text gathered;
  bool kept_back = false;
  textio::KeptBytes kept;
};

// How much the run log and standard error had kept back at a moment: what
// follows belongs to later pages.
struct OutputMark {
  size_t log = 0;
  size_t errors = 0;
};

}  // namespace annotate
