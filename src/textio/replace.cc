#include "textio/replace.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace textio {

namespace {

// Where the new content has to go: the directory and name of the file that
// the page is, or that a symlinked page points to.
struct Destination {
  int dir_fd = -1;
  bool own_dir = false;  // dir_fd was opened here and must be closed
  std::string name;
};

void release(Destination& dest) {
  if (dest.own_dir && dest.dir_fd >= 0) close(dest.dir_fd);
}

// Also gives the destination's own status (not followed) in *st.
bool find_destination(const Disk& disk, const Resolved& page, Destination* dest,
                      struct stat* st) {
  if (!S_ISLNK(page.entry.st_mode)) {
    dest->dir_fd = disk.dir_fd;
    dest->name = page.name;
    *st = page.entry;
    return true;
  }
  std::string path = disk.dir_path + "/" + page.name;
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) return false;
  std::string target(real);
  size_t slash = target.rfind('/');
  std::string dir = slash == 0 ? "/" : target.substr(0, slash);
  dest->name = target.substr(slash + 1);
  dest->dir_fd =
      open_at(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  dest->own_dir = true;
  return dest->dir_fd >= 0 && fstatat(dest->dir_fd, dest->name.c_str(), st,
                                      AT_SYMLINK_NOFOLLOW) == 0;
}

// Copies exactly `size` bytes, in the kernel where it can.
bool copy_bytes(int from, int to, int64_t size) {
  int64_t left = size;
  bool kernel_copy = true;
  char buffer[65536];
  while (left > 0) {
    if (kernel_copy) {
      ssize_t done = copy_file_range(from, nullptr, to, nullptr,
                                     static_cast<size_t>(left), 0);
      if (done > 0) {
        left -= done;
        continue;
      }
      if (done < 0) {
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
            errno != EOPNOTSUPP && errno != EBADF) {
          return false;
        }
      }
      // Not here, or 0 before the end: a short work copy, or a file system
      // whose kernel copy gives nothing. Reading through user space tells
      // which.
      kernel_copy = false;
    }
    size_t want = static_cast<size_t>(
        left < static_cast<int64_t>(sizeof buffer) ? left : sizeof buffer);
    ssize_t got = read_some(from, buffer, want);
    if (got <= 0) return false;
    if (!write_all(to, buffer, static_cast<size_t>(got))) return false;
    left -= got;
  }
  // Nothing may follow: the work copy must be exactly what was written.
  char probe;
  return read_some(from, &probe, 1) == 0;
}

constexpr std::string_view kScratchStart = ".brelmost-";
constexpr std::string_view kScratchEnd = ".tmp";

// The process id in a name of the form scratch_name() gives, or 0.
pid_t scratch_owner(std::string_view name) {
  if (!name.starts_with(kScratchStart) || !name.ends_with(kScratchEnd)) {
    return 0;
  }
  name.remove_prefix(kScratchStart.size());
  name.remove_suffix(kScratchEnd.size());
  // Three numbers joined by "-": process id, counter, time.
  long long pid = 0;
  int numbers = 0;
  bool in_number = false;
  for (char c : name) {
    if (c >= '0' && c <= '9') {
      if (!in_number) ++numbers;
      in_number = true;
      if (numbers == 1 && pid < (1LL << 40)) pid = pid * 10 + (c - '0');
    } else if (c == '-' && in_number) {
      in_number = false;
    } else {
      return 0;
    }
  }
  if (numbers != 3 || !in_number || pid <= 0 || pid > (1LL << 31)) return 0;
  return static_cast<pid_t>(pid);
}

void append_number(std::string& text, long long number) {
  char digits[24];
  const std::to_chars_result end =
      std::to_chars(digits, digits + sizeof digits, number);
  text.append(digits, end.ptr);
}

std::string scratch_name() {
  static const pid_t process_id = getpid();
  static unsigned counter = 0;
  std::string name(kScratchStart);
  append_number(name, process_id);
  name += '-';
  append_number(name, ++counter);
  name += '-';
  append_number(name, static_cast<long long>(time(nullptr)));
  name += kScratchEnd;
  return name;
}

// An unnamed file in the directory where the kernel has them, so that a
// kill while the bytes are written leaves nothing behind; else a named one.
int create_new_file(int dir_fd, bool try_unnamed, bool* unnamed,
                    std::string* name) {
#ifdef O_TMPFILE
  if (try_unnamed) {
    int fd = open_at(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *unnamed = true;
      return fd;
    }
  }
#endif
  *unnamed = false;
  for (int attempt = 0; attempt < 16; ++attempt) {
    *name = scratch_name();
    int fd = open_at(dir_fd, name->c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives an unnamed file a name in its directory: through the descriptor
// itself where the kernel allows it (for the process that made the file,
// from Linux 6.10 on, or with the right to search any directory), which
// spares the walk through /proc, else through /proc.
bool name_new_file(int fd, int dir_fd, std::string* name) {
#ifdef AT_EMPTY_PATH
  static bool direct = true;  // until the kernel refuses it once
#else
  constexpr bool direct = false;
#endif
  char proc_path[64] = "";
  for (int attempt = 0; attempt < 16; ++attempt) {
    *name = scratch_name();
#ifdef AT_EMPTY_PATH
    if (direct) {
      if (linkat(fd, "", dir_fd, name->c_str(), AT_EMPTY_PATH) == 0) {
        return true;
      }
      if (errno == EEXIST) continue;
      direct = false;
    }
#endif
    if (proc_path[0] == '\0') {
      snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    }
    if (linkat(AT_FDCWD, proc_path, dir_fd, name->c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// fsync() that retries EINTR, which POSIX allows it to give.
bool flush_to_disk(int fd) {
  for (;;) {
    if (fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Gives the new file the page's permission bits, and its owner and group
// where the process may set them (only root may give a file away). The new
// file's own owner is what counts, not the process's: in a set-group-ID
// directory it gets the directory's group, to which the page's group bits
// must not pass.
bool copy_attributes(int fd, const struct stat& page_st) {
  mode_t mode = page_st.st_mode & 07777;
  struct stat new_st;
  if (fstat(fd, &new_st) != 0) return false;
  if (page_st.st_uid != new_st.st_uid || page_st.st_gid != new_st.st_gid) {
    if (fchown(fd, page_st.st_uid, page_st.st_gid) != 0 &&
        process_ids().user == 0) {
      return false;
    }
  }
  return fchmod(fd, mode) == 0;  // after fchown, which clears set-id bits
}

enum class Outcome { kReplaced, kFailed, kNoUnnamedFiles };

// Writes the new content into a fresh file, flushes it and renames it over
// the page; the page is untouched until the rename.
Outcome write_and_rename(const Destination& dest, const struct stat& page_st,
                         int work_fd, int64_t size, bool try_unnamed) {
  bool unnamed = false;
  std::string name;
  int fd = create_new_file(dest.dir_fd, try_unnamed, &unnamed, &name);
  if (fd < 0) return Outcome::kFailed;
  bool ok = copy_attributes(fd, page_st) && lseek(work_fd, 0, SEEK_SET) == 0 &&
            copy_bytes(work_fd, fd, size) && flush_to_disk(fd);
  if (ok && unnamed && !name_new_file(fd, dest.dir_fd, &name)) {
    close(fd);
    return Outcome::kNoUnnamedFiles;
  }
  bool named = !unnamed || ok;  // an unnamed file got its name just above
  // Renamed before it is closed: its bytes are on disk since the flush, and
  // the moment in which a kill leaves the named new file behind stays as
  // short as it can be.
  bool renamed = ok && renameat(dest.dir_fd, name.c_str(), dest.dir_fd,
                                dest.name.c_str()) == 0;
  close_fd(fd);
  if (!renamed && named && !name.empty()) {
    unlinkat(dest.dir_fd, name.c_str(), 0);
  }
  return renamed ? Outcome::kReplaced : Outcome::kFailed;
}

}  // namespace

bool replace_page(Disk& disk, std::string_view page, std::string_view work,
                  int64_t expected_size) {
  Resolved work_name = resolve_name(disk, work);
  if (!work_name.exists) return false;
  int work_fd = open_at(disk.dir_fd, work_name.name.c_str(),
                        O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (work_fd < 0) return false;
  struct stat work_st;
  bool ok = fstat(work_fd, &work_st) == 0 && S_ISREG(work_st.st_mode) &&
            work_st.st_size == expected_size &&
            replace_page_from(disk, page, work_fd, expected_size);
  close(work_fd);
  return ok;
}

bool replace_page_from(Disk& disk, std::string_view page, int work_fd,
                       int64_t expected_size) {
  Resolved page_name = resolve_name(disk, page);
  if (!page_name.exists || work_fd < 0) return false;
  Destination dest;
  struct stat page_st;
  if (!find_destination(disk, page_name, &dest, &page_st)) {
    release(dest);
    return false;
  }
  // The copy itself proves the work copy's size: it must give exactly the
  // expected bytes and nothing behind them.
  bool ok = S_ISREG(page_st.st_mode) && writable_by_class(page_st);
  if (ok) {
    Outcome outcome =
        write_and_rename(dest, page_st, work_fd, expected_size, true);
    // Without /proc an unnamed file cannot be given a name: use a named one.
    if (outcome == Outcome::kNoUnnamedFiles) {
      outcome = write_and_rename(dest, page_st, work_fd, expected_size, false);
    }
    ok = outcome == Outcome::kReplaced;
  }
  release(dest);
  return ok;
}

void remove_stale_scratch_files(Disk& disk) {
  // The few names are gathered before any is removed: a removal may renew
  // the index whose listing is being read, and copying the whole listing
  // (tens of thousands of names) for every run would cost more.
  std::vector<std::string> stale;
  for (const std::string& name : disk.entries) {
    pid_t owner = scratch_owner(name);
    // A run that is still going may be about to rename its file.
    if (owner == 0 || kill(owner, 0) == 0 || errno != ESRCH) continue;
    stale.push_back(name);
  }
  for (const std::string& name : stale) {
    struct stat st;
    if (fstatat(disk.dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      remove_file(disk, name);
    }
  }
}

}  // namespace textio
