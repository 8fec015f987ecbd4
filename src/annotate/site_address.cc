#include "annotate/site_address.h"

namespace annotate {

Text read_site_address(RunState& run) {
  textio::Channels& io = run.io;
  // Reading opens only an existing regular file, so looking for the site
  // file never leaves one behind.
  textio::open_channel(io, "I", kSiteFileChannel, kSiteFileName);
  Text address;
  if (textio::file_length(io, kSiteFileChannel) > 0) {
    Text line;
    do {
      textio::read_line(io, kSiteFileChannel, line);
      if (textio::head_of(textio::lower_of(line), 5) == "url: ") {
        address = textio::slice_of(line, 6);
        if (textio::tail_of(address, 1) != "/") textio::append(address, "/");
        break;
      }
    } while (!textio::end_of_file(io, kSiteFileChannel));
  }
  textio::close_channel(io, kSiteFileChannel);
  return address;
}

}  // namespace annotate
