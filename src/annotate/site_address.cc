// The site file's three lines, read with a bound (someone else may have
// made the file), and, in a walk over a site, what a directory without one
// of its own takes from the nearest one above it.
#include "annotate/site_address.h"

#include <utility>

#include "annotate/link_scanner.h"
#include "annotate/report.h"
#include "annotate/site_levels.h"
#include "annotate/target_lookup.h"
#include "platform/directory_index.h"
#include "platform/os.h"

namespace annotate {

namespace {

// How much of a site file is read, and how much of one of its lines.
constexpr int64_t kSiteFileBound = int64_t{1} << 20;
constexpr size_t kSiteLineBound = size_t{64} << 10;

// The text of a "note:" line: behind the key and one blank, one CR at its
// end dropped (a site file written on Windows).
Text note_text(std::string_view line) {
  std::string_view text = line.substr(5);
  if (text.starts_with(' ')) text.remove_prefix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return Text(text);
}

SiteFile read_site_file(textio::Channels& io) {
  SiteFile read;
  read.known = true;
  // Reading opens only an existing regular file, so looking for the site
  // file never leaves one behind. A link that someone else planted, or
  // that leads nowhere, is no site file; one that is there and cannot be
  // read is a failure of the run.
  const bool open =
      textio::open_channel(io, "I", kSiteFileChannel, kSiteFileName);
  // A directory of that name is one that cannot be read.
  const bool failed = io.last_input == platform::Opened::kFailed ||
                      io.last_input == platform::Opened::kDirectory;
  read.own = open || failed;
  if (!open && failed) read.problem = io.problem;
  bool have_address = false;
  const int64_t length = textio::file_length(io, kSiteFileChannel);
  if (length > 0) {
    // Read until the three keys are found: the first line of each counts.
    // A site file is a few lines: one that someone made huge (a sparse file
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
      } else if (!read.has_note && textio::head_of(lowered, 5) == "note:") {
        read.note = note_text(line);
        read.has_note = true;
      }
    } while (!(have_address && read.has_endings && read.has_note) &&
             !textio::end_of_file(io, kSiteFileChannel) &&
             textio::bytes_consumed(io, kSiteFileChannel) < kSiteFileBound);
  }
  if (length > kSiteFileBound) read.problem = "too long";
  const Text problem = textio::channel_problem(io, kSiteFileChannel);
  if (!problem.empty()) read.problem = problem;
  textio::close_channel(io, kSiteFileChannel);
  return read;
}

// A note that the next run would change again is not taken: one that
// holds "</body>" (a second note would take its place), or a link that
// is an entry (it would get a label). The site file's own address and
// endings say what is one, as they do for the pages of its directory.
void judge_note(SiteFile& read, std::string_view root_address,
                bool site_paths) {
  if (!read.has_note) return;
  if (textio::find_folded(read.note, "</body>") != std::string_view::npos) {
    read.refused = "note: may not hold </body>";
  } else if (links_an_entry(read.note, LinkRules{read.address, root_address,
                                                 &read.endings, site_paths})) {
    read.refused = "note: may not link a local file";
  }
  if (!read.refused.empty()) read.note.clear();
}

// Says what could not be read or taken of a site file, naming it as found
// in the directory the user names `shown`.
void report_site_file(RunState& run, platform::Disk& disk, const SiteFile& read,
                      Text shown) {
  if (read.problem.empty() && read.refused.empty()) return;
  const Text name = platform::resolve_name(disk, kSiteFileName).name;
  const Text prefix = std::exchange(run.name_prefix, std::move(shown));
  if (!read.problem.empty()) report_failure(run, name, read.problem);
  if (!read.refused.empty()) report_failure(run, name, read.refused);
  run.name_prefix = prefix;
}

// The site file of `level`, read now unless it was; what is to be said of
// it is said naming it from its own directory.
const SiteFile& site_file_of(RunState& run, SiteLevels& site, size_t level) {
  SiteLevel& at = site.levels[level];
  if (at.site_file.known) return at.site_file;
  at.site_file.known = true;
  // A listing without such a name tells it without the directory.
  if (!platform::may_hold(at.disk, kSiteFileName)) return at.site_file;
  // What the root's file says decides what a note below may link.
  const Text root_address =
      level == 0 ? Text() : site_file_of(run, site, 0).address;
  int error = 0;
  if (hold_level(site, level, &error) != platform::Entered::kOpen) {
    if (error != 0) {
      report_failure(run, shown_path(site, level) + std::string(kSiteFileName),
                     "cannot open: " + platform::os::reason_of(error));
    }
    return at.site_file;
  }
  textio::Channels io;
  std::swap(io.disk, at.disk);
  SiteFile read = read_site_file(io);
  judge_note(read, level == 0 ? read.address : root_address, true);
  report_site_file(run, io.disk, read, shown_path(site, level));
  std::swap(io.disk, at.disk);
  at.site_file = std::move(read);
  return at.site_file;
}

// Takes what a site file says of the pages: its endings and its note.
void take_from(RunState& run, const SiteFile& seen) {
  run.label_endings = seen.endings;
  if (seen.has_note) run.footer = seen.note;
}

}  // namespace

Text read_site_address(RunState& run, bool* own) {
  SiteLevels* site = run.directories.site;
  // Below the root of a walk, the root's site file is known first.
  const bool below_root = site != nullptr && site->levels.size() > 1;
  if (below_root) {
    const SiteFile& root = site_file_of(run, *site, 0);
    if (root.own) run.root_address = root.address;
  }
  SiteFile read = read_site_file(run.io);
  if (site != nullptr && !below_root && read.own) {
    run.root_address = read.address;
  }
  judge_note(read, run.root_address, run.site_paths);
  report_site_file(run, run.io.disk, read, run.name_prefix);
  if (read.has_endings) run.label_endings = read.endings;
  if (read.has_note) run.footer = read.note;
  if (own != nullptr) *own = read.own;
  const Text address = read.address;
  // Below in the walk, a directory without one of its own reads it here.
  if (site != nullptr && !site->levels.empty()) {
    site->levels.back().site_file = std::move(read);
  }
  return address;
}

void inherit_site_file(RunState& run) {
  SiteLevels* site = run.directories.site;
  if (site == nullptr || site->levels.size() < 2) return;
  // The deepest level is this run's own directory; only the levels that
  // may have a site file of their own are asked.
  const size_t here = site->levels.size() - 1;
  for (size_t level = site->levels[here].site_file_above; level != kNoLevel;
       level = site->levels[level].site_file_above) {
    const SiteFile& seen = site_file_of(run, *site, level);
    if (!seen.own) continue;
    take_from(run, seen);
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
