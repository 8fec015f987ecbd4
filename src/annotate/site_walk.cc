// The walk over a site: each directory with a page run in turn, depth
// first, the runs' file work overlapping (site_walk.h).
#include "annotate/site_walk.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "annotate/report.h"
#include "annotate/run.h"
#include "annotate/site_levels.h"
#include "platform/directory_index.h"
#include "platform/os.h"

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
std::vector<std::string> subdirectories_of(const platform::Disk& disk) {
  std::vector<std::string> names;
  for (size_t i = 0; i < platform::entry_count(disk); ++i) {
    const std::string_view name = platform::entry_name(disk, i);
    if (name.find_first_of("\r\n") != std::string_view::npos) continue;
    uint8_t kind = platform::entry_kind(disk, i);
    if (kind == platform::kUnknownKind) {
      // The listing did not tell: the entry itself is looked at.
      platform::FileStatus status;
      if (platform::os::look_at(disk, std::string(name), &status) != 0) {
        continue;
      }
      kind = static_cast<uint8_t>(status.kind);
    }
    if (kind == static_cast<uint8_t>(platform::FileKind::kDirectory)) {
      names.emplace_back(name);
    }
  }
  return names;
}

struct Frame {
  size_t level;  // the level whose subdirectories these are
  std::vector<std::string> subdirectories;
  size_t next = 0;
};

// What the walk keeps besides its levels: the runs share one queue of
// pages under way and standard error; a run that ended with pages under
// way waits here until they settle.
struct Walk {
  const RunOptions& options;
  SiteLevels site;
  std::shared_ptr<RunShared> shared;
  // (A vector: an empty one asks for no memory.)
  std::vector<std::unique_ptr<RunState>> waiting;
  int status = 0;
};

// Gives back the runs that waited and are finished now, with their
// outcome.
void drop_finished(Walk& walk) {
  while (!walk.waiting.empty() && walk.waiting.front()->finished) {
    RunState& run = *walk.waiting.front();
    if (run.failed || run.findings > 0) walk.status = 1;
    platform::release_directory(run.io.disk);
    walk.waiting.erase(walk.waiting.begin());
  }
}

// The run of the deepest level, when it holds a page. False when memory
// ran out in it, which ends the walk.
bool run_level(Walk& walk) {
  SiteLevels& site = walk.site;
  const size_t deepest = site.levels.size() - 1;
  SiteLevel& level = site.levels.back();
  platform::scan_directory(level.disk);
  if (!level.disk.indexed) {
    report_walk_failure(*walk.shared, shown_path(site, deepest),
                        "cannot read the directory: " +
                            platform::os::reason_of(level.disk.listing_error));
    walk.status = 1;
    return true;
  }
  // A directory without a page gets no run, and nothing is written there.
  if (platform::list_pages(level.disk).empty()) return true;
  auto owned = std::make_unique<RunState>();
  RunState& run = *owned;
  // Room to wait is made first: a run that ends with pages under way is
  // in their queue, and must not go for want of memory.
  walk.waiting.reserve(walk.waiting.size() + 1);
  run.directory_line = shown_path(site, deepest);
  set_up_run(run, walk.options, std::move(level.disk), run.directory_line);
  run.shared = walk.shared;
  run.banner = false;
  run.site_paths = true;
  run.directories.site = &site;
  const int status = run_tool(run);
  if (!run.ended || run.finished) {
    if (status != 0) walk.status = 1;
    std::swap(run.io.disk, site.levels.back().disk);
  } else {
    // Its pages are still under way: the run keeps its directory's handle
    // and lock for them, and the walk goes on with a handle of its own.
    walk.waiting.push_back(std::move(owned));
    site.levels.back().disk = platform::share_directory(run.io.disk);
  }
  drop_finished(walk);
  return !run.out_of_memory;
}

int walk_levels(Walk& walk) {
  SiteLevels& site = walk.site;
  if (!run_level(walk)) return 1;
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
    const platform::Entered held = hold_level(site, parent, &error);
    if (held != platform::Entered::kOpen) {
      // The way back to it changed: its other subdirectories are not
      // reached.
      walk.status = 1;
      report_walk_failure(
          *walk.shared, shown_path(site, parent),
          error != 0 ? "cannot open again: " + platform::os::reason_of(error)
                     : "changed during the run");
      top.next = top.subdirectories.size();
      continue;
    }
    platform::Disk child;
    const platform::Entered entered = platform::os::open_directory_entry(
        site.levels[parent].disk, name, &child, &error);
    if (entered == platform::Entered::kAbsent) continue;
    if (entered == platform::Entered::kFailed) {
      walk.status = 1;
      report_walk_failure(*walk.shared, shown_path(site, parent) + name + "/",
                          "cannot open: " + platform::os::reason_of(error));
      continue;
    }
    // Another file system, or a directory already on the way (a bind
    // mount that leads back up), is not entered.
    if (child.id.volume != site_volume ||
        level_with_id(site, child.id) != kNoLevel) {
      platform::release_directory(child);
      continue;
    }
    push_level(site, std::move(child), name);
    if (!run_level(walk)) return 1;
    frames.push_back(
        {site.levels.size() - 1, subdirectories_of(site.levels.back().disk)});
  }
  // The last pages under way take their places, and the runs that waited
  // for them are finished.
  settle_pages(*walk.shared, true);
  drop_finished(walk);
  return walk.status;
}

}  // namespace

int walk_site(const RunOptions& options, platform::Disk root) {
  Walk walk{options, {}, nullptr, {}, 0};
  const auto release = [&] {
    if (walk.shared != nullptr) abandon_pages(*walk.shared);
    drop_finished(walk);
    release_levels(walk.site);
    platform::release_directory(root);
  };
  try {
    walk.shared = std::make_shared<RunShared>();
    // Its file work may overlap across directories: a run ends with its
    // pages under way, and the next one goes on meanwhile.
    walk.shared->runs_overlap = true;
    {
      textio::Channels console;
      textio::set_console_quiet(console, options.quiet);
      write_banner(console);
      textio::flush_console(console);
    }
    std::string shown = shown_root(options.dir);
    if (!platform::directory_held(root)) {
      report_walk_failure(*walk.shared, shown, "cannot open the directory");
      return 1;
    }
    walk.site.bound =
        std::max<size_t>(2, platform::directory_handle_bound() / 2);
    walk.site.keep_left_levels = options.check;
    start_site(walk.site, std::move(root), std::move(shown));
    root = platform::Disk{};
    const int status = walk_levels(walk);
    release();
    return status;
  } catch (const std::bad_alloc&) {
    release();
    RunShared* shared = walk.shared.get();
    std::string shown;
    try {
      shown = shown_root(options.dir);
    } catch (const std::bad_alloc&) {
      shared = nullptr;
    }
    report_out_of_memory(shared, shown);
    return 1;
  }
}

}  // namespace annotate
