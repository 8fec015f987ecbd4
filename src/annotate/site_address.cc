#include "annotate/site_address.h"

#include "annotate/report.h"
#include "annotate/target_lookup.h"

namespace annotate {

Text read_site_address(RunState& run) {
  textio::Channels& io = run.io;
  // Reading opens only an existing regular file, so looking for the site
  // file never leaves one behind.
  // A link that someone else planted, or that leads nowhere, is no site
  // file; one that is there and cannot be read is a failure of the run.
  if (!textio::open_channel(io, "I", kSiteFileChannel, kSiteFileName) &&
      io.last_input == textio::Opened::kFailed) {
    report_failure(run, textio::resolve_name(io.disk, kSiteFileName).name,
                   io.problem);
  }
  Text address;
  bool have_address = false, have_endings = false;
  if (textio::file_length(io, kSiteFileChannel) > 0) {
    // Read until both keys are found: the first line of each counts.
    Text line;
    do {
      textio::read_line(io, kSiteFileChannel, line);
      const Text lowered = textio::lower_of(textio::head_of(line, 7));
      if (!have_address && textio::head_of(lowered, 5) == "url: ") {
        address = textio::slice_of(line, 6);
        if (textio::tail_of(address, 1) != "/") textio::append(address, "/");
        have_address = true;
      } else if (!have_endings && lowered == "label: ") {
        run.label_endings = label_endings_of(textio::slice_of(line, 8));
        have_endings = true;
      }
    } while (!(have_address && have_endings) &&
             !textio::end_of_file(io, kSiteFileChannel));
  }
  const Text problem = textio::channel_problem(io, kSiteFileChannel);
  if (!problem.empty()) {
    report_failure(run, textio::resolve_name(io.disk, kSiteFileName).name,
                   problem);
  }
  textio::close_channel(io, kSiteFileChannel);
  return address;
}

}  // namespace annotate
