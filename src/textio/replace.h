// Replacing a page by its work copy so that, at every moment of a crash, a
// kill or a full disk, the page holds all of its old bytes or all of its
// new ones.
#pragma once

#include <cstdint>
#include <string_view>

#include "textio/platform.h"

namespace textio {

// Replaces the content of `page` by the `expected_size` bytes of `work`:
// the bytes go to a new file beside the page (beside the file a symlinked
// page points to, so the link stays a link), are flushed to disk, get the
// page's permission bits and, where the process may set it, its owner, and
// are renamed over the page. A page that the process may not write (the
// write bit of its class is clear), a work copy of another size, and any
// failure on the way leave the page as it was and give false.
bool replace_page(Disk& disk, std::string_view page, std::string_view work,
                  int64_t expected_size);
// The same with the work copy given as a descriptor open for reading, as
// the run has it from writing the copy: no look-up and no second open. Its
// position does not matter; the caller keeps and closes it.
bool replace_page_from(Disk& disk, std::string_view page, int work_fd,
                       int64_t expected_size);

// Removes the new files that runs killed between naming a page's new file
// and renaming it over the page left in the directory. Each holds a copy of
// what a page became or was to become, never the only copy of anything;
// files of runs that are still going are left alone. Works from the index
// of `disk` (the page listing).
void remove_stale_scratch_files(Disk& disk);

}  // namespace textio
