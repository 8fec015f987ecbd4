// New files that a killed run left behind between naming a page's new
// content and renaming it over the page: the next run removes them, and
// nothing else.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "support.h"

namespace {

using namespace testing_support;

std::string scratch_of(long long pid, const char* rest = "-3-1797945029.tmp") {
  return ".brelmost-" + std::to_string(pid) + rest;
}

TEST(StaleScratchFiles, OnlyFilesOfEndedRunsAreRemoved) {
  ScratchDir dir;
  // A process that has ended: nobody is about to rename its file.
  const long long ended = ended_process_id();
  const std::string stale = scratch_of(ended);
  const std::string running = scratch_of(textio::process_id());
  const std::vector<std::string> kept = {
      running,                                  // this run is still going
      scratch_of(ended, "-3.tmp"),              // not the tool's form
      scratch_of(ended, "-3-17x97945029.tmp"),  // not the tool's form
      ".brelmost-" + std::to_string(ended),     // no ".tmp"
      "brelmost-" + std::to_string(ended) + "-3-1797945029.tmp",
      "page.html",
  };
  write_file(dir / stale, "<p>new page\r\n");
  for (const std::string& name : kept) write_file(dir / name, "kept");
  const std::string stale_dir = scratch_of(ended, "-4-1797945029.tmp");
  make_directory(dir / stale_dir);

  textio::Disk disk = textio::directory_at(dir.path);
  textio::list_pages(disk);
  textio::remove_stale_scratch_files(disk);
  textio::release_directory(disk);

  EXPECT_FALSE(exists(dir / stale)) << stale << " stayed";
  for (const std::string& name : kept) {
    EXPECT_EQ(read_file(dir / name), "kept") << name;
  }
  EXPECT_TRUE(exists(dir / stale_dir))
      << "a directory of that name was removed";
}

// A whole run tidies up after a killed one: its pages come out as from a
// clean run, and the stray new file is gone.
TEST(StaleScratchFiles, ARunRemovesWhatAKilledRunLeft) {
  ScratchDir dir;
  write_file(dir / "setup", "twelve bytes");
  write_file(dir / "a.html", "<a href=\"setup\">x</a>\n");
  const std::string stale = scratch_of(ended_process_id());
  write_file(dir / stale, "<a href=\"setup\">x</a> (12 Byte)\r\n");
  ASSERT_EQ(run_tool_in(dir.path, 30).status, 0);
  EXPECT_EQ(read_file(dir / "a.html"), "<a href=\"setup\">x</a> (12 Byte)\n");
  expect_no_scratch_files(dir.path);
}

}  // namespace
