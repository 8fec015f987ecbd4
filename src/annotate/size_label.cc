#include "annotate/size_label.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "annotate/report.h"
#include "textio/number_text.h"

namespace annotate {

namespace {

constexpr size_t kCloseTagSize = 4;  // "</a>"
constexpr size_t kImageTagSize = 5;  // "<img "

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Text size_label_of(double file_length) {
  double number = file_length;
  const char* unit = " Byte";
  if (file_length >= 1e10) {
    number = std::floor(file_length / 1024 / 1024 / 1024 + 0.5);
    unit = " GB";
  } else if (file_length >= 1e7) {
    number = std::floor(file_length / 1024 / 1024 + 0.5);
    unit = " MB";
  } else if (file_length >= 1e4) {
    number = std::floor(file_length / 1024 + 0.5);
    unit = " KB";
  }
  return textio::trim_blanks(textio::double_text(number)) + unit;
}

size_t own_label_length(const LineEdit& edit, size_t at) {
  size_t size = rest_size(edit);
  size_t i = at;
  auto next_is = [&](char c) {
    if (i < size && byte_at(edit, i) == c) {
      ++i;
      return true;
    }
    return false;
  };
  if (!next_is(' ') || !next_is('(')) return 0;
  size_t digits = i;
  while (i < size && is_digit(byte_at(edit, i))) ++i;
  if (i == digits || !next_is(' ')) return 0;
  for (std::string_view unit : {"Byte)", "KB)", "MB)", "GB)"}) {
    if (i + unit.size() <= size &&
        copy_rest(edit, i, i + unit.size()) == unit) {
      return i + unit.size() - at;
    }
  }
  return 0;
}

namespace {

// The target's length, -1 when there is no such file and 0 when it exists
// but cannot be measured. Looking it up is the existence check: it creates
// nothing, and only a regular file counts.
int64_t target_length(RunState& run, std::string_view target) {
  if (const int64_t* known = find_length(run.target_lengths, target)) {
    return *known;
  }
  int64_t length = textio::measure_file(run.io.disk, target);
  add_length(run.target_lengths, target, length);
  return length;
}

uint64_t hash_of(std::string_view name) {
  return std::hash<std::string_view>{}(name);
}

std::string_view name_of(const TargetLengths& known,
                         const TargetLengths::Entry& entry) {
  return std::string_view(known.names).substr(entry.name_at, entry.name_size);
}

// The slot where `name` is, or the free one where it would go.
size_t slot_of(const TargetLengths& known, std::string_view name,
               uint64_t hash) {
  const size_t mask = known.slots.size() - 1;
  const uint64_t tag = hash >> 32;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint64_t slot = known.slots[at];
    if (slot == 0) return at;
    if ((slot >> 32) == tag &&
        name_of(known, known.entries[(slot & 0xffffffffu) - 1]) == name) {
      return at;
    }
  }
}

void place(TargetLengths& known, size_t index, uint64_t hash) {
  const size_t at = slot_of(known, name_of(known, known.entries[index]), hash);
  known.slots[at] = (hash >> 32 << 32) | (index + 1);
}

}  // namespace

const int64_t* find_length(const TargetLengths& known, std::string_view name) {
  if (known.slots.empty()) return nullptr;
  const uint64_t slot = known.slots[slot_of(known, name, hash_of(name))];
  if (slot == 0) return nullptr;
  return &known.entries[(slot & 0xffffffffu) - 1].length;
}

void add_length(TargetLengths& known, std::string_view name, int64_t length) {
  // Indexes and places must fit 32 bits; a run that meets more names than
  // that (each comes from a link of a page) measures the rest every time.
  constexpr size_t kLimit = 0xffffffffu - 1;
  if (known.entries.size() >= kLimit ||
      known.names.size() + name.size() >= kLimit) {
    return;
  }
  known.entries.push_back(
      TargetLengths::Entry{static_cast<uint32_t>(known.names.size()),
                           static_cast<uint32_t>(name.size()), length});
  known.names.append(name);
  if (known.entries.size() * 4 > known.slots.size() * 3) {
    // Every entry is placed again, so the old slots go first: they would
    // only add to the peak of memory.
    const size_t size = std::max<size_t>(64, known.slots.size() * 2);
    std::vector<uint64_t>().swap(known.slots);
    known.slots.assign(size, 0);
    for (size_t i = 0; i < known.entries.size(); ++i) {
      place(known, i, hash_of(name_of(known, known.entries[i])));
    }
    return;
  }
  place(known, known.entries.size() - 1, hash_of(name));
}

void label_link(RunState& run, LineEdit& edit, const LinkPieces& link) {
  int64_t length = target_length(run, link.target);
  if (length <= 0) {
    log_line(run, length < 0 ? kMissingProblem : kEmptyProblem);
    return;
  }
  Text label = size_label_of(static_cast<double>(length));
  size_t close = find_in_rest(edit, kCloseTag, link.remainder_at);
  if (close == kNowhere) {
    log_line(run, kNotRefProblem);
    return;
  }
  size_t image = find_in_rest(edit, kImageTag, link.remainder_at);
  if (image != kNowhere && image + kImageTagSize <= close) {
    log_line(run, kImageProblem);
    return;
  }
  log_line(run, kSizeHead, label);
  // The label goes right behind "</a>", replacing one of an earlier run.
  size_t label_at = close + kCloseTagSize;
  replace_rest(edit, label_at, label_at + own_label_length(edit, label_at),
               " (" + label + ")");
  Text href = " href=\"";
  href.append(link.target);
  href += '"';
  replace_rest(edit, link.href_at, link.remainder_at, std::move(href));
  ++run.page_labels;
}

}  // namespace annotate
