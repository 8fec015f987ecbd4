// The parts of the platform layer that every system shares: the name
// index and its look-ups, the listing order, measuring and opening files,
// what a terminal is shown, and the failures that tests inject.
#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

char fold_byte(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// A record: the kind byte, the name's length in two bytes (low first),
// the name; the length spares a search for the name's end at every step
// of a look-up.
constexpr size_t kRecordHead = 3;

// The name in the record that begins at `at`.
std::string_view record_name(const DirectoryIndex& index, uint32_t at) {
  const auto* head =
      reinterpret_cast<const unsigned char*>(index.records.data() + at);
  const size_t size = head[1] | static_cast<size_t>(head[2]) << 8;
  return std::string_view(index.records.data() + at + kRecordHead, size);
}

// -1, 0 or 1 as `a` folded compares with `b` folded: the key under which
// names match without letter case.
int compare_folded(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char fa = fold_byte(a[i]), fb = fold_byte(b[i]);
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The entries of the index whose names fold to what `name` folds to, in
// listing order (which sorts by the folded name first).
std::pair<std::vector<uint32_t>::const_iterator,
          std::vector<uint32_t>::const_iterator>
same_folded(const DirectoryIndex& index, std::string_view name) {
  const auto below = [&](uint32_t at, std::string_view key) {
    return compare_folded(record_name(index, at), key) < 0;
  };
  const auto above = [&](std::string_view key, uint32_t at) {
    return compare_folded(key, record_name(index, at)) < 0;
  };
  const auto first =
      std::lower_bound(index.order.begin(), index.order.end(), name, below);
  return {first, std::upper_bound(first, index.order.end(), name, above)};
}

// Where an entry of this name stands in listing order.
std::vector<uint32_t>::iterator place_of(DirectoryIndex& index,
                                         std::string_view name) {
  return std::lower_bound(index.order.begin(), index.order.end(), name,
                          [&](uint32_t at, std::string_view key) {
                            return listed_before(record_name(index, at), key);
                          });
}

void index_add(DirectoryIndex& index, std::string_view name, uint8_t kind) {
  const auto at = place_of(index, name);
  if (at != index.order.end() && record_name(index, *at) == name) return;
  const size_t offset = index.records.size();
  add_listed(index, name, kind);
  // add_listed put the record's place at the end: it moves to its own.
  index.order.pop_back();
  index.order.insert(place_of(index, name), static_cast<uint32_t>(offset));
}

void index_remove(DirectoryIndex& index, std::string_view name) {
  const auto at = place_of(index, name);
  // The record's bytes stay in the block: only its place goes.
  if (at != index.order.end() && record_name(index, *at) == name) {
    index.order.erase(at);
  }
}

}  // namespace

void add_listed(DirectoryIndex& index, std::string_view name, uint8_t kind) {
  const size_t offset = index.records.size();
  // Places are 32 bits wide: a directory whose names fill more than
  // that cannot be indexed. No system makes a name of 64 KiB.
  if (offset + name.size() + kRecordHead > UINT32_MAX || name.size() > 0xFFFF) {
    throw std::bad_alloc();
  }
  index.records += static_cast<char>(kind);
  index.records += static_cast<char>(name.size() & 0xFF);
  index.records += static_cast<char>(name.size() >> 8);
  index.records += name;
  index.order.push_back(static_cast<uint32_t>(offset));
}

namespace system {

void build_index(Disk& disk) {
  // The disk takes the index only once it is whole: memory running out
  // on the way leaves the directory unlisted, to be listed when it is
  // next asked, never with part of an index taken for all of it.
  DirectoryIndex index;
  const int error = system::read_directory(disk, &index);
  // Kept for the whole run: the room the listing grew into goes back, but
  // for the few files the run makes itself (growing a large index by
  // doubling for them would hold it twice for a moment).
  constexpr size_t kRoomForOwnFiles = 8;
  // A string's reserve grows to twice what it holds at least: the block is
  // copied into one made with its room from the start.
  std::string records;
  records.reserve(index.records.size() + kRoomForOwnFiles * 32);
  records = index.records;
  index.records = std::move(records);
  index.order.shrink_to_fit();
  index.order.reserve(index.order.size() + kRoomForOwnFiles);
  std::sort(
      index.order.begin(), index.order.end(), [&](uint32_t a, uint32_t b) {
        return listed_before(record_name(index, a), record_name(index, b));
      });
  disk.index = std::move(index);
  // Scanned once: a listing that failed is not tried again for every name.
  disk.scanned = true;
  disk.listing_error = error;
  disk.indexed = error == 0;
}

void note_created(Disk& disk, const std::string& name) {
  if (disk.indexed) index_add(disk.index, name, kUnknownKind);
}

void note_removed(Disk& disk, const std::string& name) {
  if (disk.indexed) index_remove(disk.index, name);
}

}  // namespace system

size_t index_size(const Disk& disk) {
  return disk.index.records.capacity() +
         disk.index.order.capacity() * sizeof(uint32_t);
}

size_t entry_count(const Disk& disk) { return disk.index.order.size(); }

bool may_hold(const Disk& disk, std::string_view name) {
  if (!disk.indexed) return true;
  const auto [first, last] = same_folded(disk.index, name);
  return first != last;
}

std::string_view entry_name(const Disk& disk, size_t at) {
  return record_name(disk.index, disk.index.order[at]);
}

uint8_t entry_kind(const Disk& disk, size_t at) {
  return static_cast<uint8_t>(disk.index.records[disk.index.order[at]]);
}

void scan_directory(Disk& disk) {
  if (!disk.scanned) system::build_index(disk);
}

bool directory_held(const Disk& disk) { return disk.dir != kNoHandle; }

void let_go_of_directory(Disk& disk) {
  // A page renamed into it must still be flushed: now, while it is held.
  flush_directories(disk);
  // A lock on the directory goes with its handle.
  if (disk.lock == disk.dir) disk.lock = kNoHandle;
  if (disk.dir != kNoHandle) close_handle(disk.dir);
  disk.dir = kNoHandle;
}

namespace {

void close_handles(Disk& disk) {
  for (Handle dir : disk.renamed_dirs) close_handle(dir);
  disk.renamed_dirs.clear();
  // Where the lock is one on the directory, it is the directory's handle.
  if (disk.lock != kNoHandle && disk.lock != disk.dir) close_handle(disk.lock);
  disk.lock = kNoHandle;
  if (disk.dir != kNoHandle) close_handle(disk.dir);
  disk.dir = kNoHandle;
}

}  // namespace

Disk::Disk(Disk&& other) noexcept
    : dir(std::exchange(other.dir, kNoHandle)),
      path(std::move(other.path)),
      id(other.id),
      writable_by_others(other.writable_by_others),
      searchable_by_all(other.searchable_by_all),
      scanned(other.scanned),
      indexed(other.indexed),
      listing_error(other.listing_error),
      index(std::move(other.index)),
      renamed_dirs(std::move(other.renamed_dirs)),
      renamed_here(other.renamed_here),
      flush_error(other.flush_error),
      lock(std::exchange(other.lock, kNoHandle)),
      passes_on_access_list(other.passes_on_access_list) {
  other.renamed_dirs.clear();
}

Disk& Disk::operator=(Disk&& other) noexcept {
  if (this == &other) return *this;
  close_handles(*this);
  dir = std::exchange(other.dir, kNoHandle);
  path = std::move(other.path);
  id = other.id;
  writable_by_others = other.writable_by_others;
  searchable_by_all = other.searchable_by_all;
  scanned = other.scanned;
  indexed = other.indexed;
  listing_error = other.listing_error;
  index = std::move(other.index);
  renamed_dirs = std::move(other.renamed_dirs);
  other.renamed_dirs.clear();
  renamed_here = other.renamed_here;
  flush_error = other.flush_error;
  lock = std::exchange(other.lock, kNoHandle);
  passes_on_access_list = other.passes_on_access_list;
  return *this;
}

Disk::~Disk() { close_handles(*this); }

void take_index(Disk& disk, Disk& from) {
  if (disk.scanned || !from.scanned || !(disk.id == from.id)) return;
  disk.index = std::move(from.index);
  disk.scanned = true;
  disk.indexed = from.indexed;
  disk.listing_error = from.listing_error;
}

Disk share_directory(Disk& disk) {
  Disk shared;
  shared.dir = system::second_handle(disk.dir);
  shared.path = disk.path;
  shared.id = disk.id;
  shared.writable_by_others = disk.writable_by_others;
  shared.searchable_by_all = disk.searchable_by_all;
  shared.scanned = disk.scanned;
  shared.indexed = disk.indexed;
  shared.listing_error = disk.listing_error;
  shared.index = std::move(disk.index);
  shared.passes_on_access_list = disk.passes_on_access_list;
  return shared;
}

void take_directory_handle(Disk& disk, Disk& opened) {
  if (disk.lock == disk.dir) disk.lock = kNoHandle;
  if (disk.dir != kNoHandle) close_handle(disk.dir);
  disk.dir = opened.dir;
  opened.dir = kNoHandle;
}

std::string folded_name(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = fold_byte(c);
  return folded;
}

bool ends_in_html(std::string_view name) {
  return name.size() >= 5 &&
         compare_folded(name.substr(name.size() - 5), ".HTML") == 0;
}

bool listed_before(std::string_view a, std::string_view b) {
  const int folded = compare_folded(a, b);
  if (folded != 0) return folded < 0;
  return a < b;  // std::string_view compares bytes as unsigned
}

namespace {

bool shows_as_is(unsigned char c) {
  return (c >= 32 && c != 127) || c == '\t' || c == '\r' || c == '\n';
}

// The length of the valid UTF-8 sequence that begins at text[at] (no
// overlong form, no surrogate, nothing past U+10FFFF), or 0.
size_t utf8_sequence_at(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const unsigned lead = byte(0);
  const auto tail = [&](size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return tail(1, low, high) && tail(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return tail(1, low, high) && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string terminal_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      shown += shows_as_is(c) ? static_cast<char>(c) : '?';
      ++at;
      continue;
    }
    const size_t length = utf8_sequence_at(text, at);
    if (length == 0) {
      shown += c <= 0x9F ? '?' : static_cast<char>(c);
      ++at;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      shown += '?';
      at += length;
    } else {
      shown.append(text.substr(at, length));
      at += length;
    }
  }
  return shown;
}

namespace {

// Looks at one entry for resolve_name: found, or absent, or failed.
bool looked_at(const Disk& disk, const std::string& name, Resolved* resolved,
               bool* absent) {
  const int error = system::look_at(disk, name, &resolved->entry);
  *absent = error != 0 && means_absent(error);
  if (error == 0) {
    resolved->exists = true;
    resolved->name = name;
  } else if (!*absent) {
    resolved->error = error;
  }
  return error == 0;
}

// The entry that resolve_name tries first for `name` (the name as written,
// else its first other letter case in listing order), where the listing
// showed it as a regular file.
bool listed_file(const Disk& disk, std::string_view name,
                 std::string_view* entry) {
  if (!disk.indexed || !names_an_entry(name)) return false;
  const auto [first, last] = same_folded(disk.index, name);
  if (first == last) return false;
  const auto exact = std::find_if(first, last, [&](uint32_t at) {
    return record_name(disk.index, at) == name;
  });
  const uint32_t at = exact != last ? *exact : *first;
  if (static_cast<uint8_t>(disk.index.records[at]) !=
      static_cast<uint8_t>(FileKind::kRegular)) {
    return false;
  }
  *entry = record_name(disk.index, at);
  return true;
}

}  // namespace

Resolved resolve_name(Disk& disk, std::string_view name) {
  Resolved resolved;
  resolved.name = std::string(name);
  if (!names_an_entry(name)) return resolved;
  resolved.usable = true;
  bool absent = false;
  if (!disk.indexed) {
    // Before the listing, a name that exists as written costs one look-up
    // and no scan (the site file is looked up first).
    const bool exact_first = !system::matches_any_case();
    if (exact_first &&
        (looked_at(disk, resolved.name, &resolved, &absent) || !absent)) {
      return resolved;
    }
    scan_directory(disk);
    if (!disk.indexed) {
      // A directory without an index answers for exact names only; one
      // whose listing failed cannot say that a name is absent.
      if (!exact_first) looked_at(disk, resolved.name, &resolved, &absent);
      if (!resolved.exists && resolved.error == 0 &&
          !means_absent(disk.listing_error)) {
        resolved.error = disk.listing_error;
      }
      return resolved;
    }
  }
  // With the index, a name it does not hold costs no look-up at all: the
  // run works on the directory as listed, plus the files it makes itself.
  // The name as written first, then its other letter cases in listing
  // order. The index may have fallen behind other programs: vanished names
  // are skipped, and dropped from it once the look-up is done; a look-up
  // that failed keeps its name.
  const auto [first, last] = same_folded(disk.index, name);
  std::vector<std::string> candidates;
  for (auto it = first; it != last; ++it) {
    const std::string_view entry = record_name(disk.index, *it);
    if (entry == name) {
      candidates.insert(candidates.begin(), std::string(entry));
    } else {
      candidates.emplace_back(entry);
    }
  }
  std::vector<std::string> vanished;
  for (const std::string& candidate : candidates) {
    if (looked_at(disk, candidate, &resolved, &absent)) break;
    if (!absent) break;
    vanished.push_back(candidate);
  }
  for (const std::string& gone : vanished) index_remove(disk.index, gone);
  return resolved;
}

std::vector<std::string> list_pages(Disk& disk) {
  // A look-up before the listing (the site file's) may have built the
  // index already: the directory is read once per run, not twice. The
  // index is in listing order already.
  scan_directory(disk);
  std::vector<std::string> pages;
  for (size_t i = 0; i < entry_count(disk); ++i) {
    const std::string_view name = entry_name(disk, i);
    if (!ends_in_html(name)) continue;
    if (name.find_first_of("\r\n") != std::string::npos) continue;
    pages.emplace_back(name);
  }
  return pages;
}

Length measure_file(Disk& disk, std::string_view name) {
  Length length;
  // A name that the listing showed as a regular file is opened straight
  // away, never through a link and never waiting: the open and the status
  // of what it opened are the whole measurement. A failure of the system
  // is the answer; anything else on the way (a link now, gone, refused,
  // another kind) takes the careful way, which says what it is.
  std::string_view listed;
  if (listed_file(disk, name, &listed)) {
    Located where{disk.dir, false, disk.path, std::string(listed), {}};
    Handle file = kNoHandle;
    FileStatus opened;
    if (!system::open_for_reading(where, &file, &opened)) {
      const int error = last_error();
      if (!means_absent(error)) {
        length.found = std::move(where.name);
        length.error = error;
        return length;
      }
    } else {
      close_handle(file);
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
  const Reach reach = locate(disk, resolved, &where);
  if (reach == Reach::kFailed) length.error = where.error;
  if (reach != Reach::kFound || where.entry.kind != FileKind::kRegular) {
    release_located(where);
    return length;
  }
  // An open is the system's own answer to whether the process may read
  // the file, whatever the ids say (a user namespace, a network file
  // system), and the length is then that of the very file opened.
  FileStatus opened;
  Handle file = kNoHandle;
  const bool open = system::open_for_reading(where, &file, &opened);
  const int error = open ? 0 : last_error();
  if (open) close_handle(file);
  // Only the very file that was looked at (and, for a link, allowed).
  const bool same = open && opened.kind == FileKind::kRegular &&
                    system::same_file(where.entry, opened);
  release_located(where);
  if (!open) {
    if (system::read_denied(error)) {
      length.bytes = 0;
    } else if (!means_absent(error)) {
      length.error = error;
    }
    return length;
  }
  if (!same) return length;
  length.bytes = opened.size;
  length.id = opened.id;
  return length;
}

bool system::resolve_own_file(Disk& disk, std::string_view name,
                              Resolved* resolved, std::string* problem) {
  problem->clear();
  *resolved = resolve_name(disk, name);
  if (!resolved->usable) {
    *problem = "cannot create: not a file name";
    return false;
  }
  // What a look-up that failed would have found is not known: nothing is
  // made or removed in its place.
  if (resolved->error != 0) {
    *problem = "cannot write: " + reason_of(resolved->error);
    return false;
  }
  return true;
}

bool system::same_file(const FileStatus& looked, const FileStatus& opened) {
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
  if (!listed_file(disk, name, &entry) || entry != name) return Opened::kNoFile;
  source->where = Located{disk.dir, false, disk.path, std::string(name), {}};
  Handle handle = kNoHandle;
  if (!system::open_for_reading(source->where, &handle, &source->opened)) {
    // Gone, a link now, or refused: the careful way tells which.
    const int error = last_error();
    if (means_absent(error)) return Opened::kNoFile;
    *problem = "cannot open: " + reason_of(error);
    return Opened::kFailed;
  }
  if (source->opened.kind == FileKind::kLink) {
    close_handle(handle);
    return Opened::kNoFile;
  }
  if (source->opened.kind != FileKind::kRegular) {
    close_handle(handle);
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
    release_located(source->where);
  }
  const Resolved resolved = resolve_name(disk, name);
  if (resolved.error != 0) {
    *problem = "cannot open: " + reason_of(resolved.error);
    return Opened::kFailed;
  }
  if (!resolved.exists) {
    *problem = "cannot open: " + no_such_file();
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
    case Reach::kFailed:
      *problem = "cannot open: " + reason_of(source->where.error);
      release_located(source->where);
      return Opened::kFailed;
  }
  // Looked at before the open: opening a FIFO or a device has effects.
  if (source->where.entry.kind != FileKind::kRegular) {
    *problem = "not a regular file";
    const bool directory = source->where.entry.kind == FileKind::kDirectory;
    release_located(source->where);
    return directory ? Opened::kDirectory : Opened::kFailed;
  }
  Handle handle = kNoHandle;
  if (!system::open_for_reading(source->where, &handle, &source->opened)) {
    // Gone between the look and the open: no such file, as if the look
    // had come a moment later.
    const int error = last_error();
    *problem = "cannot open: " + reason_of(error);
    release_located(source->where);
    return system::vanished(error) ? Opened::kNoFile : Opened::kFailed;
  }
  // The file opened must be the regular file that was looked at (and, for
  // a link, allowed): another one put at the name meanwhile is not read.
  if (source->opened.kind != FileKind::kRegular ||
      !system::same_file(source->where.entry, source->opened)) {
    close_handle(handle);
    *problem = "cannot open: the file changed while it was opened";
    release_located(source->where);
    return Opened::kFailed;
  }
  source->handle = handle;
  problem->clear();
  return Opened::kOpen;
}

void close_source(Source& source) {
  if (source.handle != kNoHandle) close_handle(source.handle);
  source.handle = kNoHandle;
  release_located(source.where);
}

Entered open_subdirectory(const Disk& parent, const Resolved& entry,
                          Disk* child, int* error) {
  *error = entry.error;
  if (entry.error != 0) return Entered::kFailed;
  Located where;
  const Reach reach = locate(parent, entry, &where);
  if (reach != Reach::kFound || where.entry.kind != FileKind::kDirectory) {
    *error = reach == Reach::kFailed ? where.error : 0;
    release_located(where);
    return *error != 0 ? Entered::kFailed : Entered::kAbsent;
  }
  Disk opened;
  *error = system::open_directory(where, &opened);
  release_located(where);
  if (*error != 0) {
    return means_absent(*error) ? Entered::kAbsent : Entered::kFailed;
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
    const int looked = system::look_at(*from, step.name, &entry.entry);
    entry.exists = looked == 0;
    if (looked != 0 && !means_absent(looked)) {
      *error = looked;
      release_directory(at);
      return Entered::kFailed;
    }
    Located where;
    const Reach reach = locate(*from, entry, &where);
    Disk next;
    const int opened =
        reach == Reach::kFound && where.entry.kind == FileKind::kDirectory
            ? system::open_directory(where, &next)
            : (reach == Reach::kFailed ? where.error : -1);
    release_located(where);
    release_directory(at);
    if (opened != 0 || next.id != step.id) {
      release_directory(next);
      if (opened > 0 && !means_absent(opened)) {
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

bool release_directory(Disk& disk, std::string* problem) {
  const bool flushed = flush_directories(disk, problem);
  unlock_directory(disk);
  if (disk.dir != kNoHandle) close_handle(disk.dir);
  disk.dir = kNoHandle;
  return flushed;
}

InjectedFaults& injected_faults() {
  static InjectedFaults faults;
  return faults;
}

bool inject(InjectedFault& fault) {
  if (fault.count <= 0) return false;
  if (fault.skip > 0) {
    --fault.skip;
    return false;
  }
  --fault.count;
  system::set_injected_error(fault);
  return true;
}

}  // namespace platform
