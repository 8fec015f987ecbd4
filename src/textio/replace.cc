#include "textio/replace.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace textio {

namespace {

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

unsigned scratch_counter = 0;

std::string scratch_name() {
  static const pid_t process_id = getpid();
  return scratch_name_for(process_id, ++scratch_counter,
                          static_cast<long long>(time(nullptr)));
}

// An unnamed file in the directory where the kernel has them, so that a
// kill while the bytes are written leaves nothing behind; else a named one.
int create_new_file(int dir_fd, bool try_unnamed, bool* unnamed,
                    std::string* name) {
#ifdef O_TMPFILE
  if (try_unnamed && !injected_faults().no_unnamed_files) {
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
    // Exclusive and following nothing: a file or a link that someone put
    // at the name beforehand is never opened, let alone emptied.
    int fd =
        open_at(dir_fd, name->c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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

// The names of the extended attributes of `fd`, each ending in NUL; empty
// where the file system has none.
bool attribute_names(int fd, std::string* names) {
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
      names->clear();
      return errno == ENOTSUP || errno == ENOSYS;
    }
    names->assign(static_cast<size_t>(size), '\0');
    if (size == 0) return true;
    const ssize_t got = flistxattr(fd, names->data(), names->size());
    if (got >= 0) {
      names->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew meanwhile
  }
}

bool holds_name(std::string_view names, std::string_view name) {
  for (size_t at = 0; at < names.size();) {
    const size_t end = names.find('\0', at);
    if (names.substr(at, end - at) == name) return true;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

constexpr std::string_view kAccessAcl = "system.posix_acl_access";

// Gives the new file the page's extended attributes, its access control
// list among them, and takes away an access control list that the new
// file inherited from its directory's default and the page lacks: the new
// file must never be more open than the page. Other attributes that the
// process may not set (a security label, a trusted one) are left to the
// system.
bool copy_extended_attributes(int page_fd, int new_fd) {
  std::string page_names, new_names;
  if (!attribute_names(page_fd, &page_names) ||
      !attribute_names(new_fd, &new_names)) {
    return false;
  }
  if (holds_name(new_names, kAccessAcl) &&
      !holds_name(page_names, kAccessAcl) &&
      fremovexattr(new_fd, std::string(kAccessAcl).c_str()) != 0 &&
      errno != ENODATA) {
    return false;
  }
  std::string value;
  for (size_t at = 0; at < page_names.size();) {
    const size_t end = page_names.find('\0', at);
    const std::string name = page_names.substr(at, end - at);
    at = end == std::string::npos ? page_names.size() : end + 1;
    if (name.empty()) continue;
    const ssize_t size = fgetxattr(page_fd, name.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    value.assign(static_cast<size_t>(size), '\0');
    const ssize_t got =
        fgetxattr(page_fd, name.c_str(), value.data(), value.size());
    if (got < 0) return false;
    value.resize(static_cast<size_t>(got));
    if (fsetxattr(new_fd, name.c_str(), value.data(), value.size(), 0) == 0) {
      continue;
    }
    // Without its access control list the page's group bits, which then
    // stand for the list's mask, would open the new file wider.
    if (name == kAccessAcl) return false;
    if (errno != EPERM && errno != ENOTSUP && errno != EACCES) return false;
  }
  return true;
}

// Gives the new file the page's owner and group where the process may set
// them (only root may give a file away; a member of the page's group may
// still give it that group) and its extended attributes, and tells the
// permission bits it is to get once its bytes are written (a write would
// clear set-id bits). The new file's own group is what counts, not the
// process's: where the page's group cannot be set, the group bits grant no more
// than the page grants everybody else, so that the new group gains nothing.
bool copy_attributes(int page_fd, int fd, const struct stat& page_st,
                     mode_t* mode_out) {
  mode_t mode = page_st.st_mode & 07777;
  struct stat new_st;
  if (fstat(fd, &new_st) != 0) return false;
  if (page_st.st_uid != new_st.st_uid || page_st.st_gid != new_st.st_gid) {
    if (fchown(fd, page_st.st_uid, page_st.st_gid) != 0) {
      if (process_ids().user == 0) return false;
      // Where even the group cannot be set, the new file keeps its own,
      // and the mode below allows for that.
      if (page_st.st_gid != new_st.st_gid &&
          fchown(fd, static_cast<uid_t>(-1), page_st.st_gid) != 0) {
        errno = 0;
      }
    }
    if (fstat(fd, &new_st) != 0) return false;
    if (new_st.st_gid != page_st.st_gid) {
      mode &= ~static_cast<mode_t>(070) | ((mode & 07) << 3);
    }
  }
  if (!copy_extended_attributes(page_fd, fd)) return false;
  *mode_out = mode;
  return true;
}

// Whether `name` in `dir_fd` still is the very file that was read, as it
// was when it was opened: another program may have changed or swapped it.
bool still_the_file_read(int dir_fd, const std::string& name,
                         const struct stat& opened) {
  struct stat now;
  return fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(now.st_mode) && now.st_dev == opened.st_dev &&
         now.st_ino == opened.st_ino && now.st_size == opened.st_size &&
         now.st_mtim.tv_sec == opened.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec;
}

// Notes that `dir_fd` got a page, for the flush at the end of the run.
void note_renamed(Disk& disk, int dir_fd) {
  if (dir_fd == disk.dir_fd) {
    disk.renamed_here = true;
    return;
  }
  struct stat dir_st;
  if (fstat(dir_fd, &dir_st) != 0) return;
  for (int known : disk.renamed_dirs) {
    struct stat st;
    if (fstat(known, &st) == 0 && st.st_dev == dir_st.st_dev &&
        st.st_ino == dir_st.st_ino) {
      return;
    }
  }
  const int held = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (held >= 0) disk.renamed_dirs.push_back(held);
}

enum class Outcome { kReplaced, kFailed, kNoUnnamedFiles };

Outcome finish_new_file(const Source& page, int work_fd, int64_t size, int fd,
                        bool unnamed, std::string& name, std::string* problem);

// Writes the new content into a fresh file, flushes it and renames it over
// the page; the page is untouched until the rename.
Outcome write_and_rename(const Source& page, int work_fd, int64_t size,
                         bool try_unnamed, std::string* problem) {
  const int dir_fd = page.where.dir_fd;
  bool unnamed = false;
  std::string name;
  int fd = create_new_file(dir_fd, try_unnamed, &unnamed, &name);
  if (fd < 0) {
    *problem = "not saved: cannot create its new file: " + reason_of(errno);
    return Outcome::kFailed;
  }
  // Memory that runs out on the way leaves no descriptor and no named new
  // file behind.
  try {
    return finish_new_file(page, work_fd, size, fd, unnamed, name, problem);
  } catch (...) {
    close_fd(fd);
    if (!name.empty()) unlinkat(dir_fd, name.c_str(), 0);
    throw;
  }
}

// The rest of write_and_rename, for the new file `fd` (named `name` unless
// `unnamed`).
Outcome finish_new_file(const Source& page, int work_fd, int64_t size, int fd,
                        bool unnamed, std::string& name, std::string* problem) {
  const int dir_fd = page.where.dir_fd;
  mode_t mode = 0600;
  bool ok = copy_attributes(page.fd, fd, page.opened, &mode);
  if (!ok) {
    *problem =
        "not saved: cannot give its new file the page's owner and "
        "attributes: " +
        reason_of(errno);
  }
  ok = ok && lseek(work_fd, 0, SEEK_SET) == 0 && copy_bytes(work_fd, fd, size);
  if (ok && fchmod(fd, mode) != 0) {
    ok = false;
    *problem = "not saved: cannot give its new file the page's mode: " +
               reason_of(errno);
  }
  if (!ok && problem->empty()) {
    *problem = "not saved: cannot write its new file: " + reason_of(errno);
  }
  if (ok && !flush_to_disk(fd)) {
    ok = false;
    *problem = "not saved: cannot flush its new file: " + reason_of(errno);
  }
  if (ok && unnamed && !name_new_file(fd, dir_fd, &name)) {
    close(fd);
    return Outcome::kNoUnnamedFiles;
  }
  bool named = !unnamed || ok;  // an unnamed file got its name just above
  // The last look before the rename goes through the directory held open
  // since the page was opened, so nothing on the way can be swapped.
  if (ok && !still_the_file_read(dir_fd, page.where.name, page.opened)) {
    ok = false;
    *problem = "not saved: the page was changed or replaced during the run";
  }
  // Renamed before it is closed: its bytes are on disk since the flush, and
  // the moment in which a kill leaves the named new file behind stays as
  // short as it can be.
  bool renamed = ok && renameat(dir_fd, name.c_str(), dir_fd,
                                page.where.name.c_str()) == 0;
  if (ok && !renamed)
    *problem = "not saved: cannot rename its new file: " + reason_of(errno);
  close_fd(fd);
  if (!renamed && named && !name.empty()) unlinkat(dir_fd, name.c_str(), 0);
  return renamed ? Outcome::kReplaced : Outcome::kFailed;
}

}  // namespace

std::string scratch_name_for(long long process, unsigned n, long long time) {
  std::string name(kScratchStart);
  append_number(name, process);
  name += '-';
  append_number(name, n);
  name += '-';
  append_number(name, time);
  name += kScratchEnd;
  return name;
}

unsigned next_scratch_number() { return scratch_counter + 1; }

bool replace_page_from(Disk& disk, const Source& page, int work_fd,
                       int64_t expected_size, std::string* problem) {
  problem->clear();
  if (page.fd < 0 || work_fd < 0) {
    *problem = "not saved: the page was not read";
    return false;
  }
  if (!writable_by_class(page.opened)) {
    *problem = "not saved: the page is read-only";
    return false;
  }
  // The copy itself proves the work copy's size: it must give exactly the
  // expected bytes and nothing behind them.
  Outcome outcome =
      write_and_rename(page, work_fd, expected_size, true, problem);
  // Without /proc an unnamed file cannot be given a name: use a named one.
  if (outcome == Outcome::kNoUnnamedFiles) {
    problem->clear();
    outcome = write_and_rename(page, work_fd, expected_size, false, problem);
  }
  if (outcome != Outcome::kReplaced) return false;
  note_renamed(disk, page.where.dir_fd);
  return true;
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
