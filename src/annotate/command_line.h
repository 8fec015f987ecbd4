// The command line: brelmost [-n] [-c] [-q] [-r] [DIR], -h/--help,
// -V/--version, "--"; short options may be grouped ("-nc").
// Read left to right; help, version and a usage error act where they are
// met, and DIR is entered only after every argument was read.
#pragma once

#include <string>

#include "annotate/run_options.h"
#include "textio/text.h"

namespace annotate {

struct Options {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  // What each run is asked to do (-n, -c, -q, DIR).
  RunOptions run;
  // The whole site below DIR, each directory with a page its own run.
  bool recursive = false;
  bool has_dir = false;
  // For a usage error: what is wrong, for the line "brelmost: <error>".
  std::string error;
};

Options parse_command_line(int argc, const char* const* argv);

// The help text and the version line, with CR LF line ends like every
// console text.
textio::Text help_text();
textio::Text version_text();

}  // namespace annotate
