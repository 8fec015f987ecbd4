// A directory the run holds (a Disk, files.h), and the index of its
// entries that answers, from one listing, which names exist and under
// which letter case: no look-up scans the directory again, and a name the
// index does not hold is absent without asking the system.
//
// Calling sequence:
//   Disk disk = os::directory_at(path);   // or current_directory()
//   ... resolve_name(disk, name) ...      // lists it at the first need
//   ... list_pages(disk) ...              // the listing, in listing order
//   let_go_of_directory(disk);            // a deep walk: its handle goes,
//   os::reopen ... take_directory_handle  // and comes back, checked
//   release_directory(disk);              // flushed, unlocked and closed
// A Disk that goes out of scope closes what it holds (without flushing).
//
// Error handling: a listing that the system cut short leaves the index
// not `indexed` (listing_error says why), and resolve_name then answers
// for names as written only, with their error where a look-up failed for
// another reason than absence. A failed flush of a directory is kept in
// the Disk and said by flush_directories and release_directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace platform {

// A Disk for the process's current directory; its dir is kNoHandle when
// the directory cannot be opened.
Disk current_directory();
// Flushes every directory that got a page since the last flush, so that
// the renames survive a power loss, and closes what the disk holds. False,
// with *problem saying why, when a flush failed (now or earlier in the
// run).
bool release_directory(Disk& disk, std::string* problem = nullptr);
bool flush_directories(Disk& disk, std::string* problem = nullptr);

// The number of directory handles that the run may hold open at once, for
// the directories that links lead into and the directories of a walk
// together, taken from the descriptors free at the start: room stays for
// the files a run opens besides.
size_t directory_handle_bound();
// The number of pages whose new files may be on their way to the disk at
// once (each holds a few handles until it takes its page's place), from
// the same, at most kMostPagesInFlight: 0 where that leaves no room.
inline constexpr size_t kMostPagesInFlight = 64;
size_t pages_in_flight_bound();
// The number of replaced pages' handles that may wait at once to be
// closed on the flush threads (flushes.h, close_later), from what the
// pages in flight leave, at most kMostClosing.
inline constexpr size_t kMostClosing = 4 * kMostPagesInFlight;
size_t closing_bound();

// The memory the index of `disk` takes, in bytes.
size_t index_size(const Disk& disk);
// How many entries the index of `disk` holds, and each one's name and
// kind (kUnknownKind where the listing did not tell it), in listing order.
size_t entry_count(const Disk& disk);
std::string_view entry_name(const Disk& disk, size_t at);
uint8_t entry_kind(const Disk& disk, size_t at);
// Whether `disk` may hold an entry named `name` in some letter case: false
// only when its index is whole and holds none.
bool may_hold(const Disk& disk, std::string_view name);
// Adds an entry that a listing gave (the systems' listings call it).
void add_listed(DirectoryIndex& index, std::string_view name, uint8_t kind);
// The index follows the files the tool itself makes and removes.
void note_created(Disk& disk, const std::string& name);
void note_removed(Disk& disk, const std::string& name);
// Notes that the directory `dir` (this one, or one that a page's link led
// into) got a page by a rename, for the flush of flush_directories.
void note_renamed(Disk& disk, Handle dir);

// Listing order: names compared with a-z folded to A-Z, ties by plain bytes.
bool listed_before(std::string_view a, std::string_view b);
// Folds a-z to A-Z, the key under which names match without letter case.
std::string folded_name(std::string_view name);

// How `name` turns out in `disk` (Resolved, files.h): the name as written
// first, then its other letter cases in listing order.
Resolved resolve_name(Disk& disk, std::string_view name);
// The entry that resolve_name tries first for `name` (the name as written,
// else its first other letter case in listing order), where the listing
// showed it as a regular file: true with *entry its name.
bool listed_regular_file(const Disk& disk, std::string_view name,
                         std::string_view* entry);

// Whether a name ends in ".html" in any letter case: a page's name.
bool ends_in_html(std::string_view name);
// The names of every entry whose name ends in ".html" in any letter case,
// in listing order; names holding CR or LF are left out. Scans the
// directory into the index unless it has one; disk.indexed tells whether
// the listing was read whole.
std::vector<std::string> list_pages(Disk& disk);

// Makes `disk` the Disk of the directory open as `dir` (kNoHandle where
// it could not be opened), which it then owns: its path where the system
// needs names by path, its identity, and what its mode bits say of other
// users (Disk, files.h). The system's opens of a directory call it.
void hold_directory(Disk* disk, Handle dir, std::string path, FileId id,
                    bool writable_by_others, bool searchable_by_all);

// Takes the lock that keeps two runs from working in the directory at
// once (os::lock_directory), held until unlock_directory or the end of
// the Disk.
Locked lock_directory(Disk& disk, bool shared);
void unlock_directory(Disk& disk);

// Reads the index of `disk` now, unless it was read.
void scan_directory(Disk& disk);
// Whether the disk holds its directory open.
bool directory_held(const Disk& disk);
// Gives `disk` the index of `from`, a Disk of the same directory, where
// that one has been listed and `disk` not.
void take_index(Disk& disk, Disk& from);
// A second Disk of the same directory, for a walk that goes on while a
// run that ended still holds `disk` for its pages under way: a handle of
// its own, the identity, and the index, which moves to it; `disk` keeps
// its handle, its lock and the renames still to be flushed. kNoHandle
// where the system gives no second handle.
Disk share_directory(Disk& disk);
// Lets go of the directory's handle, keeping its index and identity, so
// that the handle can be opened again later (reopen_route, opening.h).
void let_go_of_directory(Disk& disk);
// Gives `disk` the handle of `opened`, a fresh open of the same
// directory.
void take_directory_handle(Disk& disk, Disk& opened);

}  // namespace platform
