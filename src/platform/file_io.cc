// The tool's loops over the system's single writes and copies, written
// once for every system.
#include "platform/file_io.h"

#include <cstddef>
#include <cstdint>

#include "platform/os.h"

namespace platform {

namespace {

// How much one round through the buffer moves, where the system does not
// copy by itself.
constexpr size_t kBufferSize = 65536;

// Copies `size` bytes of `from`, at *offset (which moves) or at its
// position where `offset` is null, to the position of `to`: by the
// system's own copy while it has one, else through a buffer. False, with
// the last error set, when `from` gives fewer.
bool copy_bytes(Handle from, int64_t* offset, int64_t size, Handle to) {
  bool system_copy = true;
  char buffer[kBufferSize];
  for (int64_t left = size; left > 0;) {
    if (system_copy) {
      const int64_t done =
          os::copy_chunk(from, offset, to, static_cast<size_t>(left));
      if (done > 0) {
        left -= done;
        continue;
      }
      if (done < 0 && os::interrupted(os::last_error())) continue;
      if (done < 0 && !os::unsupported_copy(os::last_error())) return false;
      // No such copy here, or 0 before the end: a short source, or a file
      // system whose copy gives nothing. Reading through the buffer tells
      // which.
      system_copy = false;
    }
    const size_t want = left < static_cast<int64_t>(kBufferSize)
                            ? static_cast<size_t>(left)
                            : kBufferSize;
    const int64_t got = offset != nullptr
                            ? os::read_at(from, buffer, want, *offset)
                            : os::read_some(from, buffer, want);
    if (got <= 0) {
      if (got == 0) os::set_last_error(os::changed_size_error(false));
      return false;
    }
    if (!write_all(to, buffer, static_cast<size_t>(got))) return false;
    if (offset != nullptr) *offset += got;
    left -= got;
  }
  return true;
}

}  // namespace

size_t write_accepted(Handle file, const char* data, size_t size) {
  size_t accepted = 0;
  while (accepted < size) {
    size_t done = 0;
    const int error =
        os::write_some(file, data + accepted, size - accepted, &done);
    if (error == 0) {
      accepted += done;
      continue;
    }
    if (os::interrupted(error)) continue;
    // A file that another process shares with the tool and set not to
    // block (a console pipe or terminal) refuses bytes while it is full:
    // wait for room instead of dropping them.
    if (os::would_block(error) && os::wait_until_writable(file)) continue;
    os::set_last_error(error);
    return accepted;
  }
  return accepted;
}

bool write_all(Handle file, const char* data, size_t size) {
  return write_accepted(file, data, size) == size;
}

bool copy_all(Handle from, Handle to, int64_t size) {
  if (!copy_bytes(from, nullptr, size, to)) return false;
  // Nothing may follow: the source must be exactly what was written.
  char probe;
  const int64_t more = os::read_some(from, &probe, 1);
  if (more > 0) os::set_last_error(os::changed_size_error(true));
  return more == 0;
}

bool copy_range(Handle from, int64_t offset, int64_t size, Handle to) {
  return copy_bytes(from, &offset, size, to);
}

}  // namespace platform
