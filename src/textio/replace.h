// Replacing a page by its work copy so that, at every moment of a crash, a
// kill or a full disk, the page holds all of its old bytes or all of its
// new ones.
#pragma once

#include <cstdint>
#include <string_view>

#include "textio/platform.h"

namespace textio {

// Replaces the file that `page` was read from by the `expected_size`
// bytes of the work copy `work_fd`, a descriptor open for reading (as the
// run has it from writing the copy: the copy is never looked up by name
// in a directory others may write; its position does not matter, and the
// caller keeps and closes it). The bytes go to a new file beside the file
// read (beside the file a symlinked page leads to, so the link stays a
// link), get its owner and group, its extended attributes and access
// control list and its permission bits where the process may set them,
// are flushed to disk, and are renamed over it. Just before the rename,
// the name must still lead to the very file that was read, unchanged in
// size and modification time; nothing is looked up by path again. A page
// that the process may not write (the write bit of its class is clear), a
// work copy of another size (the copy itself proves it), and any failure
// on the way leave the page as it was and give false, with *problem
// saying why.
bool replace_page_from(Disk& disk, const Source& page, int work_fd,
                       int64_t expected_size, std::string* problem);

// The name the next new file of a page gets where it cannot be made
// unnamed: ".brelmost-<process>-<n>-<time>.tmp", n counting up in the run.
std::string scratch_name_for(long long process, unsigned n, long long time);
unsigned next_scratch_number();

// Removes the new files that runs killed between naming a page's new file
// and renaming it over the page left in the directory. Each holds a copy of
// what a page became or was to become, never the only copy of anything;
// files of runs that are still going are left alone. Works from the index
// of `disk` (the page listing).
void remove_stale_scratch_files(Disk& disk);

}  // namespace textio
