// A page's new file on POSIX: unnamed (O_TMPFILE) where the file system
// makes such files, so that a kill while its bytes are written leaves
// nothing behind, else named exclusively; renamed over the page only
// after the same-file check through the directory held open.
//
// The calls here that a test may fail (making an unnamed file, reading
// and setting an attribute, flushing) go through platform::os by name, as
// every other part of the tool calls them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/file_io.h"
#include "platform/new_file.h"
#include "platform/os.h"
#include "platform/os_posix.h"

namespace platform::BRELMOST_OS {

namespace {

// An unnamed file in the directory where the kernel has them, else a
// named one. Unnamed, it is open for reading too: should it prove
// impossible to name, its bytes move into a named one.
int make_file(int dir_fd, bool try_unnamed, bool* unnamed, std::string* name) {
  if (try_unnamed) {
    Handle made = kNoHandle;
    if (platform::os::make_unnamed_file(dir_fd, &made) == 0) {
      *unnamed = true;
      return fd_of(made);
    }
  }
  *unnamed = false;
  for (int attempt = 0; attempt < 16; ++attempt) {
    *name = platform::next_scratch_name();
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
bool name_unnamed_file(int fd, int dir_fd, std::string* name) {
#ifdef AT_EMPTY_PATH
  static bool direct = true;  // until the kernel refuses it once
#else
  constexpr bool direct = false;
#endif
  char proc_path[64] = "";
  for (int attempt = 0; attempt < 16; ++attempt) {
    *name = platform::next_scratch_name();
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
  name->clear();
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
bool copy_extended_attributes(int page_fd, int new_fd, bool may_inherit) {
  std::string page_names, new_names;
  if (!attribute_names(page_fd, &page_names) ||
      (may_inherit && !attribute_names(new_fd, &new_names))) {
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
    const int read = platform::os::read_attribute(page_fd, name, &value);
    if (read == ENODATA) continue;  // removed meanwhile
    if (read != 0) {
      errno = read;
      return false;
    }
    const int written = platform::os::write_attribute(new_fd, name, value);
    if (written == 0) continue;
    errno = written;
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
bool copy_attributes(int page_fd, int fd, const FileStatus& page,
                     bool may_inherit, mode_t* mode_out) {
  mode_t mode = page.mode & 07777;
  struct stat new_st;
  if (fstat(fd, &new_st) != 0) return false;
  if (page.owner != new_st.st_uid || page.group != new_st.st_gid) {
    if (fchown(fd, page.owner, page.group) != 0) {
      if (runner_ids().user == 0) return false;
      // Where even the group cannot be set, the new file keeps its own,
      // and the mode below allows for that.
      if (page.group != new_st.st_gid &&
          fchown(fd, static_cast<uid_t>(-1), page.group) != 0) {
        errno = 0;
      }
    }
    if (fstat(fd, &new_st) != 0) return false;
    if (new_st.st_gid != page.group) {
      mode &= ~static_cast<mode_t>(070) | ((mode & 07) << 3);
    }
  }
  // A set-id bit runs the file as its owner or group: on a file that now
  // belongs to the runner instead of the page's owner, it would let the
  // page's maker run code as the runner.
  if (new_st.st_uid != page.owner) mode &= ~static_cast<mode_t>(S_ISUID);
  if (new_st.st_gid != page.group) mode &= ~static_cast<mode_t>(S_ISGID);
  if (!copy_extended_attributes(page_fd, fd, may_inherit)) return false;
  *mode_out = mode;
  return true;
}

// Whether `name` in `dir_fd` still is the very file that was read, as it
// was when it was opened: another program may have changed or swapped it,
// and may have put its modification time back.
bool still_the_file_read(int dir_fd, const std::string& name,
                         const FileStatus& opened) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  const FileStatus now = status_of(st);
  return now.kind == FileKind::kRegular && now.id == opened.id &&
         now.size == opened.size && now.modified == opened.modified &&
         now.changed == opened.changed;
}

// Closes the new file and removes the name it has.
void discard(NewFile& file) {
  if (file.handle != kNoHandle) close_handle(file.handle);
  file.handle = kNoHandle;
  if (!file.name.empty()) unlinkat(fd_of(file.dir), file.name.c_str(), 0);
  file.name.clear();
}

// Where an unnamed file cannot be given a name (no /proc), its bytes move
// into a named new file, which takes its place.
bool move_into_named_file(const Source& page, NewFile& file) {
  const int dir_fd = fd_of(file.dir);
  bool unnamed = false;
  std::string name;
  const int fd = make_file(dir_fd, false, &unnamed, &name);
  if (fd < 0) return false;
  const int64_t size = length_of_file(file.handle);
  mode_t mode = 0600;
  if (size < 0 ||
      !copy_attributes(fd_of(page.handle), fd, page.opened, true, &mode) ||
      !rewind_file(file.handle) || !platform::copy_all(file.handle, fd, size) ||
      !platform::os::flush_file(fd)) {
    close(fd);
    unlinkat(dir_fd, name.c_str(), 0);
    return false;
  }
  close_handle(file.handle);
  file.handle = fd;
  file.unnamed = false;
  file.name = name;
  return true;
}

}  // namespace

bool make_new_file(const Source& page, NewFile* file) {
  NewFile made;
  made.dir = page.where.dir;
  const int fd = make_file(fd_of(made.dir), true, &made.unnamed, &made.name);
  if (fd < 0) return false;
  made.handle = fd;
  *file = std::move(made);
  return true;
}

bool passes_on_access_list(const Disk& disk) {
  const ssize_t size =
      fgetxattr(fd_of(disk.dir), "system.posix_acl_default", nullptr, 0);
  // No such attribute, or none on this file system: nothing to inherit.
  return size >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

bool copy_metadata(const Source& page, NewFile& file) {
  mode_t mode = 0600;
  if (!copy_attributes(fd_of(page.handle), fd_of(file.handle), page.opened,
                       file.may_inherit, &mode)) {
    return false;
  }
  file.mode = mode;
  return true;
}

bool seal_new_file(NewFile& file, std::string* problem) {
  // The mode comes after the bytes: a write would clear set-id bits.
  if (fchmod(fd_of(file.handle), static_cast<mode_t>(file.mode)) == 0) {
    return true;
  }
  *problem = "not saved: cannot give its new file the page's mode: " +
             reason_of(errno);
  return false;
}

bool place_file(Source& page, NewFile& file, std::string* problem) {
  const int dir_fd = fd_of(file.dir);
  const int fd = fd_of(file.handle);
  bool ok = true;
  if (file.unnamed && !name_unnamed_file(fd, dir_fd, &file.name) &&
      !move_into_named_file(page, file)) {
    ok = false;
    *problem = "not saved: cannot name its new file: " + reason_of(errno);
  }
  // The last look before the rename goes through the directory held open
  // since the page was opened, so nothing on the way can be swapped.
  if (ok && !still_the_file_read(dir_fd, page.where.name, page.opened)) {
    ok = false;
    *problem = "not saved: the page was changed or replaced during the run";
  }
  // Renamed before it is closed: its bytes are on disk since the flush, and
  // the moment in which a kill leaves the named new file behind stays as
  // short as it can be.
  const bool renamed = ok && renameat(dir_fd, file.name.c_str(), dir_fd,
                                      page.where.name.c_str()) == 0;
  if (ok && !renamed) {
    *problem = "not saved: cannot rename its new file: " + reason_of(errno);
  }
  if (renamed) file.name.clear();
  discard(file);
  return renamed;
}

void discard_new_file(NewFile& file) { discard(file); }

int make_unnamed_file(Handle dir, Handle* file) {
#ifdef O_TMPFILE
  const int fd = open_at(fd_of(dir), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  *file = fd;
  return 0;
#else
  return EOPNOTSUPP;
#endif
}

int read_attribute(Handle file, const std::string& name, std::string* value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd_of(file), name.c_str(), nullptr, 0);
    if (size < 0) return errno;
    value->assign(static_cast<size_t>(size), '\0');
    // A call with room for nothing would tell the size again.
    if (size == 0) return 0;
    const ssize_t got =
        fgetxattr(fd_of(file), name.c_str(), value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;  // ERANGE: it grew meanwhile
  }
}

int write_attribute(Handle file, const std::string& name,
                    const std::string& value) {
  return fsetxattr(fd_of(file), name.c_str(), value.data(), value.size(), 0) ==
                 0
             ? 0
             : errno;
}

}  // namespace platform::BRELMOST_OS
