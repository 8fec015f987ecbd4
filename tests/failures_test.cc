// Failures of the system are failures, never absences: a look-up, an open,
// a listing or a flush that the system fails for another reason than "no
// such file" leaves the page it was for as it was, says so on standard
// error with the system's reason, makes no finding, and gives exit status
// 1; the rest of the run goes on. Each failure is injected where the
// system would give it.
#include <cerrno>
#include <string>
#include <vector>

#include "annotate/run.h"
#include "gtest/gtest.h"
#include "os_fake.h"
#include "platform/directory_index.h"
#include "platform/os.h"
#include "support.h"

namespace {

using namespace testing_support;

constexpr std::string_view kPage =
    "<p><a href=\"setup\">S</a> <a href=\"sub/X.zip\">X</a>\n";
constexpr std::string_view kLabelled =
    "<p><a href=\"setup\">S</a> (12 Byte) <a href=\"sub/X.zip\">X</a> (3 "
    "Byte)\n";

// The reason the system gives for an injected failure.
std::string injected_reason(bool no_handles) {
  platform::fake::Fault fault;
  fault.count = 1;
  fault.no_handles = no_handles;
  return platform::fake::reason_for(fault);
}

struct Outcome {
  int status = -1;
  std::string errors;
};

// A run in process over `site` with `fault` armed.
Outcome run_with(const ScratchSite& site, platform::fake::Fault* slot,
                 const platform::fake::Fault& fault, bool check) {
  annotate::RunState run;
  annotate::set_up_run(run, {.check = check, .quiet = true},
                       platform::os::directory_at(site.dir));
  Outcome outcome;
  {
    ConsoleCapture errors(site.scratch / "errors.txt", true);
    *slot = fault;
    outcome.status = annotate::run_tool(run);
    *slot = platform::fake::Fault{};
    outcome.errors = errors.finish();
  }
  platform::release_directory(run.io.disk);
  return outcome;
}

TEST(Failures, AreNeverTakenForAbsenceAndEachIsSaid) {
  platform::fake::Faults& faults = platform::fake::faults();
  const std::string io = injected_reason(false);
  const std::string no_handles = injected_reason(true);
  struct Case {
    const char* what;
    platform::fake::Fault* slot;
    // Calls of that kind let through first: the site file's (and the
    // first page's open) come before the first target's.
    int skip;
    bool no_handles;
    bool check;
    std::string errors;
    std::string page_a;  // what a.html holds after the run
  };
  const std::vector<Case> cases = {
      {"the look at the site file", &faults.looks, 0, false, false,
       "brelmost: FILES.FLS: cannot open: " + io + "\n",
       // Without the site file's label: line, the path gets no label.
       "<p><a href=\"setup\">S</a> (12 Byte) <a href=\"sub/X.zip\">X</a>\n"},
      {"the look at a directory on a path, which the next pages find",
       &faults.looks, 1, false, false,
       "brelmost: a.html: not saved: cannot measure sub/X.zip: " + io + "\n",
       std::string(kPage)},
      {"opening a target", &faults.opens, 2, false, false,
       "brelmost: a.html: not saved: cannot measure setup: " + io + "\n",
       std::string(kPage)},
      {"no descriptor left for a target", &faults.opens, 2, true, false,
       "brelmost: a.html: not saved: cannot measure setup: " + no_handles +
           "\n",
       std::string(kPage)},
      {"the status of a target just opened", &faults.opened_status, 2, false,
       false, "brelmost: a.html: not saved: cannot measure setup: " + io + "\n",
       std::string(kPage)},
      {"opening a directory on a path", &faults.directory_opens, 0, false,
       false,
       "brelmost: a.html: not saved: cannot measure sub/X.zip: " + io + "\n",
       std::string(kPage)},
      {"listing a directory on a path", &faults.listings, 1, false, false,
       "brelmost: a.html: not saved: cannot measure sub/X.zip: " + io + "\n",
       std::string(kPage)},
      {"a target in a check", &faults.opens, 2, false, true,
       "a.html:1: sub/X.zip: letter case differs from sub/x.zip\n"
       "brelmost: a.html: cannot measure setup: " +
           io +
           "\n"
           "b.html:1: sub/X.zip: letter case differs from sub/x.zip\n"
           "c.html:1: sub/X.zip: letter case differs from sub/x.zip\n",
       std::string(kPage)},
      {"the flush of the directory", &faults.directory_flushes, 0, false, false,
       "brelmost: .: cannot flush the directory: " + io + "\n",
       std::string(kLabelled)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Windows writes a rename through to the disk as it happens: it has
    // no flush of a directory to fail.
    if (c.slot == &faults.directory_flushes && on_windows()) continue;
    ScratchSite site;
    write_file(site / "FILES.FLS", "label: zip\n");
    make_directory(site / "sub");
    write_file(site / "sub/x.zip", "zip");
    for (const char* page : {"a.html", "b.html", "c.html"}) {
      write_file(site / page, kPage);
    }
    platform::fake::Fault fault;
    fault.count = 1;
    fault.skip = c.skip;
    fault.no_handles = c.no_handles;
    const Outcome outcome = run_with(site, c.slot, fault, c.check);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.errors, c.errors);
    EXPECT_EQ(read_file(site / "a.html"), c.check ? kPage : c.page_a);
    // The failure was the first page's alone: the next ones find the
    // files it could not (a run without its site file finds no path).
    const bool without_site_file = c.slot == &faults.looks && c.skip == 0;
    EXPECT_EQ(read_file(site / "c.html"), c.check || without_site_file
                                              ? read_file(site / "a.html")
                                              : std::string(kLabelled));
    if (c.check) continue;
    const std::string log = read_file(site / "BRELMOST.LOG");
    EXPECT_EQ(log.find("MISSING"), std::string::npos) << log;
    EXPECT_EQ(log.find("PAGE NOT SAVED") != std::string::npos,
              c.page_a == kPage)
        << log;
  }
}

// A site file that is gone between the look that found it and its open
// (another program removed it meanwhile) is no site file, as if the look
// had come a moment later: no site address, no label: line, nothing said.
// ENOENT is also the number of Windows's "file not found".
TEST(Failures, ASiteFileGoneBeforeItsOpenIsAbsent) {
  ScratchSite site;
  write_file(site / "FILES.FLS", "url: http://www.site.example/\nlabel: zip\n");
  make_directory(site / "sub");
  write_file(site / "sub/x.zip", "zip");
  const std::string page =
      "<p><a href=\"setup\">S</a> <a href=\"sub/x.zip\">X</a> "
      "<a href=\"http://www.site.example/setup\">A</a>\n";
  write_file(site / "a.html", page);
  platform::fake::Fault fault;
  fault.count = 1;  // the site file is the first file opened
  fault.error = ENOENT;
  const Outcome outcome =
      run_with(site, &platform::fake::faults().opens, fault, false);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "");
  // Without the address the last link leads outside; without the label:
  // line the path gets no label.
  EXPECT_EQ(read_file(site / "a.html"),
            "<p><a href=\"setup\">S</a> (12 Byte) <a href=\"sub/x.zip\">X</a> "
            "<a href=\"http://www.site.example/setup\">A</a>\n");
  const std::string log = read_file(site / "BRELMOST.LOG");
  EXPECT_EQ(log.find("MISSING"), std::string::npos) << log;
}

}  // namespace
