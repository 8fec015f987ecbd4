// One run at a time in a directory: a run holds its directory's lock from
// its start to its end, two checks may hold it together, and a run that
// finds it held touches nothing, shows nothing and says so. The lock is
// held here by the test itself, as another run would hold it, and by two
// real runs started at once.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "reliability_support.h"
#include "support.h"

namespace {

using namespace testing_support;

constexpr std::string_view kPage = "<p><a href=\"setup\">Setup</a>\n";

// The directory's lock, held by this process while the object lives.
struct HeldLock {
  HeldLock(const std::string& dir, bool shared) {
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    locked = fd >= 0 && flock(fd, shared ? LOCK_SH : LOCK_EX) == 0;
  }
  ~HeldLock() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  bool locked = false;
};

TEST(OneRunAtATime, ARunThatFindsTheLockHeldTouchesNothing) {
  struct Case {
    const char* what;
    bool held_shared;
    std::vector<std::string> args;
    bool runs;
  };
  for (const Case& c : {
           Case{"a run beside a run", false, {}, false},
           Case{"a check beside a run", false, {"-c"}, false},
           Case{"a dry run beside a check", true, {"-n"}, false},
           Case{"a run beside a check", true, {}, false},
           Case{"a check beside a check", true, {"-c"}, true},
       }) {
    SCOPED_TRACE(c.what);
    ScratchSite site;
    write_file(site / "a.html", kPage);
    const auto before = snapshot(site.dir);
    HeldLock lock(site.dir, c.held_shared);
    ASSERT_TRUE(lock.locked);
    const ToolRun run = run_tool_in(site.dir, 30, BRELMOST_BINARY, c.args);
    if (c.runs) {
      EXPECT_EQ(run.status, 0) << run.errors;
      EXPECT_NE(run.console, "");
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.errors,
                "brelmost: .: another run is at work in this directory\n");
      EXPECT_EQ(run.console, "") << "a refused run shows nothing";
    }
    EXPECT_EQ(describe_differences(before, snapshot(site.dir)), "");
  }
}

// Named as the user named the directory; in a walk over a site, a
// directory whose lock is held gets its line and no run, and the walk goes
// on into its subdirectories.
TEST(OneRunAtATime, TheDirectoryIsNamedAsGivenAndAWalkGoesOn) {
  ScratchSite site;
  write_file(site / "a.html", kPage);
  make_directory(site / "docs");
  make_directory(site / "docs/api");
  write_file(site / "docs/b.html", "<p>b\n");
  write_file(site / "docs/api/c.html", "<p>c\n");
  HeldLock lock(site / "docs", false);
  ASSERT_TRUE(lock.locked);
  const ToolRun one =
      run_tool_in(site.scratch.path, 30, BRELMOST_BINARY, {"site/docs"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.errors,
            "brelmost: site/docs: another run is at work in this directory\n");
  const ToolRun walk =
      run_tool_in(site.scratch.path, 30, BRELMOST_BINARY, {"-r", "site"});
  EXPECT_EQ(walk.status, 1);
  EXPECT_EQ(walk.errors,
            "brelmost: site/docs/: another run is at work in this directory\n");
  EXPECT_EQ(after_banner(walk),
            "site/\r\na.html: setup (1)\r\nsite/docs/api/\r\n");
  EXPECT_FALSE(exists(site / "docs/BRELMOST.LOG"));
  EXPECT_TRUE(exists(site / "docs/api/BRELMOST.LOG"));
}

// Two real runs started at once in one directory, again and again: either
// one of them refuses, or they ran one after the other; never do they
// replace pages under each other or tear the run log.
TEST(OneRunAtATime, TwoRunsStartedAtOnceNeverMeetInTheDirectory) {
  ScratchSite site;
  for (int i = 0; i < 40; ++i) {
    write_file(site / ("p" + std::to_string(i) + ".html"), kPage);
  }
  const std::string refused =
      "brelmost: .: another run is at work in this directory\n";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string errors[2] = {site.scratch / "errors0",
                                   site.scratch / "errors1"};
    pid_t runs[2];
    for (int i = 0; i < 2; ++i) {
      runs[i] =
          reliability::start_tool(site.dir, BRELMOST_BINARY, 0, errors[i]);
    }
    for (int i = 0; i < 2; ++i) {
      const int status = reliability::wait_for(runs[i], 60);
      const std::string said = read_file(errors[i]);
      EXPECT_TRUE((reliability::exited_with(status, 0) && said.empty()) ||
                  (reliability::exited_with(status, 1) && said == refused))
          << reliability::describe_status(status) << ": " << said;
    }
    const std::string log = read_file(site / "BRELMOST.LOG");
    EXPECT_EQ(log.find("NOT SAVED"), std::string::npos);
    size_t starts = 0;
    for (size_t at = log.find(" START\r\n"); at != std::string::npos;
         at = log.find(" START\r\n", at + 1)) {
      ++starts;
    }
    EXPECT_EQ(starts, 1u) << log;
    EXPECT_TRUE(log.ends_with(" END\r\n"));
    EXPECT_EQ(read_file(site / "p7.html"),
              "<p><a href=\"setup\">Setup</a> (12 Byte)\n");
  }
}

}  // namespace
