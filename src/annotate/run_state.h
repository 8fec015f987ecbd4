// What one run keeps from its start to its end (the channels, the site
// address, the counters that the page loop, the link scanner and the size
// label raise) and what lives for one page of it; run_state.cc sets both
// up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "annotate/held_output.h"
#include "annotate/own_files.h"
#include "annotate/page_commits.h"
#include "annotate/page_footer.h"
#include "annotate/run_options.h"
#include "annotate/target_lookup.h"
#include "textio/channels.h"
#include "textio/text.h"

namespace annotate {

using textio::Text;

// The channels of a run, by fixed number.
inline constexpr int kSiteFileChannel = 1;
inline constexpr int kPageListChannel = 1;
inline constexpr int kPageChannel = 3;
inline constexpr int kNewFileChannel = 7;
inline constexpr int kWorkCopyChannel = 8;
inline constexpr int kLogChannel = 9;

// What the runs of a walk over a site share, one directory's run after
// another's (a run of one directory has its own): the pages on their way
// to the disk, whose queue spans directories, and standard error.
struct RunShared {
  PageCommits commits;
  ErrorLines errors;
  // Runs may end with their pages still under way (a walk): each is
  // finished once the last of them has its outcome.
  bool runs_overlap = false;
};

// What lives for one page of a run, from its open to its last line:
// made anew for each page.
struct PageState {
  Text name;  // as listed
  // Another page follows it in the run: its new content goes straight
  // into its new file, and the work copy is left for the last.
  bool more_follow = false;
  int64_t entries = 0;
  int64_t labels = 0;
  // Another user may have written the page (it is not the runner's, or
  // its directory is another user's or open to others for writing): its
  // paths pass only through directories that everybody may search, so
  // that it cannot tell of files its writer could not find.
  bool open_to_others = false;
  // Whether the page's new bytes differ from its old ones: only then is
  // it replaced.
  bool changed = false;
  // The first failure found while the page was scanned (a look-up that
  // failed): the page is then not saved, and this says why.
  Text failure;
  // Where the page line being scanned begins in the page; the lines in
  // front of `counted_offset` are `counted_lines`. Lines are counted only
  // for a finding, from where the last count ended.
  int64_t line_offset = 0;
  int64_t counted_offset = 0;
  int64_t counted_lines = 0;
};

// What lives for a run of one directory, from its start to its end.
struct RunState {
  RunOptions options;
  textio::Channels io;
  std::shared_ptr<RunShared> shared = std::make_shared<RunShared>();
  // The page being processed.
  PageState page;
  // The own site's base address as written in the site file, ending in
  // "/"; empty when there is none.
  Text site_address;
  // In a walk over a site: the address of the site file of its root, when
  // it has one: a link to it from any directory is the site's "/" path.
  Text root_address;
  // The endings of the site file's "label: " line, lower case; empty when
  // there is none, and only names without "." get labels.
  std::vector<Text> label_endings;
  // The note that labelled pages get in place of their "</body>": the
  // tool's own, or the site file's text; empty for none.
  Text footer = footer_note();
  // Where labelled paths led, for the run.
  TargetDirectories directories;
  int64_t pages_with_entries = 0;
  // Entry count of the last finished page that had entries.
  int64_t previous_count = 0;
  // Why no page can be saved when the work copy could not be made.
  Text work_copy_problem;
  // The banner opens the run (a walk over a site shows it once, itself).
  bool banner = true;
  // The console line that names the directory in a walk over a site,
  // shown once the run has its lock; empty for a run of one directory.
  Text directory_line;
  // How standard error names the directory itself, and what comes in
  // front of a file's name there: the directory as the user gave it, so
  // that the name opens from where the tool was started.
  Text directory_name = ".";
  Text name_prefix;
  // Memory ran out outside a page: the run ended there (and a walk with
  // it).
  bool out_of_memory = false;
  int64_t findings = 0;
  // How many of its pages are under way still, and whether the run has
  // ended but for them (its log then waits for their outcome).
  size_t pages_under_way = 0;
  bool ended = false;
  bool finished = false;
  // In a walk over a site: paths may begin at the site's root or climb
  // with "..".
  bool site_paths = false;
  // Entries over the whole run, for the summary line.
  int64_t run_entries = 0;
  // Whether any part of the job failed (the exit status says so).
  bool failed = false;
};

// Sets `run` up as `options` ask, in the directory `disk`: the one place
// where the user's options become a run's settings (the tool's start, each
// run of a walk and the tests go through it). `shown` is how standard
// error names the directory, with its "/", where that is not the user's
// own name for it (a directory of a walk); "" for that name.
void set_up_run(RunState& run, const RunOptions& options, platform::Disk disk,
                std::string_view shown = {});

// What lives for a page starts anew for the page `run.page.name` (its
// place among the pages, more_follow, stays).
void start_page(RunState& run);

// The 1-based number of the page line being scanned. The lines in front
// of it are counted only when it is asked for (a finding), from where the
// last count ended: a check of pages without findings counts nothing, and
// one with many findings reads each stretch of the page once.
int64_t page_line(RunState& run);

}  // namespace annotate
