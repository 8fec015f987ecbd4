/*
 * Judges by a link target's text whether and how it is looked up, then finds the file on disk and
 * tells its length, the name found and whether the spelling matched. Classification touches no
 * disk and tests the target still escaped; escapes are decoded later, segment by segment, with a
 * second check on the result. Path look-ups share two caches in TargetDirectories, one by the
 * directory text as written and one by the names found, which hold until release_subdirectories
 * empties both.
 */
#include "annotate/target_lookup.h"

#include <utility>

#include "textio/platform.h"

namespace annotate {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `name` ends in "." and one of the endings, letters compared
// without regard to case.
bool has_listed_ending(std::string_view name,
                       const std::vector<Text>& endings) {
  for (const Text& ending : endings) {
    // Skipping names no longer than the ending keeps the index of the "." below from wrapping
    // under zero; "a.tar.gz" with "tar.gz" is 8 against 6, so name[1] must be ".".
    if (name.size() <= ending.size()) continue;
    const std::string_view tail = name.substr(name.size() - ending.size());
    if (name[name.size() - ending.size() - 1] == '.' &&
        textio::begins_folded(tail, ending)) {
      return true;
    }
  }
  return false;
}

// A relative path below the directory: no "/" at the start, and no empty,
// "." or ".." segment.
bool stays_below(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t from = 0;
  for (;;) {
    const size_t slash = path.find('/', from);
    const std::string_view segment = path.substr(
        from, slash == std::string_view::npos ? std::string_view::npos
                                              : slash - from);
    // A trailing "/" leaves an empty last segment, so "a/" fails here just as "a//b" does.
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

}  // namespace

std::vector<Text> label_endings_of(std::string_view rest) {
  std::vector<Text> endings;
  size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && is_separator(rest[at])) ++at;
    size_t end = at;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view piece = rest.substr(at, end - at);
    if (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
    // A lone "." is empty by now and dropped; kept, it would match every longer name that ends in
    // ".".
    if (!piece.empty()) {
      Text ending(piece);
      for (char& c : ending) c = textio::lower_byte(c);
      endings.push_back(std::move(ending));
    }
    at = end;
  }
  return endings;
}

LookUp look_up_kind(std::string_view target, const std::vector<Text>& endings,
                    bool address_suspicious) {
  const bool has_slash = target.find('/') != std::string_view::npos;
  if (!has_slash) {
    if (target.find_first_of(".:") == std::string_view::npos) {
      return LookUp::kName;
    }
    // "?" is tested only here: a name with neither "." nor ":" has already returned as kName.
    if (target.find_first_of(":?") == std::string_view::npos &&
        has_listed_ending(target, endings)) {
      return LookUp::kDecodedName;
    }
    return LookUp::kNone;
  }
  if (address_suspicious || endings.empty() || !stays_below(target)) {
    return LookUp::kNone;
  }
  const std::string_view last = target.substr(target.rfind('/') + 1);
  return has_listed_ending(last, endings) ? LookUp::kPath : LookUp::kNone;
}

bool decoded_segment(std::string_view segment, Text* name) {
  name->clear();
  for (size_t i = 0; i < segment.size(); ++i) {
    // Both digits must lie inside the segment, so "50%" stays as it is. "a%20b" gives 2 * 16 + 0 =
    // 32, a blank. Decoding runs once: "%2541" becomes "%41".
    if (segment[i] == '%' && i + 2 < segment.size() &&
        hex_value(segment[i + 1]) >= 0 && hex_value(segment[i + 2]) >= 0) {
      name->push_back(static_cast<char>(hex_value(segment[i + 1]) * 16 +
                                        hex_value(segment[i + 2])));
      i += 2;
    } else {
      name->push_back(segment[i]);
    }
  }
  // Tested after decoding, so "%2e%2e" and "%2F" are refused too. The explicit length 2 keeps the
  // NUL in the searched set. On false, `name` still holds the decoded text, which callers add to
  // the name they report.
  return !name->empty() && *name != "." && *name != ".." &&
         name->find_first_of(std::string_view("/\0", 2)) == Text::npos;
}

namespace {

// Where the directory part `part` of a path leads, each directory on the
// way matched like a name of the page's own directory, opened once and
// listed once per run.
TargetDirectories::Part directory_of(TargetDirectories& directories,
                                     textio::Disk& disk,
                                     std::string_view part) {
  TargetDirectories::Part found{&disk, {}, true};
  Text name;
  size_t from = 0;
  for (;;) {
    const size_t slash = part.find('/', from);
    const std::string_view segment =
        part.substr(from, slash == Text::npos ? Text::npos : slash - from);
    if (!found.found.empty()) found.found += '/';
    if (!decoded_segment(segment, &name)) {
      found.found += name;
      found.dir = nullptr;
      return found;
    }
    const textio::Resolved entry = textio::resolve_name(*found.dir, name);
    found.found += entry.name;
    found.exact = found.exact && entry.name == name;
    if (!entry.exists) {
      found.dir = nullptr;
      return found;
    }
    // Keyed by the names found, so different spellings of one directory share a single open
    // handle.
    auto known = directories.opened.find(found.found);
    if (known == directories.opened.end()) {
      textio::Disk child;
      if (!textio::open_subdirectory(*found.dir, entry, &child)) {
        // A failed open is stored without a handle, so it is not tried again for this path.
        child.dir = textio::kNoHandle;
      }
      // Map nodes stay in place when others are added, so the pointers kept in `parts` remain
      // valid.
      known = directories.opened.emplace(found.found, std::move(child)).first;
    }
    found.dir =
        known->second.dir == textio::kNoHandle ? nullptr : &known->second;
    if (found.dir == nullptr || slash == Text::npos) return found;
    from = slash + 1;
  }
}

}  // namespace

Measured measure_target(TargetDirectories& directories, textio::Disk& disk,
                        std::string_view target, LookUp kind) {
  Measured measured;
  if (kind == LookUp::kName) {
    measured.length = textio::measure_file(disk, target, &measured.found);
    measured.exact = measured.found == target;
    return measured;
  }
  textio::Disk* dir = &disk;
  std::string_view last = target;
  if (kind == LookUp::kPath) {
    const size_t slash = target.rfind('/');
    const Text part(target.substr(0, slash));
    auto known = directories.parts.find(part);
    if (known == directories.parts.end()) {
      // A part that leads nowhere is remembered as well, with a null dir.
      known =
          directories.parts.emplace(part, directory_of(directories, disk, part))
              .first;
    }
    const TargetDirectories::Part& where = known->second;
    measured.found = where.found + "/";
    measured.exact = where.exact;
    // The length is still -1 here, which stands for no such file.
    if (where.dir == nullptr) return measured;
    dir = where.dir;
    last = target.substr(slash + 1);
  }
  Text name;
  if (!decoded_segment(last, &name)) {
    measured.found += name;
    return measured;
  }
  Text found;
  measured.length = textio::measure_file(*dir, name, &found);
  measured.exact = measured.exact && found == name;
  measured.found += found;
  return measured;
}

void release_subdirectories(TargetDirectories& directories) {
  // The parts go first because their dir pointers lead into `opened`.
  directories.parts.clear();
  for (auto& [path, disk] : directories.opened) {
    textio::release_directory(disk);
  }
  directories.opened.clear();
}

}  // namespace annotate
