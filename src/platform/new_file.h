// A page's new content on its way to taking the page's place: a new file
// beside the file that was read, which replaces the page only when it is
// whole and flushed, and only when the page's name still leads to the
// very file that was read. At every moment the page holds all of its old
// bytes or all of its new ones.
//
// Calling sequence:
//   NewFile file;
//   create_new_file(disk, page, &file, &problem);  // owner, group, lists
//   ... write the bytes through file.handle ...
//   commit_new_file(disk, page, file, &problem);   // mode, flush, rename
// or, for pages whose flushes overlap (flushes.h):
//   seal_new_file(file, &problem);                 // mode
//   ... flush file.handle (on a thread) ...
//   place_new_file(disk, page, file, &problem);    // same-file check, rename
// and discard_new_file(file) for one that will not be moved.
//
// Error handling: each step that fails returns false with *problem saying
// why in the words of the page's failure line ("not saved: ..."), and
// leaves the page as it was; a new file is closed and removed however it
// ends (memory running out included), so nothing of it stays behind.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace platform {

// Makes the new file of `page`, with the page's owner, group and other
// metadata where the process may set them. False (nothing left behind),
// with *problem saying why, for a page that the process may not write and
// for every failure.
bool create_new_file(Disk& disk, const Source& page, NewFile* file,
                     std::string* problem);
// Gives the new file, whose bytes have been written through its handle,
// the page's mode, flushes it to disk and moves it over the page; closes
// it either way. Just before the move, the page's name must still lead to
// the very file that was read, unchanged in size, modification time and
// status change time: otherwise (or on any failure) the page stays as it
// was, and false, with *problem saying why. Where the system moves no file
// over one held open, the page's handle is closed for the move (kNoHandle
// afterwards).
bool commit_new_file(Disk& disk, Source& page, NewFile& file,
                     std::string* problem);
// The steps of commit_new_file: the new file gets the page's mode (or
// attributes), then, once it is flushed, takes the page's place after the
// same-file check, closed either way.
bool seal_new_file(NewFile& file, std::string* problem);
bool place_new_file(Disk& disk, Source& page, NewFile& file,
                    std::string* problem);
// Closes and removes a new file that will not be moved.
void discard_new_file(NewFile& file);

// The name a page's new file gets where it cannot be made unnamed:
// ".brelmost-<process>-<n>-<time>.tmp", n counting up in the run.
std::string scratch_name_for(long long process, unsigned n, long long time);
std::string next_scratch_name();
// Removes the new files that runs killed between naming a page's new file
// and renaming it over the page left in the directory: regular files of
// that form whose process has ended. Each holds a copy of what a page
// became or was to become, never the only copy of anything; files of runs
// that are still going are left alone. Works from the index of `disk`
// (the page listing).
void remove_stale_scratch_files(Disk& disk);

}  // namespace platform
