// The directories that labelled paths led into, known by identity, held
// open up to their bound and let go oldest first (known_directories.h).
#include "annotate/known_directories.h"
#include "platform/directory_index.h"

#include <algorithm>
#include <utility>

namespace annotate {

namespace {

// Bytes the known indexes may take before the ones used longest ago go.
constexpr size_t kIndexBudget = size_t{8} << 20;

size_t known_share() {
  // The walk over a site holds the other half.
  return std::max<size_t>(1, platform::directory_handle_bound() / 2);
}

using Link = UseLink KnownDirectory::*;

void take_out(UseOrder& order, KnownDirectory& known, Link link) {
  UseLink& place = known.*link;
  if (!place.linked) return;
  (place.older != nullptr ? (place.older->*link).newer : order.oldest) =
      place.newer;
  (place.newer != nullptr ? (place.newer->*link).older : order.newest) =
      place.older;
  place = UseLink{};
  --order.size;
}

// Puts `known` last in `order`, as the one used last.
void put_last(UseOrder& order, KnownDirectory& known, Link link) {
  take_out(order, known, link);
  UseLink& place = known.*link;
  place.older = order.newest;
  place.linked = true;
  (order.newest != nullptr ? (order.newest->*link).newer : order.oldest) =
      &known;
  order.newest = &known;
  ++order.size;
}

void let_go(KnownDirectories& known, KnownDirectory& directory) {
  platform::let_go_of_directory(directory.disk);
  take_out(known.held_by_use, directory, &KnownDirectory::in_held);
}

// The one used longest ago in `order` that may go: not `keep`, and not
// one on a way being opened again; nullptr when none may.
KnownDirectory* oldest(const UseOrder& order, Link link,
                       const KnownDirectory* keep) {
  for (KnownDirectory* known = order.oldest; known != nullptr;
       known = (known->*link).newer) {
    if (known != keep && !known->pinned) return known;
  }
  return nullptr;
}

}  // namespace

KnownDirectory* find_known(KnownDirectories& known,
                           const platform::FileId& id) {
  const auto found = known.known.find(id);
  if (found == known.known.end()) return nullptr;
  KnownDirectory& directory = found->second;
  put_last(known.by_use, directory, &KnownDirectory::in_use);
  if (directory.in_held.linked) {
    put_last(known.held_by_use, directory, &KnownDirectory::in_held);
  }
  return &directory;
}

KnownDirectory& add_known(KnownDirectories& known, platform::Disk disk,
                          const platform::FileId& parent, std::string name,
                          const KnownDirectory* keep) {
  make_room(known, keep);
  const platform::FileId id = disk.id;
  KnownDirectory fresh;
  fresh.disk = std::move(disk);
  fresh.parent = parent;
  fresh.name = std::move(name);
  KnownDirectory& directory =
      known.known.emplace(id, std::move(fresh)).first->second;
  put_last(known.by_use, directory, &KnownDirectory::in_use);
  if (platform::directory_held(directory.disk)) note_held(known, directory);
  known.index_bytes += platform::index_size(directory.disk);
  return directory;
}

void list_known(KnownDirectories& known, KnownDirectory& directory) {
  const size_t before = platform::index_size(directory.disk);
  platform::scan_directory(directory.disk);
  known.index_bytes += platform::index_size(directory.disk) - before;
}

void note_held(KnownDirectories& known, KnownDirectory& directory) {
  if (!directory.in_held.linked) {
    put_last(known.held_by_use, directory, &KnownDirectory::in_held);
  }
}

void make_room(KnownDirectories& known, const KnownDirectory* keep) {
  while (known.held_by_use.size + 1 > known_share()) {
    KnownDirectory* directory =
        oldest(known.held_by_use, &KnownDirectory::in_held, keep);
    if (directory == nullptr) break;
    let_go(known, *directory);
  }
  while (known.index_bytes > kIndexBudget) {
    KnownDirectory* directory =
        oldest(known.by_use, &KnownDirectory::in_use, keep);
    if (directory == nullptr) break;
    forget(known, *directory);
  }
}

void forget(KnownDirectories& known, KnownDirectory& directory) {
  let_go(known, directory);
  known.index_bytes -= platform::index_size(directory.disk);
  platform::release_directory(directory.disk);
  take_out(known.by_use, directory, &KnownDirectory::in_use);
  known.known.erase(directory.disk.id);
}

platform::Disk take_known(KnownDirectories& known, const platform::FileId& id) {
  const auto found = known.known.find(id);
  if (found == known.known.end()) return platform::Disk{};
  KnownDirectory& directory = found->second;
  take_out(known.held_by_use, directory, &KnownDirectory::in_held);
  take_out(known.by_use, directory, &KnownDirectory::in_use);
  known.index_bytes -= platform::index_size(directory.disk);
  platform::Disk disk = std::move(directory.disk);
  known.known.erase(found);
  return disk;
}

void release_known(KnownDirectories& known) {
  for (auto& [id, directory] : known.known) {
    platform::release_directory(directory.disk);
  }
  known = KnownDirectories{};
}

}  // namespace annotate
