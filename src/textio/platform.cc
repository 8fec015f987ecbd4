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
#include <memory>
#include <string>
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
  // Closed however the listing ends, memory running out included.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd), closedir);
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
    dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      error = errno;
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names->emplace_back(name);
  }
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
  // Scanned once: a listing that failed is not tried again for every name.
  disk.scanned = true;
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

// Files the tool creates appear in the index at once.
void note_created(Disk& disk, const std::string& name) {
  if (disk.indexed) index_add(disk, name);
}

// Whether standard output and standard error are terminals, asked once.
bool is_terminal(int fd) {
  static const bool out = isatty(STDOUT_FILENO) == 1;
  static const bool err = isatty(STDERR_FILENO) == 1;
  return fd == STDOUT_FILENO ? out : err;
}

// A control byte would let a name move the cursor, clear the screen or
// retitle the window.
bool shows_as_is(unsigned char c) {
  return (c >= 32 && c != 127) || c == '\t' || c == '\r' || c == '\n';
}

void write_shown(int fd, std::string_view text) {
  if (!is_terminal(fd)) {
    write_all(fd, text.data(), text.size());
    return;
  }
  std::string shown(text);
  for (char& c : shown) {
    if (!shows_as_is(static_cast<unsigned char>(c))) c = '?';
  }
  write_all(fd, shown.data(), shown.size());
}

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
  if (at.own_dir) close(at.dir_fd);
  at.dir_fd = next;
  at.own_dir = true;
}

Reach follow(Located& at, int& hops, std::vector<uid_t>& owners);

// Walks `path`, the text of a link read in directory `at`, to the entry it
// names: `at` then holds that entry's directory and name.
Reach walk_link_text(Located& at, std::string_view path, int& hops) {
  if (path.empty()) return Reach::kAbsent;
  if (path.front() == '/') {
    int root = open_directory_at(AT_FDCWD, "/");
    if (root < 0) return Reach::kAbsent;
    step_into(at, root);
  } else if (!at.own_dir) {
    // The walk must not close the directory it was started from.
    int same = fcntl(at.dir_fd, F_DUPFD_CLOEXEC, 0);
    if (same < 0) return Reach::kAbsent;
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
    Located inner{at.dir_fd, false, part, {}};
    if (fstatat(at.dir_fd, part.c_str(), &inner.entry, AT_SYMLINK_NOFOLLOW) !=
        0) {
      return Reach::kAbsent;
    }
    if (S_ISLNK(inner.entry.st_mode)) {
      std::vector<uid_t> inner_owners;
      const Reach reach = follow(inner, hops, inner_owners);
      if (reach != Reach::kFound) {
        release_located(inner);
        return reach;
      }
    }
    const int next = open_directory_at(inner.dir_fd, inner.name.c_str());
    release_located(inner);
    if (next < 0) return Reach::kAbsent;
    step_into(at, next);
  }
}

// Follows the link that `at` names to the end of its chain, gathering the
// owner of every link of the chain; checks them against what the chain
// leads to.
Reach follow(Located& at, int& hops, std::vector<uid_t>& owners) {
  while (S_ISLNK(at.entry.st_mode)) {
    if (++hops > kMaxLinks) return Reach::kAbsent;
    // The owner and the text come from the very link opened, not from two
    // look-ups of its name, between which another link could be put there.
    const int link_fd =
        open_at(at.dir_fd, at.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link_fd < 0) return Reach::kAbsent;
    struct stat link_st;
    if (fstat(link_fd, &link_st) != 0 || !S_ISLNK(link_st.st_mode)) {
      close(link_fd);
      return Reach::kAbsent;
    }
    owners.push_back(link_st.st_uid);
    std::string text(static_cast<size_t>(link_st.st_size) + 1, '\0');
    const ssize_t got = readlinkat(link_fd, "", text.data(), text.size());
    close(link_fd);
    // A link that grew since it was looked at has been changed under the
    // walk: it is not followed.
    if (got <= 0 || static_cast<size_t>(got) >= text.size()) {
      return Reach::kAbsent;
    }
    text.resize(static_cast<size_t>(got));
    const Reach reach = walk_link_text(at, text, hops);
    if (reach != Reach::kFound) return reach;
    if (fstatat(at.dir_fd, at.name.c_str(), &at.entry, AT_SYMLINK_NOFOLLOW) !=
        0) {
      return Reach::kAbsent;
    }
  }
  const uid_t runner = process_ids().user;
  for (uid_t owner : owners) {
    if (owner != runner && owner != at.entry.st_uid) return Reach::kRefused;
  }
  return Reach::kFound;
}

InjectedFaults faults;

}  // namespace

bool enter_directory(const std::string& path, std::string* problem) {
  if (chdir(path.c_str()) == 0) return true;
  *problem = errno == ENOTDIR ? "not a directory"
                              : "cannot enter: " + reason_of(errno);
  return false;
}

Disk current_directory() { return directory_at("."); }

Disk directory_at(const std::string& path) {
  Disk disk;
  disk.dir_fd =
      open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return disk;
}

void flush_directories(Disk& disk) {
  if (disk.renamed_here && disk.dir_fd >= 0) flush_to_disk(disk.dir_fd);
  disk.renamed_here = false;
  for (int fd : disk.renamed_dirs) {
    flush_to_disk(fd);
    close(fd);
  }
  disk.renamed_dirs.clear();
}

void release_directory(Disk& disk) {
  flush_directories(disk);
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
    if (errno != ENOENT || disk.scanned) return resolved;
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
  if (!disk.scanned) build_index(disk);
  std::vector<std::string> pages;
  for (const std::string& name : disk.entries) {
    if (!ends_in_html(name)) continue;
    if (name.find_first_of("\r\n") != std::string::npos) continue;
    pages.push_back(name);
  }
  std::sort(pages.begin(), pages.end(), listed_before);
  return pages;
}

void release_located(Located& where) {
  if (where.own_dir && where.dir_fd >= 0) close(where.dir_fd);
  where.dir_fd = -1;
  where.own_dir = false;
}

Reach locate(const Disk& disk, const Resolved& resolved, Located* where) {
  release_located(*where);
  *where = Located{disk.dir_fd, false, resolved.name, resolved.entry};
  if (!resolved.exists) return Reach::kAbsent;
  if (!S_ISLNK(resolved.entry.st_mode)) return Reach::kFound;
  int hops = 0;
  std::vector<uid_t> owners;
  const Reach reach = follow(*where, hops, owners);
  if (reach != Reach::kFound) release_located(*where);
  return reach;
}

Opened open_source(Disk& disk, std::string_view name, Source* source,
                   std::string* problem) {
  close_source(*source);
  const Resolved resolved = resolve_name(disk, name);
  if (!resolved.exists) {
    *problem = "cannot open: " + reason_of(ENOENT);
    return Opened::kNoFile;
  }
  switch (locate(disk, resolved, &source->where)) {
    case Reach::kFound:
      break;
    case Reach::kRefused:
      *problem = "symbolic link not followed: it belongs to another user";
      return Opened::kRefusedLink;
    case Reach::kAbsent:
      *problem = "cannot open: dangling symbolic link";
      return Opened::kNoFile;
  }
  // Looked at before the open: opening a FIFO or a device has effects.
  if (!S_ISREG(source->where.entry.st_mode)) {
    *problem = "not a regular file";
    release_located(source->where);
    return Opened::kFailed;
  }
  const int fd = open_at(source->where.dir_fd, source->where.name.c_str(),
                         O_RDONLY | O_NOFOLLOW | kOpenFlags);
  if (fd < 0) {
    *problem = "cannot open: " + reason_of(errno);
    release_located(source->where);
    return Opened::kFailed;
  }
  // The file opened must be the regular file that was looked at (and, for
  // a link, allowed): another one put at the name meanwhile is not read.
  if (fstat(fd, &source->opened) != 0 || !S_ISREG(source->opened.st_mode) ||
      source->opened.st_dev != source->where.entry.st_dev ||
      source->opened.st_ino != source->where.entry.st_ino) {
    close(fd);
    *problem = "cannot open: the file changed while it was opened";
    release_located(source->where);
    return Opened::kFailed;
  }
  source->fd = fd;
  problem->clear();
  return Opened::kOpen;
}

void close_source(Source& source) {
  if (source.fd >= 0) close(source.fd);
  source.fd = -1;
  release_located(source.where);
}

int64_t measure_file(Disk& disk, std::string_view name, std::string* found) {
  const Resolved resolved = resolve_name(disk, name);
  if (found != nullptr) *found = resolved.name;
  if (!resolved.exists) return -1;
  const struct stat& entry = resolved.entry;
  if (S_ISREG(entry.st_mode) &&
      disk.readable.contains({static_cast<uint64_t>(entry.st_dev),
                              static_cast<uint64_t>(entry.st_ino)})) {
    return static_cast<int64_t>(entry.st_size);
  }
  Located where;
  if (locate(disk, resolved, &where) != Reach::kFound ||
      !S_ISREG(where.entry.st_mode)) {
    release_located(where);
    return -1;
  }
  // An open is the kernel's own answer to whether the process may read
  // the file, whatever the ids say (a user namespace, a network file
  // system), and the length is then that of the very file opened.
  const int fd = open_at(where.dir_fd, where.name.c_str(),
                         O_RDONLY | O_NOFOLLOW | kOpenFlags);
  const int open_error = errno;
  const struct stat allowed = where.entry;
  release_located(where);
  if (fd < 0) return open_error == EACCES || open_error == EPERM ? 0 : -1;
  struct stat st;
  // Only the very file that was looked at (and, for a link, allowed).
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       st.st_dev == allowed.st_dev &&
                       st.st_ino == allowed.st_ino;
  close(fd);
  if (!regular) return -1;
  // Only an entry that is the file itself is remembered: a link is walked
  // again every time, as its chain may change.
  if (!S_ISLNK(entry.st_mode)) {
    disk.readable.insert(
        {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  }
  return static_cast<int64_t>(st.st_size);
}

bool open_subdirectory(const Disk& parent, const Resolved& entry, Disk* child) {
  Located where;
  if (locate(parent, entry, &where) != Reach::kFound ||
      !S_ISDIR(where.entry.st_mode)) {
    release_located(where);
    return false;
  }
  const int fd = open_directory_at(where.dir_fd, where.name.c_str());
  release_located(where);
  if (fd < 0) return false;
  *child = Disk{};
  child->dir_fd = fd;
  // Listed at once: each directory that links lead into is read once.
  build_index(*child);
  return true;
}

int open_own_file(Disk& disk, std::string_view name, OwnFile kind,
                  std::string* problem) {
  problem->clear();
  Resolved resolved = resolve_name(disk, name);
  if (!resolved.usable) {
    *problem = "cannot create: not a file name";
    return -1;
  }
  const uid_t runner = process_ids().user;
  const int access = O_RDWR;
  const mode_t mode = kind == OwnFile::kFresh ? 0600 : 0666;
  // A few rounds, in case another program keeps putting entries in the
  // way: each round either writes, creates, or gives up.
  for (int round = 0; round < 4; ++round) {
    bool replace = false;
    if (resolved.exists) {
      const struct stat& st = resolved.entry;
      if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        *problem = "not a regular file";
        return -1;
      }
      replace = kind == OwnFile::kFresh || S_ISLNK(st.st_mode) ||
                st.st_nlink != 1 || st.st_uid != runner;
      if (!replace) {
        if (!writable_by_class(st)) {
          *problem = "cannot write: the file is read-only";
          return -1;
        }
        int fd = open_at(disk.dir_fd, resolved.name.c_str(),
                         access | O_NOFOLLOW | kOpenFlags);
        if (fd < 0 && errno == EACCES) {
          fd = open_at(disk.dir_fd, resolved.name.c_str(),
                       O_WRONLY | O_NOFOLLOW | kOpenFlags);
        }
        if (fd < 0 && errno != ELOOP && errno != ENOENT) {
          *problem = "cannot write: " + reason_of(errno);
          return -1;
        }
        struct stat opened;
        if (fd >= 0) {
          // What was opened is checked, not what the name showed before:
          // only the very file looked at is ever emptied.
          if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
              opened.st_nlink == 1 && opened.st_uid == runner &&
              opened.st_dev == st.st_dev && opened.st_ino == st.st_ino) {
            if (ftruncate(fd, 0) == 0) return fd;
            *problem = "cannot write: " + reason_of(errno);
            close(fd);
            return -1;
          }
          close(fd);
        }
        replace = true;
      }
      if (replace && unlinkat(disk.dir_fd, resolved.name.c_str(), 0) != 0 &&
          errno != ENOENT) {
        *problem = "cannot replace: " + reason_of(errno);
        return -1;
      }
    }
    const int fd =
        open_at(disk.dir_fd, resolved.name.c_str(),
                access | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, mode);
    if (fd >= 0) {
      note_created(disk, resolved.name);
      return fd;
    }
    if (errno != EEXIST) {
      *problem = "cannot create: " + reason_of(errno);
      return -1;
    }
    // Something took the name meanwhile: look again.
    resolved.exists = fstatat(disk.dir_fd, resolved.name.c_str(),
                              &resolved.entry, AT_SYMLINK_NOFOLLOW) == 0;
  }
  *problem = "cannot create: the name keeps being taken";
  return -1;
}

int open_for_update(Disk& disk, std::string_view name) {
  Resolved resolved = resolve_name(disk, name);
  if (!resolved.usable) return -1;
  Located where;
  const Reach reach = locate(disk, resolved, &where);
  int fd = -1;
  if (reach == Reach::kFound && S_ISREG(where.entry.st_mode)) {
    const char* path = where.name.c_str();
    // A read-only file opens for reading only, for root too.
    if (writable_by_class(where.entry)) {
      fd = open_at(where.dir_fd, path, O_RDWR | O_NOFOLLOW | kOpenFlags);
    }
    if (fd < 0) {
      fd = open_at(where.dir_fd, path, O_RDONLY | O_NOFOLLOW | kOpenFlags);
    }
  } else if (!resolved.exists) {
    fd = open_at(disk.dir_fd, resolved.name.c_str(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, 0666);
    if (fd >= 0) note_created(disk, resolved.name);
  }
  release_located(where);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

void remove_file(Disk& disk, std::string_view name) {
  Resolved resolved = resolve_name(disk, name);
  if (!resolved.exists || S_ISDIR(resolved.entry.st_mode)) return;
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
    ssize_t done = -1;
    if (faults.interrupted_writes > 0) {
      --faults.interrupted_writes;
      errno = EINTR;
    } else {
      done = write(fd, data, size);
    }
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

int64_t read_at(int fd, char* data, size_t size, int64_t offset) {
  for (;;) {
    const ssize_t got = pread(fd, data, size, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool close_fd(int fd) {
  // After EINTR the descriptor is gone on Linux: retrying could close a
  // descriptor that another open reused.
  return close(fd) == 0 || errno == EINTR;
}

void write_console(std::string_view text) {
  if (console_open) write_shown(STDOUT_FILENO, text);
}

void write_error(std::string_view text) { write_shown(STDERR_FILENO, text); }

std::string reason_of(int error) { return std::strerror(error); }

InjectedFaults& injected_faults() { return faults; }

bool flush_to_disk(int fd) {
  if (faults.failed_flushes > 0) {
    --faults.failed_flushes;
    errno = EIO;
    return false;
  }
  for (;;) {
    if (fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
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
