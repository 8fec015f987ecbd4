// A whole site in one command: the directory given and every directory
// below it that holds a page, each its own run as a run started there,
// depth first, each directory's subdirectories in listing order. A walk
// enters no symbolic link, no other file system and no directory that is
// already on its way (a bind mount that leads back up); each directory is
// opened through the one it came from, so that no path is looked up twice.
#pragma once

#include <string>

#include "annotate/run_options.h"
#include "platform/files.h"

namespace annotate {

// Walks the site whose root is `root` (the process's current directory,
// as the user named it in options.dir: the directories and files on
// standard error and the console are named from there), each directory's
// run as `options` ask, and gives the exit status over all its runs: 1
// when any run had a failure or a finding, or a directory could not be
// read; else 0.
int walk_site(const RunOptions& options, platform::Disk root);

}  // namespace annotate
