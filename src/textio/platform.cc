// The parts of the platform layer that every system shares: the name
// index and its look-ups, the listing order, and the memo of readable
// files behind measure_file.
#include "textio/platform.h"

#include <algorithm>
#include <utility>

namespace textio {

namespace {

char fold_byte(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool ends_in_html(std::string_view name) {
  if (name.size() < 5) return false;
  return folded_name(name.substr(name.size() - 5)) == ".HTML";
}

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

}  // namespace

namespace system {

void build_index(Disk& disk) {
  std::vector<std::string> names;
  // Scanned once: a listing that failed is not tried again for every name.
  disk.scanned = true;
  disk.indexed = system::read_directory(disk, &names);
  disk.by_folded.clear();
  disk.by_folded.reserve(names.size());
  // Only the names that share a folded form, and the pages, need the
  // listing order: the whole directory is not sorted.
  for (const std::string& name : names) index_add(disk, name);
  // Kept for the whole run: the room the listing grew into goes back.
  names.shrink_to_fit();
  disk.entries = std::move(names);
}

void note_created(Disk& disk, const std::string& name) {
  if (disk.indexed) index_add(disk, name);
}

void note_removed(Disk& disk, const std::string& name) {
  if (disk.indexed) index_remove(disk, name);
}

}  // namespace system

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

Resolved resolve_name(Disk& disk, std::string_view name) {
  Resolved resolved;
  resolved.name = std::string(name);
  if (!names_an_entry(name)) return resolved;
  resolved.usable = true;
  if (!disk.indexed) {
    // Before the listing, a name that exists as written costs one look-up
    // and no scan (the site file is looked up first).
    const bool exact_first = !system::matches_any_case();
    if (exact_first && system::look_at(disk, resolved.name, &resolved.entry)) {
      resolved.exists = true;
      return resolved;
    }
    if (!disk.scanned) system::build_index(disk);
    if (!disk.indexed) {
      // An unreadable directory has no index: exact names only.
      resolved.exists =
          !exact_first && system::look_at(disk, resolved.name, &resolved.entry);
      return resolved;
    }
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
    if (system::look_at(disk, candidate, &resolved.entry)) {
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
  if (!disk.scanned) system::build_index(disk);
  std::vector<std::string> pages;
  for (const std::string& name : disk.entries) {
    if (!ends_in_html(name)) continue;
    if (name.find_first_of("\r\n") != std::string::npos) continue;
    pages.push_back(name);
  }
  std::sort(pages.begin(), pages.end(), listed_before);
  return pages;
}

namespace {

// The key under which a file without a known identity is remembered as
// readable: a file written since (by the run or another program) has
// another time or size, and is opened anew.
std::string readable_key(const Resolved& resolved) {
  std::string key = resolved.name;
  key += '\0';
  key += std::to_string(resolved.entry.size);
  key += '\0';
  key += std::to_string(resolved.entry.modified);
  return key;
}

bool known_readable(const Disk& disk, const Resolved& resolved) {
  const FileStatus& entry = resolved.entry;
  if (entry.kind != FileKind::kRegular) return false;
  return entry.id_known ? disk.readable.contains(entry.id)
                        : disk.readable_names.contains(readable_key(resolved));
}

}  // namespace

int64_t measure_file(Disk& disk, std::string_view name, std::string* found) {
  const Resolved resolved = resolve_name(disk, name);
  if (found != nullptr) *found = resolved.name;
  if (!resolved.exists) return -1;
  const FileStatus& entry = resolved.entry;
  if (known_readable(disk, resolved)) return entry.size;
  Located where;
  if (locate(disk, resolved, &where) != Reach::kFound ||
      where.entry.kind != FileKind::kRegular) {
    release_located(where);
    return -1;
  }
  // An open is the system's own answer to whether the process may read
  // the file, whatever the ids say (a user namespace, a network file
  // system), and the length is then that of the very file opened.
  FileStatus opened;
  Handle file = kNoHandle;
  const bool open = system::open_for_reading(where, &file, &opened);
  const int error = last_error();
  if (open) close_handle(file);
  // Only the very file that was looked at (and, for a link, allowed).
  const bool same = open && opened.kind == FileKind::kRegular &&
                    system::same_file(where.entry, opened);
  release_located(where);
  if (!open) return system::read_denied(error) ? 0 : -1;
  if (!same) return -1;
  // Only an entry that is the file itself is remembered: a link is walked
  // again every time, as its chain may change.
  if (entry.kind == FileKind::kLink) return opened.size;
  if (entry.id_known) {
    disk.readable.insert(opened.id);
  } else {
    disk.readable_names.insert(readable_key(resolved));
  }
  return opened.size;
}

bool system::same_file(const FileStatus& looked, const FileStatus& opened) {
  if (looked.id_known) return looked.id == opened.id;
  if (looked.kind != opened.kind) return false;
  // A directory's time moves with its entries.
  return opened.kind == FileKind::kDirectory ||
         (looked.size == opened.size && looked.modified == opened.modified);
}

Opened open_source(Disk& disk, std::string_view name, Source* source,
                   std::string* problem) {
  close_source(*source);
  const Resolved resolved = resolve_name(disk, name);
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
  }
  // Looked at before the open: opening a FIFO or a device has effects.
  if (source->where.entry.kind != FileKind::kRegular) {
    *problem = "not a regular file";
    release_located(source->where);
    return Opened::kFailed;
  }
  Handle handle = kNoHandle;
  if (!system::open_for_reading(source->where, &handle, &source->opened)) {
    *problem = "cannot open: " + reason_of(last_error());
    release_located(source->where);
    return Opened::kFailed;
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

bool open_subdirectory(const Disk& parent, const Resolved& entry, Disk* child) {
  Located where;
  if (locate(parent, entry, &where) != Reach::kFound ||
      where.entry.kind != FileKind::kDirectory) {
    release_located(where);
    return false;
  }
  Disk opened;
  const bool open = system::open_directory(where, &opened);
  release_located(where);
  if (!open) return false;
  *child = std::move(opened);
  // Listed at once: each directory that links lead into is read once.
  system::build_index(*child);
  return true;
}

void release_directory(Disk& disk) {
  flush_directories(disk);
  if (disk.dir != kNoHandle) close_handle(disk.dir);
  disk.dir = kNoHandle;
}

InjectedFaults& injected_faults() {
  static InjectedFaults faults;
  return faults;
}

}  // namespace textio
