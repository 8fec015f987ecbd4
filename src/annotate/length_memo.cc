#include "annotate/length_memo.h"

#include <functional>
#include <utility>

namespace annotate {

namespace {

// Past these the memo starts again: bounds that no real site reaches, so
// that no site can make it grow without end.
constexpr size_t kMostNames = size_t{16} << 20;
constexpr size_t kMostEntries = size_t{1} << 20;
constexpr size_t kFirstSlots = 1024;

size_t hash_of(uint16_t dir, std::string_view name) {
  return std::hash<std::string_view>{}(name) ^
         (size_t{dir} * 0x9E3779B97F4A7C15ull);
}

std::string_view name_of(const LengthMemo& memo, const LengthMemo::Slot& slot) {
  return std::string_view(memo.names)
      .substr(slot.at, slot.name_size & ~LengthMemo::kFoundDiffers);
}

std::string_view found_of(const LengthMemo& memo,
                          const LengthMemo::Slot& slot) {
  const std::string_view name = name_of(memo, slot);
  if ((slot.name_size & LengthMemo::kFoundDiffers) == 0) return name;
  const size_t at = slot.at + name.size();
  const auto* size =
      reinterpret_cast<const unsigned char*>(memo.names.data() + at);
  return std::string_view(memo.names)
      .substr(at + 2, size[0] | static_cast<size_t>(size[1]) << 8);
}

// The slot of `name` in `dir`, or the empty one where it would go.
size_t slot_of(const LengthMemo& memo, uint16_t dir, std::string_view name) {
  const size_t mask = memo.slots.size() - 1;
  for (size_t at = hash_of(dir, name) & mask;; at = (at + 1) & mask) {
    const LengthMemo::Slot& slot = memo.slots[at];
    if (slot.at == LengthMemo::kEmpty ||
        (slot.dir == dir && name_of(memo, slot) == name)) {
      return at;
    }
  }
}

void grow(LengthMemo& memo) {
  // The new table is made before the old one goes: memory running out
  // leaves the memo as it was.
  std::vector<LengthMemo::Slot> slots(
      memo.slots.empty() ? kFirstSlots : memo.slots.size() * 2);
  std::swap(slots, memo.slots);
  for (const LengthMemo::Slot& slot : slots) {
    if (slot.at == LengthMemo::kEmpty) continue;
    memo.slots[slot_of(memo, slot.dir, name_of(memo, slot))] = slot;
  }
}

}  // namespace

bool recall_length(const LengthMemo& memo, const textio::FileId& dir,
                   std::string_view name, int64_t* length,
                   std::string_view* found) {
  if (memo.slots.empty()) return false;
  const auto number = memo.dir_numbers.find(dir);
  if (number == memo.dir_numbers.end()) return false;
  const LengthMemo::Slot& slot =
      memo.slots[slot_of(memo, number->second, name)];
  if (slot.at == LengthMemo::kEmpty) return false;
  *length = slot.length;
  *found = found_of(memo, slot);
  return true;
}

void remember_length(LengthMemo& memo, const textio::FileId& dir,
                     std::string_view name, std::string_view found,
                     int64_t length) {
  const bool differs = found != name;
  if (name.size() >= LengthMemo::kFoundDiffers || found.size() > 0xFFFF) {
    return;  // no system gives names that long
  }
  if (memo.used >= kMostEntries || memo.names.size() > kMostNames ||
      (memo.dir_numbers.size() > 0xFFFF && !memo.dir_numbers.contains(dir))) {
    forget_lengths(memo);
  }
  const uint16_t number =
      memo.dir_numbers.try_emplace(dir, static_cast<uint16_t>(memo.dirs.size()))
          .first->second;
  if (number == memo.dirs.size()) memo.dirs.push_back(dir);
  if ((memo.used + 1) * 4 > memo.slots.size() * 3) grow(memo);
  LengthMemo::Slot& slot = memo.slots[slot_of(memo, number, name)];
  if (slot.at != LengthMemo::kEmpty) {
    slot.length = length;
    return;
  }
  // The names go in first: should memory run out there, no slot points
  // at names that are not there.
  const size_t at = memo.names.size();
  memo.names.reserve(at + name.size() + (differs ? found.size() + 2 : 0));
  memo.names += name;
  if (differs) {
    memo.names += static_cast<char>(found.size() & 0xFF);
    memo.names += static_cast<char>(found.size() >> 8);
    memo.names += found;
  }
  slot.at = static_cast<uint32_t>(at);
  slot.dir = number;
  slot.name_size = static_cast<uint16_t>(
      name.size() | (differs ? LengthMemo::kFoundDiffers : 0));
  slot.length = length;
  ++memo.used;
}

void forget_lengths(LengthMemo& memo) { memo = LengthMemo{}; }

}  // namespace annotate
