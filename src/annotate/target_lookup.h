// Where the files of link targets are, and how long: a name in the page's
// directory, a relative path below it, and in a walk over a whole site a
// path from the site's root ("/downloads/x.zip") or one that climbs with
// leading ".." segments, never above the root. Each directory on the way
// is known by its identity and listed once (known_directories.h); the
// lengths of files the run does not write are remembered (length_memo.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "annotate/known_directories.h"
#include "annotate/length_memo.h"
#include "annotate/site_levels.h"
#include "annotate/target_kind.h"
#include "platform/files.h"
#include "textio/text.h"

namespace annotate {

using textio::Text;

// What one run keeps of its look-ups. Bounded whatever the links: the
// directories held open stay within a share of the process's descriptor
// limit, their indexes within a budget of memory, and the memos are
// emptied when they grow past theirs.
struct TargetDirectories {
  // In a walk over a site: the site's levels, the run's own directory the
  // deepest (its handle is the run's); nullptr for a run of one
  // directory.
  SiteLevels* site = nullptr;
  // The directories paths led into: a walk's own, kept from run to run
  // (SiteLevels::known); a run of one directory has these.
  KnownDirectories own_known;
  // The directory part of labelled paths as written, and where it led.
  struct Part {
    bool found;            // false: no such directory
    platform::FileId dir;  // the directory, when found
    Text names;            // the names found, joined by "/"
    bool exact;
  };
  std::unordered_map<Text, Part> parts;
  size_t parts_bytes = 0;
  // Lengths measured of files that the run does not write; a check writes
  // none (run_writes false).
  LengthMemo lengths;
  bool run_writes = true;
};

// What a look-up found: the length (-1: no such file, 0: it cannot be
// read), the name as the directory holds it (for a path, the names found,
// joined by "/", behind the leading "/" or "../" segments as written),
// and whether every name was found as written, not only in another letter
// case. `error` is the system's reason when the look-up failed for
// another reason than absence: the file may be there, and is no MISSING
// one.
struct Measured {
  int64_t length = -1;
  int error = 0;
  Text found;
  bool exact = true;
  // The file measured, where it was opened for it (not for a length
  // remembered).
  bool identified = false;
  platform::FileId id;
  // What was found is a directory (measure_local only).
  bool directory = false;
};
// The file of `file` (a target cut at its fragment), looked up in `disk`
// (the page's directory) as `kind` says. With `open_ways_only` (another
// user may have written the page) a path passes only into directories
// that everybody may search, besides the page's own: the page must not
// tell its reader of a file the reader could not find.
Measured measure_target(TargetDirectories& directories, platform::Disk& disk,
                        std::string_view file, LookUp kind,
                        bool open_ways_only);

// What a local link of a page leads to, as a web server would find it:
// `path` is the link's path cut at its query or fragment, with no empty,
// "." or (but for leading ones) ".." segments, relative to `disk`, the
// page's directory, or in a walk over a site beginning with "/" (its root)
// or leading "../". A directory is found as well as a file (`directory`);
// a path that would leave the site finds nothing. `open_ways_only` as for
// measure_target.
Measured measure_local(TargetDirectories& directories, platform::Disk& disk,
                       std::string_view path, bool open_ways_only);

// Gives back the directories that look-ups opened and empties the memos.
void release_subdirectories(TargetDirectories& directories);

}  // namespace annotate
