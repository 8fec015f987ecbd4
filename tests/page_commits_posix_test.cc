// Pages under way, where only POSIX systems go: a page that is another
// name of a page under way (a hard link, a symbolic link), and a link
// whose target leads to a page under way. Each is read or measured as it
// would be had every page been replaced before the next was read.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "support.h"

namespace {

using namespace testing_support;

constexpr std::string_view kPage = "<p><a href=\"setup\">Setup</a>\n";
constexpr std::string_view kLabelled =
    "<p><a href=\"setup\">Setup</a> (12 Byte)\n";

TEST(PagesUnderWayPosix, OtherNamesOfAPageAreReadOnceItIsReplaced) {
  struct Case {
    const char* what;
    bool hard_link;
  };
  for (const Case& c : {Case{"a hard link", true}, Case{"a symlink", false}}) {
    SCOPED_TRACE(c.what);
    ScratchSite site;
    write_file(site / "a.html", kPage);
    const std::string other = site / "b.html";
    if (c.hard_link) {
      ASSERT_EQ(link((site / "a.html").c_str(), other.c_str()), 0);
    } else {
      ASSERT_EQ(symlink("a.html", other.c_str()), 0);
    }
    write_file(site / "c.html", kPage);
    const ToolRun run = run_tool_in(site.dir, 30);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(site / "a.html"), kLabelled);
    EXPECT_EQ(read_file(other), kLabelled);
    struct stat st;
    ASSERT_EQ(lstat(other.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), !c.hard_link);
  }
}

// A link to a page measures the page as its replacement leaves it.
TEST(PagesUnderWayPosix, ALinkToAPageMeasuresWhatItsReplacementLeaves) {
  ScratchSite site;
  write_file(site / "a.html", kPage);
  ASSERT_EQ(symlink("a.html", (site / "seite").c_str()), 0);
  write_file(site / "b.html", "<p><a href=\"seite\">Seite</a>\n");
  write_file(site / "c.html", kPage);
  const ToolRun run = run_tool_in(site.dir, 30);
  EXPECT_EQ(run.status, 0) << run.errors;
  ASSERT_EQ(read_file(site / "a.html"), kLabelled);
  EXPECT_EQ(read_file(site / "b.html"), "<p><a href=\"seite\">Seite</a> (" +
                                            std::to_string(kLabelled.size()) +
                                            " Byte)\n");
}

}  // namespace
