#include "annotate/site_address.h"

#include <utility>

#include "annotate/report.h"
#include "annotate/site_levels.h"
#include "annotate/target_lookup.h"

namespace annotate {

namespace {

// What one site file says, and why it could not be read.
struct SiteFileRead {
  bool own = false;
  Text address;
  bool has_endings = false;
  std::vector<Text> endings;
  Text name;     // as found in the directory
  Text problem;  // why it could not be read, or ""
};

// How much of a site file is read, and how much of one of its lines.
constexpr int64_t kSiteFileBound = int64_t{1} << 20;
constexpr size_t kSiteLineBound = size_t{64} << 10;

SiteFileRead read_site_file(textio::Channels& io) {
  SiteFileRead read;
  // Reading opens only an existing regular file, so looking for the site
  // file never leaves one behind. A link that someone else planted, or
  // that leads nowhere, is no site file; one that is there and cannot be
  // read is a failure of the run.
  const bool open =
      textio::open_channel(io, "I", kSiteFileChannel, kSiteFileName);
  read.own = open || io.last_input == textio::Opened::kFailed;
  if (!open && io.last_input == textio::Opened::kFailed) {
    read.problem = io.problem;
  }
  bool have_address = false;
  const int64_t length = textio::file_length(io, kSiteFileChannel);
  if (length > 0) {
    // Read until both keys are found: the first line of each counts. A
    // site file is a few lines: one that someone made huge (a sparse file
    // of gigabytes, with no line end) is read no further than its first
    // megabyte, and no line of it held past its first 64 KiB.
    Text line;
    do {
      textio::read_line_within(io, kSiteFileChannel, line, kSiteLineBound,
                               kSiteFileBound);
      const Text lowered = textio::lower_of(textio::head_of(line, 7));
      if (!have_address && textio::head_of(lowered, 5) == "url: ") {
        read.address = textio::slice_of(line, 6);
        if (textio::tail_of(read.address, 1) != "/") {
          textio::append(read.address, "/");
        }
        have_address = true;
      } else if (!read.has_endings && lowered == "label: ") {
        read.endings = label_endings_of(textio::slice_of(line, 8));
        read.has_endings = true;
      }
    } while (!(have_address && read.has_endings) &&
             !textio::end_of_file(io, kSiteFileChannel) &&
             textio::bytes_consumed(io, kSiteFileChannel) < kSiteFileBound);
  }
  if (length > kSiteFileBound) read.problem = "too long";
  const Text problem = textio::channel_problem(io, kSiteFileChannel);
  if (!problem.empty()) read.problem = problem;
  textio::close_channel(io, kSiteFileChannel);
  if (!read.problem.empty()) {
    read.name = textio::resolve_name(io.disk, kSiteFileName).name;
  }
  return read;
}

void remember(SiteFileSeen& seen, const SiteFileRead& read) {
  seen.known = true;
  seen.own = read.own;
  seen.address = read.address;
  seen.has_endings = read.has_endings;
  seen.endings = read.endings;
}

// The site file of `level`, read now unless it was; its failure is said
// naming it from its own directory.
const SiteFileSeen& site_file_of(RunState& run, SiteLevels& site,
                                 size_t level) {
  SiteLevel& at = site.levels[level];
  if (at.site_file.known) return at.site_file;
  at.site_file.known = true;
  // A listing without such a name tells it without the directory.
  if (!textio::may_hold(at.disk, kSiteFileName)) return at.site_file;
  int error = 0;
  if (hold_level(site, level, &error) != textio::Entered::kOpen) {
    if (error != 0) {
      report_failure(run, shown_path(site, level) + std::string(kSiteFileName),
                     "cannot open: " + textio::reason_of(error));
    }
    return at.site_file;
  }
  textio::Channels io;
  std::swap(io.disk, at.disk);
  const SiteFileRead read = read_site_file(io);
  std::swap(io.disk, at.disk);
  if (!read.problem.empty()) {
    const Text prefix = std::exchange(run.name_prefix, shown_path(site, level));
    report_failure(run, read.name, read.problem);
    run.name_prefix = prefix;
  }
  remember(at.site_file, read);
  return at.site_file;
}

}  // namespace

Text read_site_address(RunState& run, bool* own) {
  const SiteFileRead read = read_site_file(run.io);
  if (!read.problem.empty()) report_failure(run, read.name, read.problem);
  if (read.has_endings) run.label_endings = read.endings;
  // Below in the walk, a directory without one of its own reads it here.
  SiteLevels* site = run.directories.site;
  if (site != nullptr && !site->levels.empty()) {
    remember(site->levels.back().site_file, read);
  }
  if (own != nullptr) *own = read.own;
  return read.address;
}

void inherit_site_file(RunState& run) {
  SiteLevels* site = run.directories.site;
  if (site == nullptr || site->levels.size() < 2) return;
  // The deepest level is this run's own directory; only the levels that
  // may have a site file of their own are asked.
  const size_t here = site->levels.size() - 1;
  for (size_t level = site->levels[here].site_file_above; level != kNoLevel;
       level = site->levels[level].site_file_above) {
    const SiteFileSeen& seen = site_file_of(run, *site, level);
    if (!seen.own) continue;
    run.label_endings = seen.endings;
    if (seen.address.empty()) return;
    // The address ends in "/": each name on the way follows with its own.
    Text address = seen.address;
    for (size_t below = level + 1; below <= here; ++below) {
      address += site->levels[below].name;
      address += '/';
    }
    run.site_address = address;
    return;
  }
}

}  // namespace annotate
