// Finding and measuring the files of link targets, each directory on a
// path known by identity and listed once (target_lookup.h).
#include "annotate/target_lookup.h"

#include <algorithm>
#include <utility>

#include "annotate/own_files.h"
#include "platform/directory_index.h"
#include "platform/opening.h"
#include "platform/os.h"

namespace annotate {

namespace {

// How much the memos of a run keep before they start again: bounds that
// no real site reaches, so that no site can make them grow without end.
constexpr size_t kPartsBudget = size_t{1} << 20;  // bytes of part texts

// The directories that paths lead into: the walk's, kept from run to run,
// or the run's own.
KnownDirectories& known_of(TargetDirectories& directories) {
  return directories.site != nullptr ? directories.site->known
                                     : directories.own_known;
}

// The directory `up` levels above the run's own in a walk over a site (0:
// the run's own), with its handle; nullptr when there is none.
platform::Disk* level_above(TargetDirectories& directories,
                            platform::Disk& here, size_t up,
                            platform::Entered* how, int* error) {
  *how = platform::Entered::kOpen;
  *error = 0;
  if (up == 0) return &here;
  SiteLevels* site = directories.site;
  // The deepest level is the run's own directory.
  if (site == nullptr || up >= site->levels.size()) {
    *how = platform::Entered::kAbsent;
    return nullptr;
  }
  const size_t at = site->levels.size() - 1 - up;
  *how = hold_level(*site, at, error);
  if (*how != platform::Entered::kOpen) return nullptr;
  platform::Disk& disk = site->levels[at].disk;
  platform::scan_directory(disk);
  return &disk;
}

// Whether a path that climbs `up` levels, or begins at the site's root,
// passes only into directories that everybody may search (besides the
// run's own).
bool way_up_open(const TargetDirectories& directories,
                 const platform::Disk& here, size_t up, bool from_root) {
  const SiteLevels* site = directories.site;
  if (site == nullptr) return true;
  const auto open = [&](const SiteLevel& level) {
    return level.disk.searchable_by_all || level.disk.id == here.id;
  };
  if (from_root) return open(site->levels.front());
  for (size_t k = 1; k <= up && k < site->levels.size(); ++k) {
    if (!open(site->levels[site->levels.size() - 1 - k])) return false;
  }
  return true;
}

// The directory known by `id`: the run's own, a level of the site above
// it, or one that a path led into before; nullptr when it is none of
// them.
platform::Disk* directory_known_as(TargetDirectories& directories,
                                   platform::Disk& here,
                                   const platform::FileId& id,
                                   KnownDirectory** known_out, size_t* up_out) {
  *known_out = nullptr;
  *up_out = 0;
  if (id == here.id) return &here;
  if (directories.site != nullptr) {
    const SiteLevels& site = *directories.site;
    const size_t level = level_with_id(site, id);
    // The deepest level is the run's own, which has its identity.
    if (level != kNoLevel && level + 1 < site.levels.size()) {
      platform::Entered how;
      int error = 0;
      *up_out = site.levels.size() - 1 - level;
      return level_above(directories, here, *up_out, &how, &error);
    }
  }
  KnownDirectory* known = find_known(known_of(directories), id);
  if (known == nullptr) return nullptr;
  *known_out = known;
  return &known->disk;
}

// Makes sure a known directory has its handle, opening it again from the
// directory it was entered from (held first itself) when it was let go. A
// chain of parents longer than there are known directories has a loop:
// the path is walked afresh.
platform::Entered hold_known(TargetDirectories& directories,
                             platform::Disk& here, KnownDirectory& known,
                             int* error, size_t depth = 0) {
  *error = 0;
  if (platform::directory_held(known.disk)) return platform::Entered::kOpen;
  KnownDirectories& all = known_of(directories);
  if (depth > all.known.size()) return platform::Entered::kAbsent;
  // Making room while its parents are opened again must not forget it:
  // the callers hold it.
  struct Pin {
    KnownDirectory& known;
    bool was;  // a way with a loop meets it twice
    ~Pin() { known.pinned = was; }
  } pin{known, known.pinned};
  known.pinned = true;
  KnownDirectory* parent = nullptr;
  size_t up = 0;
  platform::Disk* from =
      directory_known_as(directories, here, known.parent, &parent, &up);
  // A parent forgotten since: the path is walked afresh.
  if (from == nullptr) return platform::Entered::kAbsent;
  platform::Entered how = platform::Entered::kOpen;
  if (parent != nullptr) {
    how = hold_known(directories, here, *parent, error, depth + 1);
  } else if (!platform::directory_held(*from)) {
    return platform::Entered::kAbsent;
  }
  if (how != platform::Entered::kOpen) return how;
  platform::Disk opened;
  how = platform::reopen_route(*from, {{known.name, known.disk.id}}, &opened,
                               error);
  if (how == platform::Entered::kOpen) {
    make_room(all, &known);
    platform::take_directory_handle(known.disk, opened);
    note_held(all, known);
  }
  return how;
}

// What walking a path's directory part found: where it led, and a
// failure of the system on the way (`error`).
struct Walked {
  TargetDirectories::Part part{false, {}, {}, true};
  platform::Disk* dir = nullptr;
  int error = 0;
};

// The directory that the entry `entry` of `dir` is (a directory found in
// `dir` by its name), known by its identity from now on: opened and listed
// once per run. nullptr when it is no way on, with walked->error saying
// why where the system failed; else *known is the known directory it is
// (nullptr for one of the site's levels or the run's own).
platform::Disk* enter_directory(TargetDirectories& directories,
                                platform::Disk& here, platform::Disk& dir,
                                KnownDirectory* dir_known,
                                const platform::Resolved& entry,
                                bool open_ways_only, Walked* walked,
                                KnownDirectory** known) {
  platform::Disk child;
  int error = 0;
  platform::Entered how =
      platform::open_subdirectory(dir, entry, &child, &error);
  if (how != platform::Entered::kOpen) {
    walked->error = how == platform::Entered::kFailed ? error : 0;
    return nullptr;
  }
  // A directory that not everybody may search is no way for a page that
  // someone else may have written.
  if (open_ways_only && !child.searchable_by_all && child.id != here.id) {
    platform::release_directory(child);
    return nullptr;
  }
  size_t up = 0;
  platform::Disk* next =
      directory_known_as(directories, here, child.id, known, &up);
  KnownDirectories& all = known_of(directories);
  if (next != nullptr) {
    // A directory met again, perhaps by another way: the fresh handle
    // serves where the known one was let go.
    if (*known != nullptr && !platform::directory_held((*known)->disk)) {
      make_room(all, *known);
      platform::take_directory_handle((*known)->disk, child);
      note_held(all, **known);
    }
    platform::release_directory(child);
  } else {
    *known = &add_known(all, std::move(child), dir.id, entry.name, dir_known);
    next = &(*known)->disk;
    list_known(all, **known);
    // A listing that the system failed is not kept: the next link tries
    // again.
    if (!next->indexed && !platform::os::means_absent(next->listing_error)) {
      walked->error = next->listing_error;
      forget(all, **known);
      return nullptr;
    }
  }
  if (*known != nullptr) {
    how = hold_known(directories, here, **known, &walked->error);
    if (how != platform::Entered::kOpen) return nullptr;
  }
  return next;
}

// Where the directory part `part` of a path leads (the path up to and
// including its last "/"), each directory on the way matched like a name
// of the page's own directory, and each known by its identity.
Walked walk_part(TargetDirectories& directories, platform::Disk& here,
                 std::string_view part, bool open_ways_only) {
  Walked walked;
  TargetDirectories::Part& found = walked.part;
  const PathStart start = path_start(part);
  // The leading "/" or "../" segments stay as written; every name found
  // is followed by its "/".
  found.names = Text(part.substr(0, part.size() - start.rest.size()));
  size_t up = start.up;
  if (start.from_root) {
    up = directories.site == nullptr ? SIZE_MAX
                                     : directories.site->levels.size() - 1;
  }
  // A directory that not everybody may search is no way for a page that
  // someone else may have written: nothing behind it is found.
  if (open_ways_only &&
      !way_up_open(directories, here, start.up, start.from_root)) {
    return walked;
  }
  // A path that would climb above the site's root names no file, and
  // nothing outside the site is looked at for it.
  platform::Entered how;
  platform::Disk* dir = level_above(directories, here, up, &how, &walked.error);
  if (dir == nullptr) return walked;
  // The known directory that `dir` is, if it is one.
  KnownDirectory* dir_known = nullptr;
  Text name;
  // A part of only leading segments ("../") is that directory itself.
  for (std::string_view rest = start.rest; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest.remove_prefix(slash + 1);
    if (!decoded_segment(segment, &name)) {
      found.names += name + "/";
      return walked;
    }
    const platform::Resolved entry = platform::resolve_name(*dir, name);
    found.names += entry.name + "/";
    found.exact = found.exact && entry.name == name;
    if (entry.error != 0) {
      walked.error = entry.error;
      return walked;
    }
    if (!entry.exists) return walked;
    KnownDirectory* known = nullptr;
    dir = enter_directory(directories, here, *dir, dir_known, entry,
                          open_ways_only, &walked, &known);
    if (dir == nullptr) return walked;
    dir_known = known;
  }
  found.found = true;
  found.dir = dir->id;
  walked.dir = dir;
  return walked;
}

// Where the directory part of a path leads, remembered for the run (for
// the pages that may pass only through open ways apart from the rest).
Walked directory_of(TargetDirectories& directories, platform::Disk& here,
                    std::string_view part, bool open_ways_only) {
  Text key(1, open_ways_only ? '\1' : '\0');
  key += part;
  const auto memo = directories.parts.find(key);
  if (memo != directories.parts.end()) {
    Walked walked;
    walked.part = memo->second;
    if (!walked.part.found) return walked;
    KnownDirectory* known = nullptr;
    size_t up = 0;
    walked.dir =
        directory_known_as(directories, here, walked.part.dir, &known, &up);
    if (known != nullptr) {
      const platform::Entered how =
          hold_known(directories, here, *known, &walked.error);
      if (how == platform::Entered::kFailed) return walked;
      if (how == platform::Entered::kAbsent) walked.dir = nullptr;
    }
    if (walked.dir != nullptr) return walked;
    // Let go of since, or changed: walked again.
    directories.parts.erase(memo);
  }
  Walked walked = walk_part(directories, here, part, open_ways_only);
  // A failure of the system is not remembered: it may not last.
  if (walked.error != 0) return walked;
  if (directories.parts_bytes > kPartsBudget) {
    directories.parts.clear();
    directories.parts_bytes = 0;
  }
  directories.parts_bytes += key.size() + walked.part.names.size();
  directories.parts.emplace(std::move(key), walked.part);
  return walked;
}

// Whether the length of `entry` in `dir` may be remembered for the run:
// not when the run itself writes the file (a page or one of its own files
// in its own directory) or when the entry is a link, whose chain may lead
// to one.
bool may_remember(const TargetDirectories& directories,
                  const platform::Disk& dir, const platform::Disk& here,
                  std::string_view entry, const platform::Length& length) {
  if (length.through_link || length.error != 0 || length.bytes < 0) {
    return false;
  }
  if (dir.id != here.id || !directories.run_writes) return true;
  return !platform::ends_in_html(entry) && !is_own_file_name(entry);
}

// The length of `name` in `dir`, from the memo where it was measured
// before.
Measured measured_in(TargetDirectories& directories, platform::Disk& dir,
                     platform::Disk& here, std::string_view name) {
  Measured measured;
  std::string_view found;
  if (recall_length(directories.lengths, dir.id, name, &measured.length,
                    &found)) {
    measured.found = found;
    measured.exact = found == name;
    return measured;
  }
  const platform::Length length = platform::measure_file(dir, name);
  measured.length = length.bytes;
  measured.error = length.error;
  measured.found = length.found;
  measured.exact = length.found == name;
  measured.identified = length.bytes >= 0 && length.error == 0;
  measured.id = length.id;
  if (may_remember(directories, dir, here, length.found, length)) {
    remember_length(directories.lengths, dir.id, name, length.found,
                    length.bytes);
  }
  return measured;
}

}  // namespace

Measured measure_target(TargetDirectories& directories, platform::Disk& disk,
                        std::string_view file, LookUp kind,
                        bool open_ways_only) {
  if (kind == LookUp::kName) {
    Measured measured = measured_in(directories, disk, disk, file);
    // A name that holds escapes and names no file as written is the file
    // a web server would serve for it: "my%20setup" is "my setup".
    Text name;
    if (measured.length < 0 && measured.error == 0 &&
        file.find('%') != std::string_view::npos &&
        decoded_segment(file, &name) && name != file) {
      measured = measured_in(directories, disk, disk, name);
      measured.exact = measured.exact && measured.found == name;
    }
    return measured;
  }
  platform::Disk* dir = &disk;
  std::string_view last = file;
  Text found;
  bool exact = true;
  if (kind == LookUp::kPath) {
    const size_t slash = file.rfind('/');
    const Walked where = directory_of(
        directories, disk, file.substr(0, slash + 1), open_ways_only);
    found = where.part.names;
    exact = where.part.exact;
    if (where.dir == nullptr) {
      Measured measured;
      measured.error = where.error;
      measured.found = std::move(found);
      measured.exact = exact;
      return measured;
    }
    dir = where.dir;
    last = file.substr(slash + 1);
  }
  Text name;
  if (!decoded_segment(last, &name)) {
    Measured measured;
    measured.found = found + name;
    measured.exact = exact;
    return measured;
  }
  Measured measured = measured_in(directories, *dir, disk, name);
  measured.exact = exact && measured.exact;
  measured.found = found + measured.found;
  return measured;
}

Measured measure_local(TargetDirectories& directories, platform::Disk& disk,
                       std::string_view path, bool open_ways_only) {
  // Only its leading "/" or "../" segments: that directory itself.
  const size_t slash = path.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty()) {
    const Walked where = directory_of(directories, disk, path, open_ways_only);
    Measured measured;
    measured.error = where.error;
    measured.found = where.part.names;
    measured.exact = where.part.exact;
    measured.directory = where.dir != nullptr;
    if (where.dir != nullptr) measured.length = 1;
    if (!measured.found.empty()) measured.found.pop_back();
    return measured;
  }
  platform::Disk* dir = &disk;
  Measured measured;
  if (slash != std::string_view::npos) {
    const Walked where = directory_of(
        directories, disk, path.substr(0, slash + 1), open_ways_only);
    measured.found = where.part.names;
    measured.exact = where.part.exact;
    measured.error = where.error;
    if (where.dir == nullptr) return measured;
    dir = where.dir;
  }
  Text name;
  if (!decoded_segment(last, &name)) {
    measured.found += name;
    return measured;
  }
  Measured file = measured_in(directories, *dir, disk, name);
  file.exact = measured.exact && file.exact;
  file.found = measured.found + file.found;
  if (file.length >= 0 || file.error != 0) return file;
  // No regular file: a directory of that name is there as well, for a web
  // server that shows its index.
  const platform::Resolved entry = platform::resolve_name(*dir, name);
  if (entry.error != 0) file.error = entry.error;
  if (!entry.exists) return file;
  platform::Disk child;
  int error = 0;
  const platform::Entered how =
      platform::open_subdirectory(*dir, entry, &child, &error);
  platform::release_directory(child);
  if (how == platform::Entered::kFailed) file.error = error;
  if (how != platform::Entered::kOpen) return file;
  file.directory = true;
  file.length = 1;
  file.found = measured.found + entry.name;
  file.exact = measured.exact && entry.name == name;
  return file;
}

void release_subdirectories(TargetDirectories& directories) {
  directories.parts.clear();
  directories.parts_bytes = 0;
  forget_lengths(directories.lengths);
  // A walk's stay known for the runs after this one.
  release_known(directories.own_known);
}

}  // namespace annotate
