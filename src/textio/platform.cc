#include "textio/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace textio {

namespace {

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

char fold_byte(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool ends_in_html(std::string_view name) {
  if (name.size() < 5) return false;
  return folded_name(name.substr(name.size() - 5)) == ".HTML";
}

// Reads every entry name of the directory but "." and "..".
bool scan_directory(const Disk& disk, std::vector<std::string>* names) {
  int fd = open_at(disk.dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  // readdir() ends on an error as it does at the end: only errno tells a
  // listing cut short from a whole one, which must not pass for the
  // directory (names missing from an index count as absent).
  int error = 0;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names->emplace_back(name);
  }
  closedir(dir);
  return error == 0;
}

// Waits until a descriptor that refused bytes (EAGAIN) can take more.
bool wait_until_writable(int fd) {
  for (;;) {
    struct pollfd ready = {fd, POLLOUT, 0};
    int got = poll(&ready, 1, -1);
    if (got > 0) return true;
    if (got < 0 && errno != EINTR) return false;
  }
}

// Whether standard output was open at start; when it was not and nothing
// could hold its number, console texts are dropped instead of going to
// whatever file took the number.
bool console_open = true;

void index_add(Disk& disk, const std::string& name) {
  std::vector<std::string>& same = disk.by_folded[folded_name(name)];
  auto at = std::lower_bound(same.begin(), same.end(), name, listed_before);
  if (at == same.end() || *at != name) same.insert(at, name);
}

void index_remove(Disk& disk, std::string_view name) {
  auto slot = disk.by_folded.find(folded_name(name));
  if (slot == disk.by_folded.end()) return;
  std::erase(slot->second, name);
  if (slot->second.empty()) disk.by_folded.erase(slot);
}

void build_index(Disk& disk) {
  std::vector<std::string> names;
  disk.indexed = scan_directory(disk, &names);
  disk.by_folded.clear();
  disk.by_folded.reserve(names.size());
  // Only the names that share a folded form, and the pages, need the
  // listing order: the whole directory is not sorted.
  for (const std::string& name : names) index_add(disk, name);
  // Kept for the whole run: the room the listing grew into goes back.
  names.shrink_to_fit();
  disk.entries = std::move(names);
}

// stat() through symlinks; false when there is nothing (or a dangling link).
// Only a symlink costs a second look-up: for any other entry the look-up
// that resolved the name already tells.
bool stat_following(const Disk& disk, const Resolved& resolved,
                    struct stat* st) {
  if (!resolved.exists) return false;
  if (!S_ISLNK(resolved.entry.st_mode)) {
    *st = resolved.entry;
    return true;
  }
  return fstatat(disk.dir_fd, resolved.name.c_str(), st, 0) == 0;
}

// After an open: the descriptor must be a regular file, whatever raced in.
int keep_if_regular(int fd, int64_t* length) {
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  if (length != nullptr) *length = st.st_size;
  return fd;
}

// Whether the file `st` describes, reached by `resolved` through a symlink
// or as one of several hard links, is also another entry of the directory
// (a page, the site file, a linked download): emptying it would destroy
// that file. Each such file is compared with the entries once: the answer
// stays while it is the same file.
bool is_another_entry(Disk& disk, const Resolved& resolved,
                      const struct stat& st) {
  if (!S_ISLNK(resolved.entry.st_mode) && st.st_nlink <= 1) return false;
  const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
  for (const auto& [known, other_entry] : disk.linked_files) {
    if (known == id) return other_entry;
  }
  if (!disk.indexed) build_index(disk);
  bool other_entry = false;
  for (const std::string& name : disk.entries) {
    if (name == resolved.name) continue;
    struct stat other;
    if (fstatat(disk.dir_fd, name.c_str(), &other, 0) == 0 &&
        other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
      other_entry = true;
      break;
    }
  }
  disk.linked_files.push_back({id, other_entry});
  return other_entry;
}

// Files the tool creates appear in the index at once.
void note_created(Disk& disk, const Resolved& resolved) {
  if (!resolved.exists && disk.indexed) index_add(disk, resolved.name);
}

}  // namespace

Disk current_directory() {
  Disk disk;
  disk.dir_fd = AT_FDCWD;
  // Built from a character, not assigned from a literal: GCC 12 warns
  // falsely (-Wrestrict) on the literal assignment.
  disk.dir_path = std::string(1, '.');
  return disk;
}

Disk directory_at(const std::string& path) {
  Disk disk;
  disk.dir_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  disk.dir_path = path;
  return disk;
}

void release_directory(Disk& disk) {
  if (disk.dir_fd >= 0) close(disk.dir_fd);
  disk.dir_fd = -1;
}

std::string folded_name(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = fold_byte(c);
  return folded;
}

bool listed_before(std::string_view a, std::string_view b) {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    unsigned char fa = fold_byte(a[i]), fb = fold_byte(b[i]);
    if (fa != fb) return fa < fb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // std::string_view compares bytes as unsigned
}

Resolved resolve_name(Disk& disk, std::string_view name) {
  Resolved resolved;
  resolved.name = std::string(name);
  if (name.empty() || name.find('\0') != std::string_view::npos ||
      name.find('/') != std::string_view::npos) {
    return resolved;
  }
  resolved.usable = true;
  if (!disk.indexed) {
    if (fstatat(disk.dir_fd, resolved.name.c_str(), &resolved.entry,
                AT_SYMLINK_NOFOLLOW) == 0) {
      resolved.exists = true;
      return resolved;
    }
    if (errno != ENOENT) return resolved;
    build_index(disk);
    // An unreadable directory has no index: exact names only.
    if (!disk.indexed) return resolved;
  }
  // With the index, a name it does not hold costs no look-up at all: the
  // run works on the directory as listed, plus the files it makes itself.
  auto slot = disk.by_folded.find(folded_name(name));
  if (slot == disk.by_folded.end()) return resolved;
  // The name as written first, then its other letter cases in listing
  // order. The index may have fallen behind other programs: vanished names
  // are skipped, and dropped from it once the look-up is done.
  const std::vector<std::string>& same = slot->second;
  const auto exact = std::find(same.begin(), same.end(), name);
  std::vector<std::string> vanished;
  auto try_entry = [&](const std::string& candidate) {
    if (fstatat(disk.dir_fd, candidate.c_str(), &resolved.entry,
                AT_SYMLINK_NOFOLLOW) == 0) {
      resolved.exists = true;
      resolved.name = candidate;
      return true;
    }
    vanished.push_back(candidate);
    return false;
  };
  bool found = exact != same.end() && try_entry(*exact);
  for (auto it = same.begin(); !found && it != same.end(); ++it) {
    if (it != exact) found = try_entry(*it);
  }
  for (const std::string& gone : vanished) index_remove(disk, gone);
  return resolved;
}

std::vector<std::string> list_pages(Disk& disk) {
  // A look-up before the listing (the site file's) may have built the
  // index already: the directory is read once per run, not twice.
  if (!disk.indexed) build_index(disk);
  std::vector<std::string> pages;
  for (const std::string& name : disk.entries) {
    if (!ends_in_html(name)) continue;
    if (name.find_first_of("\r\n") != std::string::npos) continue;
    pages.push_back(name);
  }
  std::sort(pages.begin(), pages.end(), listed_before);
  return pages;
}

int64_t measure_file(Disk& disk, std::string_view name) {
  Resolved resolved = resolve_name(disk, name);
  struct stat st;
  if (!stat_following(disk, resolved, &st) || !S_ISREG(st.st_mode)) return -1;
  // What an open for reading would say, without opening: a file the
  // process may not read cannot be measured. The kernel is asked every
  // time: an owner id that equals the process's own does not make the
  // process the owner (in a user namespace every unmapped owner shows as
  // the same overflow id), and a network file system's server decides by
  // ids and access lists of its own.
  if (faccessat(disk.dir_fd, resolved.name.c_str(), R_OK, AT_EACCESS) != 0) {
    return 0;
  }
  return static_cast<int64_t>(st.st_size);
}

int open_for_reading(Disk& disk, std::string_view name, int64_t* length) {
  Resolved resolved = resolve_name(disk, name);
  struct stat st;
  // Checked before the open: opening a FIFO or a device has effects.
  if (!stat_following(disk, resolved, &st) || !S_ISREG(st.st_mode)) {
    return -1;
  }
  int fd = open_at(disk.dir_fd, resolved.name.c_str(), O_RDONLY | kOpenFlags);
  return keep_if_regular(fd, length);
}

int open_for_writing(Disk& disk, std::string_view name, bool* readable) {
  Resolved resolved = resolve_name(disk, name);
  if (!resolved.usable) return -1;
  struct stat st;
  bool present = stat_following(disk, resolved, &st);
  if (present && !S_ISREG(st.st_mode)) return -1;
  if (!present && resolved.exists) return -1;  // a dangling symlink
  // A read-only file is never emptied, not even by root.
  if (present && !writable_by_class(st)) return -1;
  if (present && is_another_entry(disk, resolved, st)) return -1;
  // Readable too where the file allows it, so that what was written can be
  // read back through the same descriptor; the access check comes before
  // the truncation, so a refused attempt empties nothing.
  int fd = open_at(disk.dir_fd, resolved.name.c_str(),
                   O_RDWR | O_CREAT | O_TRUNC | kOpenFlags, 0666);
  const bool both = fd >= 0;
  if (!both && errno == EACCES) {
    fd = open_at(disk.dir_fd, resolved.name.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | kOpenFlags, 0666);
  }
  fd = keep_if_regular(fd, nullptr);
  if (readable != nullptr) *readable = fd >= 0 && both;
  if (fd >= 0) note_created(disk, resolved);
  return fd;
}

int open_for_update(Disk& disk, std::string_view name) {
  Resolved resolved = resolve_name(disk, name);
  if (!resolved.usable) return -1;
  struct stat st;
  bool present = stat_following(disk, resolved, &st);
  if (present && !S_ISREG(st.st_mode)) return -1;
  const char* path = resolved.name.c_str();
  int fd = -1;
  if (present) {
    // A read-only file opens for reading only, for root too.
    if (writable_by_class(st))
      fd = open_at(disk.dir_fd, path, O_RDWR | kOpenFlags);
    if (fd < 0) fd = open_at(disk.dir_fd, path, O_RDONLY | kOpenFlags);
  } else if (!resolved.exists) {
    fd = open_at(disk.dir_fd, path, O_RDWR | O_CREAT | O_EXCL | kOpenFlags,
                 0666);
    if (fd >= 0) note_created(disk, resolved);
  }
  return keep_if_regular(fd, nullptr);
}

void remove_file(Disk& disk, std::string_view name) {
  Resolved resolved = resolve_name(disk, name);
  if (!resolved.exists) return;
  if (unlinkat(disk.dir_fd, resolved.name.c_str(), 0) == 0 && disk.indexed) {
    index_remove(disk, resolved.name);
  }
}

ProcessIds process_ids() {
  // The tool never changes its identity, so it is asked for once.
  static const ProcessIds ids{geteuid(), getegid()};
  return ids;
}

bool writable_by_class(const struct stat& st) {
  const ProcessIds ids = process_ids();
  if (ids.user == st.st_uid) return (st.st_mode & S_IWUSR) != 0;
  bool in_group = ids.group == st.st_gid;
  if (!in_group) {
    int count = getgroups(0, nullptr);
    if (count > 0) {
      std::vector<gid_t> groups(static_cast<size_t>(count));
      count = getgroups(count, groups.data());
      for (int i = 0; i < count && !in_group; ++i) {
        in_group = groups[static_cast<size_t>(i)] == st.st_gid;
      }
    }
  }
  if (in_group) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

int open_at(int dir_fd, const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = openat(dir_fd, path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      // A descriptor that another process shares with the tool and set to
      // non-blocking (a console pipe or terminal) refuses bytes while it
      // is full: wait for room instead of dropping them.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
          wait_until_writable(fd)) {
        continue;
      }
      return false;
    }
    if (done == 0) return false;
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

ssize_t read_some(int fd, char* data, size_t size) {
  for (;;) {
    ssize_t got = read(fd, data, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool close_fd(int fd) {
  // After EINTR the descriptor is gone on Linux: retrying could close a
  // descriptor that another open reused.
  return close(fd) == 0 || errno == EINTR;
}

void write_console(std::string_view text) {
  if (console_open) write_all(STDOUT_FILENO, text.data(), text.size());
}

void prepare_process() {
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
}

}  // namespace textio
