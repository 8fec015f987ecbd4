// A page's new file and its way over the page, as new_file.h says, on top
// of the system's calls (os.h): the checks before a new file is made, the
// names of new files that must have one, the removal of those that killed
// runs left behind.
#include "platform/new_file.h"

#include <charconv>
#include <ctime>
#include <string>
#include <vector>

#include "platform/directory_index.h"
#include "platform/file_io.h"
#include "platform/opening.h"
#include "platform/os.h"

namespace platform {

namespace {

constexpr std::string_view kScratchStart = ".brelmost-";
constexpr std::string_view kScratchEnd = ".tmp";

// The process id in a name of the form scratch_name_for() gives, or 0.
long long scratch_owner(std::string_view name) {
  if (!name.starts_with(kScratchStart) || !name.ends_with(kScratchEnd)) {
    return 0;
  }
  name.remove_prefix(kScratchStart.size());
  name.remove_suffix(kScratchEnd.size());
  // Three numbers joined by "-": process id, counter, time.
  long long pid = 0;
  int numbers = 0;
  bool in_number = false;
  for (char c : name) {
    if (c >= '0' && c <= '9') {
      if (!in_number) ++numbers;
      in_number = true;
      if (numbers == 1 && pid < (1LL << 40)) pid = pid * 10 + (c - '0');
    } else if (c == '-' && in_number) {
      in_number = false;
    } else {
      return 0;
    }
  }
  if (numbers != 3 || !in_number || pid <= 0 || pid > (1LL << 31)) return 0;
  return pid;
}

void append_number(std::string& text, long long number) {
  char digits[24];
  const std::to_chars_result end =
      std::to_chars(digits, digits + sizeof digits, number);
  text.append(digits, end.ptr);
}

unsigned scratch_counter = 0;

}  // namespace

std::string scratch_name_for(long long process, unsigned n, long long time) {
  std::string name(kScratchStart);
  append_number(name, process);
  name += '-';
  append_number(name, n);
  name += '-';
  append_number(name, time);
  name += kScratchEnd;
  return name;
}

std::string next_scratch_name() {
  static const long long process = os::process_id();
  return scratch_name_for(process, ++scratch_counter,
                          static_cast<long long>(std::time(nullptr)));
}

void remove_stale_scratch_files(Disk& disk) {
  // The few names are gathered before any is removed: a removal changes
  // the index whose entries are being read.
  std::vector<std::string> stale;
  for (size_t i = 0; i < entry_count(disk); ++i) {
    const std::string_view name = entry_name(disk, i);
    const long long owner = scratch_owner(name);
    // A run that is still going may be about to rename its file.
    if (owner == 0 || !os::process_has_ended(owner)) continue;
    stale.emplace_back(name);
  }
  for (const std::string& name : stale) {
    FileStatus entry;
    if (os::look_at(disk, name, &entry) == 0 &&
        entry.kind == FileKind::kRegular) {
      remove_file(disk, name);
    }
  }
}

bool create_new_file(Disk& disk, const Source& page, NewFile* file,
                     std::string* problem) {
  problem->clear();
  if (page.handle == kNoHandle) {
    *problem = "not saved: the page was not read";
    return false;
  }
  // Checked here, for root too: some systems move a file over a read-only
  // one.
  if (page.opened.read_only || os::write_denied(page)) {
    *problem = "not saved: the page is read-only";
    return false;
  }
  if (!os::make_new_file(page, file)) {
    *problem = "not saved: cannot create its new file: " +
               os::reason_of(os::last_error());
    return false;
  }
  // Whether the directory passes an access list on to its new files is
  // asked once, not of every new file.
  if (page.where.dir == disk.dir) {
    if (disk.passes_on_access_list < 0) {
      disk.passes_on_access_list = os::passes_on_access_list(disk) ? 1 : 0;
    }
    file->may_inherit = disk.passes_on_access_list != 0;
  }
  bool copied = false;
  try {
    copied = os::copy_metadata(page, *file);
  } catch (...) {
    discard_new_file(*file);  // memory ran out: nothing stays behind
    throw;
  }
  if (!copied) {
    *problem =
        "not saved: cannot give its new file the page's owner and "
        "attributes: " +
        os::reason_of(os::last_error());
    discard_new_file(*file);
    return false;
  }
  return true;
}

bool seal_new_file(NewFile& file, std::string* problem) {
  return os::seal_new_file(file, problem);
}

void discard_new_file(NewFile& file) { os::discard_new_file(file); }

bool place_new_file(Disk& disk, Source& page, NewFile& file,
                    std::string* problem) {
  const Handle dir = file.dir;
  bool placed = false;
  try {
    placed = os::place_file(page, file, problem);
  } catch (...) {
    discard_new_file(file);  // memory ran out: nothing stays behind
    throw;
  }
  if (placed) note_renamed(disk, dir);
  return placed;
}

bool commit_new_file(Disk& disk, Source& page, NewFile& file,
                     std::string* problem) {
  if (!seal_new_file(file, problem)) {
    discard_new_file(file);
    return false;
  }
  if (!os::flush_file(file.handle)) {
    *problem = "not saved: cannot flush its new file: " +
               os::reason_of(os::last_error());
    discard_new_file(file);
    return false;
  }
  return place_new_file(disk, page, file, problem);
}

}  // namespace platform
