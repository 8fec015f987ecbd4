// One whole run of the tool in its directory: banner, site address, page
// list, run log, every page through the work copy, summary and end.
#pragma once

#include <string>
#include <vector>

#include "annotate/link_scanner.h"
#include "annotate/run_state.h"

namespace annotate {

// The run from the banner to every channel closed; the caller ends the
// process with the exit status it gives: 0 when the whole job was done,
// 1 when something failed (each failure has its line on standard error).
// The directory is the one of `run.io.disk`.
int run_tool(RunState& run);

// Writes the page list, one name per line. True when the whole list was
// written and closed without error, or waits for room to be closed at the
// end of the run (close_page_list); otherwise the failure is reported.
bool write_page_list(RunState& run, const std::vector<std::string>& pages);
// Closes the page list if it is still open, reporting a list that could
// not be written whole.
bool close_page_list(RunState& run);

// Rewrites the page named `run.page.name` line by line through the work
// copy and replaces the page by it when the page had entries.
void process_page(RunState& run, ScanRoom& room);

// The end of a run once every page of it has its outcome: its run log
// closed, its directory flushed (so that the renames survive a power
// loss) and unlocked, what it has to say written out. A run of a walk
// that ends with pages under way is finished when the last of them
// settles.
void finish_run(RunState& run);

}  // namespace annotate
