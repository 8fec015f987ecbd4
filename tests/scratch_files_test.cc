// New files that a killed run left behind between naming a page's new
// content and renaming it over the page: the next run removes them, and
// nothing else.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"
#include "textio/platform.h"

namespace {

using namespace testing_support;

// The id of a process that has ended: nobody is about to rename its file.
pid_t ended_process() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

std::string scratch_of(pid_t pid, const char* rest = "-3-1797945029.tmp") {
  return ".brelmost-" + std::to_string(pid) + rest;
}

TEST(StaleScratchFiles, OnlyFilesOfEndedRunsAreRemoved) {
  ScratchDir dir;
  const pid_t ended = ended_process();
  const std::string stale = scratch_of(ended);
  const std::string running = scratch_of(getpid());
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
  mkdir((dir / stale_dir).c_str(), 0777);

  textio::Disk disk = textio::directory_at(dir.path);
  textio::list_pages(disk);
  textio::remove_stale_scratch_files(disk);
  textio::release_directory(disk);

  struct stat st;
  EXPECT_NE(lstat((dir / stale).c_str(), &st), 0) << stale << " stayed";
  for (const std::string& name : kept) {
    EXPECT_EQ(read_file(dir / name), "kept") << name;
  }
  EXPECT_EQ(lstat((dir / stale_dir).c_str(), &st), 0)
      << "a directory of that name was removed";
}

// A whole run tidies up after a killed one: its pages come out as from a
// clean run, and the stray new file is gone.
TEST(StaleScratchFiles, ARunRemovesWhatAKilledRunLeft) {
  ScratchDir dir;
  write_file(dir / "setup", "twelve bytes");
  write_file(dir / "a.html", "<a href=\"setup\">x</a>\n");
  const std::string stale = scratch_of(ended_process());
  write_file(dir / stale, "<a href=\"setup\">x</a> (12 Byte)\r\n");
  ASSERT_EQ(run_tool_in(dir.path, 30).status, 0);
  EXPECT_EQ(read_file(dir / "a.html"), "<a href=\"setup\">x</a> (12 Byte)\n");
  expect_no_scratch_files(dir.path);
}

}  // namespace
