// The system's calls on POSIX systems (Linux first): every name is looked
// up relative to a directory descriptor held open, and nothing is looked
// up by path twice between a check and the use it guards. A page's new
// file is made and moved in os_posix_pages.cc.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/directory_index.h"
#include "platform/os_posix.h"

namespace platform::BRELMOST_OS {

namespace {

constexpr int kMaxLinks = 40;  // as many links as the kernel follows

// Opens directory `name` of `dir_fd` without following a link at its end;
// for reading where it may be read (a directory must be open for reading
// to be flushed), else only for looking up names in it.
int open_directory_at(int dir_fd, const char* name) {
  int fd =
      open_at(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    fd = open_at(dir_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return fd;
}

// One step of a path walk: the directory `dir` is replaced by `next`.
void step_into(Located& at, int next) {
  if (at.own_dir) close(fd_of(at.dir));
  at.dir = next;
  at.own_dir = true;
}

// 0 with the entry's status, or the system's reason.
int stat_at(int dir_fd, const std::string& name, FileStatus* status) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  *status = status_of(st);
  return 0;
}

// The end of a walk that the system refused: absent for the answers that
// mean absence, else a failure with its reason.
Reach walk_failed(Located& at, int error) {
  if (means_absent(error)) return Reach::kAbsent;
  at.error = error;
  return Reach::kFailed;
}

Reach follow(Located& at, int& hops, std::vector<uint32_t>& owners);

// Walks `path`, the text of a link read in directory `at`, to the entry it
// names: `at` then holds that entry's directory and name.
Reach walk_link_text(Located& at, std::string_view path, int& hops) {
  if (path.empty()) return Reach::kAbsent;
  if (path.front() == '/') {
    int root = open_directory_at(AT_FDCWD, "/");
    if (root < 0) return walk_failed(at, errno);
    step_into(at, root);
  } else if (!at.own_dir) {
    // The walk must not close the directory it was started from.
    int same = fcntl(fd_of(at.dir), F_DUPFD_CLOEXEC, 0);
    if (same < 0) return walk_failed(at, errno);
    step_into(at, same);
  }
  size_t from = 0;
  for (;;) {
    const size_t slash = path.find('/', from);
    const std::string part(path.substr(from, slash == std::string_view::npos
                                                 ? std::string_view::npos
                                                 : slash - from));
    if (slash == std::string_view::npos) {
      // The last part is the entry itself; a link that ends in a
      // directory ("dir/", "..") leads to that directory.
      at.name = part.empty() ? "." : part;
      return Reach::kFound;
    }
    from = slash + 1;
    if (part.empty() || part == ".") continue;
    // A directory on the way may be a link itself, followed by the same
    // rule as the one that named it.
    Located inner{at.dir, false, {}, part, {}, 0};
    const int error = stat_at(fd_of(at.dir), part, &inner.entry);
    if (error != 0) return walk_failed(at, error);
    if (inner.entry.kind == FileKind::kLink) {
      std::vector<uint32_t> inner_owners;
      const Reach reach = follow(inner, hops, inner_owners);
      if (reach != Reach::kFound) {
        at.error = inner.error;
        release_located(inner);
        return reach;
      }
    }
    const int next = open_directory_at(fd_of(inner.dir), inner.name.c_str());
    const int open_error = errno;
    release_located(inner);
    if (next < 0) return walk_failed(at, open_error);
    step_into(at, next);
  }
}

// Follows the link that `at` names to the end of its chain, gathering the
// owner of every link of the chain; checks them against what the chain
// leads to.
Reach follow(Located& at, int& hops, std::vector<uint32_t>& owners) {
  while (at.entry.kind == FileKind::kLink) {
    if (++hops > kMaxLinks) return Reach::kAbsent;
    // The owner and the text come from the very link opened, not from two
    // look-ups of its name, between which another link could be put there.
    const int link_fd = open_at(fd_of(at.dir), at.name.c_str(),
                                O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link_fd < 0) return walk_failed(at, errno);
    struct stat link_st;
    if (fstat(link_fd, &link_st) != 0) {
      const int error = errno;
      close(link_fd);
      return walk_failed(at, error);
    }
    if (!S_ISLNK(link_st.st_mode)) {
      close(link_fd);
      return Reach::kAbsent;
    }
    owners.push_back(link_st.st_uid);
    std::string text(static_cast<size_t>(link_st.st_size) + 1, '\0');
    const ssize_t got = readlinkat(link_fd, "", text.data(), text.size());
    const int read_error = errno;
    close(link_fd);
    if (got < 0) return walk_failed(at, read_error);
    // A link that grew since it was looked at has been changed under the
    // walk: it is not followed.
    if (got == 0 || static_cast<size_t>(got) >= text.size()) {
      return Reach::kAbsent;
    }
    text.resize(static_cast<size_t>(got));
    const Reach reach = walk_link_text(at, text, hops);
    if (reach != Reach::kFound) return reach;
    const int error = stat_at(fd_of(at.dir), at.name, &at.entry);
    if (error != 0) return walk_failed(at, error);
  }
  const uid_t runner = runner_ids().user;
  for (uint32_t owner : owners) {
    if (owner != runner && owner != at.entry.owner) return Reach::kRefused;
  }
  return Reach::kFound;
}

// The groups the process belongs to beside its own, asked once.
const std::vector<gid_t>& other_groups() {
  static const std::vector<gid_t> groups = [] {
    std::vector<gid_t> list;
    int count = getgroups(0, nullptr);
    if (count > 0) {
      list.resize(static_cast<size_t>(count));
      count = getgroups(count, list.data());
      list.resize(count > 0 ? static_cast<size_t>(count) : 0);
    }
    return list;
  }();
  return groups;
}

// The process's limit of open descriptors, asked once: the tool does not
// change it.
rlim_t open_max() {
  static const rlim_t max = [] {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY) {
      return limit.rlim_cur;
    }
    return rlim_t{1024};
  }();
  return max;
}

// How many descriptors are open now: a process may start the tool with
// many of its own open, which the limit does not leave to the tool.
rlim_t open_descriptors() {
  // The system's own list, where it has one; the descriptor that reads it
  // is one of those listed.
  if (DIR* dir = opendir("/proc/self/fd")) {
    rlim_t count = 0;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count > 0 ? count - 1 : 0;
  }
  // Else every number below the limit is asked (a limit past this many
  // is no limit the tool meets).
  constexpr rlim_t kMostAsked = 1 << 16;
  rlim_t count = 0;
  for (rlim_t fd = 0; fd < std::min(open_max(), kMostAsked); ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) >= 0) ++count;
  }
  return count;
}

// Whether standard output was open at start; when it was not and nothing
// could hold its number, console texts are dropped instead of going to
// whatever file took the number.
bool console_open = true;

// Touches the stack the deepest work of the tool needs, so that it is
// there already when memory runs out: under a limit of address space the
// stack could not grow then, and the unwinding of that very bad_alloc
// would crash instead of ending the run with its line.
[[gnu::noinline]] void grow_stack() {
  volatile char room[size_t{256} << 10];
  for (size_t at = 0; at < sizeof room; at += 4096) room[at] = 0;
}

uint8_t kind_of_listed(unsigned char type) {
  switch (type) {
    case DT_REG:
      return static_cast<uint8_t>(FileKind::kRegular);
    case DT_DIR:
      return static_cast<uint8_t>(FileKind::kDirectory);
    case DT_LNK:
      return static_cast<uint8_t>(FileKind::kLink);
    case DT_UNKNOWN:
      return kUnknownKind;
    default:
      return static_cast<uint8_t>(FileKind::kOther);
  }
}

}  // namespace

const RunnerIds& runner_ids() {
  // The tool never changes its identity, so it is asked for once.
  static const RunnerIds ids{geteuid(), getegid()};
  return ids;
}

FileStatus status_of(const struct stat& st) {
  FileStatus status;
  status.kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
                : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                : S_ISLNK(st.st_mode) ? FileKind::kLink
                                      : FileKind::kOther;
  status.id = {static_cast<uint64_t>(st.st_dev),
               static_cast<uint64_t>(st.st_ino)};
  status.size = static_cast<int64_t>(st.st_size);
  status.modified =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  status.changed =
      static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  status.links = static_cast<uint32_t>(st.st_nlink);
  status.owner = st.st_uid;
  status.group = st.st_gid;
  status.mode = st.st_mode;
  status.runners = st.st_uid == runner_ids().user;
  status.read_only = !class_may_write(st.st_uid, st.st_gid, st.st_mode);
  return status;
}

void hold_directory_fd(Disk* disk, int fd, const struct stat& st,
                       std::string path) {
  platform::hold_directory(
      disk, fd, std::move(path), status_of(st).id,
      st.st_uid != runner_ids().user || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0,
      (st.st_mode & S_IXOTH) != 0);
}

int open_at(int dir_fd, const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = openat(dir_fd, path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// ---- The process, its console and its clock

void prepare_process() {
  grow_stack();
  // The unwinder looks up what it needs at its first exception: at the
  // start, where there is room for that.
  try {
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // A standard descriptor that the starter closed would be the number of
  // the next file the tool opens, and the console's writes would land in
  // that file (the run log, for one): each closed one is held by
  // /dev/null. Going up from 0, the lowest free number is the closed one.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", O_RDWR);
    if (null != fd) {
      if (null >= 0) close(null);
      if (fd == STDOUT_FILENO) console_open = false;
    }
  }
  // What is free is counted now, before the run opens anything.
  free_handles();
}

std::vector<std::string> command_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Handle standard_stream(bool errors) {
  if (errors) return STDERR_FILENO;
  return console_open ? STDOUT_FILENO : kNoHandle;
}

bool standard_is_terminal(bool errors) {
  static const bool out = isatty(STDOUT_FILENO) == 1;
  static const bool err = isatty(STDERR_FILENO) == 1;
  return errors ? err : out;
}

bool write_terminal(Handle, std::string_view) { return false; }

bool local_time_now(std::tm* local) {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return false;
  // The time zone (TZ) is looked at every time, as localtime() would.
  tzset();
  return localtime_r(&now, local) != nullptr;
}

bool process_has_ended(long long id) {
  return kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

long long process_id() { return getpid(); }

size_t free_handles() {
  // As they were when first asked (at the start of a run).
  static const rlim_t free = [] {
    const rlim_t open = open_descriptors();
    return open_max() > open ? open_max() - open : rlim_t{0};
  }();
  return static_cast<size_t>(free);
}

// ---- Errors

int last_error() { return errno; }

std::string reason_of(int error) { return std::strerror(error); }

std::string no_such_file() { return reason_of(ENOENT); }

bool means_absent(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES ||
         error == EPERM || error == ENAMETOOLONG || error == ELOOP;
}

bool read_denied(int error) { return error == EACCES || error == EPERM; }

bool vanished(int error) { return error == ENOENT; }

bool no_longer_there(int error) { return error == ENOENT || error == ELOOP; }

bool already_exists(int error) { return error == EEXIST; }

// ---- Directories

bool enter_directory(const std::string& path, std::string* problem) {
  if (chdir(path.c_str()) == 0) return true;
  *problem = errno == ENOTDIR ? "not a directory"
                              : "cannot enter: " + reason_of(errno);
  return false;
}

Disk directory_at(const std::string& path) {
  Disk disk;
  const int fd =
      open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0) {
    hold_directory_fd(&disk, fd, st, path);
  } else {
    platform::hold_directory(&disk, fd < 0 ? kNoHandle : fd, path, {}, false,
                             true);
  }
  return disk;
}

bool flush_directory(Handle dir) { return flush_file(dir); }

int read_directory(const Disk& disk, DirectoryIndex* index) {
  int fd = open_at(fd_of(disk.dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Closed however the listing ends, memory running out included.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd), closedir);
  if (dir == nullptr) {
    const int error = errno;
    close(fd);
    return error;
  }
  // readdir() ends on an error as it does at the end: only errno tells a
  // listing cut short from a whole one, which must not pass for the
  // directory (names missing from an index count as absent).
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir.get());
    if (entry == nullptr) return errno;
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    platform::add_listed(*index, name, kind_of_listed(entry->d_type));
  }
}

int look_at(const Disk& disk, const std::string& name, FileStatus* entry) {
  return stat_at(fd_of(disk.dir), name, entry);
}

bool matches_any_case() { return false; }

bool names_an_entry(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("/\0", 2)) ==
                              std::string_view::npos;
}

int open_directory(const Located& where, Disk* child) {
  const int fd = open_directory_at(fd_of(where.dir), where.name.c_str());
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  hold_directory_fd(child, fd, st, {});
  return 0;
}

Entered open_directory_entry(const Disk& parent, std::string_view name,
                             Disk* child, int* error) {
  *error = 0;
  const std::string entry(name);
  const int fd = open_directory_at(fd_of(parent.dir), entry.c_str());
  if (fd < 0) {
    *error = errno;
    // A link (ELOOP under O_NOFOLLOW) or no directory is not entered.
    return means_absent(*error) && *error != EACCES ? Entered::kAbsent
                                                    : Entered::kFailed;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = errno;
    close(fd);
    return Entered::kFailed;
  }
  // No path: every name is opened relative to the descriptor, and a walk
  // deep down must not keep the whole path at every level.
  hold_directory_fd(child, fd, st, {});
  return Entered::kOpen;
}

Handle second_handle(Handle dir) {
  const int fd = fcntl(fd_of(dir), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? kNoHandle : fd;
}

Locked lock_directory(const Disk& disk, bool shared, Handle* lock) {
  for (;;) {
    if (flock(fd_of(disk.dir), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) {
      *lock = disk.dir;
      return Locked::kYes;
    }
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Locked::kHeld : Locked::kUnsupported;
  }
}

void unlock_directory(Handle lock) { flock(fd_of(lock), LOCK_UN); }

// ---- Names and what they lead to

void release_located(Located& where) {
  if (where.own_dir && where.dir != kNoHandle) close(fd_of(where.dir));
  where.dir = kNoHandle;
  where.own_dir = false;
}

Reach locate(const Disk& disk, const Resolved& resolved, Located* where) {
  release_located(*where);
  *where = Located{disk.dir, false, {}, resolved.name, resolved.entry};
  if (!resolved.exists) return Reach::kAbsent;
  if (resolved.entry.kind != FileKind::kLink) return Reach::kFound;
  int hops = 0;
  std::vector<uint32_t> owners;
  const Reach reach = follow(*where, hops, owners);
  if (reach != Reach::kFound) release_located(*where);
  return reach;
}

namespace {

// The descriptor `fd` just opened (-1: the open failed) as *handle, with
// the status of what was opened; false, with errno saying why, when
// either failed (the descriptor is closed then).
bool opened_as(int fd, Handle* handle, FileStatus* opened) {
  if (fd < 0) return false;
  if (!status_of_handle(fd, opened)) {
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  *handle = fd;
  return true;
}

}  // namespace

bool open_for_reading(const Located& where, Handle* handle,
                      FileStatus* opened) {
  return opened_as(open_at(fd_of(where.dir), where.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | kOpenFlags),
                   handle, opened);
}

bool write_denied(const Source& page) {
  if (runner_ids().user == 0) return false;
  // Asked of the open file itself, not of its name; with the effective ids,
  // as the replacement itself would be judged.
  const int fd = fd_of(page.handle);
  if (faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return false;
  if (errno == EACCES || errno == EPERM || errno == EROFS) return true;
  // A kernel without the check by descriptor: through the process's own
  // view of that descriptor.
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0 &&
         (errno == EACCES || errno == EPERM || errno == EROFS);
}

bool class_may_write(uint32_t owner, uint32_t group, uint32_t mode) {
  if (runner_ids().user == owner) return (mode & S_IWUSR) != 0;
  bool in_group = runner_ids().group == group;
  for (gid_t other : other_groups()) in_group = in_group || other == group;
  if (in_group) return (mode & S_IWGRP) != 0;
  return (mode & S_IWOTH) != 0;
}

bool open_for_writing(const Located& where, bool read_too, Handle* handle,
                      FileStatus* opened) {
  const int dir_fd = fd_of(where.dir);
  const char* name = where.name.c_str();
  int fd = open_at(dir_fd, name,
                   (read_too ? O_RDWR : O_WRONLY) | O_NOFOLLOW | kOpenFlags);
  if (fd < 0 && read_too && errno == EACCES) {
    fd = open_at(dir_fd, name, O_WRONLY | O_NOFOLLOW | kOpenFlags);
  }
  return opened_as(fd, handle, opened);
}

int create_file(const Disk& disk, const std::string& name, OwnFile kind,
                Handle* handle) {
  const mode_t mode = kind == OwnFile::kFresh ? 0600 : 0666;
  const int fd =
      open_at(fd_of(disk.dir), name.c_str(),
              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, mode);
  if (fd < 0) return errno;
  *handle = fd;
  return 0;
}

int remove_entry(const Disk& disk, const std::string& name) {
  return unlinkat(fd_of(disk.dir), name.c_str(), 0) == 0 ? 0 : errno;
}

// ---- Bytes

bool flush_file(Handle file) {
  for (;;) {
    if (fsync(fd_of(file)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

int write_some(Handle file, const char* data, size_t size, size_t* done) {
  const ssize_t wrote = write(fd_of(file), data, size);
  if (wrote < 0) return errno;
  if (wrote == 0) return EIO;
  *done = static_cast<size_t>(wrote);
  return 0;
}

bool wait_until_writable(Handle file) {
  for (;;) {
    struct pollfd ready = {fd_of(file), POLLOUT, 0};
    int got = poll(&ready, 1, -1);
    if (got > 0) return true;
    if (got < 0 && errno != EINTR) return false;
  }
}

bool interrupted(int error) { return error == EINTR; }

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

int64_t copy_chunk(Handle from, int64_t* offset, Handle to, size_t size) {
  off_t at = offset != nullptr ? static_cast<off_t>(*offset) : 0;
  const ssize_t done = copy_file_range(fd_of(from), offset ? &at : nullptr,
                                       fd_of(to), nullptr, size, 0);
  if (done > 0 && offset != nullptr) *offset = at;
  return done;
}

bool unsupported_copy(int error) {
  // This file system (or this pair of them) has no such copy: plain reads
  // and writes do it.
  return error == EXDEV || error == ENOSYS || error == EINVAL ||
         error == EOPNOTSUPP || error == EBADF;
}

void set_last_error(int error) { errno = error; }

int changed_size_error(bool) { return ENODATA; }

bool truncate_file(Handle file, int64_t size) {
  for (;;) {
    if (ftruncate(fd_of(file), static_cast<off_t>(size)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

int64_t read_some(Handle file, char* data, size_t size) {
  for (;;) {
    ssize_t got = read(fd_of(file), data, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

int64_t read_at(Handle file, char* data, size_t size, int64_t offset) {
  for (;;) {
    const ssize_t got =
        pread(fd_of(file), data, size, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool rewind_file(Handle file) { return lseek(fd_of(file), 0, SEEK_SET) == 0; }

int64_t length_of_file(Handle file) {
  struct stat st;
  if (fstat(fd_of(file), &st) != 0) return -1;
  return st.st_size;
}

bool status_of_handle(Handle file, FileStatus* status) {
  struct stat st;
  if (fstat(fd_of(file), &st) != 0) return false;
  *status = status_of(st);
  return true;
}

bool close_handle(Handle file) {
  // After EINTR the descriptor is gone on Linux: retrying could close a
  // descriptor that another open reused.
  return close(fd_of(file)) == 0 || errno == EINTR;
}

}  // namespace platform::BRELMOST_OS
