// The site file's "note:" line at its bounds: of a line longer than a site
// file line is looked at, the note is the part that was looked at; bytes
// that are no UTF-8 go into the page as written; the CR of a line written
// on Windows stays out of it. The line behind it is read all the same.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"

namespace {

using namespace testing_support;

TEST(SiteNote, GoesIntoThePageAsWrittenWithinItsBound) {
  std::string long_text;
  for (size_t i = 0; i < 100 * 1024; ++i) {
    long_text += static_cast<char>('a' + i % 26);
  }
  struct Case {
    const char* what;
    std::string line;
    std::string note;
  };
  const std::vector<Case> cases = {
      // Of a line only its first 64 KiB count, the key and its blank
      // among them.
      {"a line of 100 KB", "note: " + long_text + "\r\n",
       long_text.substr(0, (64 << 10) - 6)},
      {"bytes that are no UTF-8", "note: <p>\xff\xfe caf\xe9 \xc3</p>\n",
       "<p>\xff\xfe caf\xe9 \xc3</p>"},
      {"a line ending in CR LF", "note: <p>n</p>\r\n", "<p>n</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchSite site;
    write_file(site / "FILES.FLS", c.line + "label: zip\n");
    write_file(site / "x.zip", "zip");
    write_file(site / "index.html",
               "<a href=\"setup\">s</a> <a href=\"x.zip\">z</a>\n"
               "</body></html>\n");
    const ToolRun run = run_tool_in(site.dir, 30);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    const std::string want =
        "<a href=\"setup\">s</a> (12 Byte) <a href=\"x.zip\">z</a> (3 Byte)\n" +
        c.note + "</html>\n";
    const std::string got = read_file(site / "index.html");
    EXPECT_TRUE(got == want) << first_difference(want, got);
  }
}

}  // namespace
