// What the POSIX files of the system's calls share among themselves (and
// nothing outside them includes).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

// The namespace the system's calls are defined in: platform::os, where
// the rest of the tool calls them; in the tests' build platform::real,
// which the tests' fake (platform::os there) passes each call on to.
#ifndef BRELMOST_OS
#define BRELMOST_OS os
#endif

namespace platform::BRELMOST_OS {

#include "platform/os_calls.h"

// The descriptor that a handle is on POSIX.
inline int fd_of(Handle handle) { return static_cast<int>(handle); }
// The effective user and group of the process.
struct RunnerIds {
  uid_t user;
  gid_t group;
};
const RunnerIds& runner_ids();
// The tool's view of a status.
FileStatus status_of(const struct stat& st);
// Makes `disk` the Disk of the directory open as `fd`, whose status is
// `st`, with `path` where a path is kept.
void hold_directory_fd(Disk* disk, int fd, const struct stat& st,
                       std::string path);
// openat(), retried when a slow file system (NFS, FUSE) is interrupted.
int open_at(int dir_fd, const char* path, int flags, mode_t mode = 0);
// The flags of every open of the tool: nothing outlives it in a program
// it starts, no terminal becomes its own, nothing blocks.
inline constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

}  // namespace platform::BRELMOST_OS
