// What the replacement tests share: a page and its work copy, and the
// page replaced as a run replaces it, from the work copy opened for
// reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/directory_index.h"
#include "platform/file_io.h"
#include "platform/new_file.h"
#include "platform/opening.h"
#include "platform/os.h"
#include "support.h"

namespace replace_pages {

using testing_support::mode_of;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

inline constexpr std::string_view kOld = "<p>old page\n";
inline constexpr std::string_view kNew = "<p>new page, longer\r\n<p>two\r\n";

// The page as the run holds it, opened for reading, then replaced by
// `replace` (given the source and where to say why not).
template <typename Replace>
bool replaced_as_read(platform::Disk& disk, std::string_view page,
                      Replace replace) {
  platform::Source source;
  std::string problem;
  if (platform::open_source(disk, page, &source, &problem) !=
      platform::Opened::kOpen) {
    return false;
  }
  const bool replaced = replace(source, &problem);
  platform::close_source(source);
  return replaced;
}

// The page replaced by the `size` bytes of `from`, read from its start,
// through the new-file sequence, as a run replaces a page by what it
// wrote: a source of another size (the copy itself proves it) leaves the
// page as it was.
inline bool replace_page_from(platform::Disk& disk, platform::Source& page,
                              platform::Handle from, int64_t size,
                              std::string* problem) {
  problem->clear();
  if (page.handle == platform::kNoHandle || from == platform::kNoHandle) {
    *problem = "not saved: the page was not read";
    return false;
  }
  platform::NewFile file;
  if (!platform::create_new_file(disk, page, &file, problem)) return false;
  if (!platform::os::rewind_file(from) ||
      !platform::copy_all(from, file.handle, size)) {
    *problem = "not saved: cannot write its new file: " +
               platform::os::reason_of(platform::os::last_error());
    platform::discard_new_file(file);
    return false;
  }
  return platform::commit_new_file(disk, page, file, problem);
}

// The work copy `work` of the directory opened for reading, as the run
// holds it, and the page replaced from it; false when it cannot be opened.
inline bool replace_from_file(platform::Disk& disk, platform::Source& source,
                              std::string_view work, int64_t size,
                              std::string* problem) {
  platform::Source copy;
  std::string why;
  if (platform::open_source(disk, work, &copy, &why) !=
      platform::Opened::kOpen) {
    return false;
  }
  const bool replaced =
      replace_page_from(disk, source, copy.handle, size, problem);
  platform::close_source(copy);
  return replaced;
}

inline bool replace_named(platform::Disk& disk, std::string_view page,
                          std::string_view work, int64_t size) {
  return replaced_as_read(
      disk, page, [&](platform::Source& source, std::string* problem) {
        return replace_from_file(disk, source, work, size, problem);
      });
}

inline bool replace_named_from(platform::Disk& disk, std::string_view page,
                               platform::Handle work, int64_t size) {
  return replaced_as_read(
      disk, page, [&](platform::Source& source, std::string* problem) {
        return replace_page_from(disk, source, work, size, problem);
      });
}

// A directory with a page and a finished work copy of its new content.
struct Site {
  ScratchDir dir;
  platform::Disk disk;
  Site() {
    disk = platform::os::directory_at(dir.path);
    write_file(dir / "page.html", kOld);
    write_file(dir / "BRELMOST.TMP", kNew);
  }
  ~Site() { platform::release_directory(disk); }
  bool replace(std::string_view page = "page.html") {
    return replace_named(disk, page, "BRELMOST.TMP",
                         static_cast<int64_t>(kNew.size()));
  }
  std::string page() const { return read_file(dir / "page.html"); }
  uint32_t mode(const std::string& name) const { return mode_of(dir / name); }
};

}  // namespace replace_pages
