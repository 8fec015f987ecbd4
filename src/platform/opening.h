// How the tool opens what a name of a directory leads to, when every name
// may have been planted by someone else: only a regular file is read,
// nothing blocks (a FIFO is refused, never opened), a symbolic link is
// followed only as os::locate allows (its owner is the runner or the
// file's), and what was opened is checked to be what was looked at, so
// that nothing is looked up twice between a check and its use. The tool's
// own files are written only where the tool made them.
//
// Calling sequence (a page):
//   Source page;
//   open_source(disk, name, &page, &problem, listed);  // kOpen, or why not
//   ... read through page.handle ...
//   close_source(page);
// (a link's target):   measure_file(disk, name)   // opens, looks, closes
// (a path's directory): open_subdirectory(parent, resolve_name(...), ...)
// (a let-go one):       reopen_route(base, route, &child, &error)
// (an own file):        open_own_file(disk, kLogName, OwnFile::kKept, ...)
//
// Error handling: absence (no such entry, a dangling link, one that may
// not be followed, no regular file) and failure are told apart: a failure
// of the system is kFailed / Entered::kFailed / an `error` with its reason,
// never taken for absence. *problem says why in a few words ("not a
// regular file", "cannot open: <reason>").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace platform {

// Opens the regular file `name` (its symbolic link followed as
// os::locate allows). Unless it is open, *problem says why in a few words
// ("not a regular file", "cannot open: <reason>", ...). With `listed`, a
// name of the directory's listing that the listing showed as a regular
// file is opened at once, following nothing and blocking on nothing, and
// what was opened is checked: a look at it first would cost a look-up per
// page.
Opened open_source(Disk& disk, std::string_view name, Source* source,
                   std::string* problem, bool listed = false);
void close_source(Source& source);

// Measures the regular file `name` at this moment (Length, files.h).
// Opening it for reading is what proves that it may be read, and the
// length is that of the file opened: nothing is created, nothing blocks.
Length measure_file(Disk& disk, std::string_view name);

// The directory that `entry` of `parent` is (its symbolic link followed as
// os::locate allows), as a Disk of its own; its index is read when it is
// first needed (scan_directory). kAbsent when it is no directory, cannot
// be seen, or is a link that may not be followed; kFailed, with *error
// saying why, for any other failure.
Entered open_subdirectory(const Disk& parent, const Resolved& entry,
                          Disk* child, int* error);
// Opens the directory at the end of `route` from `base` anew, by a fresh
// walk whose every step must lead to the very directory it led to before
// (symbolic links followed as os::locate allows): a directory renamed or
// swapped meanwhile is never taken for it (kAbsent). The child's index is
// not read. kFailed, with *error saying why, for any other failure.
Entered reopen_route(const Disk& base, const std::vector<RouteStep>& route,
                     Disk* child, int* error);

// Whether a file opened after a look at its name is the file looked at
// (by its identity, where the look told it; else by its kind, size and
// time).
bool same_file(const FileStatus& looked, const FileStatus& opened);

// Opens one of the tool's own files for writing (and reading, where the
// file allows it). Such a file is written only when it is a regular file
// of the directory with one link that belongs to the user running the
// tool: any other entry of that name (a symbolic link, a second name of
// another file, a file of another user) is removed and a fresh file made
// in its place, following nothing, so that the tool never truncates or
// writes a file that it did not create under that name. A directory or
// another non-regular entry of that name is left alone, and a read-only
// file is not written (for root too): kNoHandle, with *problem saying why.
Handle open_own_file(Disk& disk, std::string_view name, OwnFile kind,
                     std::string* problem);
// Update: an existing regular file unchanged (read-only when it cannot be
// written), or a new empty one.
Handle open_for_update(Disk& disk, std::string_view name);
// Removes a file (never a directory); a missing one is no error.
void remove_file(Disk& disk, std::string_view name);

}  // namespace platform
