// New files that a killed run left behind between naming a page's new
// content and renaming it over the page: the next run removes them, and
// nothing else.
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/directory_index.h"
#include "platform/new_file.h"
#include "platform/os.h"
#include "support.h"

namespace {

using namespace testing_support;

std::string scratch_of(long long pid, const std::string& rest) {
  return ".brelmost-" + std::to_string(pid) + rest;
}

// Only a regular file whose name has the tool's form (".brelmost-", then
// process id, counter and time joined by "-", then ".tmp") and whose
// process has ended goes; a name of the tool's form from this process
// (which is still running), an entry of any other kind, and every name of
// another form stay as they were.
TEST(StaleScratchFiles, OnlyFilesOfEndedRunsAreRemoved) {
  const std::string ended = std::to_string(kNoProcessId);
  struct Case {
    const char* what;
    std::string name;
    bool directory;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"of a run that has ended", scratch_of(kNoProcessId, "-1-1797945029.tmp"),
       false, true},
      {"another of that run", scratch_of(kNoProcessId, "-2-1797945030.tmp"),
       false, true},
      {"a directory", scratch_of(kNoProcessId, "-3-1797945029.tmp"), true,
       false},
      {"of this run, still going",
       scratch_of(platform::os::process_id(), "-4-1797945029.tmp"), false,
       false},
      {"two numbers", scratch_of(kNoProcessId, "-5.tmp"), false, false},
      {"four numbers", scratch_of(kNoProcessId, "-6-1797945029-7.tmp"), false,
       false},
      {"a letter in the time", scratch_of(kNoProcessId, "-8-17x97945029.tmp"),
       false, false},
      {"a letter in the id", ".brelmost-" + ended + "a-9-1797945029.tmp", false,
       false},
      {"an empty number", scratch_of(kNoProcessId, "-10--1797945029.tmp"),
       false, false},
      {"a dash before .tmp", scratch_of(kNoProcessId, "-11-1797945029-.tmp"),
       false, false},
      {"no id", ".brelmost--12-1797945029.tmp", false, false},
      {"id 0", scratch_of(0, "-13-1797945029.tmp"), false, false},
      {"an id above those of the tool's names",
       scratch_of((1LL << 31) + 1, "-14-1797945029.tmp"), false, false},
      {"no .tmp", scratch_of(kNoProcessId, "-15-1797945029"), false, false},
      {"no leading dot", "brelmost-" + ended + "-16-1797945029.tmp", false,
       false},
      {"a page", "page.html", false, false},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    if (c.directory) {
      make_directory(dir / c.name);
    } else {
      write_file(dir / c.name, c.removed ? "<p>new page\r\n" : "kept");
    }
  }
  const std::map<std::string, std::string> before = snapshot(dir.path);

  platform::Disk disk = platform::os::directory_at(dir.path);
  platform::list_pages(disk);
  platform::remove_stale_scratch_files(disk);
  platform::release_directory(disk);

  const std::map<std::string, std::string> after = snapshot(dir.path);
  size_t removed = 0;
  for (const Case& c : cases) {
    removed += c.removed ? 1 : 0;
    const auto was = before.find(c.name);
    const auto is = after.find(c.name);
    ASSERT_NE(was, before.end()) << c.what << ": " << c.name;
    if (c.removed) {
      EXPECT_TRUE(is == after.end()) << c.what << ": " << c.name << " stayed";
    } else if (is == after.end()) {
      ADD_FAILURE() << c.what << ": " << c.name << " was removed";
    } else {
      EXPECT_EQ(is->second, was->second) << c.what << ": " << c.name;
    }
  }
  EXPECT_EQ(after.size(), before.size() - removed)
      << "something else came or went";
}

// A whole run tidies up after a killed one: its pages come out as from a
// clean run, and the stray new file is gone.
TEST(StaleScratchFiles, ARunRemovesWhatAKilledRunLeft) {
  ScratchDir dir;
  write_file(dir / "setup", "twelve bytes");
  write_file(dir / "a.html", "<a href=\"setup\">x</a>\n");
  const std::string stale = scratch_of(kNoProcessId, "-3-1797945029.tmp");
  write_file(dir / stale, "<a href=\"setup\">x</a> (12 Byte)\r\n");
  ASSERT_EQ(run_tool_in(dir.path, 30).status, 0);
  EXPECT_EQ(read_file(dir / "a.html"), "<a href=\"setup\">x</a> (12 Byte)\n");
  expect_no_scratch_files(dir.path);
}

}  // namespace
