#include "annotate/site_walk.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "annotate/report.h"
#include "annotate/run.h"
#include "annotate/site_levels.h"

namespace annotate {

namespace {

// The root as the user names it, with its "/": "./" when none was given.
std::string shown_root(const std::string& dir) {
  if (dir.empty()) return "./";
  return dir.back() == '/' ? dir : dir + "/";
}

// The subdirectories of a listed directory that the walk enters, in
// listing order: directories themselves, never a symbolic link to one, and
// no name that holds CR or LF (such a name is passed over like such a
// page).
std::vector<std::string> subdirectories_of(const textio::Disk& disk) {
  std::vector<std::string> names;
  for (size_t i = 0; i < textio::entry_count(disk); ++i) {
    const std::string_view name = textio::entry_name(disk, i);
    if (name.find_first_of("\r\n") != std::string_view::npos) continue;
    uint8_t kind = textio::entry_kind(disk, i);
    if (kind == textio::kUnknownKind) {
      // The listing did not tell: the entry itself is looked at.
      textio::FileStatus status;
      if (textio::system::look_at(disk, std::string(name), &status) != 0) {
        continue;
      }
      kind = static_cast<uint8_t>(status.kind);
    }
    if (kind == static_cast<uint8_t>(textio::FileKind::kDirectory)) {
      names.emplace_back(name);
    }
  }
  return names;
}

// One line on standard error for a directory of the walk.
void report_walk_failure(const std::string& shown, const std::string& what) {
  textio::write_error("brelmost: " + shown + ": " + what + "\n");
}

struct Frame {
  size_t level;  // the level whose subdirectories these are
  std::vector<std::string> subdirectories;
  size_t next = 0;
};

// The run of the deepest level, when it holds a page. False when memory
// ran out in it, which ends the walk.
bool run_level(const WalkOptions& options, SiteLevels& site, int* status) {
  SiteLevel& level = site.levels.back();
  textio::scan_directory(level.disk);
  if (!level.disk.indexed) {
    report_walk_failure(level.shown,
                        "cannot read the directory: " +
                            textio::reason_of(level.disk.listing_error));
    *status = 1;
    return true;
  }
  // A directory without a page gets no run, and nothing is written there.
  if (textio::list_pages(level.disk).empty()) return true;
  RunState run;
  run.dry_run = options.dry_run || options.check;
  run.check = options.check;
  run.quiet = options.quiet;
  run.banner = false;
  run.directory_line = level.shown;
  run.directory_name = level.shown;
  run.name_prefix = level.shown;
  run.site_paths = true;
  run.directories.site = &site;
  std::swap(run.io.disk, level.disk);
  if (run_tool(run) != 0) *status = 1;
  std::swap(run.io.disk, level.disk);
  return !run.out_of_memory;
}

int walk(const WalkOptions& options, SiteLevels& site) {
  int status = 0;
  if (!run_level(options, site, &status)) return 1;
  std::vector<Frame> frames;
  frames.push_back({0, subdirectories_of(site.levels[0].disk)});
  const uint64_t site_volume = site.levels[0].disk.id.volume;
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.subdirectories.size()) {
      textio::release_directory(site.levels.back().disk);
      site.levels.pop_back();
      frames.pop_back();
      continue;
    }
    const std::string name = top.subdirectories[top.next++];
    const size_t parent = top.level;
    int error = 0;
    const textio::Entered held = hold_level(site, parent, &error);
    if (held != textio::Entered::kOpen) {
      // The way back to it changed: its other subdirectories are not
      // reached.
      report_walk_failure(site.levels[parent].shown,
                          error != 0
                              ? "cannot open again: " + textio::reason_of(error)
                              : "changed during the run");
      status = 1;
      top.next = top.subdirectories.size();
      continue;
    }
    const std::string shown = site.levels[parent].shown + name + "/";
    textio::Disk child;
    const textio::Entered entered = textio::open_directory_entry(
        site.levels[parent].disk, name, &child, &error);
    if (entered == textio::Entered::kAbsent) continue;
    if (entered == textio::Entered::kFailed) {
      report_walk_failure(shown, "cannot open: " + textio::reason_of(error));
      status = 1;
      continue;
    }
    // Another file system, or a directory already on the way (a bind
    // mount that leads back up), is not entered.
    const bool on_the_way = std::any_of(
        site.levels.begin(), site.levels.end(),
        [&](const SiteLevel& level) { return level.disk.id == child.id; });
    if (child.id.volume != site_volume || on_the_way) {
      textio::release_directory(child);
      continue;
    }
    make_room_for_level(site);
    site.levels.push_back({std::move(child), name, shown, {}});
    if (!run_level(options, site, &status)) return 1;
    frames.push_back(
        {site.levels.size() - 1, subdirectories_of(site.levels.back().disk)});
  }
  return status;
}

}  // namespace

int walk_site(const WalkOptions& options, textio::Disk root) {
  SiteLevels site;
  const auto release = [&] {
    for (SiteLevel& level : site.levels) textio::release_directory(level.disk);
    site.levels.clear();
    textio::release_directory(root);
  };
  try {
    {
      textio::Channels console;
      textio::set_console_quiet(console, options.quiet);
      write_banner(console);
      textio::flush_console(console);
    }
    const std::string shown = shown_root(options.dir);
    if (!textio::directory_held(root)) {
      report_walk_failure(shown, "cannot open the directory");
      return 1;
    }
    site.bound = std::max<size_t>(2, textio::directory_handle_bound() / 2);
    site.levels.push_back({std::move(root), "", shown, {}});
    root = textio::Disk{};
    const int status = walk(options, site);
    release();
    return status;
  } catch (const std::bad_alloc&) {
    release();
    try {
      report_walk_failure(shown_root(options.dir),
                          "cannot go on: out of memory");
    } catch (const std::bad_alloc&) {
      textio::write_error("brelmost: out of memory\n");
    }
    return 1;
  }
}

}  // namespace annotate
