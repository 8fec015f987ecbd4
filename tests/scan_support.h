// In-process runs of the link scanner: a run state over a scratch
// directory that holds the linked files, with the run log open there and
// the console texts caught in a file instead of the test's own output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "annotate/line_edit.h"
#include "annotate/link_scanner.h"
#include "annotate/run_state.h"
#include "platform/directory_index.h"
#include "platform/os.h"
#include "support.h"

namespace annotate {

// A named file of a given length (sparse where large).
struct LinkedFile {
  std::string name;
  int64_t length;
};

// A run state whose directory is a scratch directory with `files` in it.
class ScanBench {
 public:
  explicit ScanBench(const std::vector<LinkedFile>& files) {
    for (const LinkedFile& file : files) {
      std::string path = dir / file.name;
      testing_support::write_file(path, "");
      std::error_code error;
      std::filesystem::resize_file(testing_support::fs_path(path),
                                   static_cast<uintmax_t>(file.length), error);
      EXPECT_FALSE(error) << file.name;
    }
    run.io.disk = platform::os::directory_at(dir.path);
  }
  ~ScanBench() {
    textio::close_all(run.io);
    platform::release_directory(run.io.disk);
  }
  ScanBench(const ScanBench&) = delete;
  ScanBench& operator=(const ScanBench&) = delete;

  // What one page of lines gave on the run log (stamps masked) and the
  // console; the lines are rebuilt in place. Counters are set for a new
  // page first, as the page loop does.
  struct PageOutput {
    std::string log;
    std::string console;
  };
  PageOutput scan_page(const std::string& page_name,
                       std::vector<std::string>& lines) {
    run.page.name = page_name;
    run.page.entries = 0;
    run.page.labels = 0;
    textio::open_channel(run.io, "O", kLogChannel, kLogName);
    PageOutput output;
    {
      testing_support::ConsoleCapture capture(dir / "console");
      for (std::string& line : lines) scan_links(line, run, edit);
      textio::flush_console(run.io);
      output.console = capture.finish();
    }
    textio::close_channel(run.io, kLogChannel);
    output.log = testing_support::mask_stamps(
        testing_support::read_file(dir / std::string(kLogName)));
    if (run.page.entries > 0) run.previous_count = run.page.entries;
    return output;
  }

  testing_support::ScratchDir dir;
  RunState run;
  ScanRoom edit;
};

}  // namespace annotate
