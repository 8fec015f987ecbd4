// The directories of a site that a walk over it holds, from the site's
// root down to the directory being worked on: where paths that begin
// with "/" or climb with ".." lead. A deep tree holds more directories
// than the process may keep open, so the handles of some levels are let
// go and opened again, when needed, by a fresh walk down from a level
// still held, each step checked to reach the directory it reached before.
//
// A level keeps its own name and nothing of the path above it, and every
// question the walk asks of its levels costs the same however deep it is:
// a tree thousands of directories deep with long names costs memory and
// time in proportion to its depth and names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "annotate/known_directories.h"
#include "platform/files.h"

namespace annotate {

// What a site file says, once it was read (site_address.cc reads it), and
// what could not be read or taken of it.
struct SiteFile {
  bool known = false;   // whether the level has one of its own is known
  bool own = false;     // ... and it has
  std::string address;  // its "url: " address, ending in "/"; "" for none
  bool has_endings = false;
  std::vector<std::string> endings;  // its "label: " line
  bool has_note = false;
  // The text of its "note:" line: the note labelled pages get; empty for
  // none, or where the text was refused.
  std::string note;
  std::string problem;  // why it could not be read, or ""
  std::string refused;  // why its note is not taken, or ""
};

inline constexpr size_t kNoLevel = SIZE_MAX;

struct SiteLevel {
  platform::Disk disk;  // its handle may have been let go (kNoHandle)
  std::string name;     // its name in the level above (empty for the root)
  SiteFile site_file;
  // The nearest level above it that may have a site file of its own
  // (kNoLevel: none); a level whose listing holds no such name has none.
  size_t site_file_above = kNoLevel;
};

struct SiteLevels {
  std::vector<SiteLevel> levels;  // the root first
  // How the user names the root, with its "/" ("site/", or "./").
  std::string root_shown;
  // How many handles of levels may be held at once.
  size_t bound = 2;
  // The levels below the root whose handles are held, shallowest first:
  // those are let go first, since the walk comes back to them last.
  std::set<size_t> held;
  // Which level each directory on the way is.
  std::unordered_map<platform::FileId, size_t, platform::FileIdHash> by_id;
  // The directories that paths of the runs led into, kept from run to
  // run, and with `keep_left_levels` those the walk has left: then each is
  // listed once in a walk, at a cost in memory that grows with the site.
  // A check keeps them (it writes nothing, so no listing grows stale); a
  // run lists a directory a path leads back into once more instead.
  KnownDirectories known;
  bool keep_left_levels = false;
};

// Puts the root (held open) into an empty `site`.
void start_site(SiteLevels& site, platform::Disk root, std::string shown);
// The new deepest level: `disk`, held open, entered as `name` from the
// level above, whose listing has been read. Room is made for its handle.
// A directory that paths led into before brings its index along.
void push_level(SiteLevels& site, platform::Disk disk, std::string name);
// The walk leaves the deepest level: with keep_left_levels it stays known,
// with its index, for the paths of later runs.
void pop_level(SiteLevels& site);
// Gives back every level.
void release_levels(SiteLevels& site);
// How the user names level `at`: the root as given, then the names on
// the way, each followed by "/" ("site/docs/").
std::string shown_path(const SiteLevels& site, size_t at);
// The level that the directory `id` is, or kNoLevel.
size_t level_with_id(const SiteLevels& site, const platform::FileId& id);
// Makes sure level `at` has its handle, opening it again from the nearest
// level above that has one (keeping the levels opened on the way, as the
// bound allows), and lets go of other levels' handles when the bound is
// reached (never the root's, nor the deepest level's). kAbsent when the
// way down no longer leads to the very directory it led to before;
// kFailed, with *error saying why, when the system fails.
platform::Entered hold_level(SiteLevels& site, size_t at, int* error);

}  // namespace annotate
