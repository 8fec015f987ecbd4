// Whole runs over directories that only POSIX systems make: FIFOs,
// symbolic and hard links, pages that cannot be read: nothing blocks,
// nothing the tool did not make is touched, every failure is said on
// standard error and in the exit status, and a page whose bytes stay is
// not replaced at all.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "run_support.h"
#include "support.h"

namespace {

using namespace testing_support;
using namespace run_pages;

TEST(Run, PagesThatAreNoFilesNeitherBlockNorChange) {
  ScratchSite site;
  mkdir((site / "x.html").c_str(), 0777);
  write_file(site / "x.html/inner.txt", "inside");
  ASSERT_EQ(mkfifo((site / "y.html").c_str(), 0666), 0);
  ASSERT_EQ(symlink("vanished.html", (site / "w.html").c_str()), 0);
  write_file(site / "a.html", kPage);
  ToolRun run = run_tool_in(site.dir, 30);
  ASSERT_EQ(run.status, 1) << "-1: the run blocked";
  // A directory named like a page is none, and no failure either.
  EXPECT_EQ(run.errors,
            "brelmost: w.html: cannot open: dangling symbolic link\n"
            "brelmost: y.html: not a regular file\n");
  // The last page had no entries; the console line is closed all the same.
  EXPECT_EQ(after_banner(run), "a.html: setup gone (2)\r\n");
  EXPECT_EQ(read_file(site / "a.html"), kPageAfter);
  EXPECT_EQ(read_file(site / "BRELMOST.DAT"),
            "a.html\r\nw.html\r\nx.html\r\ny.html\r\n");
  // The last listed page opened as nothing, so its work copy is empty.
  EXPECT_EQ(read_file(site / "BRELMOST.TMP"), "");
  EXPECT_EQ(log_in(site.dir),
            log_of(kPageLog, "1 Dateien mit 2 Eintraegen gefunden."));
  struct stat st;
  ASSERT_EQ(lstat((site / "y.html").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat((site / "w.html").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(exists(site / "vanished.html"));
  EXPECT_EQ(read_file(site / "x.html/inner.txt"), "inside");
}

TEST(Run, AnUnreadablePageIsLeftAlone) {
  ScratchSite site;
  write_file(site / "a.html", kPage);
  write_file(site / "b.html", kPage);
  ASSERT_EQ(chmod((site / "b.html").c_str(), 0), 0);
  int status;
  if (geteuid() == 0) {
    // The user "nobody" must reach the directory and write the tool's files.
    chmod(site.scratch.path.c_str(), 0755);
    chmod(site.dir.c_str(), 0777);
    chmod((site / "a.html").c_str(), 0666);
    status = run_tool_as_nobody(site.dir, 30).status;
    if (status == kCannotBecomeNobody) {
      GTEST_SKIP() << "cannot run the tool as another user";
    }
  } else {
    status = run_tool_in(site.dir, 30).status;
  }
  ASSERT_EQ(status, 1);
  struct stat st;
  ASSERT_EQ(stat((site / "b.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u);
  chmod((site / "b.html").c_str(), 0644);
  EXPECT_EQ(read_file(site / "b.html"), kPage);
  EXPECT_EQ(read_file(site / "a.html"), kPageAfter);
  EXPECT_EQ(read_file(site / "BRELMOST.TMP"), "");
  EXPECT_EQ(log_in(site.dir),
            log_of(kPageLog, "1 Dateien mit 2 Eintraegen gefunden."));
}

// One of the tool's own files made a second name of another entry (a page,
// a linked file, the site file) by a symlink or a hard link: the tool
// never writes through it, which would empty that file. The name gives way
// to a fresh file of the tool's own, and the run goes on as usual.
TEST(Run, OwnFilesThatAreOtherFilesUnderAnotherNameAreReplaced) {
  std::string b_log(kPageLog);
  b_log.replace(b_log.find("a.html"), 6, "b.html");
  const std::string summary = "2 Dateien mit 4 Eintraegen gefunden.";
  const std::string site_file = "url: http://www.site.example/\r\n";
  struct Case {
    const char* what;
    const char* own_file;
    const char* other;  // the entry the own file is made another name of
    bool symlink;
  };
  for (const Case& c : {
           Case{"work copy linked to a page", "BRELMOST.TMP", "b.html", true},
           Case{"work copy a hard link of a page", "BRELMOST.TMP", "b.html",
                false},
           Case{"work copy linked to a linked file", "BRELMOST.TMP", "setup",
                true},
           Case{"run log linked to a page", "BRELMOST.LOG", "b.html", true},
           Case{"run log a hard link of the site file", "BRELMOST.LOG",
                "FILES.FLS", false},
           Case{"page list a hard link of a page", "BRELMOST.DAT", "b.html",
                false},
       }) {
    SCOPED_TRACE(c.what);
    ScratchSite site;
    write_file(site / "a.html", kPage);
    write_file(site / "b.html", kPage);
    write_file(site / "FILES.FLS", site_file);
    const std::string other_before = read_file(site / c.other);
    std::string own = site / c.own_file;
    if (c.symlink) {
      ASSERT_EQ(symlink(c.other, own.c_str()), 0);
    } else {
      ASSERT_EQ(link((site / c.other).c_str(), own.c_str()), 0);
    }
    ToolRun run = run_tool_in(site.dir, 30);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(after_banner(run),
              "a.html: setup gone (2)\r\nb.html: setup gone (2)\r\n");
    EXPECT_EQ(read_file(site / "a.html"), kPageAfter);
    EXPECT_EQ(read_file(site / "b.html"), kPageAfter);
    if (std::string_view(c.other) != "b.html") {
      EXPECT_EQ(read_file(site / c.other), other_before) << c.other;
    }
    struct stat st;
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(log_in(site.dir), log_of(std::string(kPageLog) + b_log, summary));
  }
}

// Each kind of failure: its line on standard error (the page name as
// listed, or the own or site file's name as found) and exit status 1; a
// run that did its whole job ends with 0 and says nothing there.
TEST(ExitStatus, EachFailureHasItsLineAndStatusOne) {
  struct Case {
    const char* what;
    std::function<void(const ScratchSite&)> prepare;
    int status;
    const char* errors;
  };
  const std::vector<Case> cases = {
      {"the whole job done", [](const ScratchSite&) {}, 0, ""},
      {"a page that is a directory: no page, and no failure",
       [](const ScratchSite& s) { mkdir((s / "b.html").c_str(), 0777); }, 0,
       ""},
      {"a page that is a FIFO",
       [](const ScratchSite& s) { mkfifo((s / "b.html").c_str(), 0666); }, 1,
       "brelmost: b.html: not a regular file\n"},
      {"a page that is a dangling link",
       [](const ScratchSite& s) {
         ASSERT_EQ(symlink("nowhere", (s / "b.html").c_str()), 0);
       },
       1, "brelmost: b.html: cannot open: dangling symbolic link\n"},
      {"a read-only page with entries",
       [](const ScratchSite& s) { chmod((s / "a.html").c_str(), 0444); }, 1,
       "brelmost: a.html: not saved: the page is read-only\n"},
      {"a read-only page without entries",
       [](const ScratchSite& s) {
         write_file(s / "b.html", "<p>no links\n");
         chmod((s / "b.html").c_str(), 0444);
       },
       0, ""},
      {"a site file that is a directory",
       [](const ScratchSite& s) { mkdir((s / "files.fls").c_str(), 0777); }, 1,
       "brelmost: files.fls: not a regular file\n"},
      {"a site file that is a dangling link, which is no site file",
       [](const ScratchSite& s) {
         ASSERT_EQ(symlink("nowhere", (s / "FILES.FLS").c_str()), 0);
       },
       0, ""},
      {"a run log that cannot be written",
       [](const ScratchSite& s) { mkdir((s / "BRELMOST.LOG").c_str(), 0777); },
       1, "brelmost: BRELMOST.LOG: not a regular file\n"},
      {"a read-only run log",
       [](const ScratchSite& s) {
         write_file(s / "BRELMOST.LOG", "old\r\n");
         chmod((s / "BRELMOST.LOG").c_str(), 0444);
       },
       1, "brelmost: BRELMOST.LOG: cannot write: the file is read-only\n"},
      {"a page list that cannot be written",
       [](const ScratchSite& s) { mkdir((s / "BRELMOST.DAT").c_str(), 0777); },
       1, "brelmost: BRELMOST.DAT: not a regular file\n"},
      {"a work copy that cannot be made",
       [](const ScratchSite& s) { mkdir((s / "brelmost.tmp").c_str(), 0777); },
       1,
       "brelmost: a.html: not saved: cannot write the work copy brelmost.tmp: "
       "not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchSite site;
    write_file(site / "a.html", kPage);
    c.prepare(site);
    ToolRun run = run_tool_in(site.dir, 30);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors, c.errors);
  }
}

struct Identity {
  ino_t inode;
  nlink_t links;
  struct timespec modified, changed;
};

Identity identity_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return {st.st_ino, st.st_nlink, st.st_mtim, st.st_ctim};
}

bool same_file(const Identity& a, const Identity& b) {
  return a.inode == b.inode && a.links == b.links &&
         a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec &&
         a.changed.tv_sec == b.changed.tv_sec &&
         a.changed.tv_nsec == b.changed.tv_nsec;
}

// A page whose new bytes would be its old ones is left as it is: the same
// file, its times and links, and no PAGE NOT SAVED for a read-only one. A
// second run over unchanged files changes no page.
TEST(UnchangedPages, AreNotReplaced) {
  ScratchSite site;
  // Entries, none labelled: a missing file, an empty one, an image.
  write_file(site / "leer", "");
  const std::string no_label =
      "<p><a href=\"gone\">x</a> <a href=\"leer\">y</a>\r\n"
      "<a href=\"setup\"><img src=\"s.png\"></a>\n</body>";
  write_file(site / "a.html", no_label);
  write_file(site / "ro.html", no_label);
  chmod((site / "ro.html").c_str(), 0444);
  // A second name of a page: both names stay one file when nothing changes.
  ASSERT_EQ(link((site / "a.html").c_str(), (site / "twin").c_str()), 0);
  // A page that a first run labels, and a second run finds current.
  write_file(site / "b.html", "<p><a HREF=setup >x</a>\r\n</body>\n");
  const Identity a_before = identity_of(site / "a.html");
  const Identity ro_before = identity_of(site / "ro.html");
  ToolRun first = run_tool_in(site.dir, 30);
  ASSERT_EQ(first.status, 0) << first.errors;
  EXPECT_TRUE(same_file(identity_of(site / "a.html"), a_before));
  EXPECT_TRUE(same_file(identity_of(site / "ro.html"), ro_before));
  EXPECT_EQ(read_file(site / "a.html"), no_label);
  EXPECT_EQ(log_in(site.dir).find("PAGE NOT SAVED"), std::string::npos);
  // The rebuilt href is a change as much as the label is.
  const std::string b_after = read_file(site / "b.html");
  EXPECT_EQ(b_after.rfind("<p><a href=\"setup\" >x</a> (12 Byte)\r\n<p>", 0),
            0u)
      << b_after;
  const Identity b_labelled = identity_of(site / "b.html");
  ToolRun second = run_tool_in(site.dir, 30);
  ASSERT_EQ(second.status, 0) << second.errors;
  EXPECT_TRUE(same_file(identity_of(site / "b.html"), b_labelled));
  EXPECT_EQ(read_file(site / "b.html"), b_after);
  EXPECT_EQ(second.console, first.console);
}

}  // namespace
