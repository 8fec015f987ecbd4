// The disk layer where only POSIX systems go: a listing of names that hold
// control bytes or differ only in letter case, with a FIFO and a dangling
// symbolic link among them, files measured that changed since the listing,
// and the read-only test by the class of owner, group and others.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "os_fake.h"
#include "platform/directory_index.h"
#include "platform/file_io.h"
#include "platform/opening.h"
#include "platform/os.h"
#include "support.h"

namespace {

using namespace testing_support;
using Site = ChannelSite;

TEST(PageList, EveryHtmlEntryInFoldedOrder) {
  Site site;
  for (const char* name :
       {"b.html",          "A.HTML",        "a.html",       "a.b.html",
        "x.htm",           "x.htmlx",       "x.html.bak",   "html",
        ".html",           ".hidden.html",  "_.html",       "Z.html",
        "a.html.html",     "\xC3\xA9.html", "BRELMOST.DAT", "Index.HtMl",
        "with blank.html", "cr\r.html",     "lf\n.html",    "tab\t.html"}) {
    site.file(name);
  }
  ASSERT_EQ(mkdir((site.dir / "dir.html").c_str(), 0777), 0);
  ASSERT_EQ(mkfifo((site.dir / "pipe.html").c_str(), 0666), 0);
  ASSERT_EQ(symlink("nowhere", (site.dir / "dangling.html").c_str()), 0);
  // Compared folded: "\t" < "." < "A" ... "Z" < "_" < 0xC3, and
  // "A.B.HTML" < "A.HTML" < "A.HTML.HTML"; "A.HTML" and "a.html" tie.
  std::vector<std::string> want = {
      ".hidden.html",    ".html",       "a.b.html",  "A.HTML",
      "a.html",          "a.html.html", "b.html",    "dangling.html",
      "dir.html",        "Index.HtMl",  "pipe.html", "tab\t.html",
      "with blank.html", "Z.html",      "_.html",    "\xC3\xA9.html"};
  EXPECT_EQ(platform::list_pages(site.io.disk), want);
}

// A file the listing showed as a regular one is measured as it is when
// its link is handled: whatever stands there by then (a FIFO, a directory,
// a link, nothing, a longer file) is looked at the careful way, and nothing
// waits on a FIFO.
TEST(MeasureFile, AListedFileChangedSinceTheListingIsMeasuredAsItIsNow) {
  Site site;
  for (const char* name : {"fifo", "dir", "link", "gone", "longer", "same"}) {
    site.file(name, "12345");
  }
  site.file("target", "123");
  platform::scan_directory(site.io.disk);
  for (const char* name : {"fifo", "dir", "link", "gone"}) {
    remove_file(site.path(name));
  }
  ASSERT_EQ(mkfifo(site.path("fifo").c_str(), 0666), 0);
  ASSERT_EQ(mkdir(site.path("dir").c_str(), 0777), 0);
  ASSERT_EQ(symlink("target", site.path("link").c_str()), 0);
  write_file(site.path("longer"), "1234567");
  struct Case {
    const char* name;
    int64_t bytes;
    bool through_link;
  };
  for (const Case& c :
       {Case{"fifo", -1, false}, Case{"dir", -1, false}, Case{"link", 3, true},
        Case{"gone", -1, false}, Case{"longer", 7, false},
        Case{"same", 5, false}, Case{"SAME", 5, false}}) {
    SCOPED_TRACE(c.name);
    const platform::Length length =
        platform::measure_file(site.io.disk, c.name);
    EXPECT_EQ(length.bytes, c.bytes);
    EXPECT_EQ(length.error, 0);
    EXPECT_EQ(length.through_link, c.through_link);
  }
  EXPECT_EQ(platform::measure_file(site.io.disk, "SAME").found, "same");
}

TEST(ReadOnlyTest, WriteBitOfTheProcesssClass) {
  uid_t me = geteuid();
  gid_t my_group = getegid();
  uid_t stranger = me + 12345;
  gid_t strange_group = my_group + 12345;
  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool writable;
  };
  for (Case c : {
           Case{"owner, write bit", me, my_group, 0200, true},
           Case{"owner, no write bit", me, my_group, 0444, false},
           Case{"owner class wins over group", me, my_group, 0474, false},
           Case{"owner class wins over other", me, strange_group, 0446, false},
           Case{"group, write bit", stranger, my_group, 0464, true},
           Case{"group, no write bit", stranger, my_group, 0646, false},
           Case{"other, write bit", stranger, strange_group, 0442, true},
           Case{"other, no write bit", stranger, strange_group, 0664, false},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::os::class_may_write(c.uid, c.gid, S_IFREG | c.mode),
              c.writable);
  }
}

}  // namespace

namespace {

// The system's own copy of file bytes, interrupted, refused by a file
// system that has none, or failed: an interruption is tried again, a
// refusal falls back to plain reads and writes, and only a real failure
// fails the copy; the bytes copied are exactly those asked for.
TEST(FileCopy, GoesOnThroughInterruptionsAndRefusalsButNotFailures) {
  struct Case {
    const char* what;
    int interrupted, unsupported;
    bool failed;
  };
  const std::string bytes = std::string(200000, 'x') + "end";
  for (const Case& c : {
           Case{"copied by the system", 0, 0, false},
           Case{"interrupted twice", 2, 0, false},
           Case{"no such copy on this file system", 0, 1, false},
           Case{"a failure of the system", 0, 0, true},
       }) {
    SCOPED_TRACE(c.what);
    for (bool range : {true, false}) {
      SCOPED_TRACE(range ? "a range" : "the rest of a file");
      Site site;
      site.file("from", bytes);
      platform::Source from;
      std::string problem;
      ASSERT_EQ(platform::open_source(site.io.disk, "from", &from, &problem),
                platform::Opened::kOpen);
      const platform::Handle to = platform::open_own_file(
          site.io.disk, "to", platform::OwnFile::kKept, &problem);
      ASSERT_NE(to, platform::kNoHandle) << problem;
      platform::fake::Faults& faults = platform::fake::faults();
      faults.interrupted_copies = c.interrupted;
      faults.unsupported_copies = c.unsupported;
      faults.system_copies.count = c.failed ? 1 : 0;
      const int64_t size = static_cast<int64_t>(bytes.size()) - 10;
      const bool copied =
          range ? platform::copy_range(from.handle, 10, size, to)
                : platform::copy_all(from.handle, to,
                                     static_cast<int64_t>(bytes.size()));
      faults.interrupted_copies = faults.unsupported_copies = 0;
      faults.system_copies = platform::fake::Fault{};
      platform::os::close_handle(to);
      platform::close_source(from);
      EXPECT_EQ(copied, !c.failed);
      if (!c.failed) {
        EXPECT_EQ(read_file(site.path("to")), range ? bytes.substr(10) : bytes);
      }
    }
  }
}

}  // namespace

namespace {

// A flush that the system refuses for good (a pipe or a socket, which no
// disk holds) fails at once with the system's reason; only an
// interruption is tried again.
TEST(FileFlush, ARealFailureFailsAtOnceWithItsReason) {
  int pipe_ends[2], sockets[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  struct Case {
    const char* what;
    int fd;
  };
  for (const Case& c : {Case{"a pipe's writing end", pipe_ends[1]},
                        Case{"a pipe's reading end", pipe_ends[0]},
                        Case{"a socket", sockets[0]}}) {
    SCOPED_TRACE(c.what);
    errno = 0;
    ASSERT_NE(fsync(c.fd), 0) << "the system flushes it";
    const int refusal = errno;
    ASSERT_NE(refusal, EINTR);
    bool flushed = true;
    int error = 0;
    finish_within(10, [&] {
      flushed = platform::os::flush_file(c.fd);
      error = platform::os::last_error();
    });
    EXPECT_FALSE(flushed);
    EXPECT_EQ(error, refusal) << platform::os::reason_of(error);
  }
  for (int fd : {pipe_ends[0], pipe_ends[1], sockets[0], sockets[1]}) {
    close(fd);
  }
}

}  // namespace
