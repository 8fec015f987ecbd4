// What the user asks of the tool's runs.
#pragma once

#include <string>

namespace annotate {

// What the user asks of a run, as the command line gave it: the same for
// every run of a walk over a site.
struct RunOptions {
  // A dry run (-n) replaces no page.
  bool dry_run = false;
  // Check mode (-c, a dry run too): every missing, empty or wrongly cased
  // local link target is a finding on standard error, "PAGE:LINE: TARGET:
  // what".
  bool check = false;
  // No console texts on standard output (-q).
  bool quiet = false;
  // How the user named the directory ("" when none was given): standard
  // error names it, and the files in it, from there.
  std::string dir{};
};

}  // namespace annotate
