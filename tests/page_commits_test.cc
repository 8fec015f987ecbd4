// Pages whose new files are flushed while the next pages are read: what
// the run shows and leaves is what it would be had each page been replaced
// before the next was read. A failure found late, at a page's flush, still
// stands right behind that page's lines in the run log and before the
// next pages' lines on standard error.
#include <string>
#include <vector>

#include "annotate/run.h"
#include "gtest/gtest.h"
#include "os_fake.h"
#include "platform/directory_index.h"
#include "platform/os.h"
#include "run_support.h"
#include "support.h"

namespace {

using namespace testing_support;
using namespace run_pages;

// The reason the system gives for an injected failure.
std::string injected_reason() {
  platform::fake::Fault fault;
  return platform::fake::reason_for(fault);
}

std::string page_log(const std::string& name) {
  std::string log(kPageLog);
  log.replace(log.find("a.html"), 6, name);
  return log;
}

// Runs the tool quietly in `site` with the flush after `failing` others
// failing, the flushes quick or (`slow`) on threads as on a slow disk;
// gives what it wrote to standard error. The run's status is 1.
std::string run_with_failing_flush(const ScratchSite& site, int failing,
                                   bool slow) {
  annotate::RunState run;
  annotate::set_up_run(run, {.quiet = true},
                       platform::os::directory_at(site.dir));
  std::string errors;
  {
    ConsoleCapture capture(site.scratch / "errors.txt", true);
    platform::fake::Fault& flushes = platform::fake::faults().flushes;
    flushes.skip = failing;
    flushes.count = 1;
    platform::fake::faults().slow_flushes = slow;
    EXPECT_EQ(annotate::run_tool(run), 1);
    platform::fake::faults().slow_flushes = false;
    flushes = platform::fake::Fault{};
    errors = capture.finish();
  }
  platform::release_directory(run.io.disk);
  return errors;
}

TEST(PagesUnderWay, AFailureFoundLateStandsWhereItWouldHaveStood) {
  for (const bool slow : {false, true})
    for (int failing : {0, 2, 5}) {
      SCOPED_TRACE(failing);
      // On a slow disk the flushes run on threads, and later pages are read
      // and written while earlier ones wait to take their places.
      SCOPED_TRACE(slow ? "slow flushes" : "quick flushes");
      ScratchSite site;
      std::vector<std::string> pages;
      for (int i = 0; i < 8; ++i) {
        pages.push_back("p" + std::to_string(i) + ".html");
        write_file(site / pages.back(), kPage);
      }
      const std::string errors = run_with_failing_flush(site, failing, slow);
      const std::string failed = pages[static_cast<size_t>(failing)];
      std::string middle;
      for (const std::string& page : pages) {
        middle += page_log(page);
        if (page == failed)
          middle += "##-##-#### ##:##:## !!!!!!: PAGE NOT SAVED\r\n";
      }
      EXPECT_EQ(log_in(site.dir),
                log_of(middle, "8 Dateien mit 16 Eintraegen gefunden."));
      EXPECT_EQ(errors, "brelmost: " + failed +
                            ": not saved: cannot flush its new file: " +
                            injected_reason() + "\n");
      for (const std::string& page : pages) {
        EXPECT_EQ(read_file(site / page), page == failed ? kPage : kPageAfter)
            << page;
      }
      expect_no_scratch_files(site.dir);
    }
}

// A page of many links, read while an earlier page waits for its flush,
// makes the run wait for that page part of the way through (what it keeps
// back is bounded): the earlier page's failure still stands right behind
// its own lines, and every line of the long page follows in order.
TEST(PagesUnderWay, APageOfManyLinksBehindAPageUnderWayKeepsTheOrder) {
  constexpr int kLinks = 12000;  // about 700 KB of run log
  std::string many, many_after,
      many_log = "##-##-#### ##:##:## File:   p1.html\r\n";
  for (int i = 0; i < kLinks; ++i) {
    many += "<p><a href=\"setup\">x</a>\n";
    many_after += "<p><a href=\"setup\">x</a> (12 Byte)\n";
    many_log +=
        "##-##-#### ##:##:## Found:  setup\r\n"
        "##-##-#### ##:##:## Size:   12 Byte\r\n";
  }
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow flushes" : "quick flushes");
    ScratchSite site;
    write_file(site / "p0.html", kPage);
    write_file(site / "p1.html", many);
    write_file(site / "p2.html", kPage);
    // The first page's flush fails.
    const std::string errors = run_with_failing_flush(site, 0, slow);
    EXPECT_EQ(log_in(site.dir),
              log_of(page_log("p0.html") +
                         "##-##-#### ##:##:## !!!!!!: PAGE NOT SAVED\r\n" +
                         many_log + page_log("p2.html"),
                     "3 Dateien mit " + std::to_string(kLinks + 4) +
                         " Eintraegen gefunden."));
    EXPECT_EQ(errors,
              "brelmost: p0.html: not saved: cannot flush its new file: " +
                  injected_reason() + "\n");
    EXPECT_EQ(read_file(site / "p0.html"), kPage);
    EXPECT_EQ(read_file(site / "p1.html"), many_after);
    EXPECT_EQ(read_file(site / "p2.html"), kPageAfter);
    expect_no_scratch_files(site.dir);
  }
}

}  // namespace
