// Check mode (-c): a dry run that reports, in the FILE:LINE: form that
// editors and CI read, every link target that a web server would not
// serve as the page means it: missing, empty, or found only in another
// letter case; it exits 1 when it reported any.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "annotate/report.h"
#include "annotate/run_state.h"
#include "gtest/gtest.h"
#include "platform/directory_index.h"
#include "platform/os.h"
#include "support.h"
#include "textio/channels.h"

namespace {

using namespace testing_support;

// A site with a file of every kind a link may find, and a page that holds
// one link a line, the lines ending in every way the tool reads.
struct CheckSite {
  ScratchSite site;
  CheckSite() {
    write_file(site / "FILES.FLS",
               "url: http://www.site.example/\nlabel: zip pdf\n");
    // "setup" is there as "Setup": the old name goes first, or a system
    // that matches names without letter case would write to it.
    remove_file(site / "setup");
    write_file(site / "Setup", "x");
    write_file(site / "exact", "x");
    write_file(site / "leer", "");
    make_directory(site / "ordner");
    make_directory(site / "Dl");
    make_directory(site / "Dl/neu");
    write_file(site / "Dl/neu/Tool 1.zip", "zip");
    write_file(site / "Dl/neu/exact.zip", "zip");
    write_file(site / "Handbuch.PDF", "pdf");
  }
  std::string dir() const { return site.dir; }
};

TEST(CheckMode, EachTargetGetsItsFinding) {
  CheckSite s;
  struct Case {
    std::string line;     // the page line that holds the link
    std::string finding;  // "" for none
  };
  const std::vector<Case> cases = {
      {"<a href=\"exact\">x</a>\n", ""},
      {"<a href=\"setup\">x</a>\n", "setup: letter case differs from Setup"},
      {"<a href=\"nichts\">x</a>\r\n", "nichts: missing"},
      {"<a href=\"leer\">x</a>\r\r\n", "leer: empty"},
      {"<a href=\"ordner\">x</a> lone\rCR\n", "ordner: missing"},
      {"<a href=\"#top\">x</a>\n", ""},
      {"<a href=\"setup\"><img src=\"s.png\"></a>\n",
       "setup: letter case differs from Setup"},
      {"<a href=\"setup\">over two\n", "setup: letter case differs from Setup"},
      {"lines</a>\n", ""},
      {"<a href=\"dl/neu/Tool%201.zip\">x</a>\n",
       "dl/neu/Tool%201.zip: letter case differs from Dl/neu/Tool 1.zip"},
      {"<a href=\"Dl/NEU/exact.zip\">x</a>\n",
       "Dl/NEU/exact.zip: letter case differs from Dl/neu/exact.zip"},
      {"<a href=\"Dl/neu/exact.zip\">x</a>\n", ""},
      {"<a href=\"Dl/alt/exact.zip\">x</a>\n", "Dl/alt/exact.zip: missing"},
      {"<a href=\"handbuch.pdf\">x</a>\n",
       "handbuch.pdf: letter case differs from Handbuch.PDF"},
      {"<a href=\"http://www.site.example/nichts\">x</a>\n", "nichts: missing"},
      {"<a href=\"seite.html\">x</a>\n", "seite.html: missing"},
      {"<a href=\"file.txt\">y</a>\n", "file.txt: missing"},
      {"<a href=\"nichts\nda\">x</a>\n", ""},
      {"<a href=\"exact\">last, no line end</a>", ""},
  };
  // The link stands on the first line of its case; lines end at LF only.
  std::string page, want;
  int lines_before = 0;
  for (const Case& c : cases) {
    if (!c.finding.empty()) {
      want += "a.html:" + std::to_string(lines_before + 1) + ": " + c.finding +
              "\n";
    }
    page += c.line;
    lines_before +=
        static_cast<int>(std::count(c.line.begin(), c.line.end(), '\n'));
  }
  write_file(s.site / "a.html", page);
  ToolRun run = run_tool_in(s.dir(), 30, BRELMOST_BINARY, {"-c"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, want);
}

// Every local link is checked, not only those the run measures: a broken
// link to a page, a directory or a file that a web server would not find
// is a finding too, in page order with the others. Without -r the rest of
// the site is not known, so a path from "/" or one that climbs is not
// checked, and an absolute address is no local link.
TEST(CheckMode, EveryLocalLinkIsChecked) {
  ScratchSite s;
  write_file(s / "FILES.FLS", "url: https://host.example/\n");
  make_directory(s / "downloads");
  write_file(s / "downloads/x.zip", "zip");
  make_directory(s / "docs");
  make_directory(s / "docs/files");
  write_file(s / "docs/files/x.zip", "zip");
  write_file(s / "docs/empty.txt", "");
  make_directory(s / "docs/old");
  make_directory(s / "docs/old/deeper");
  // A path that leaves the site finds nothing, even where a file is.
  write_file(s.scratch / "outside.txt", "out");
  struct Case {
    std::string links;                  // one line of docs/a.html
    std::vector<std::string> findings;  // with -r
    bool alone_too;  // the same in a check of docs/ alone; else none there
  };
  const std::vector<Case> cases = {
      {"<a href=\"nothere.html\">x</a> <a href=\"gone\">y</a>",
       {"nothere.html: missing", "gone: missing"},
       true},
      {"<a href=\"../nothere.html\">", {"../nothere.html: missing"}, false},
      {"<a href=\"A.html#part\">",
       {"A.html#part: letter case differs from a.html"},
       true},
      {"<a href=\"./nothere.zip\">", {"./nothere.zip: missing"}, true},
      {"<a href=\"files/x.zip?v=1\">", {}, true},
      {"<a href=\"files/y.zip?v=1\">", {"files/y.zip?v=1: missing"}, true},
      {"<a href=\"Files/X.zip\">",
       {"Files/X.zip: letter case differs from files/x.zip"},
       true},
      {"<a href=\"files//x.zip\"> <a href=\"files/./x.zip\">", {}, true},
      {"<a href=\"files//y.zip\">", {"files//y.zip: missing"}, true},
      {"<a href=\"files/a:b\">", {"files/a:b: missing"}, true},
      {"<a href=\"empty.txt\">", {"empty.txt: empty"}, true},
      {"<a href=\"old/\"> <a href=\"old/deeper\"> <a href=\"Old/\">",
       {"Old/: letter case differs from old"},
       true},
      // A plain name is the run's own look-up, which takes a directory for
      // no file.
      {"<a href=\"old\">", {"old: missing"}, true},
      {"<a href=\"../\"> <a href=\"..\"> <a href=\"/\">", {}, true},
      {"<a href=\"/nothere\"> <a href=\"../nothere\">",
       {"/nothere: missing", "../nothere: missing"},
       false},
      {"<a href=\"../Downloads/X.zip\">",
       {"../Downloads/X.zip: letter case differs from ../downloads/x.zip"},
       false},
      {"<a href=\"https://host.example/docs/nothere.pdf\">",
       {"nothere.pdf: missing"},
       false},
      {"<a href=\"https://host.example/Downloads/X.zip\">",
       {"/Downloads/X.zip: letter case differs from /downloads/x.zip"},
       false},
      {"<a href=\"../../outside.txt\"> <a href=\"../../site/docs/empty.txt\">",
       {"../../outside.txt: missing", "../../site/docs/empty.txt: missing"},
       false},
      {"<a href=\"//host.example/x\"> <a href=\"mailto:a@b.example\"> "
       "<a href=\"javascript:void(0)\"> <a href=\"tel:+1\">",
       {},
       true},
      // Passed over by the scanner: no finding either.
      {"<a href=\"nothere>x</a> \">", {}, true},
  };
  std::string page, walked, alone;
  for (size_t i = 0; i < cases.size(); ++i) {
    page += cases[i].links + "\n";
    const std::string at = "a.html:" + std::to_string(i + 1) + ": ";
    for (const std::string& finding : cases[i].findings) {
      walked += "./docs/" + at + finding + "\n";
      if (cases[i].alone_too) alone += at + finding + "\n";
    }
  }
  write_file(s / "docs/a.html", page);
  const ToolRun walk = run_tool_in(s.dir, 30, BRELMOST_BINARY, {"-c", "-r"});
  EXPECT_EQ(walk.status, 1);
  EXPECT_EQ(walk.errors, walked);
  const ToolRun one = run_tool_in(s / "docs", 30, BRELMOST_BINARY, {"-c"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.errors, alone);
}

// Lines that hold no link pass a read buffer at a time: every one of them
// still counts, whatever its length and line end.
TEST(CheckMode, LineNumbersCountEveryLineInFrontOfTheLink) {
  CheckSite s;
  std::string page, want;
  int line = 0;
  const char* ends[] = {"\n", "\r\n", "\r\r\n", "\r\rx\n"};
  for (int i = 0; i < 30000; ++i) {
    page += std::string(static_cast<size_t>(i % 97), 'p') + ends[i % 4];
    ++line;
    if (i % 7001 == 0 || i == 12345) {
      page += "<a href=\"nichts\">x</a>" + std::string(i % 3 ? "\n" : "\r\n");
      ++line;
      want += "a.html:" + std::to_string(line) + ": nichts: missing\n";
    }
    if (i == 20000) {
      page += std::string(200000, 'l') + "\n";  // longer than a read buffer
      ++line;
    }
  }
  write_file(s.site / "a.html", page + "<a href=\"leer\">x</a>");
  want += "a.html:" + std::to_string(line + 1) + ": leer: empty\n";
  ToolRun run = run_tool_in(s.dir(), 30, BRELMOST_BINARY, {"-c"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, want);
}

TEST(CheckMode, AFindingIsOneLineWhateverTheTargetHolds) {
  CheckSite s;
  const std::string odd = "n\x01\x1b[2J" + std::string(5000, 'y');
  write_file(s.site / "a.html", "<a href=\"" + odd + "\">x</a>\n");
  ToolRun run = run_tool_in(s.dir(), 30, BRELMOST_BINARY, {"--check"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "a.html:1: " + odd + ": missing\n");
}

// Everything else is a dry run's console, but a check writes no file at
// all: no page replaced, no page list, work copy or run log; the exit
// status says whether anything was found.
TEST(CheckMode, IsADryRunWithItsOwnExitStatus) {
  struct Case {
    const char* what;
    std::string page;
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {"clean", "<a href=\"exact\">x</a>\n", {"-c"}, 0},
      {"a finding", "<a href=\"nichts\">x</a>\n", {"-c"}, 1},
      {"with -n too", "<a href=\"nichts\">x</a>\n", {"-n", "-c"}, 1},
      {"a usage error", "<a href=\"nichts\">x</a>\n", {"-c", "-x"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckSite checked, dry;
    write_file(checked.site / "a.html", c.page);
    write_file(dry.site / "a.html", c.page);
    const std::string before = file_identity(checked.site / "a.html");
    ASSERT_NE(before, "");
    const auto untouched = snapshot(checked.dir());
    ToolRun check = run_tool_in(checked.dir(), 30, BRELMOST_BINARY, c.args);
    ToolRun dry_run = run_tool_in(dry.dir(), 30, BRELMOST_BINARY, {"-n"});
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(file_identity(checked.site / "a.html"), before);
    EXPECT_EQ(read_file(checked.site / "a.html"), c.page);
    if (c.status == 2) {
      EXPECT_EQ(describe_differences(untouched, snapshot(checked.dir())), "");
      continue;
    }
    EXPECT_EQ(check.console, dry_run.console);
    EXPECT_EQ(describe_differences(untouched, snapshot(checked.dir())), "");
  }
  // A directory named like a page (as documentation generators make
  // them) is no page and no failure: a check of such a tree can pass.
  CheckSite s;
  write_file(s.site / "a.html", "<a href=\"exact\">x</a>\n");
  make_directory(s.site / "api.html");
  ToolRun run = run_tool_in(s.dir(), 30, BRELMOST_BINARY, {"-c"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
}

// With DIR, a page is named as it opens from where the tool was started:
// DIR as given, a "/" unless it ends in one, then the page; so is every
// name on standard error.
TEST(CheckMode, WithADirectoryPagesAreNamedFromWhereItStarted) {
  CheckSite s;
  write_file(s.site / "a.html", "<p>\n<a href=\"nichts\">x</a>\n");
  for (const std::string& dir : {std::string("site"), std::string("site/"),
                                 s.dir(), std::string("./site")}) {
    SCOPED_TRACE(dir);
    ToolRun run =
        run_tool_in(s.site.scratch.path, 30, BRELMOST_BINARY, {"-c", dir});
    const std::string shown = dir.ends_with("/") ? dir : dir + "/";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, shown + "a.html:2: nichts: missing\n");
  }
}

// Without -c there is nothing of this: the same run as ever.
TEST(CheckMode, WithoutItNothingIsReported) {
  CheckSite s;
  write_file(s.site / "a.html", "<a href=\"nichts\">x</a>\n");
  ToolRun run = run_tool_in(s.dir(), 30, BRELMOST_BINARY, {"-n"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
}

}  // namespace

namespace {

// A page that another program cuts short while a check counts the lines
// in front of a finding: the count ends where the page now ends, instead
// of waiting for bytes that will never come.
TEST(CheckMode, APageCutShortWhileItsLinesAreCountedEndsTheCount) {
  CheckSite s;
  std::string page;
  for (int i = 0; i < 5000; ++i) page += std::string(60, 'p') + "\n";
  write_file(s.site / "a.html", page + "<a href=\"nichts\">x</a>\n");
  annotate::RunState run;
  annotate::set_up_run(run, {.check = true},
                       platform::os::directory_at(s.dir()));
  ASSERT_TRUE(
      textio::open_channel(run.io, "I", annotate::kPageChannel, "a.html"));
  textio::Text line;
  for (int i = 0; i < 5000; ++i) {
    textio::read_line(run.io, annotate::kPageChannel, line);
  }
  run.page.name = "a.html";
  run.page.line_offset = textio::bytes_consumed(run.io, annotate::kPageChannel);
  std::filesystem::resize_file(fs_path(s.site / "a.html"), 1000);
  std::string errors;
  finish_within(30, [&] {
    ConsoleCapture capture(s.site.scratch / "errors.txt", true);
    annotate::report_finding(run, "nichts", "missing");
    annotate::flush_errors(run);
    errors = capture.finish();
  });
  textio::close_all(run.io);
  platform::release_directory(run.io.disk);
  EXPECT_TRUE(errors.starts_with("a.html:")) << errors;
  EXPECT_TRUE(errors.ends_with(": nichts: missing\n")) << errors;
}

}  // namespace
