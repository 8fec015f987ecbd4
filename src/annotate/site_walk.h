// A whole site in one command: the directory given and every directory
// below it that holds a page, each its own run as a run started there,
// depth first, each directory's subdirectories in listing order. A walk
// enters no symbolic link, no other file system and no directory that is
// already on its way (a bind mount that leads back up); each directory is
// opened through the one it came from, so that no path is looked up twice.
#pragma once

#include <string>

#include "platform/files.h"

namespace annotate {

struct WalkOptions {
  bool dry_run = false;
  bool check = false;
  bool quiet = false;
  // How the user named the site's root ("" when none was given): the
  // directories and files on standard error and the console are named
  // from there.
  std::string dir;
};

// Walks the site whose root is `root` (the process's current directory,
// as the user gave it in options.dir) and gives the exit status over all
// its runs: 1 when any run had a failure or a finding, or a directory
// could not be read; else 0.
int walk_site(const WalkOptions& options, platform::Disk root);

}  // namespace annotate
