// Lengths of measured files remembered for the run, within a budget
// (length_memo.h).
#include "annotate/length_memo.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace annotate {

namespace {

// Past these the memo starts again: bounds that no real site reaches, so
// that no site can make it grow without end.
constexpr size_t kMostNames = size_t{16} << 20;
constexpr size_t kMostEntries = size_t{1} << 20;
constexpr size_t kFirstPlaces = 1024;

size_t hash_of(uint16_t dir, std::string_view name) {
  return std::hash<std::string_view>{}(name) ^
         (size_t{dir} * 0x9E3779B97F4A7C15ull);
}

const LengthMemo::Entry& entry_at(const LengthMemo& memo, uint32_t number) {
  return memo.entry_blocks[number / LengthMemo::kBlockEntries]
                          [number % LengthMemo::kBlockEntries];
}

const char* names_at(const LengthMemo& memo, uint32_t at) {
  return memo.name_blocks[at / LengthMemo::kNameBlock].get() +
         at % LengthMemo::kNameBlock;
}

std::string_view name_of(const LengthMemo& memo,
                         const LengthMemo::Entry& entry) {
  return std::string_view(names_at(memo, entry.at),
                          entry.name_size & ~LengthMemo::kFoundDiffers);
}

std::string_view found_of(const LengthMemo& memo,
                          const LengthMemo::Entry& entry) {
  const std::string_view name = name_of(memo, entry);
  if ((entry.name_size & LengthMemo::kFoundDiffers) == 0) return name;
  // Behind the name: the found name's length in two bytes, then the name.
  const char* const behind = name.data() + name.size();
  const auto* size = reinterpret_cast<const unsigned char*>(behind);
  return std::string_view(behind + 2, size[0] | static_cast<size_t>(size[1])
                                                    << 8);
}

// The place in the table of `name` in `dir`, or the empty one where it
// would go.
size_t place_of(const LengthMemo& memo, uint16_t dir, std::string_view name) {
  const size_t mask = memo.table.size() - 1;
  for (size_t at = hash_of(dir, name) & mask;; at = (at + 1) & mask) {
    const uint32_t number = memo.table[at];
    if (number == LengthMemo::kEmpty) return at;
    const LengthMemo::Entry& entry = entry_at(memo, number);
    if (entry.dir == dir && name_of(memo, entry) == name) return at;
  }
}

// Room for `size` bytes of names, in the last block or a new one; where
// they go.
uint32_t room_for_names(LengthMemo& memo, size_t size) {
  if (memo.name_blocks.empty() ||
      memo.names_in_last + size > LengthMemo::kNameBlock) {
    memo.name_blocks.reserve(memo.name_blocks.size() + 1);
    memo.name_blocks.push_back(
        std::make_unique_for_overwrite<char[]>(LengthMemo::kNameBlock));
    memo.names_in_last = 0;
  }
  return static_cast<uint32_t>((memo.name_blocks.size() - 1) *
                                   LengthMemo::kNameBlock +
                               memo.names_in_last);
}

void grow(LengthMemo& memo) {
  // The new table is made before the old one goes: memory running out
  // leaves the memo as it was.
  std::vector<uint32_t> table(
      memo.table.empty() ? kFirstPlaces : memo.table.size() * 2,
      LengthMemo::kEmpty);
  std::swap(table, memo.table);
  for (uint32_t number = 0; number < memo.entry_count; ++number) {
    const LengthMemo::Entry& entry = entry_at(memo, number);
    memo.table[place_of(memo, entry.dir, name_of(memo, entry))] = number;
  }
}

}  // namespace

bool recall_length(LengthMemo& memo, const platform::FileId& dir,
                   std::string_view name, int64_t* length,
                   std::string_view* found) {
  if (memo.table.empty()) return false;
  if (!memo.has_last || !(memo.last_dir == dir)) {
    const auto number = memo.dir_numbers.find(dir);
    if (number == memo.dir_numbers.end()) return false;
    memo.last_dir = dir;
    memo.last_number = number->second;
    memo.has_last = true;
  }
  const uint32_t at = memo.table[place_of(memo, memo.last_number, name)];
  if (at == LengthMemo::kEmpty) return false;
  const LengthMemo::Entry& entry = entry_at(memo, at);
  *length = entry.length;
  *found = found_of(memo, entry);
  return true;
}

void remember_length(LengthMemo& memo, const platform::FileId& dir,
                     std::string_view name, std::string_view found,
                     int64_t length) {
  const bool differs = found != name;
  const size_t size = name.size() + (differs ? found.size() + 2 : 0);
  if (name.size() >= LengthMemo::kFoundDiffers ||
      size > LengthMemo::kNameBlock) {
    return;  // no system gives names that long
  }
  if (memo.entry_count >= kMostEntries ||
      memo.name_blocks.size() * LengthMemo::kNameBlock > kMostNames ||
      (memo.dir_numbers.size() > 0xFFFF && !memo.dir_numbers.contains(dir))) {
    forget_lengths(memo);
  }
  // A directory new to the memo gets the next number.
  const auto next = static_cast<uint16_t>(memo.dir_numbers.size());
  const uint16_t number = memo.dir_numbers.try_emplace(dir, next).first->second;
  if ((memo.entry_count + 1) * 4 > memo.table.size() * 3) grow(memo);
  const size_t place = place_of(memo, number, name);
  if (memo.table[place] != LengthMemo::kEmpty) {
    memo.entry_blocks[memo.table[place] / LengthMemo::kBlockEntries]
                     [memo.table[place] % LengthMemo::kBlockEntries]
                         .length = length;
    return;
  }
  // The room comes first, then the names, the entry and its place in the
  // table: should memory run out on the way, nothing points at what is
  // not there.
  const uint32_t at = room_for_names(memo, size);
  if (memo.entry_count % LengthMemo::kBlockEntries == 0) {
    memo.entry_blocks.reserve(memo.entry_blocks.size() + 1);
    memo.entry_blocks.push_back(
        std::make_unique_for_overwrite<LengthMemo::Entry[]>(
            LengthMemo::kBlockEntries));
  }
  char* to = memo.name_blocks.back().get() + memo.names_in_last;
  std::copy(name.begin(), name.end(), to);
  if (differs) {
    to[name.size()] = static_cast<char>(found.size() & 0xFF);
    to[name.size() + 1] = static_cast<char>(found.size() >> 8);
    std::copy(found.begin(), found.end(), to + name.size() + 2);
  }
  memo.names_in_last += size;
  memo.entry_blocks.back()[memo.entry_count % LengthMemo::kBlockEntries] =
      LengthMemo::Entry{
          length, at, number,
          static_cast<uint16_t>(name.size() |
                                (differs ? LengthMemo::kFoundDiffers : 0))};
  memo.table[place] = static_cast<uint32_t>(memo.entry_count++);
}

void forget_lengths(LengthMemo& memo) { memo = LengthMemo{}; }

}  // namespace annotate
