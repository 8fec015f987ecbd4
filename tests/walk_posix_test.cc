// A walk over a whole site (-r) where only POSIX systems go: directories
// that are not entered (a symbolic link to one, a bind mount that leads
// back up the tree, another file system, a name holding a line end), one
// that cannot be read, and a check by a user who may not write the site.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/os.h"
#include "support.h"

namespace {

using namespace testing_support;

constexpr std::string_view kPage = "<a href=\"setup\">x</a>\n";

// A site with a page at its root and in "docs", and `odd` (a directory
// made by the case) holding a page that the walk must not reach.
struct OddSite {
  ScratchSite site;
  OddSite() {
    write_file(site / "a.html", kPage);
    make_directory(site / "docs");
    write_file(site / "docs/b.html", kPage);
    write_file(site / "docs/setup", "1");
  }
};

// Runs `body` in a child with mount namespaces of its own, as root: its
// exit status, or 77 when mounts cannot be had here.
int in_own_mounts(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(77);
    }
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(WalkNotEntered, LinksMountsAndOddNamesArePassedOver) {
  OddSite tree;
  ScratchSite& site = tree.site;
  ScratchDir elsewhere;
  make_directory(elsewhere / "far");
  write_file(elsewhere / "far/c.html", kPage);
  // A link to a directory of the site and one to a directory outside it.
  ASSERT_EQ(symlink("docs", (site / "same").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere / "far").c_str(), (site / "far").c_str()), 0);
  // A name that a line-per-name list cannot carry.
  make_directory(site / "line\nend");
  write_file(site / "line\nend/d.html", kPage);
  const auto outside = snapshot(elsewhere.path);
  const ToolRun run = run_tool_in(site.dir, 30, BRELMOST_BINARY, {"-r"});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(after_banner(run),
            "./\r\na.html: setup (1)\r\n./docs/\r\nb.html: setup (1)\r\n");
  EXPECT_EQ(describe_differences(outside, snapshot(elsewhere.path)), "");
  EXPECT_EQ(read_file(site / "line\nend/d.html"), kPage);
}

// A name that holds a line end is passed over, and the walk goes on with
// the names listed after it: at the root and below, whether the name
// comes first in the listing (CR and LF sort before every letter) or
// before its neighbour only by the line end inside it ("A\nb" before
// "ab").
TEST(WalkNotEntered, ANameWithALineEndHoldsBackNoneListedAfterIt) {
  for (const char* odd : {"\nodd", "\rodd", "A\nb", "a\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(odd)));
    ScratchSite site;
    write_file(site / "a.html", kPage);
    for (const std::string dir : {"", "docs/"}) {
      if (!dir.empty()) make_directory(site / "docs");
      make_directory(site / (dir + odd));
      write_file(site / (dir + odd + "/d.html"), kPage);
      write_file(site / (dir + odd + "/setup"), "1");
      for (const char* normal : {"ab", "zz"}) {
        make_directory(site / (dir + normal));
        write_file(site / (dir + normal + "/p.html"), kPage);
        write_file(site / (dir + normal + "/setup"), "1");
      }
    }
    write_file(site / "docs/c.html", kPage);
    write_file(site / "docs/setup", "1");
    const auto root_odd = snapshot(site / odd);
    const auto docs_odd = snapshot(site / (std::string("docs/") + odd));
    const ToolRun run = run_tool_in(site.dir, 30, BRELMOST_BINARY, {"-r"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(after_banner(run),
              "./\r\na.html: setup (1)\r\n"
              "./ab/\r\np.html: setup (1)\r\n"
              "./docs/\r\nc.html: setup (1)\r\n"
              "./docs/ab/\r\np.html: setup (1)\r\n"
              "./docs/zz/\r\np.html: setup (1)\r\n"
              "./zz/\r\np.html: setup (1)\r\n");
    for (const char* page : {"ab/p.html", "docs/c.html", "docs/ab/p.html",
                             "docs/zz/p.html", "zz/p.html"}) {
      EXPECT_EQ(read_file(site / page), "<a href=\"setup\">x</a> (1 Byte)\n")
          << page;
    }
    EXPECT_EQ(describe_differences(root_odd, snapshot(site / odd)), "");
    EXPECT_EQ(describe_differences(
                  docs_odd, snapshot(site / (std::string("docs/") + odd))),
              "");
  }
}

// A bind mount that leads back up the tree would make the walk endless;
// another file system below the site is no part of it.
TEST(WalkNotEntered, ABindMountBackUpAndAnotherFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  OddSite tree;
  ScratchSite& site = tree.site;
  make_directory(site / "loop");
  make_directory(site / "other");
  const std::string dir = site.dir;
  const std::string errors = site.scratch / "errors.txt";
  const int status = in_own_mounts([&] {
    if (mount(dir.c_str(), (dir + "/loop").c_str(), nullptr, MS_BIND,
              nullptr) != 0 ||
        mount("tmpfs", (dir + "/other").c_str(), "tmpfs", 0, "size=64k") != 0) {
      return 77;
    }
    write_file(dir + "/other/e.html", kPage);
    const ToolRun run = run_tool_in(dir, 30, BRELMOST_BINARY, {"-r"});
    write_file(errors, run.errors);
    const bool right =
        run.status == 0 && run.errors.empty() &&
        after_banner(run) ==
            "./\r\na.html: setup (1)\r\n./docs/\r\nb.html: setup (1)\r\n" &&
        read_file(dir + "/other/e.html") == kPage &&
        !exists(dir + "/other/BRELMOST.LOG");
    return right ? 0 : 1;
  });
  if (status == 77) GTEST_SKIP() << "cannot mount here";
  EXPECT_EQ(status, 0) << read_file(errors);
}

// A directory that cannot be read is a failure, said, and the walk goes
// on; a check by a user who may write nothing of the site writes nothing
// and runs all the same, exit 0 when clean and 1 with a finding.
TEST(WalkAsAnotherUser, AnUnreadableDirectoryAndACheckOfASiteNotOurs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the site to users";
  for (bool finding : {false, true}) {
    SCOPED_TRACE(finding ? "with a finding" : "clean");
    OddSite tree;
    ScratchSite& site = tree.site;
    if (finding) write_file(site / "docs/f.html", "<a href=\"nichts\">x</a>\n");
    make_directory(site / "closed");
    write_file(site / "closed/c.html", kPage);
    write_file(site / "closed/setup", "1");
    chmod(site.scratch.path.c_str(), 0755);
    for (const auto& [path, bytes] : snapshot(site.dir)) {
      chmod((site / path).c_str(), bytes == "<dir>" ? 0755 : 0644);
    }
    chmod(site.dir.c_str(), 0755);
    chmod((site / "closed").c_str(), 0300);
    const auto before = snapshot(site.dir);
    const ToolRun check = run_tool_as_nobody(site.dir, 30, {"-rc"});
    if (check.status == kCannotBecomeNobody) GTEST_SKIP();
    EXPECT_EQ(check.status, 1);
    // In listing order: "closed" before "docs".
    std::string want = "brelmost: ./closed/: cannot read the directory: " +
                       platform::os::reason_of(EACCES) + "\n";
    if (finding) want += "./docs/f.html:1: nichts: missing\n";
    EXPECT_EQ(check.errors, want);
    EXPECT_EQ(describe_differences(before, snapshot(site.dir)), "");
    chmod((site / "closed").c_str(), 0755);
    const ToolRun clean = run_tool_as_nobody(site.dir, 30, {"-rc"});
    EXPECT_EQ(clean.status, finding ? 1 : 0) << clean.errors;
    EXPECT_EQ(describe_differences(before, snapshot(site.dir)), "");
  }
}

}  // namespace
