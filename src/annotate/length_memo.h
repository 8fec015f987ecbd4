// The lengths a run remembers of the files it does not write, by the
// directory and the name the links give, so that a file linked again costs
// no look-up at all. Kept compact: a site may link tens of thousands of
// files once each, and a node of a standard map per file would cost more
// than the file's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace annotate {

struct LengthMemo {
  // The directories, by the number the slots know them by.
  std::vector<textio::FileId> dirs;
  std::unordered_map<textio::FileId, uint16_t, textio::FileIdHash> dir_numbers;
  // The directory asked last: the links of a page mostly name files of
  // one directory, and a hash of its identity for every link showed.
  textio::FileId last_dir;
  uint16_t last_number = 0;
  bool has_last = false;
  // Per entry: the name the links give, then, where the directory holds
  // it in another letter case, that name's length (two bytes) and the name.
  std::string names;
  struct Entry {
    int64_t length = 0;
    uint32_t at = 0;  // where its names begin in `names`
    uint16_t dir = 0;
    uint16_t name_size = 0;  // kFoundDiffers set: a found name follows
  };
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr uint16_t kFoundDiffers = 0x8000;
  // The entries lie close together; the hash table holds only their
  // numbers (kEmpty where none is), so that its empty quarter costs four
  // bytes a place instead of a whole entry.
  std::vector<Entry> entries;
  std::vector<uint32_t> table;  // open addressing, a power of two in size
};

// The length remembered for `name` in `dir`, and the name the directory
// holds it under; false when none is.
bool recall_length(LengthMemo& memo, const textio::FileId& dir,
                   std::string_view name, int64_t* length,
                   std::string_view* found);
// Remembers the length of `name` in `dir`, found as `found`.
void remember_length(LengthMemo& memo, const textio::FileId& dir,
                     std::string_view name, std::string_view found,
                     int64_t length);
void forget_lengths(LengthMemo& memo);

}  // namespace annotate
