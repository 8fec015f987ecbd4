// Setting a run up from the user's options, and a page's own state
// (run_state.h).
#include "annotate/run_state.h"

#include <string_view>
#include <utility>

#include "textio/channels.h"

namespace annotate {

void set_up_run(RunState& run, const RunOptions& options, platform::Disk disk,
                std::string_view shown) {
  run.options = options;
  // A check replaces nothing either.
  run.options.dry_run = options.dry_run || options.check;
  run.io.disk = std::move(disk);
  if (!shown.empty()) {
    run.directory_name = shown;
    run.name_prefix = shown;
  } else if (!options.dir.empty()) {
    // Names on standard error open from where the tool was started.
    run.directory_name = options.dir;
    run.name_prefix = options.dir;
    if (!options.dir.ends_with('/')) run.name_prefix += '/';
  }
}

void start_page(RunState& run) {
  PageState fresh;
  fresh.name = std::move(run.page.name);
  fresh.more_follow = run.page.more_follow;
  run.page = std::move(fresh);
}

int64_t page_line(RunState& run) {
  PageState& page = run.page;
  page.counted_lines += textio::count_line_ends(
      run.io, kPageChannel, &page.counted_offset, page.line_offset);
  return page.counted_lines + 1;
}

}  // namespace annotate
