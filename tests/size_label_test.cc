// The size label: how a length is rendered, and what the tool makes of
// link targets that are absent, empty, in another letter case or huge
// sparse files, run on real directories; a second run renews the labels.
#include "annotate/size_label.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "gtest/gtest.h"
#include "platform/os.h"
#include "size_label_support.h"
#include "support.h"

namespace {

using namespace testing_support;
using namespace size_labels;

TEST(SizeLabelOf, RendersEachUnitAtItsDecimalLimitsAndRoundsHalvesUp) {
  struct Case {
    double length;
    const char* label;
  };
  const Case cases[] = {
      {1, "1 Byte"},
      {9999, "9999 Byte"},
      {10000, "10 KB"},
      {10751, "10 KB"},  // 10.499 KB
      {10752, "11 KB"},  // exactly 10.5 KB goes up
      {11775, "11 KB"},  // 11.499 KB
      {11776, "12 KB"},  // exactly 11.5 KB goes up
      {9999999, "9766 KB"},
      {10000000, "10 MB"},
      {11010047, "10 MB"},  // just below 10.5 MB
      {11010048, "11 MB"},  // exactly 10.5 MB goes up
      {9999999999, "9537 MB"},
      {10000000000, "9 GB"},
      {10200547327, "9 GB"},                     // just below 9.5 GB
      {10200547328, "10 GB"},                    // exactly 9.5 GB goes up
      {1099511627776, "1024 GB"},                // 2^40
      {9223372036854775807.0, "8589934592 GB"},  // the largest file length
  };
  for (const Case& c : cases) {
    EXPECT_EQ(annotate::size_label_of(c.length), c.label)
        << "length " << std::fixed << c.length;
  }
}

// Probing a name that names no file creates nothing, not even for a moment
// that a kill could make permanent.
TEST(SizeLabelTargets, MissingTargetsLeaveNoFileBehind) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  write_file(scratch / "setup", "abc");
  const std::vector<std::string> targets = {
      "nothere", "zwei worte",
      std::string("setup\0x", 7),  // a NUL ends no name early
      std::string(300, 'n'),       // longer than a name may be
  };
  std::string want_log = " File:   index.html\n";
  for (const std::string& target : targets) {
    want_log += entry_lines(target, " !!!!!!: MISSING");
  }
  write_file(scratch / "index.html", page_of(targets));
  std::map<std::string, std::string> before = snapshot(dir);
  without_tool_output(before);

  ToolRun run = run_tool_in(dir, 20);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(log_body(dir), want_log);
  std::map<std::string, std::string> after = snapshot(dir);
  without_tool_output(after);
  EXPECT_EQ(describe_differences(before, after), "");
}

// A target that exists only in other letter cases is the first entry in
// listing order (capitals before small letters at a tie); an exact name
// always wins, even when it is no regular file.
TEST(SizeLabelTargets, LetterCaseFallbackTakesTheFirstListedEntry) {
  if (platform::os::matches_any_case()) {
    GTEST_SKIP() << "the system matches names without letter case: "
                    "\"Data\" and \"DATA\" cannot stand side by side";
  }
  ScratchDir scratch;
  write_file(scratch / "Data", std::string(7, 'x'));
  write_file(scratch / "DATA", std::string(5, 'x'));
  make_directory(scratch / "setup");
  write_file(scratch / "SETUP", std::string(12000, 'x'));
  write_file(scratch / "index.html", page_of({"data", "Data", "setup"}));

  ToolRun run = run_tool_in(scratch.path, 20);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(log_body(scratch.path),
            " File:   index.html\n" + entry_lines("data", " Size:   5 Byte") +
                entry_lines("Data", " Size:   7 Byte") +
                entry_lines("setup", " !!!!!!: MISSING"));
  EXPECT_EQ(read_file(scratch / "index.html"),
            "<p><a href=\"data\">Datei</a> (5 Byte)</p>\n"
            "<p><a href=\"Data\">Datei</a> (7 Byte)</p>\n" +
                link_line("setup") + "\n");
}

// Lengths beyond 32 bits are measured in full, without reading the file.
TEST(SizeLabelTargets, SparseFilesAroundTheGigabyteLimit) {
  ScratchDir scratch;
  for (auto [name, length] :
       {std::pair{"big", 10000000000LL}, std::pair{"almost", 9999999999LL}}) {
    write_file(scratch / name, "");
    std::error_code error;
    std::filesystem::resize_file(fs_path(scratch / name),
                                 static_cast<uintmax_t>(length), error);
    if (error) {
      GTEST_SKIP() << "this file system holds no sparse file of " << length;
    }
  }
  write_file(scratch / "index.html", page_of({"big", "almost"}));

  ToolRun run = run_tool_in(scratch.path, 20);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(log_body(scratch.path),
            " File:   index.html\n" + entry_lines("big", " Size:   9 GB") +
                entry_lines("almost", " Size:   9537 MB"));
  EXPECT_EQ(read_file(scratch / "index.html"),
            "<p><a href=\"big\">Datei</a> (9 GB)</p>\n"
            "<p><a href=\"almost\">Datei</a> (9537 MB)</p>\n");
}

// The footer note with this build's home page address.
std::string footer_note() {
  return "<p><small>Die Gr&ouml;&szlig;enangaben der verlinkten Dateien auf "
         "dieser Webseite wurden mit <a href=\"" +
         std::string(kHomePageAddress) +
         "\" target=\"_blank\">BRELMOST</a> ermittelt.</small></p>";
}

// Labels are renewed, never stacked: a second run over the pages of a
// first one changes nothing at all, and a run after files changed shows
// their current sizes in place of the old labels.
TEST(SizeLabelRuns, ASecondRunChangesNothingAndALaterOneShowsNewSizes) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  write_file(scratch / "setup", std::string(12000, 'x'));
  write_file(scratch / "LiesMich", "abc");
  write_file(scratch / "leer", "");
  write_file(scratch / "index.html",
             "<html><body>\n"
             "<p><a href=\"setup\">Programm</a> laden</p>\n"
             "<p><A HREF=liesmich >Lies mich</A></p>\n"
             "<p><a href=\"fehlt\">weg</a></p>\n"
             "<p><a href=\"leer\">leer</a></p>\n"
             "<p><a href=\"setup\"><img src=\"s.png\"></a></p>\n"
             "<p><a href=\"setup\">Programm\n"
             "</a></p>\n"
             "<p><a href=\"setup\">a</a><a href=\"setup\">b</a></p>\n"
             "</body></html>\n");

  ToolRun first = run_tool_in(dir, 20);
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(read_file(scratch / "index.html"),
            "<html><body>\n"
            "<p><a href=\"setup\">Programm</a> (12 KB) laden</p>\n"
            "<p><A href=\"liesmich\" >Lies mich</A> (3 Byte)</p>\n"
            "<p><a href=\"fehlt\">weg</a></p>\n"
            "<p><a href=\"leer\">leer</a></p>\n"
            "<p><a href=\"setup\"><img src=\"s.png\"></a></p>\n"
            "<p><a href=\"setup\">Programm\n"
            "</a></p>\n"
            "<p><a href=\"setup\">a</a> (12 KB)<a href=\"setup\">b</a> (12 "
            "KB)</p>\n" +
                footer_note() + "</html>\n");
  EXPECT_EQ(log_body(dir), " File:   index.html\n" +
                               entry_lines("setup", " Size:   12 KB") +
                               entry_lines("liesmich", " Size:   3 Byte") +
                               entry_lines("fehlt", " !!!!!!: MISSING") +
                               entry_lines("leer", " !!!!!!: EMPTY") +
                               entry_lines("setup", " !!!!!!: IMAGE AS VALUE") +
                               entry_lines("setup", " !!!!!!: NOT REF") +
                               entry_lines("setup", " Size:   12 KB") +
                               entry_lines("setup", " Size:   12 KB"));
  std::map<std::string, std::string> once = snapshot(dir);

  ToolRun second = run_tool_in(dir, 20);
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(describe_differences(once, snapshot(dir)), "");
  EXPECT_EQ(second.console, first.console);

  write_file(scratch / "setup", std::string(10752, 'x'));
  write_file(scratch / "leer", "12345");
  write_file(scratch / "fehlt", "x");
  ASSERT_EQ(run_tool_in(dir, 20).status, 0);
  EXPECT_EQ(read_file(scratch / "index.html"),
            "<html><body>\n"
            "<p><a href=\"setup\">Programm</a> (11 KB) laden</p>\n"
            "<p><A href=\"liesmich\" >Lies mich</A> (3 Byte)</p>\n"
            "<p><a href=\"fehlt\">weg</a> (1 Byte)</p>\n"
            "<p><a href=\"leer\">leer</a> (5 Byte)</p>\n"
            "<p><a href=\"setup\"><img src=\"s.png\"></a></p>\n"
            "<p><a href=\"setup\">Programm\n"
            "</a></p>\n"
            "<p><a href=\"setup\">a</a> (11 KB)<a href=\"setup\">b</a> (11 "
            "KB)</p>\n" +
                footer_note() + "</html>\n");
}

}  // namespace

namespace {

// A label of the tool's own form behind a link whose file is missing or
// empty now goes, with the labels that older runs stacked behind it, and
// only those bytes: the href stays as written, and a second run changes
// nothing more.
TEST(SizeLabelRuns, ALabelThatNoLongerHoldsGoes) {
  struct Case {
    const char* line;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"<a href=\"fehlt\">x</a> (5 KB)", "<a href=\"fehlt\">x</a>"},
      {"<a href=\"leer\">x</a> (5 KB) (3 KB) rest",
       "<a href=\"leer\">x</a> rest"},
      {"<a href=fehlt >x</A> (12 Byte)", "<a href=fehlt >x</A>"},
      {"<a href=\"fehlt#teil\">x</a> (5 KB)", "<a href=\"fehlt#teil\">x</a>"},
      {"<a href=\"fehlt\">x</a>(5 KB)", "<a href=\"fehlt\">x</a>(5 KB)"},
      {"<a href=\"fehlt\">x</a> (5 kb)", "<a href=\"fehlt\">x</a> (5 kb)"},
      {"<a href=\"fehlt\">x</a> (1.5 KB)", "<a href=\"fehlt\">x</a> (1.5 KB)"},
      {"<a href=\"fehlt\">x<a href=\"setup\">y</a> (1 KB)",
       "<a href=\"fehlt\">x<a href=\"setup\">y</a> (3 Byte)"},
      {"<a href=\"setup\">y<a href=\"fehlt\">x</a> (1 KB)",
       "<a href=\"setup\">y<a href=\"fehlt\">x</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScratchDir scratch;
    write_file(scratch / "setup", "abc");
    write_file(scratch / "leer", "");
    write_file(scratch / "a.html", std::string(c.line) + "\n");
    ASSERT_EQ(run_tool_in(scratch.path, 20).status, 0);
    EXPECT_EQ(read_file(scratch / "a.html"), std::string(c.after) + "\n");
    const auto once = snapshot(scratch.path);
    ASSERT_EQ(run_tool_in(scratch.path, 20).status, 0);
    EXPECT_EQ(describe_differences(once, snapshot(scratch.path)), "");
  }
}

}  // namespace
