// Whole runs over directories that git cannot hold (FIFOs, permission bits,
// directories named like the tool's own files) and a page run in-process:
// nothing blocks, nothing the tool did not make is touched, and every
// failure is said on standard error and in the exit status.
#include "annotate/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "annotate/report.h"
#include "gtest/gtest.h"
#include "support.h"
#include "textio/platform.h"

namespace {

using namespace testing_support;

// A page with one labelled entry ("setup", 12 bytes) and one missing one.
constexpr std::string_view kPage =
    "<p><a href=\"setup\">Programm</a>\n<p><a href=\"gone\">weg</a>\n";
constexpr std::string_view kPageAfter =
    "<p><a href=\"setup\">Programm</a> (12 Byte)\n"
    "<p><a href=\"gone\">weg</a>\n";
constexpr std::string_view kPageLog =
    "##-##-#### ##:##:## File:   a.html\r\n"
    "##-##-#### ##:##:## Found:  setup\r\n"
    "##-##-#### ##:##:## Size:   12 Byte\r\n"
    "##-##-#### ##:##:## Found:  gone\r\n"
    "##-##-#### ##:##:## !!!!!!: MISSING\r\n";
constexpr std::string_view kLogStart =
    "##-##-#### ##:##:## ===================\r\n"
    "##-##-#### ##:##:## START\r\n";
constexpr std::string_view kLogEnd = "##-##-#### ##:##:## END\r\n";

std::string log_of(std::string_view middle, std::string_view summary) {
  return std::string(kLogStart) + std::string(middle) + "##-##-#### ##:##:## " +
         std::string(summary) + "\r\n" + std::string(kLogEnd);
}

std::string log_in(const std::string& dir) {
  return mask_stamps(read_file(dir + "/BRELMOST.LOG"));
}

TEST(Run, PagesThatAreNoFilesNeitherBlockNorChange) {
  ScratchSite site;
  mkdir((site / "x.html").c_str(), 0777);
  write_file(site / "x.html/inner.txt", "inside");
  ASSERT_EQ(mkfifo((site / "y.html").c_str(), 0666), 0);
  ASSERT_EQ(symlink("vanished.html", (site / "w.html").c_str()), 0);
  write_file(site / "a.html", kPage);
  ToolRun run = run_tool_in(site.dir, 30);
  ASSERT_EQ(run.status, 1) << "-1: the run blocked";
  EXPECT_EQ(run.errors,
            "brelmost: w.html: cannot open: dangling symbolic link\n"
            "brelmost: x.html: not a regular file\n"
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

TEST(Run, AReadOnlyPageWithEntriesIsNotSavedAndSaysSo) {
  ScratchSite site;
  write_file(site / "a.html", kPage);
  ASSERT_EQ(chmod((site / "a.html").c_str(), 0444), 0);
  ToolRun run = run_tool_in(site.dir, 30);
  ASSERT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "brelmost: a.html: not saved: the page is read-only\n");
  EXPECT_EQ(after_banner(run), "a.html: setup gone (2)\r\n");
  EXPECT_EQ(read_file(site / "a.html"), kPage);
  EXPECT_EQ(read_file(site / "BRELMOST.TMP"), kPageAfter);
  EXPECT_EQ(log_in(site.dir),
            log_of(std::string(kPageLog) +
                       "##-##-#### ##:##:## !!!!!!: PAGE NOT SAVED\r\n",
                   "1 Dateien mit 2 Eintraegen gefunden."));
}

TEST(Run, ASecondRunEmptiesTheOldLog) {
  ScratchSite site;
  std::string old_log;
  for (int i = 0; i < 500; ++i) old_log += "an old line of an earlier run\r\n";
  write_file(site / "BRELMOST.LOG", old_log);
  ASSERT_EQ(run_tool_in(site.dir, 30).status, 0);
  ASSERT_EQ(run_tool_in(site.dir, 30).status, 0);
  EXPECT_EQ(log_in(site.dir),
            log_of("", "0 Dateien mit 0 Eintraegen gefunden."));
}

// Names of the tool's own files taken by directories: such a file is
// neither written nor read, nothing blocks, and what can go on goes on;
// without a page list on disk the run goes by the listing it holds.
TEST(Run, OwnFileNamesTakenByDirectories) {
  struct Case {
    const char* what;
    std::vector<const char*> dirs;
    bool page_replaced;  // a work copy could be written
    bool logged;
    const char* errors;
  };
  for (const Case& c : {
           Case{"all three",
                {"BRELMOST.DAT", "BRELMOST.TMP", "brelmost.log"},
                false,
                false,
                "brelmost: BRELMOST.DAT: not a regular file\n"
                "brelmost: brelmost.log: not a regular file\n"
                "brelmost: a.html: not saved: cannot write the work copy "
                "BRELMOST.TMP: not a regular file\n"},
           Case{"page list",
                {"brelmost.dat"},
                true,
                true,
                "brelmost: brelmost.dat: not a regular file\n"},
           Case{"work copy",
                {"BRELMOST.TMP"},
                false,
                true,
                "brelmost: a.html: not saved: cannot write the work copy "
                "BRELMOST.TMP: not a regular file\n"},
           Case{"run log",
                {"BRELMOST.LOG"},
                true,
                false,
                "brelmost: BRELMOST.LOG: not a regular file\n"},
       }) {
    SCOPED_TRACE(c.what);
    ScratchSite site;
    write_file(site / "a.html", kPage);
    for (const char* dir : c.dirs) {
      mkdir((site / dir).c_str(), 0777);
      write_file(site / dir + "/keep", "kept");
    }
    ToolRun run = run_tool_in(site.dir, 30);
    ASSERT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, c.errors);
    for (const char* dir : c.dirs) {
      EXPECT_EQ(read_file(site / dir + "/keep"), "kept") << dir;
    }
    EXPECT_EQ(after_banner(run), "a.html: setup gone (2)\r\n");
    EXPECT_EQ(read_file(site / "a.html"), c.page_replaced ? kPageAfter : kPage);
    if (!c.logged) continue;
    std::string middle(kPageLog);
    if (!c.page_replaced) {
      middle += "##-##-#### ##:##:## !!!!!!: PAGE NOT SAVED\r\n";
    }
    EXPECT_EQ(log_in(site.dir),
              log_of(middle, "1 Dateien mit 2 Eintraegen gefunden."));
  }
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

TEST(Run, OwnFilesInAnotherLetterCaseAreReused) {
  ScratchSite site;
  write_file(site / "a.html", kPage);
  write_file(site / "brelmost.dat", "stale.html\r\n");
  write_file(site / "Brelmost.Tmp", "stale");
  write_file(site / "brelmost.LOG", "stale\r\n");
  ASSERT_EQ(run_tool_in(site.dir, 30).status, 0);
  EXPECT_EQ(read_file(site / "brelmost.dat"), "a.html\r\n");
  EXPECT_EQ(read_file(site / "Brelmost.Tmp"), kPageAfter);
  EXPECT_EQ(mask_stamps(read_file(site / "brelmost.LOG")),
            log_of(kPageLog, "1 Dateien mit 2 Eintraegen gefunden."));
  EXPECT_EQ(names_in(site.dir).size(), 5u);  // no second copy of any
}

TEST(Run, NoSiteFileIsLeftBehind) {
  ScratchSite site;
  write_file(site / "a.html", kPage);
  ASSERT_EQ(run_tool_in(site.dir, 30).status, 0);
  for (const std::string& name : names_in(site.dir)) {
    std::string folded = name;
    for (char& ch : folded) ch = static_cast<char>(toupper(ch));
    EXPECT_NE(folded, "FILES.FLS");
  }
}

// A listed page that is gone by the time it comes up (or an empty line of
// the page list) yields no lines: an empty work copy, no entries, no log
// line, and the counts of earlier pages untouched.
TEST(ProcessPage, APageThatCannotBeOpenedYieldsNothing) {
  for (const char* name : {"vanished.html", ""}) {
    SCOPED_TRACE(name);
    ScratchSite site;
    write_file(site / "BRELMOST.TMP", "the page before");
    annotate::RunState run;
    run.io.disk = textio::directory_at(site.dir);
    textio::open_channel(run.io, "O", annotate::kLogChannel,
                         annotate::kLogName);
    run.page_name = name;
    run.previous_count = 7;
    run.page_entries = 3;
    run.pages_with_entries = 2;
    annotate::ScanRoom edit;
    annotate::process_page(run, edit);
    EXPECT_EQ(run.page_entries, 0);
    EXPECT_EQ(run.previous_count, 7);
    EXPECT_EQ(run.pages_with_entries, 2);
    EXPECT_FALSE(textio::channel_open(run.io, annotate::kPageChannel));
    EXPECT_FALSE(textio::channel_open(run.io, annotate::kWorkCopyChannel));
    textio::close_all(run.io);
    textio::release_directory(run.io.disk);
    EXPECT_EQ(read_file(site / "BRELMOST.TMP"), "");
    EXPECT_EQ(read_file(site / "BRELMOST.LOG"), "");
    EXPECT_FALSE(exists(site / "vanished.html"));
  }
}

TEST(ProcessPage, APageWithEntriesIsReplacedAndCounted) {
  ScratchSite site;
  write_file(site / "a.html", kPage);
  annotate::RunState run;
  run.io.disk = textio::directory_at(site.dir);
  run.page_name = "a.html";
  run.previous_count = 7;
  annotate::ScanRoom edit;
  annotate::process_page(run, edit);
  EXPECT_EQ(run.page_entries, 2);
  EXPECT_EQ(run.page_labels, 1);
  EXPECT_EQ(run.previous_count, 2);
  EXPECT_EQ(run.pages_with_entries, 1);
  textio::close_all(run.io);
  textio::release_directory(run.io.disk);
  EXPECT_EQ(read_file(site / "a.html"), kPageAfter);
  EXPECT_EQ(read_file(site / "BRELMOST.TMP"), kPageAfter);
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
      {"a page that is a directory",
       [](const ScratchSite& s) { mkdir((s / "b.html").c_str(), 0777); }, 1,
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

// A directory that cannot be opened at all: said at once, status 1.
TEST(ExitStatus, ADirectoryThatCannotBeReadIsAFailure) {
  annotate::RunState run;
  run.io.disk = textio::directory_at("/nonexistent/brelmost/dir");
  EXPECT_EQ(annotate::run_tool(run), 1);
  EXPECT_TRUE(run.failed);
}

// A page whose new file cannot be flushed to disk is not saved, the log
// says so, the run fails, and the page keeps its bytes.
TEST(ProcessPage, AFailedFlushKeepsThePageAndFails) {
  ScratchSite site;
  write_file(site / "a.html", kPage);
  annotate::RunState run;
  run.io.disk = textio::directory_at(site.dir);
  textio::open_channel(run.io, "O", annotate::kLogChannel, annotate::kLogName);
  run.page_name = "a.html";
  annotate::ScanRoom edit;
  textio::injected_faults().failed_flushes = 1;
  annotate::process_page(run, edit);
  EXPECT_EQ(textio::injected_faults().failed_flushes, 0);
  textio::injected_faults().failed_flushes = 0;
  textio::close_all(run.io);
  textio::release_directory(run.io.disk);
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(read_file(site / "a.html"), kPage);
  EXPECT_EQ(
      log_in(site.dir),
      std::string(kPageLog) + "##-##-#### ##:##:## !!!!!!: PAGE NOT SAVED\r\n");
  expect_no_scratch_files(site.dir);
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

// The console texts of a page may gather, but they have gone out by the
// time the page ends: a long run shows its progress page by page.
TEST(ProcessPage, ItsConsoleTextsHaveGoneOutWhenItEnds) {
  ScratchSite site;
  write_file(site / "a.html", kPage);
  const std::string console = site.scratch / "console";
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  dup2(out, STDOUT_FILENO);
  close(out);
  annotate::RunState run;
  run.io.disk = textio::directory_at(site.dir);
  run.page_name = "a.html";
  annotate::ScanRoom edit;
  annotate::process_page(run, edit);
  const std::string shown = read_file(console);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  textio::close_all(run.io);
  textio::release_directory(run.io.disk);
  EXPECT_EQ(shown, "a.html: setup gone ");
}

}  // namespace
