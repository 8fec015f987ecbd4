// A page's new bytes go straight into its new file when another page
// follows it, and through the work copy when it is the last: both ways
// must give the same page, wherever in the page its first change lies.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"

namespace {

using namespace testing_support;

constexpr std::string_view kLink = "<p><a href=\"setup\">Setup</a>";

std::string repeated(std::string_view line, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += line;
  return text;
}

struct Shape {
  const char* what;
  std::string page;
};

std::vector<Shape> shapes() {
  const std::string plain = repeated("<p>plain text of a line\r\n", 4000);
  return {
      {"the first line changes", std::string(kLink) + "\n<p>rest\n"},
      {"the last line changes, without a line end",
       "<p>one\r\n<p>two\r\r\n" + std::string(kLink)},
      {"far behind the first read buffer", plain + std::string(kLink) + "\n"},
      {"a line that reaches over the read buffer",
       std::string(70000, 'x') + std::string(kLink) + "\r\n<p>end"},
      {"lone CRs, Ctrl-Z and NUL in front",
       std::string("<p>a\rb\x1a\0c\n", 10) + std::string(kLink) + "\n"},
      {"an entry that changes nothing in front of the change",
       "<p><a href=\"gone\">weg</a>\n" + std::string(kLink) + "\n"},
  };
}

// The site with `page` as a.html, and b.html behind it unless `alone`.
ToolRun run_on(const ScratchSite& site, const std::string& page, bool alone) {
  write_file(site / "a.html", page);
  if (!alone) write_file(site / "b.html", "<p>last\n");
  return run_tool_in(site.dir);
}

TEST(PageOutput, StraightIntoTheNewFileAsThroughTheWorkCopy) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.what);
    ScratchSite through_work_copy, straight;
    const ToolRun alone = run_on(through_work_copy, shape.page, true);
    const ToolRun followed = run_on(straight, shape.page, false);
    ASSERT_EQ(alone.status, 0) << alone.errors;
    ASSERT_EQ(followed.status, 0) << followed.errors;
    const std::string want = read_file(through_work_copy / "a.html");
    EXPECT_NE(want, shape.page) << "the page must change";
    EXPECT_EQ(read_file(straight / "a.html"), want);
    // The work copy holds the last page's new content.
    EXPECT_EQ(read_file(through_work_copy / "BRELMOST.TMP"), want);
    EXPECT_EQ(read_file(straight / "BRELMOST.TMP"), "<p>last\n");
    expect_no_scratch_files(straight.dir);
  }
}

TEST(PageOutput, ADryRunMakesNoNewFileAndKeepsTheLastWorkCopy) {
  ScratchSite site;
  const std::string page = std::string(kLink) + "\n";
  write_file(site / "a.html", page);
  write_file(site / "b.html", page);
  const ToolRun run = run_tool_in(site.dir, 60, BRELMOST_BINARY, {"-n"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(read_file(site / "a.html"), page);
  EXPECT_EQ(read_file(site / "b.html"), page);
  EXPECT_EQ(read_file(site / "BRELMOST.TMP"),
            std::string(kLink) + " (12 Byte)\n");
  expect_no_scratch_files(site.dir);
}

// Two links that share one "</a>": the first one's label goes behind it,
// and the second one's takes its place again. The bytes end as they were,
// so the page is left as it was, through either way out.
TEST(PageOutput, LabelsThatUndoEachOtherLeaveThePageAsItWas) {
  ScratchSite site;
  write_file(site / "liesmich", std::string(301, 'r'));
  const std::string page =
      "<p><a href=\"liesmich\">L</a ><a href=\"setup\">S</a> (12 Byte)\n";
  write_file(site / "a.html", page);
  write_file(site / "b.html", page);
  const std::string a_before = file_identity(site / "a.html");
  const std::string b_before = file_identity(site / "b.html");
  const ToolRun run = run_tool_in(site.dir);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(read_file(site / "a.html"), page);
  EXPECT_EQ(read_file(site / "b.html"), page);
  EXPECT_EQ(file_identity(site / "a.html"), a_before);
  EXPECT_EQ(file_identity(site / "b.html"), b_before);
  EXPECT_EQ(read_file(site / "BRELMOST.TMP"), page);
}

}  // namespace
