// The directories of a walk from the site's root down to the one being
// run, held open within their bound (site_levels.h).
#include "annotate/site_levels.h"

#include <utility>

#include "annotate/own_files.h"
#include "platform/directory_index.h"
#include "platform/opening.h"

namespace annotate {

namespace {

// Lets go of handles until one more level can be held within the bound:
// the shallowest below the root first, never the deepest level's or that
// of level `keep`.
void make_room(SiteLevels& site, size_t keep) {
  const size_t deepest = site.levels.size() - 1;
  auto it = site.held.begin();
  // The root is held besides the levels in `held`.
  while (site.held.size() + 2 > site.bound && it != site.held.end()) {
    if (*it == keep || *it == deepest) {
      ++it;
      continue;
    }
    platform::let_go_of_directory(site.levels[*it].disk);
    it = site.held.erase(it);
  }
}

}  // namespace

void start_site(SiteLevels& site, platform::Disk root, std::string shown) {
  site.root_shown = std::move(shown);
  SiteLevel level;
  level.disk = std::move(root);
  site.by_id.emplace(level.disk.id, 0);
  site.levels.push_back(std::move(level));
}

void push_level(SiteLevels& site, platform::Disk disk, std::string name) {
  const size_t parent = site.levels.size() - 1;
  const SiteLevel& above = site.levels[parent];
  SiteLevel level;
  // A level whose site file is known to be none, or whose listing holds
  // no such name, passes the question on to its own nearest.
  const bool above_may_have =
      above.site_file.known ? above.site_file.own
                            : platform::may_hold(above.disk, kSiteFileName);
  level.site_file_above = above_may_have ? parent : above.site_file_above;
  level.name = std::move(name);
  level.disk = std::move(disk);
  // Listed already for a path: the index comes along, and the directory
  // is known no more apart from the level (its run may write into it).
  platform::Disk listed = take_known(site.known, level.disk.id);
  platform::take_index(level.disk, listed);
  make_room(site, kNoLevel);
  site.by_id.emplace(level.disk.id, site.levels.size());
  site.held.insert(site.levels.size());
  site.levels.push_back(std::move(level));
}

namespace {

void drop_deepest(SiteLevels& site) {
  const size_t deepest = site.levels.size() - 1;
  SiteLevel& level = site.levels.back();
  site.held.erase(deepest);
  const auto known = site.by_id.find(level.disk.id);
  if (known != site.by_id.end() && known->second == deepest) {
    site.by_id.erase(known);
  }
  site.levels.pop_back();
}

}  // namespace

void pop_level(SiteLevels& site) {
  const size_t deepest = site.levels.size() - 1;
  SiteLevel& level = site.levels.back();
  // Flushed and unlocked as a level given back is; its handle and index
  // stay, now as a known directory.
  platform::flush_directories(level.disk);
  platform::unlock_directory(level.disk);
  if (site.keep_left_levels && deepest > 0 && level.disk.scanned) {
    add_known(site.known, std::move(level.disk),
              site.levels[deepest - 1].disk.id, std::move(level.name), nullptr);
  } else {
    platform::release_directory(level.disk);
  }
  drop_deepest(site);
}

void release_levels(SiteLevels& site) {
  release_known(site.known);
  while (!site.levels.empty()) {
    platform::release_directory(site.levels.back().disk);
    drop_deepest(site);
  }
  site.by_id.clear();
}

std::string shown_path(const SiteLevels& site, size_t at) {
  size_t size = site.root_shown.size();
  for (size_t i = 1; i <= at; ++i) size += site.levels[i].name.size() + 1;
  std::string shown;
  shown.reserve(size);
  shown = site.root_shown;
  for (size_t i = 1; i <= at; ++i) {
    shown += site.levels[i].name;
    shown += '/';
  }
  return shown;
}

size_t level_with_id(const SiteLevels& site, const platform::FileId& id) {
  const auto known = site.by_id.find(id);
  return known == site.by_id.end() ? kNoLevel : known->second;
}

platform::Entered hold_level(SiteLevels& site, size_t at, int* error) {
  *error = 0;
  if (platform::directory_held(site.levels[at].disk)) {
    return platform::Entered::kOpen;
  }
  size_t from = at;
  while (from > 0 && !platform::directory_held(site.levels[from].disk)) --from;
  // One step at a time, each level keeping its handle: a walk that comes
  // back up past many let-go levels then opens each of them once, not
  // the whole way down again for every one.
  for (size_t i = from + 1; i <= at; ++i) {
    SiteLevel& level = site.levels[i];
    platform::Disk opened;
    const platform::Entered entered = platform::reopen_route(
        site.levels[i - 1].disk, {{level.name, level.disk.id}}, &opened, error);
    if (entered != platform::Entered::kOpen) return entered;
    make_room(site, i - 1);
    platform::take_directory_handle(level.disk, opened);
    site.held.insert(i);
  }
  return platform::Entered::kOpen;
}

}  // namespace annotate
