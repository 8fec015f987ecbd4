// The directories of a site that a walk over it holds, from the site's
// root down to the directory being worked on: where paths that begin
// with "/" or climb with ".." lead. A deep tree holds more directories
// than the process may keep open, so the handles of some levels are let
// go and opened again, when needed, by a fresh walk down from a level
// still held, each step checked to reach the directory it reached before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace annotate {

// What a level's own site file says, once it was read.
struct SiteFileSeen {
  bool known = false;   // whether the level has one of its own is known
  bool own = false;     // ... and it has
  std::string address;  // its "url: " address, ending in "/"; "" for none
  bool has_endings = false;
  std::vector<std::string> endings;  // its "label: " line
};

struct SiteLevel {
  textio::Disk disk;  // its handle may have been let go (kNoHandle)
  std::string name;   // its name in the level above (empty for the root)
  // How the user names it: the directory as given, then the names on the
  // way, each followed by "/" ("site/docs/").
  std::string shown;
  SiteFileSeen site_file;
};

struct SiteLevels {
  std::vector<SiteLevel> levels;  // the root first
  // How many handles of levels may be held at once.
  size_t bound = 2;
};

// How many levels are held open now.
size_t held_levels(const SiteLevels& site);
// Makes sure level `at` has its handle, opening it again from the nearest
// level above that has one, and lets go of another level's handle when
// the bound is reached (never the root's, nor the deepest level's).
// kAbsent when the way down no longer leads to the very directory it led
// to before; kFailed, with *error saying why, when the system fails.
textio::Entered hold_level(SiteLevels& site, size_t at, int* error);
// Lets go of handles until one more level can be held within the bound,
// never the root's, the deepest level's or that of level `keep`.
void make_room_for_level(SiteLevels& site, size_t keep = SIZE_MAX);

}  // namespace annotate
