// The numbered channels over entries that only POSIX systems make: FIFOs
// and symbolic links, opened in a child process so that an open that
// blocks fails instead of hanging the tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "gtest/gtest.h"
#include "os_fake.h"
#include "platform/os.h"
#include "support.h"
#include "textio/channels.h"

namespace {

using namespace testing_support;
using textio::Text;
using Site = ChannelSite;

// Runs `body` in a child process that an alarm ends after a few seconds,
// so an open that blocks fails the test instead of hanging it. Gives the
// child's exit status, or -1 when the alarm ended it.
template <typename Body>
int within_seconds(int seconds, Body body) {
  pid_t child = fork();
  if (child == 0) {
    alarm(static_cast<unsigned>(seconds));
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ChannelModes, OnlyRegularFilesOpenAndNothingBlocks) {
  Site site;
  ASSERT_EQ(mkfifo(site.path("pipe.html").c_str(), 0666), 0);
  ASSERT_EQ(mkdir(site.path("dir.html").c_str(), 0777), 0);
  ASSERT_EQ(symlink("nowhere", site.path("dangling.html").c_str()), 0);
  ASSERT_EQ(symlink("pipe.html", site.path("to-pipe.html").c_str()), 0);
  int status = within_seconds(10, [&] {
    int opened = 0;
    for (const char* name :
         {"pipe.html", "dir.html", "dangling.html", "to-pipe.html"}) {
      for (const char* mode : {"I", "R"}) {
        textio::open_channel(site.io, mode, 3, name);
        if (textio::channel_open(site.io, 3)) ++opened;
        textio::close_channel(site.io, 3);
      }
    }
    // Output goes only to the tool's own files, which a link never
    // stands for: the links give way to fresh files, the others stay.
    for (const char* name : {"pipe.html", "dir.html"}) {
      textio::open_channel(site.io, "O", 3, name);
      if (textio::channel_open(site.io, 3)) ++opened;
      textio::close_channel(site.io, 3);
    }
    return opened;
  });
  EXPECT_EQ(status, 0) << "-1: an open blocked; else the number of opens "
                          "that succeeded";
  struct stat st;
  ASSERT_EQ(lstat(site.path("pipe.html").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(exists(site.path("nowhere"))) << "opened through a dangling "
                                                "link";
}

TEST(ChannelModes, ASymlinkToAFileIsThatFile) {
  Site site;
  write_file(site.path("real.txt"), "through\n");
  ASSERT_EQ(symlink("real.txt", site.path("link.txt").c_str()), 0);
  textio::open_channel(site.io, "I", 3, "link.txt");
  Text line;
  textio::read_line(site.io, 3, line);
  EXPECT_EQ(line, "through");
}

}  // namespace

namespace {

// A channel's problem names the reason of its first fault, which is what
// went wrong first, also when later calls fail for other reasons: a file
// opened for update that turned out read-only (opened for reading only)
// refuses every write on its own.
TEST(ChannelProblems, TheReasonSaidIsThatOfTheFirstFault) {
  struct Case {
    const char* what;
    const char* mode;
    bool read_only;
    bool full_disk_first;  // the first write is refused as a full disk
    int reason;
  };
  for (const Case& c : {
           Case{"a full disk, then room again", "O", false, true, ENOSPC},
           Case{"a full disk, then a file that takes no writes", "R", true,
                true, ENOSPC},
           Case{"a file that takes no writes", "R", true, false, EBADF},
       }) {
    SCOPED_TRACE(c.what);
    Site site;
    if (c.read_only) {
      site.file("out", "old\n");
      make_read_only(site.path("out"));
    }
    ASSERT_TRUE(textio::open_channel(site.io, c.mode, 5, "out",
                                     textio::kChannelBuffer,
                                     platform::OwnFile::kFresh));
    // Longer than the buffer: each line is a write of its own.
    const std::string line(2 * textio::kChannelBuffer, 'x');
    platform::fake::Fault& writes = platform::fake::faults().writes;
    writes.count = c.full_disk_first ? 1 : 0;
    textio::write_line(site.io, 5, line);
    writes = platform::fake::Fault{};
    textio::write_line(site.io, 5, line);
    const std::string want =
        "cannot write: " + platform::os::reason_of(c.reason);
    EXPECT_EQ(textio::channel_problem(site.io, 5), want);
    EXPECT_FALSE(textio::close_channel(site.io, 5));
    EXPECT_EQ(site.io.problem, want);
  }
}

// A read that the system refuses is the reading channel's problem, with
// the system's reason: here the page's descriptor comes to stand for a
// directory after the open.
TEST(ChannelProblems, AFailedReadSaysTheSystemsReason) {
  Site site;
  site.file("page.html", "line\n");
  ASSERT_TRUE(textio::open_channel(site.io, "I", 5, "page.html"));
  const int dir = open(site.dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  ASSERT_GE(dup2(dir, static_cast<int>(site.io.table[5].handle)), 0);
  close(dir);
  Text line = "stale";
  textio::read_line(site.io, 5, line);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(textio::end_of_file(site.io, 5));
  const std::string want = "cannot read: " + platform::os::reason_of(EISDIR);
  EXPECT_EQ(textio::channel_problem(site.io, 5), want);
  EXPECT_FALSE(textio::close_channel(site.io, 5));
  EXPECT_EQ(site.io.problem, want);
}

}  // namespace
