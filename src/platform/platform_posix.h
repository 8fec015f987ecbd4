// What the POSIX files of the platform layer share among themselves (and
// nothing above the layer includes).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/platform.h"

namespace platform {

// The descriptor that a handle is on POSIX.
int fd_of(Handle handle);
// The effective user and group of the process.
struct RunnerIds {
  uid_t user;
  gid_t group;
};
const RunnerIds& runner_ids();
// The tool's view of a status.
FileStatus status_of(const struct stat& st);
// A directory's identity and what its owner and mode bits say of other
// users, into the Disk that holds it.
void note_directory_status(const struct stat& st, Disk* disk);
// Flushes a directory that got a page, noting a failure in `disk` for the
// end of the run.
void flush_directory(Disk& disk, int dir_fd);
// openat(), retried when a slow file system (NFS, FUSE) is interrupted.
int open_at(int dir_fd, const char* path, int flags, mode_t mode = 0);

}  // namespace platform
