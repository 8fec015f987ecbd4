// The index of a directory's entries and the Disk that holds it: names
// matched without regard to letter case in listing order, from one
// listing; the Disk's handles, let go and taken back; the descriptor
// budgets of a run.
#include "platform/directory_index.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"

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

namespace {

// Reads the directory into its index: taken only once it is whole.
void build_index(Disk& disk) {
  // The disk takes the index only once it is whole: memory running out
  // on the way leaves the directory unlisted, to be listed when it is
  // next asked, never with part of an index taken for all of it.
  DirectoryIndex index;
  const int error = os::read_directory(disk, &index);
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

}  // namespace

void note_created(Disk& disk, const std::string& name) {
  if (disk.indexed) index_add(disk.index, name, kUnknownKind);
}

void note_removed(Disk& disk, const std::string& name) {
  if (disk.indexed) index_remove(disk.index, name);
}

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
  if (!disk.scanned) build_index(disk);
}

bool directory_held(const Disk& disk) { return disk.dir != kNoHandle; }

void let_go_of_directory(Disk& disk) {
  // A page renamed into it must still be flushed: now, while it is held.
  flush_directories(disk);
  // A lock on the directory goes with its handle.
  if (disk.lock == disk.dir) disk.lock = kNoHandle;
  if (disk.dir != kNoHandle) os::close_handle(disk.dir);
  disk.dir = kNoHandle;
}

namespace {

void close_handles(Disk& disk) {
  for (Handle dir : disk.renamed_dirs) os::close_handle(dir);
  disk.renamed_dirs.clear();
  // Where the lock is one on the directory, it is the directory's handle.
  if (disk.lock != kNoHandle && disk.lock != disk.dir)
    os::close_handle(disk.lock);
  disk.lock = kNoHandle;
  if (disk.dir != kNoHandle) os::close_handle(disk.dir);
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

void hold_directory(Disk* disk, Handle dir, std::string path, FileId id,
                    bool writable_by_others, bool searchable_by_all) {
  *disk = Disk{};
  disk->dir = dir;
  disk->path = std::move(path);
  disk->id = id;
  disk->writable_by_others = writable_by_others;
  disk->searchable_by_all = searchable_by_all;
}

Locked lock_directory(Disk& disk, bool shared) {
  Handle lock = kNoHandle;
  const Locked locked = os::lock_directory(disk, shared, &lock);
  if (locked == Locked::kYes) {
    unlock_directory(disk);
    disk.lock = lock;
  }
  return locked;
}

void unlock_directory(Disk& disk) {
  // Only a lock that was taken is given back: every directory a path
  // passes through is released too.
  if (disk.lock != kNoHandle) os::unlock_directory(disk.lock);
  disk.lock = kNoHandle;
}

void take_index(Disk& disk, Disk& from) {
  if (disk.scanned || !from.scanned || !(disk.id == from.id)) return;
  disk.index = std::move(from.index);
  disk.scanned = true;
  disk.indexed = from.indexed;
  disk.listing_error = from.listing_error;
}

Disk share_directory(Disk& disk) {
  Disk shared;
  shared.dir = os::second_handle(disk.dir);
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
  if (disk.dir != kNoHandle) os::close_handle(disk.dir);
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

// Looks at one entry for resolve_name: found, or absent, or failed.
bool looked_at(const Disk& disk, const std::string& name, Resolved* resolved,
               bool* absent) {
  const int error = os::look_at(disk, name, &resolved->entry);
  *absent = error != 0 && os::means_absent(error);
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
  if (!disk.indexed || !os::names_an_entry(name)) return false;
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

bool listed_regular_file(const Disk& disk, std::string_view name,
                         std::string_view* entry) {
  return listed_file(disk, name, entry);
}

Resolved resolve_name(Disk& disk, std::string_view name) {
  Resolved resolved;
  resolved.name = std::string(name);
  if (!os::names_an_entry(name)) return resolved;
  resolved.usable = true;
  bool absent = false;
  if (!disk.indexed) {
    // Before the listing, a name that exists as written costs one look-up
    // and no scan (the site file is looked up first).
    const bool exact_first = !os::matches_any_case();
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
          !os::means_absent(disk.listing_error)) {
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
bool release_directory(Disk& disk, std::string* problem) {
  const bool flushed = flush_directories(disk, problem);
  unlock_directory(disk);
  if (disk.dir != kNoHandle) os::close_handle(disk.dir);
  disk.dir = kNoHandle;
  return flushed;
}

Disk current_directory() { return os::directory_at("."); }

bool flush_directories(Disk& disk, std::string* problem) {
  const auto flush = [&](Handle dir) {
    if (!os::flush_directory(dir) && disk.flush_error == 0) {
      disk.flush_error = os::last_error();
    }
  };
  if (disk.renamed_here && disk.dir != kNoHandle) flush(disk.dir);
  disk.renamed_here = false;
  for (Handle dir : disk.renamed_dirs) {
    flush(dir);
    os::close_handle(dir);
  }
  disk.renamed_dirs.clear();
  if (disk.flush_error == 0) return true;
  if (problem != nullptr) {
    *problem = "cannot flush the directory: " + os::reason_of(disk.flush_error);
  }
  return false;
}

void note_renamed(Disk& disk, Handle dir) {
  if (dir == disk.dir) {
    disk.renamed_here = true;
    return;
  }
  FileStatus renamed;
  if (!os::status_of_handle(dir, &renamed)) return;
  for (Handle known : disk.renamed_dirs) {
    FileStatus held;
    if (os::status_of_handle(known, &held) && held.id == renamed.id) return;
  }
  // A few are held for the flush at the end; past them (pages that are
  // links into many directories) a directory is flushed at once.
  constexpr size_t kHeldForFlush = 4;
  const Handle held = disk.renamed_dirs.size() < kHeldForFlush
                          ? os::second_handle(dir)
                          : kNoHandle;
  if (held == kNoHandle) {
    if (!os::flush_directory(dir) && disk.flush_error == 0) {
      disk.flush_error = os::last_error();
    }
    return;
  }
  try {
    disk.renamed_dirs.push_back(held);
  } catch (...) {
    os::close_handle(held);
    throw;
  }
}

namespace {

// Room for the standard streams, the run's own files, a page and its new
// file, a file being measured and the links walked on the way.
constexpr size_t kOtherHandles = 20;

}  // namespace

size_t directory_handle_bound() {
  const size_t free = os::free_handles();
  const size_t left = free > kOtherHandles ? free - kOtherHandles : 0;
  return std::clamp<size_t>(left / 2, 2, 512);
}

namespace {

// What a page in flight may hold: its handle, its new file's, a directory
// of its own (its name was a link), and, once its run has ended and waits
// for it, that run's directory and run log.
constexpr size_t kHandlesPerPage = 5;

// The handles that the directories leave to the pages.
size_t left_to_pages() {
  const size_t taken = kOtherHandles + directory_handle_bound();
  const size_t free = os::free_handles();
  return free > taken ? free - taken : 0;
}

}  // namespace

size_t pages_in_flight_bound() {
  // Each with room for its handle to wait for its close besides.
  return std::min<size_t>(left_to_pages() / (kHandlesPerPage + 1),
                          kMostPagesInFlight);
}

size_t closing_bound() {
  const size_t held = kHandlesPerPage * pages_in_flight_bound();
  const size_t left = left_to_pages();
  return std::min<size_t>(left > held ? left - held : 0, kMostClosing);
}

}  // namespace platform
