// Whole runs over directories that git cannot hold (read-only pages,
// directories named like the tool's own files) and a page run in-process:
// nothing the tool did not make is touched, and every failure is said on
// standard error and in the exit status.
#include "annotate/run.h"
#include "os_fake.h"

#include <cctype>
#include <string>
#include <vector>

#include "annotate/report.h"
#include "gtest/gtest.h"
#include "platform/directory_index.h"
#include "platform/os.h"
#include "run_support.h"
#include "support.h"

namespace {

using namespace testing_support;
using namespace run_pages;

TEST(Run, AReadOnlyPageWithEntriesIsNotSavedAndSaysSo) {
  ScratchSite site;
  write_file(site / "a.html", kPage);
  make_read_only(site / "a.html");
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
      make_directory(site / dir);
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
    annotate::set_up_run(run, {}, platform::os::directory_at(site.dir));
    textio::open_channel(run.io, "O", annotate::kLogChannel,
                         annotate::kLogName);
    run.page.name = name;
    run.previous_count = 7;
    run.page.entries = 3;
    run.pages_with_entries = 2;
    annotate::ScanRoom edit;
    annotate::process_page(run, edit);
    EXPECT_EQ(run.page.entries, 0);
    EXPECT_EQ(run.previous_count, 7);
    EXPECT_EQ(run.pages_with_entries, 2);
    EXPECT_FALSE(textio::channel_open(run.io, annotate::kPageChannel));
    EXPECT_FALSE(textio::channel_open(run.io, annotate::kWorkCopyChannel));
    textio::close_all(run.io);
    platform::release_directory(run.io.disk);
    EXPECT_EQ(read_file(site / "BRELMOST.TMP"), "");
    EXPECT_EQ(read_file(site / "BRELMOST.LOG"), "");
    EXPECT_FALSE(exists(site / "vanished.html"));
  }
}

TEST(ProcessPage, APageWithEntriesIsReplacedAndCounted) {
  ScratchSite site;
  write_file(site / "a.html", kPage);
  annotate::RunState run;
  annotate::set_up_run(run, {}, platform::os::directory_at(site.dir));
  run.page.name = "a.html";
  run.previous_count = 7;
  annotate::ScanRoom edit;
  annotate::process_page(run, edit);
  annotate::settle_pages(run, true);
  EXPECT_EQ(run.page.entries, 2);
  EXPECT_EQ(run.page.labels, 1);
  EXPECT_EQ(run.previous_count, 2);
  EXPECT_EQ(run.pages_with_entries, 1);
  textio::close_all(run.io);
  platform::release_directory(run.io.disk);
  EXPECT_EQ(read_file(site / "a.html"), kPageAfter);
  EXPECT_EQ(read_file(site / "BRELMOST.TMP"), kPageAfter);
}

// A directory that cannot be opened at all: said at once, status 1.
TEST(ExitStatus, ADirectoryThatCannotBeReadIsAFailure) {
  annotate::RunState run;
  annotate::set_up_run(run, {},
                       platform::os::directory_at("/nonexistent/brelmost/dir"));
  EXPECT_EQ(annotate::run_tool(run), 1);
  EXPECT_TRUE(run.failed);
}

// A page whose new file cannot be flushed to disk is not saved, the log
// says so, the run fails, and the page keeps its bytes.
TEST(ProcessPage, AFailedFlushKeepsThePageAndFails) {
  ScratchSite site;
  write_file(site / "a.html", kPage);
  annotate::RunState run;
  annotate::set_up_run(run, {}, platform::os::directory_at(site.dir));
  textio::open_channel(run.io, "O", annotate::kLogChannel, annotate::kLogName);
  run.page.name = "a.html";
  annotate::ScanRoom edit;
  platform::fake::faults().flushes.count = 1;
  annotate::process_page(run, edit);
  annotate::settle_pages(run, true);
  EXPECT_EQ(platform::fake::faults().flushes.count, 0);
  platform::fake::faults().flushes.count = 0;
  textio::close_all(run.io);
  platform::release_directory(run.io.disk);
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(read_file(site / "a.html"), kPage);
  EXPECT_EQ(
      log_in(site.dir),
      std::string(kPageLog) + "##-##-#### ##:##:## !!!!!!: PAGE NOT SAVED\r\n");
  expect_no_scratch_files(site.dir);
}

// The console texts of a page may gather, but they have gone out by the
// time the page ends: a long run shows its progress page by page.
TEST(ProcessPage, ItsConsoleTextsHaveGoneOutWhenItEnds) {
  ScratchSite site;
  write_file(site / "a.html", kPage);
  const std::string console = site.scratch / "console";
  annotate::RunState run;
  annotate::set_up_run(run, {}, platform::os::directory_at(site.dir));
  run.page.name = "a.html";
  annotate::ScanRoom edit;
  std::string shown;
  {
    ConsoleCapture capture(console);
    annotate::process_page(run, edit);
    annotate::settle_pages(run, true);
    shown = read_file(console);  // before the console is given back
  }
  textio::close_all(run.io);
  platform::release_directory(run.io.disk);
  EXPECT_EQ(shown, "a.html: setup gone ");
}

}  // namespace
