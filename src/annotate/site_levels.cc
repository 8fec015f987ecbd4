#include "annotate/site_levels.h"

#include <utility>

namespace annotate {

size_t held_levels(const SiteLevels& site) {
  size_t held = 0;
  for (const SiteLevel& level : site.levels) {
    if (textio::directory_held(level.disk)) ++held;
  }
  return held;
}

void make_room_for_level(SiteLevels& site, size_t keep) {
  // The shallowest levels below the root go first: the walk comes back
  // to them last, and the deepest ones are where it works.
  for (size_t i = 1;
       i + 1 < site.levels.size() && held_levels(site) + 1 > site.bound; ++i) {
    if (i != keep) textio::let_go_of_directory(site.levels[i].disk);
  }
}

textio::Entered hold_level(SiteLevels& site, size_t at, int* error) {
  *error = 0;
  if (textio::directory_held(site.levels[at].disk)) {
    return textio::Entered::kOpen;
  }
  size_t from = at;
  while (from > 0 && !textio::directory_held(site.levels[from].disk)) --from;
  std::vector<textio::RouteStep> route;
  for (size_t i = from + 1; i <= at; ++i) {
    route.push_back({site.levels[i].name, site.levels[i].disk.id});
  }
  textio::Disk opened;
  const textio::Entered entered =
      textio::reopen_route(site.levels[from].disk, route, &opened, error);
  if (entered != textio::Entered::kOpen) return entered;
  make_room_for_level(site, at);
  textio::take_directory_handle(site.levels[at].disk, opened);
  return entered;
}

}  // namespace annotate
