// The lengths a run remembers of the files it does not write, by the
// directory and the name the links give, so that a file linked again costs
// no look-up at all. Kept compact: a site may link tens of thousands of
// files once each, and a node of a standard map per file would cost more
// than the file's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files.h"

namespace annotate {

struct LengthMemo {
  // The number each directory is known by in the slots.
  std::unordered_map<platform::FileId, uint16_t, platform::FileIdHash>
      dir_numbers;
  // The directory asked last: the links of a page mostly name files of
  // one directory, and a hash of its identity for every link showed.
  platform::FileId last_dir;
  uint16_t last_number = 0;
  bool has_last = false;
  struct Entry {
    int64_t length = 0;
    uint32_t at = 0;  // where its names begin: block * kNameBlock + offset
    uint16_t dir = 0;
    uint16_t name_size = 0;  // kFoundDiffers set: a found name follows
  };
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr uint16_t kFoundDiffers = 0x8000;
  static constexpr size_t kNameBlock = size_t{64} << 10;
  static constexpr size_t kBlockEntries = 4096;
  // Entries and names go into blocks that never move: a memo that grows
  // by doubling one array would for a moment hold it one and a half times
  // over, and up to twice what it needs for good. Per entry, its names
  // are the name the links give, then, where the directory holds it in
  // another letter case, that name's length (two bytes) and the name.
  std::vector<std::unique_ptr<Entry[]>> entry_blocks;
  size_t entry_count = 0;
  std::vector<std::unique_ptr<char[]>> name_blocks;
  size_t names_in_last = 0;  // bytes used of the last name block
  // The hash table holds only the entries' numbers (kEmpty where none
  // is), so that its empty quarter costs four bytes a place.
  std::vector<uint32_t> table;  // open addressing, a power of two in size
};

// The length remembered for `name` in `dir`, and the name the directory
// holds it under; false when none is.
bool recall_length(LengthMemo& memo, const platform::FileId& dir,
                   std::string_view name, int64_t* length,
                   std::string_view* found);
// Remembers the length of `name` in `dir`, found as `found`.
void remember_length(LengthMemo& memo, const platform::FileId& dir,
                     std::string_view name, std::string_view found,
                     int64_t length);
void forget_lengths(LengthMemo& memo);

}  // namespace annotate
