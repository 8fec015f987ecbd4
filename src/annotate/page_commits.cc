#include "annotate/page_commits.h"

#include <algorithm>
#include <new>
#include <utility>

#include "annotate/report.h"
#include "annotate/run_state.h"

namespace annotate {

namespace {

// What later pages keep back may grow this far; past it, the run waits
// for the pages under way, so that a page of many links cannot make the
// run hold its whole log in memory.
constexpr size_t kKeptBackBound = size_t{256} << 10;

void keep_back_output(RunState& run, bool on) {
  textio::keep_back(run.io, kLogChannel, on);
  keep_errors_back(run, on);
}

// A page that is not saved says so right behind its own lines.
void say_not_saved(RunState& run, const Text& name, const Text& problem) {
  log_line(run.io, kNotSavedProblem);
  report_failure(run, name, problem);
}

// The oldest page under way takes its page's place once its flush is
// done (waiting for it), or says why it cannot; then what the pages after
// it wrote, up to the next page under way, goes on.
void settle_oldest(RunState& run) {
  PageCommits& commits = run.commits;
  // Out of the queue first: memory running out below leaves no page in it
  // whose flush was collected already, and nothing of its new file.
  PendingPage page = std::move(commits.pending.front());
  commits.pending.pop_front();
  Text problem;
  bool saved = false;
  try {
    problem = page.problem;
    if (problem.empty()) {
      int error = 0;
      if (textio::collect_flush(commits.flushes, page.ticket, &error)) {
        saved = textio::place_new_file(run.io.disk, page.source, page.file,
                                       &problem);
      } else {
        problem =
            "not saved: cannot flush its new file: " + textio::reason_of(error);
      }
    }
  } catch (const std::bad_alloc&) {
    textio::discard_new_file(page.file);
    textio::close_source(page.source);
    throw;
  }
  textio::discard_new_file(page.file);
  textio::close_source(page.source);
  keep_back_output(run, false);
  if (!saved) say_not_saved(run, page.name, problem);
  const bool last = commits.pending.empty();
  const size_t log_upto = last ? textio::kept_back_size(run.io, kLogChannel)
                               : commits.pending.front().log_mark;
  const size_t errors_upto =
      last ? kept_errors_size(run) : commits.pending.front().errors_mark;
  textio::release_kept_back(run.io, kLogChannel, log_upto);
  release_kept_errors(run, errors_upto);
  for (PendingPage& later : commits.pending) {
    later.log_mark -= std::min(later.log_mark, log_upto);
    later.errors_mark -= std::min(later.errors_mark, errors_upto);
  }
  if (!commits.pending.empty()) keep_back_output(run, true);
}

bool ready(RunState& run, const PendingPage& page) {
  return !page.problem.empty() ||
         textio::flush_done(run.commits.flushes, page.ticket);
}

}  // namespace

size_t pages_in_flight(const RunState& run) {
  // A dry run or a check makes no new files.
  return run.dry_run ? 0 : textio::pages_in_flight_bound();
}

void hand_over_page(RunState& run, textio::Source source,
                    textio::NewFile file) {
  PageCommits& commits = run.commits;
  const size_t bound = pages_in_flight(run);
  // Replaced at once, when nothing may be under way (or memory gives no
  // room to keep a page under way).
  const auto commit_now = [&] {
    Text problem;
    if (!textio::commit_new_file(run.io.disk, source, file, &problem)) {
      say_not_saved(run, run.page_name, problem);
    }
    textio::close_source(source);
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
    page.name = run.page_name;
    page.log_mark = textio::kept_back_size(run.io, kLogChannel);
    page.errors_mark = kept_errors_size(run);
    // Its place in the queue is made before its flush starts: memory
    // running out leaves no flush that nobody collects.
    commits.pending.push_back(std::move(page));
  } catch (const std::bad_alloc&) {
    // The page keeps its old bytes; nothing of its new file stays.
    textio::discard_new_file(file);
    textio::close_source(source);
    throw;
  }
  PendingPage& page = commits.pending.back();
  if (!textio::seal_new_file(file, &page.problem)) {
    textio::discard_new_file(file);
  } else if (!textio::start_flush(commits.flushes, file.handle, &page.ticket)) {
    commits.pending.pop_back();
    settle_pages(run, true);
    commit_now();
    return;
  }
  page.source = std::move(source);
  page.file = std::move(file);
  if (commits.pending.size() == 1 && !page.problem.empty()) {
    // Nothing before it is under way: it says so at once.
    settle_oldest(run);
    return;
  }
  keep_back_output(run, true);
}

void settle_pages(RunState& run, bool all) {
  while (!run.commits.pending.empty() &&
         (all || ready(run, run.commits.pending.front()))) {
    settle_oldest(run);
  }
}

void bound_kept_back(RunState& run) {
  if (!run.commits.pending.empty() &&
      textio::kept_back_size(run.io, kLogChannel) + kept_errors_size(run) >
          kKeptBackBound) {
    settle_pages(run, true);
  }
}

bool page_under_way(const RunState& run, const textio::FileId& id) {
  for (const PendingPage& page : run.commits.pending) {
    if (page.source.opened.id == id) return true;
  }
  return false;
}

void abandon_pages(RunState& run) {
  PageCommits& commits = run.commits;
  // No flush may still use a file that is closed here.
  textio::stop_flushes(commits.flushes);
  for (PendingPage& page : commits.pending) {
    textio::discard_new_file(page.file);
    textio::close_source(page.source);
  }
  commits.pending.clear();
  keep_back_output(run, false);
  textio::release_kept_back(run.io, kLogChannel, SIZE_MAX);
  release_kept_errors(run, SIZE_MAX);
}

}  // namespace annotate
