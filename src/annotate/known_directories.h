// The directories that paths lead into, known by their identity (device
// and inode), so that each is listed once however many ways lead to it
// (a link "dl" to "." makes paths of any depth name one directory). What
// they hold is bounded whatever the links: the handles held open stay
// within a share of the descriptors, the indexes within a budget of
// memory; past either, the ones used longest ago go first, found without
// a look at the others. A walk over a site keeps them from one
// directory's run to the next, for the directories no run writes into.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "platform/files.h"

namespace annotate {

struct KnownDirectory;
// A place in an order of use: the known directories used just before and
// just after. Kept in the directories themselves, so that a change of
// order asks for no memory.
struct UseLink {
  KnownDirectory* older = nullptr;
  KnownDirectory* newer = nullptr;
  bool linked = false;
};
struct UseOrder {
  KnownDirectory* oldest = nullptr;
  KnownDirectory* newest = nullptr;
  size_t size = 0;
};

struct KnownDirectory {
  platform::Disk disk;  // its index; its handle while it is held
  // The way to it, along which a handle let go is opened again: the entry
  // `name` of the directory `parent` (the run's own, a level of the walk,
  // or another known directory).
  platform::FileId parent;
  std::string name;
  // On the way that is being opened again: it stays known until then.
  bool pinned = false;
  // Its places in the orders of use: of all, and of those held open.
  UseLink in_use;
  UseLink in_held;
};

struct KnownDirectories {
  std::unordered_map<platform::FileId, KnownDirectory, platform::FileIdHash>
      known;
  UseOrder by_use;
  UseOrder held_by_use;
  size_t index_bytes = 0;  // what the known indexes take
};

// The known directory `id`, as the one used last; nullptr when it is none.
KnownDirectory* find_known(KnownDirectories& known, const platform::FileId& id);
// Takes `disk` (held open, listed or not) in as the entry `name` of
// `parent`, making room for it first (never at the cost of `keep`).
KnownDirectory& add_known(KnownDirectories& known, platform::Disk disk,
                          const platform::FileId& parent, std::string name,
                          const KnownDirectory* keep);
// Lists a known directory now, unless it was, within the budget.
void list_known(KnownDirectories& known, KnownDirectory& directory);
// `directory` holds its handle again.
void note_held(KnownDirectories& known, KnownDirectory& directory);
// Lets go of the handles used longest ago until one more fits the share,
// and forgets the indexes used longest ago past the budget; `keep` stays.
void make_room(KnownDirectories& known, const KnownDirectory* keep);
// Forgets one (its handle closed).
void forget(KnownDirectories& known, KnownDirectory& directory);
// Takes the known directory `id` out, its index and handle with it, for
// a walk that enters it (and may write into it); an empty Disk when it is
// not known.
platform::Disk take_known(KnownDirectories& known, const platform::FileId& id);
// Forgets them all.
void release_known(KnownDirectories& known);

}  // namespace annotate
