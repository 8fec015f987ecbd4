// Opening what a name leads to, and the tool's own files, as opening.h
// says: on top of the system's calls (os.h) and the directory's index.
#include "platform/opening.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/directory_index.h"
#include "platform/os.h"

namespace platform {

Length measure_file(Disk& disk, std::string_view name) {
  Length length;
  // A name that the listing showed as a regular file is opened straight
  // away, never through a link and never waiting: the open and the status
  // of what it opened are the whole measurement. A failure of the system
  // is the answer; anything else on the way (a link now, gone, refused,
  // another kind) takes the careful way, which says what it is.
  std::string_view listed;
  if (listed_regular_file(disk, name, &listed)) {
    Located where{disk.dir, false, disk.path, std::string(listed), {}};
    Handle file = kNoHandle;
    FileStatus opened;
    if (!os::open_for_reading(where, &file, &opened)) {
      const int error = os::last_error();
      if (!os::means_absent(error)) {
        length.found = std::move(where.name);
        length.error = error;
        return length;
      }
    } else {
      os::close_handle(file);
      if (opened.kind == FileKind::kRegular) {
        length.found = std::move(where.name);
        length.bytes = opened.size;
        length.id = opened.id;
        return length;
      }
    }
  }
  const Resolved resolved = resolve_name(disk, name);
  length.found = resolved.name;
  length.error = resolved.error;
  if (!resolved.exists) return length;
  length.through_link = resolved.entry.kind == FileKind::kLink;
  Located where;
  const Reach reach = os::locate(disk, resolved, &where);
  if (reach == Reach::kFailed) length.error = where.error;
  if (reach != Reach::kFound || where.entry.kind != FileKind::kRegular) {
    os::release_located(where);
    return length;
  }
  // An open is the system's own answer to whether the process may read
  // the file, whatever the ids say (a user namespace, a network file
  // system), and the length is then that of the very file opened.
  FileStatus opened;
  Handle file = kNoHandle;
  const bool open = os::open_for_reading(where, &file, &opened);
  const int error = open ? 0 : os::last_error();
  if (open) os::close_handle(file);
  // Only the very file that was looked at (and, for a link, allowed).
  const bool same = open && opened.kind == FileKind::kRegular &&
                    same_file(where.entry, opened);
  os::release_located(where);
  if (!open) {
    if (os::read_denied(error)) {
      length.bytes = 0;
    } else if (!os::means_absent(error)) {
      length.error = error;
    }
    return length;
  }
  if (!same) return length;
  length.bytes = opened.size;
  length.id = opened.id;
  return length;
}

namespace {

bool resolve_own_file(Disk& disk, std::string_view name, Resolved* resolved,
                      std::string* problem) {
  problem->clear();
  *resolved = resolve_name(disk, name);
  if (!resolved->usable) {
    *problem = "cannot create: not a file name";
    return false;
  }
  // What a look-up that failed would have found is not known: nothing is
  // made or removed in its place.
  if (resolved->error != 0) {
    *problem = "cannot write: " + os::reason_of(resolved->error);
    return false;
  }
  return true;
}

}  // namespace

bool same_file(const FileStatus& looked, const FileStatus& opened) {
  if (looked.id_known) return looked.id == opened.id;
  if (looked.kind != opened.kind) return false;
  // A directory's time moves with its entries.
  return opened.kind == FileKind::kDirectory ||
         (looked.size == opened.size && looked.modified == opened.modified);
}

namespace {

// open_source for a name that the listing showed as a regular file: kOpen,
// kFailed (it is none now, or the open failed), or, where the name is no
// longer such a file (gone, or a link now), kNoFile for the careful way.
Opened open_listed(Disk& disk, std::string_view name, Source* source,
                   std::string* problem) {
  std::string_view entry;
  if (!listed_regular_file(disk, name, &entry) || entry != name)
    return Opened::kNoFile;
  source->where = Located{disk.dir, false, disk.path, std::string(name), {}};
  Handle handle = kNoHandle;
  if (!os::open_for_reading(source->where, &handle, &source->opened)) {
    // Gone, a link now, or refused: the careful way tells which.
    const int error = os::last_error();
    if (os::means_absent(error)) return Opened::kNoFile;
    *problem = "cannot open: " + os::reason_of(error);
    return Opened::kFailed;
  }
  if (source->opened.kind == FileKind::kLink) {
    os::close_handle(handle);
    return Opened::kNoFile;
  }
  if (source->opened.kind != FileKind::kRegular) {
    os::close_handle(handle);
    *problem = "not a regular file";
    return source->opened.kind == FileKind::kDirectory ? Opened::kDirectory
                                                       : Opened::kFailed;
  }
  source->where.entry = source->opened;
  source->handle = handle;
  problem->clear();
  return Opened::kOpen;
}

}  // namespace

Opened open_source(Disk& disk, std::string_view name, Source* source,
                   std::string* problem, bool listed) {
  close_source(*source);
  if (listed) {
    const Opened opened = open_listed(disk, name, source, problem);
    if (opened != Opened::kNoFile) return opened;
    os::release_located(source->where);
  }
  const Resolved resolved = resolve_name(disk, name);
  if (resolved.error != 0) {
    *problem = "cannot open: " + os::reason_of(resolved.error);
    return Opened::kFailed;
  }
  if (!resolved.exists) {
    *problem = "cannot open: " + os::no_such_file();
    return Opened::kNoFile;
  }
  switch (os::locate(disk, resolved, &source->where)) {
    case Reach::kFound:
      break;
    case Reach::kRefused:
      *problem = "symbolic link not followed: it belongs to another user";
      return Opened::kRefusedLink;
    case Reach::kAbsent:
      *problem = "cannot open: dangling symbolic link";
      return Opened::kNoFile;
    case Reach::kFailed:
      *problem = "cannot open: " + os::reason_of(source->where.error);
      os::release_located(source->where);
      return Opened::kFailed;
  }
  // Looked at before the open: opening a FIFO or a device has effects.
  if (source->where.entry.kind != FileKind::kRegular) {
    *problem = "not a regular file";
    const bool directory = source->where.entry.kind == FileKind::kDirectory;
    os::release_located(source->where);
    return directory ? Opened::kDirectory : Opened::kFailed;
  }
  Handle handle = kNoHandle;
  if (!os::open_for_reading(source->where, &handle, &source->opened)) {
    // Gone between the look and the open: no such file, as if the look
    // had come a moment later.
    const int error = os::last_error();
    *problem = "cannot open: " + os::reason_of(error);
    os::release_located(source->where);
    return os::vanished(error) ? Opened::kNoFile : Opened::kFailed;
  }
  // The file opened must be the regular file that was looked at (and, for
  // a link, allowed): another one put at the name meanwhile is not read.
  if (source->opened.kind != FileKind::kRegular ||
      !same_file(source->where.entry, source->opened)) {
    os::close_handle(handle);
    *problem = "cannot open: the file changed while it was opened";
    os::release_located(source->where);
    return Opened::kFailed;
  }
  source->handle = handle;
  problem->clear();
  return Opened::kOpen;
}

void close_source(Source& source) {
  if (source.handle != kNoHandle) os::close_handle(source.handle);
  source.handle = kNoHandle;
  os::release_located(source.where);
}

Entered open_subdirectory(const Disk& parent, const Resolved& entry,
                          Disk* child, int* error) {
  *error = entry.error;
  if (entry.error != 0) return Entered::kFailed;
  Located where;
  const Reach reach = os::locate(parent, entry, &where);
  if (reach != Reach::kFound || where.entry.kind != FileKind::kDirectory) {
    *error = reach == Reach::kFailed ? where.error : 0;
    os::release_located(where);
    return *error != 0 ? Entered::kFailed : Entered::kAbsent;
  }
  Disk opened;
  *error = os::open_directory(where, &opened);
  os::release_located(where);
  if (*error != 0) {
    return os::means_absent(*error) ? Entered::kAbsent : Entered::kFailed;
  }
  *child = std::move(opened);
  return Entered::kOpen;
}

Entered reopen_route(const Disk& base, const std::vector<RouteStep>& route,
                     Disk* child, int* error) {
  *error = 0;
  Disk at;
  const Disk* from = &base;
  for (const RouteStep& step : route) {
    Resolved entry;
    entry.usable = true;
    entry.name = step.name;
    const int looked = os::look_at(*from, step.name, &entry.entry);
    entry.exists = looked == 0;
    if (looked != 0 && !os::means_absent(looked)) {
      *error = looked;
      release_directory(at);
      return Entered::kFailed;
    }
    Located where;
    const Reach reach = os::locate(*from, entry, &where);
    Disk next;
    const int opened =
        reach == Reach::kFound && where.entry.kind == FileKind::kDirectory
            ? os::open_directory(where, &next)
            : (reach == Reach::kFailed ? where.error : -1);
    os::release_located(where);
    release_directory(at);
    if (opened != 0 || next.id != step.id) {
      release_directory(next);
      if (opened > 0 && !os::means_absent(opened)) {
        *error = opened;
        return Entered::kFailed;
      }
      return Entered::kAbsent;
    }
    at = std::move(next);
    from = &at;
  }
  if (route.empty()) return Entered::kAbsent;
  *child = std::move(at);
  return Entered::kOpen;
}

namespace {

// An own file found as the very regular file of one link that the runner
// made: emptied for writing it anew. kOpen with *handle; kNoFile when the
// name leads to another file now (or to none), which then is replaced;
// kFailed, with *problem saying why.
Opened empty_own_file(const Disk& disk, const Resolved& resolved,
                      Handle* handle, std::string* problem) {
  Located where{disk.dir, false, disk.path, resolved.name, resolved.entry, 0};
  FileStatus opened;
  if (!os::open_for_writing(where, true, handle, &opened)) {
    const int error = os::last_error();
    if (os::no_longer_there(error)) return Opened::kNoFile;
    *problem = "cannot write: " + os::reason_of(error);
    return Opened::kFailed;
  }
  // What was opened is checked, not what the name showed before: only the
  // very file looked at is ever emptied.
  if (opened.kind != FileKind::kRegular || opened.links != 1 ||
      !opened.runners || !same_file(resolved.entry, opened)) {
    os::close_handle(*handle);
    return Opened::kNoFile;
  }
  if (os::truncate_file(*handle, 0)) return Opened::kOpen;
  *problem = "cannot write: " + os::reason_of(os::last_error());
  os::close_handle(*handle);
  return Opened::kFailed;
}

}  // namespace

Handle open_own_file(Disk& disk, std::string_view name, OwnFile kind,
                     std::string* problem) {
  Resolved resolved;
  if (!resolve_own_file(disk, name, &resolved, problem)) return kNoHandle;
  // A few rounds, in case another program keeps putting entries in the
  // way: each round either writes, creates, or gives up.
  for (int round = 0; round < 4; ++round) {
    if (resolved.exists) {
      const FileStatus& st = resolved.entry;
      if (st.kind != FileKind::kRegular && st.kind != FileKind::kLink) {
        *problem = "not a regular file";
        return kNoHandle;
      }
      // Kept only where the tool may have made it: anything else of the
      // name is removed and made anew.
      if (kind == OwnFile::kKept && st.kind == FileKind::kRegular &&
          st.links == 1 && st.runners) {
        if (st.read_only) {
          *problem = "cannot write: the file is read-only";
          return kNoHandle;
        }
        Handle handle = kNoHandle;
        const Opened emptied = empty_own_file(disk, resolved, &handle, problem);
        if (emptied == Opened::kOpen) return handle;
        if (emptied == Opened::kFailed) return kNoHandle;
      }
      const int removed = os::remove_entry(disk, resolved.name);
      if (removed != 0 && !os::vanished(removed)) {
        *problem = "cannot replace: " + os::reason_of(removed);
        return kNoHandle;
      }
    }
    Handle handle = kNoHandle;
    const int made = os::create_file(disk, resolved.name, kind, &handle);
    if (made == 0) {
      note_created(disk, resolved.name);
      return handle;
    }
    if (!os::already_exists(made)) {
      *problem = "cannot create: " + os::reason_of(made);
      return kNoHandle;
    }
    // Something took the name meanwhile: look again.
    resolved.exists = os::look_at(disk, resolved.name, &resolved.entry) == 0;
  }
  *problem = "cannot create: the name keeps being taken";
  return kNoHandle;
}

Handle open_for_update(Disk& disk, std::string_view name) {
  const Resolved resolved = resolve_name(disk, name);
  if (!resolved.usable) return kNoHandle;
  Located where;
  const Reach reach = os::locate(disk, resolved, &where);
  Handle handle = kNoHandle;
  FileStatus opened;
  bool open = false;
  if (reach == Reach::kFound && where.entry.kind == FileKind::kRegular) {
    // A read-only file opens for reading only, for root too.
    open = !where.entry.read_only &&
           os::open_for_writing(where, true, &handle, &opened);
    if (!open) open = os::open_for_reading(where, &handle, &opened);
  } else if (!resolved.exists && resolved.error == 0) {
    open = os::create_file(disk, resolved.name, OwnFile::kKept, &handle) == 0;
    if (open) {
      note_created(disk, resolved.name);
      open = os::status_of_handle(handle, &opened);
      if (!open) os::close_handle(handle);
    }
  }
  os::release_located(where);
  if (!open) return kNoHandle;
  if (opened.kind != FileKind::kRegular) {
    os::close_handle(handle);
    return kNoHandle;
  }
  return handle;
}

void remove_file(Disk& disk, std::string_view name) {
  const Resolved resolved = resolve_name(disk, name);
  if (!resolved.exists || resolved.entry.kind == FileKind::kDirectory) return;
  if (os::remove_entry(disk, resolved.name) == 0) {
    note_removed(disk, resolved.name);
  }
}

}  // namespace platform
