// What one run keeps from its start to its end: the channels, the site
// address and the counters that the page loop, the link scanner and the
// size label raise.
#pragma once

#include <cstdint>
#include <vector>

#include "textio/channels.h"
#include "textio/text.h"

namespace annotate {

using textio::Text;

// The channels of a run, by fixed number.
inline constexpr int kSiteFileChannel = 1;
inline constexpr int kPageListChannel = 1;
inline constexpr int kPageChannel = 3;
inline constexpr int kWorkCopyChannel = 8;
inline constexpr int kLogChannel = 9;

inline constexpr std::string_view kSiteFileName = "FILES.FLS";
inline constexpr std::string_view kPageListName = "BRELMOST.DAT";
inline constexpr std::string_view kWorkCopyName = "BRELMOST.TMP";
inline constexpr std::string_view kLogName = "BRELMOST.LOG";

// Link targets and what they measured, by exact name, in a flat table: a
// look-up reads one slot and one entry, where a map of nodes would follow
// a chain of pointers through memory that a site of many files spreads far
// apart (see find_length and add_length).
struct TargetLengths {
  struct Entry {
    uint32_t name_at;  // in `names`
    uint32_t name_size;
    int64_t length;
  };
  Text names;  // every name, one behind the other
  std::vector<Entry> entries;
  // Open addressing, a power of two in size and at most three quarters
  // full: each slot holds the high half of a name's hash and its entry's
  // index + 1, or 0 when it is free.
  std::vector<uint64_t> slots;
};

struct RunState {
  textio::Channels io;
  // The own site's base address as written in the site file, ending in
  // "/"; empty when there is none.
  Text site_address;
  Text page_name;
  int64_t pages_with_entries = 0;
  // Entry count of the last finished page that had entries.
  int64_t previous_count = 0;
  int64_t page_entries = 0;
  int64_t page_labels = 0;
  // Entries over the whole run, for the summary line.
  int64_t run_entries = 0;
  // Whether any part of the job failed (the exit status says so).
  bool failed = false;
  // What each link target measured, -1 for an absent one, so that a file
  // linked from many pages is looked up once. The run itself never writes
  // a file that a link can name for a label: such names hold no ".", and
  // every page and every file of the tool's own has one.
  TargetLengths target_lengths;
  // Room used again from link to link, so that cutting out a link's value
  // and writing its console word ask for no new memory each time.
  Text link_target;
  Text console_text;
};

}  // namespace annotate
