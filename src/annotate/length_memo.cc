#include "annotate/length_memo.h"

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

std::string_view name_of(const LengthMemo& memo,
                         const LengthMemo::Entry& entry) {
  return std::string_view(memo.names)
      .substr(entry.at, entry.name_size & ~LengthMemo::kFoundDiffers);
}

std::string_view found_of(const LengthMemo& memo,
                          const LengthMemo::Entry& entry) {
  const std::string_view name = name_of(memo, entry);
  if ((entry.name_size & LengthMemo::kFoundDiffers) == 0) return name;
  const size_t at = entry.at + name.size();
  const auto* size =
      reinterpret_cast<const unsigned char*>(memo.names.data() + at);
  return std::string_view(memo.names)
      .substr(at + 2, size[0] | static_cast<size_t>(size[1]) << 8);
}

// The place in the table of `name` in `dir`, or the empty one where it
// would go.
size_t place_of(const LengthMemo& memo, uint16_t dir, std::string_view name) {
  const size_t mask = memo.table.size() - 1;
  for (size_t at = hash_of(dir, name) & mask;; at = (at + 1) & mask) {
    const uint32_t number = memo.table[at];
    if (number == LengthMemo::kEmpty) return at;
    const LengthMemo::Entry& entry = memo.entries[number];
    if (entry.dir == dir && name_of(memo, entry) == name) return at;
  }
}

void grow(LengthMemo& memo) {
  // The new table is made before the old one goes: memory running out
  // leaves the memo as it was.
  std::vector<uint32_t> table(
      memo.table.empty() ? kFirstPlaces : memo.table.size() * 2,
      LengthMemo::kEmpty);
  std::swap(table, memo.table);
  for (uint32_t number = 0; number < memo.entries.size(); ++number) {
    const LengthMemo::Entry& entry = memo.entries[number];
    memo.table[place_of(memo, entry.dir, name_of(memo, entry))] = number;
  }
}

}  // namespace

bool recall_length(LengthMemo& memo, const textio::FileId& dir,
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
  const LengthMemo::Entry& entry = memo.entries[at];
  *length = entry.length;
  *found = found_of(memo, entry);
  return true;
}

void remember_length(LengthMemo& memo, const textio::FileId& dir,
                     std::string_view name, std::string_view found,
                     int64_t length) {
  const bool differs = found != name;
  if (name.size() >= LengthMemo::kFoundDiffers || found.size() > 0xFFFF) {
    return;  // no system gives names that long
  }
  if (memo.entries.size() >= kMostEntries || memo.names.size() > kMostNames ||
      (memo.dir_numbers.size() > 0xFFFF && !memo.dir_numbers.contains(dir))) {
    forget_lengths(memo);
  }
  const uint16_t number =
      memo.dir_numbers.try_emplace(dir, static_cast<uint16_t>(memo.dirs.size()))
          .first->second;
  if (number == memo.dirs.size()) memo.dirs.push_back(dir);
  if ((memo.entries.size() + 1) * 4 > memo.table.size() * 3) grow(memo);
  const size_t place = place_of(memo, number, name);
  if (memo.table[place] != LengthMemo::kEmpty) {
    memo.entries[memo.table[place]].length = length;
    return;
  }
  // The names go in first, then the entry, then its place in the table:
  // should memory run out on the way, nothing points at what is not there.
  const size_t at = memo.names.size();
  memo.names.reserve(at + name.size() + (differs ? found.size() + 2 : 0));
  memo.names += name;
  if (differs) {
    memo.names += static_cast<char>(found.size() & 0xFF);
    memo.names += static_cast<char>(found.size() >> 8);
    memo.names += found;
  }
  memo.entries.push_back(LengthMemo::Entry{
      length, static_cast<uint32_t>(at), number,
      static_cast<uint16_t>(name.size() |
                            (differs ? LengthMemo::kFoundDiffers : 0))});
  memo.table[place] = static_cast<uint32_t>(memo.entries.size() - 1);
}

void forget_lengths(LengthMemo& memo) { memo = LengthMemo{}; }

}  // namespace annotate
