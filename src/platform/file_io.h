// Moving bytes between open files as the tool needs it, on top of the
// system's single calls (os.h): writes retried through interruptions and
// short transfers, and exact copies by the system where it has a copy of
// its own, else through a buffer.
//
// Error handling: a result of false (or fewer bytes than asked) leaves
// the system's reason in os::last_error().
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"

namespace platform {

// Writes as much of `data` as the file accepts: the bytes accepted, all
// of them unless a write failed (the last error then says why). A file
// that another process shares and set not to block (a console pipe) is
// waited for, not dropped.
size_t write_accepted(Handle file, const char* data, size_t size);
bool write_all(Handle file, const char* data, size_t size);
// Copies exactly `size` bytes from the position of `from` to that of
// `to`; false when `from` gives fewer, or more.
bool copy_all(Handle from, Handle to, int64_t size);
// Copies exactly the `size` bytes at `offset` of `from` (whose position
// stays where it is) to the position of `to`; false when `from` holds
// fewer.
bool copy_range(Handle from, int64_t offset, int64_t size, Handle to);

}  // namespace platform
