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
  const size_t deepest = site.levels.size() - 1;
  SiteLevel& level = site.levels.back();
  textio::scan_directory(level.disk);
  if (!level.disk.indexed) {
    report_walk_failure(shown_path(site, deepest),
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
  run.directory_line = shown_path(site, deepest);
  run.directory_name = run.directory_line;
  run.name_prefix = run.directory_line;
  run.site_paths = true;
  run.directories.site = &site;
  std::swap(run.io.disk, level.disk);
  if (run_tool(run) != 0) *status = 1;
  std::swap(run.io.disk, site.levels.back().disk);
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
      if (frames.size() > 1) pop_level(site);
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
      report_walk_failure(shown_path(site, parent),
                          error != 0
                              ? "cannot open again: " + textio::reason_of(error)
                              : "changed during the run");
      status = 1;
      top.next = top.subdirectories.size();
      continue;
    }
    textio::Disk child;
    const textio::Entered entered = textio::open_directory_entry(
        site.levels[parent].disk, name, &child, &error);
    if (entered == textio::Entered::kAbsent) continue;
    if (entered == textio::Entered::kFailed) {
      report_walk_failure(shown_path(site, parent) + name + "/",
                          "cannot open: " + textio::reason_of(error));
      status = 1;
      continue;
    }
    // Another file system, or a directory already on the way (a bind
    // mount that leads back up), is not entered.
    if (child.id.volume != site_volume ||
        level_with_id(site, child.id) != kNoLevel) {
      textio::release_directory(child);
      continue;
    }
    push_level(site, std::move(child), name);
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
    release_levels(site);
    textio::release_directory(root);
  };
  try {
    {
      textio::Channels console;
      textio::set_console_quiet(console, options.quiet);
      write_banner(console);
      textio::flush_console(console);
    }
    std::string shown = shown_root(options.dir);
    if (!textio::directory_held(root)) {
      report_walk_failure(shown, "cannot open the directory");
      return 1;
    }
    site.bound = std::max<size_t>(2, textio::directory_handle_bound() / 2);
    start_site(site, std::move(root), std::move(shown));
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
