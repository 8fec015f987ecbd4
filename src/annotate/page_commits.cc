// The queue of pages whose new files are on their way to the disk, and
// the order in which each takes its place and says its outcome
// (page_commits.h).
#include "annotate/page_commits.h"

#include <algorithm>
#include <new>
#include <utility>

#include "annotate/report.h"
#include "annotate/run.h"
#include "annotate/run_state.h"
#include "platform/directory_index.h"
#include "platform/flushes.h"
#include "platform/new_file.h"
#include "platform/opening.h"
#include "platform/os.h"

namespace annotate {

namespace {

// What later pages keep back may grow this far; past it, the run waits
// for the pages under way, so that a page of many links cannot make the
// run hold its whole log in memory.
constexpr size_t kKeptBackBound = size_t{256} << 10;

// A page that is not saved says so right behind its own lines.
void say_not_saved(RunState& run, const Text& name, const Text& problem) {
  log_line(run.io, kNotSavedProblem);
  report_failure(run, name, problem);
}

// An ending run whose last page has its outcome is finished; it is the
// oldest of them, since pages take their places in walk order.
void finish_if_done(RunState& run) {
  PageCommits& commits = run.shared->commits;
  if (!run.ended || run.pages_under_way > 0) return;
  commits.kept_by_ending -=
      std::min(commits.kept_by_ending, kept_output(run).log);
  std::erase(commits.ending, &run);
  finish_run(run);
}

// The oldest page under way takes its page's place once its flush is
// done (waiting for it), or says why it cannot; then what the pages after
// it wrote, up to the next page under way, goes on.
void settle_oldest(PageCommits& commits) {
  // Out of the queue first: memory running out below leaves no page in it
  // whose flush was collected already, and nothing of its new file.
  PendingPage page = std::move(commits.pending.front());
  commits.pending.pop_front();
  RunState& run = *page.run;
  --run.pages_under_way;
  Text problem;
  bool saved = false;
  try {
    problem = page.problem;
    if (problem.empty()) {
      int error = 0;
      if (platform::collect_flush(commits.flushes, page.ticket, &error)) {
        saved = platform::place_new_file(run.io.disk, page.source, page.file,
                                         &problem);
      } else {
        problem = "not saved: cannot flush its new file: " +
                  platform::os::reason_of(error);
      }
    }
  } catch (const std::bad_alloc&) {
    platform::discard_new_file(page.file);
    platform::close_source(page.source);
    throw;
  }
  platform::discard_new_file(page.file);
  // A replaced page's last handle frees its old blocks when it closes.
  platform::close_later(commits.flushes,
                        std::exchange(page.source.handle, platform::kNoHandle));
  platform::close_source(page.source);
  // Its outcome goes in its place: behind what was said before it was
  // handed over, in front of what the pages after it said.
  keep_output_back(run, false, false);
  if (!saved) say_not_saved(run, page.name, problem);
  // The run's log goes on up to its next page under way; standard error,
  // which the runs share, up to the next page of any run.
  const PendingPage* next =
      commits.pending.empty() ? nullptr : &commits.pending.front();
  const bool run_waits = next != nullptr && next->run == &run;
  const OutputMark kept = kept_output(run);
  const OutputMark upto{run_waits ? next->mark.log : kept.log,
                        next != nullptr ? next->mark.errors : kept.errors};
  if (run.ended) commits.kept_by_ending -= upto.log;
  release_output(run, upto);
  for (PendingPage& later : commits.pending) {
    if (later.run == &run) later.mark.log -= std::min(later.mark.log, upto.log);
    later.mark.errors -= std::min(later.mark.errors, upto.errors);
  }
  keep_output_back(run, run_waits, next != nullptr);
  finish_if_done(run);
}

bool ready(PageCommits& commits, const PendingPage& page) {
  return !page.problem.empty() ||
         platform::flush_done(commits.flushes, page.ticket);
}

}  // namespace

size_t pages_in_flight(const RunState& run) {
  // A dry run or a check makes no new files.
  return run.options.dry_run ? 0 : platform::pages_in_flight_bound();
}

void hand_over_page(RunState& run, platform::Source source,
                    platform::NewFile file) {
  PageCommits& commits = run.shared->commits;
  const size_t bound = pages_in_flight(run);
  // Replaced at once, when nothing may be under way (or memory gives no
  // room to keep a page under way).
  const auto commit_now = [&] {
    Text problem;
    if (!platform::commit_new_file(run.io.disk, source, file, &problem)) {
      say_not_saved(run, run.page.name, problem);
    }
    platform::close_source(source);
  };
  if (bound == 0) {
    commit_now();
    return;
  }
  try {
    // A full queue settles whole: its flushes run together, and no new
    // file is made while they run (see flushes.h).
    if (commits.pending.size() >= bound) settle_pages(run, true);
    bound_kept_back(run);
    PendingPage page;
    page.run = &run;
    page.name = run.page.name;
    page.mark = kept_output(run);
    // Its place in the queue is made before its flush starts: memory
    // running out leaves no flush that nobody collects.
    commits.pending.push_back(std::move(page));
  } catch (const std::bad_alloc&) {
    // The page keeps its old bytes; nothing of its new file stays.
    platform::discard_new_file(file);
    platform::close_source(source);
    throw;
  }
  PendingPage& page = commits.pending.back();
  if (!platform::seal_new_file(file, &page.problem)) {
    platform::discard_new_file(file);
  } else if (!platform::start_flush(commits.flushes, file.handle,
                                    &page.ticket)) {
    commits.pending.pop_back();
    settle_pages(run, true);
    commit_now();
    return;
  }
  page.source = std::move(source);
  page.file = std::move(file);
  ++run.pages_under_way;
  if (commits.pending.size() == 1 && !page.problem.empty()) {
    // Nothing before it is under way: it says so at once.
    settle_oldest(commits);
    return;
  }
  keep_output_back(run, true, true);
}

void settle_pages(RunState& run, bool all) { settle_pages(*run.shared, all); }

void settle_pages(RunShared& shared, bool all) {
  PageCommits& commits = shared.commits;
  while (!commits.pending.empty() &&
         (all || ready(commits, commits.pending.front()))) {
    settle_oldest(commits);
  }
}

void bound_kept_back(RunState& run) {
  const PageCommits& commits = run.shared->commits;
  const OutputMark kept = kept_output(run);
  if (!commits.pending.empty() &&
      kept.log + kept.errors + commits.kept_by_ending > kKeptBackBound) {
    settle_pages(run, true);
  }
}

bool page_under_way(const RunState& run, const platform::FileId& id) {
  for (const PendingPage& page : run.shared->commits.pending) {
    if (page.source.opened.id == id) return true;
  }
  return false;
}

void abandon_pages(RunShared& shared) {
  PageCommits& commits = shared.commits;
  // No flush may still use a file that is closed here.
  platform::stop_flushes(commits.flushes);
  for (PendingPage& page : commits.pending) {
    platform::discard_new_file(page.file);
    platform::close_source(page.source);
    --page.run->pages_under_way;
    // What its run's log keeps back goes on as far as it got.
    release_kept_log(*page.run);
  }
  commits.pending.clear();
  release_kept_errors(shared);
  // The runs that waited for their pages end as far as they got.
  commits.kept_by_ending = 0;
  while (!commits.ending.empty()) {
    RunState& ending = *commits.ending.front();
    commits.ending.pop_front();
    finish_run(ending);
  }
}

bool end_with_pages_under_way(RunState& run) {
  PageCommits& commits = run.shared->commits;
  if (!run.shared->runs_overlap || run.pages_under_way == 0) return false;
  run.ended = true;
  commits.ending.push_back(&run);
  commits.kept_by_ending += kept_output(run).log;
  return true;
}

}  // namespace annotate
