// The site file FILES.FLS: which of its lines gives the site address, how
// the address is taken, how much of the file and of a line is read, and
// that reading it changes nothing, in any letter case of its name.
#include "annotate/site_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "annotate/report.h"
#include "annotate/run.h"
#include "platform/directory_index.h"
#include "platform/os.h"
#include "site_address_support.h"
#include "support.h"

namespace annotate {
namespace {

using namespace std::string_literals;
using testing_support::ScratchDir;

// The entries of a directory (names only), to see that nothing was left
// behind or taken away.
std::vector<std::string> entries_of(const std::string& dir) {
  // names_in returns names in whatever order the directory yields them, so they are sorted to let
  // the tests compare the result with a fixed list.
  std::vector<std::string> names = testing_support::names_in(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// contents and address are std::string rather than const char* so that both can hold a NUL byte.
// An empty address means that no line of the file counts as a url line.
struct SiteFileCase {
  const char* label;
  std::string contents;
  std::string address;
};

TEST(ReadSiteAddress, TakesTheFirstUrlLineAsWritten) {
  const std::vector<SiteFileCase> cases = {
      {"key in lower case", "url: http://x.example/a\r\n",
       "http://x.example/a/"},
      {"key in capitals", "URL: http://x.example/a\r\n", "http://x.example/a/"},
      {"key in mixed case", "Url: http://x.example/a\r\n",
       "http://x.example/a/"},
      {"no blank after the colon", "url:http://x.example/a\r\n", ""},
      {"a tab instead of the blank", "url:\thttp://x.example/a\r\n", ""},
      {"a blank before the key", " url: http://x.example/a\r\n", ""},
      {"a byte-order mark before the key",
       "\xEF\xBB\xBFurl: http://x.example/a\r\n", ""},
      {"only the first url line counts",
       "url: http://first.example/\r\nurl: http://second.example/\r\n",
       "http://first.example/"},
      {"lines before the url line are skipped",
       "name: my site\r\n\r\nurl:missing-blank\r\nURL: http://x.example/\r\n",
       "http://x.example/"},
      {"an address ending in a slash gets no second",
       "url: http://x.example/a/\r\n", "http://x.example/a/"},
      {"nothing behind the key gives a lone slash", "url: \r\n", "/"},
      {"nothing behind the key at the end of the file", "url: ", "/"},
      {"a trailing blank is kept", "url: http://x.example/a \r\n",
       "http://x.example/a /"},
      {"capitals in the address are kept", "url: HTTP://X.Example/Dir\r\n",
       "HTTP://X.Example/Dir/"},
      {"lines ended by LF", "title\nurl: http://x.example/a\nmore\n",
       "http://x.example/a/"},
      {"lines ended by CR LF", "title\r\nurl: http://x.example/a\r\nmore\r\n",
       "http://x.example/a/"},
      {"a line ended by CR CR LF", "url: http://x.example/a\r\r\n",
       "http://x.example/a/"},
      {"the url line as the last line without a line end",
       "title\r\nurl: http://x.example/a", "http://x.example/a/"},
      {"a lone CR does not start a new line",
       "title\rurl: http://x.example/a\r\n", ""},
      {"no url line", "title\r\naddress: http://x.example/\r\n", ""},
      {"a file of one empty line", "\r\n", ""},
      {"a NUL byte behind the key is part of the address", "url: a\0b\r\n"s,
       "a\0b/"s},
  };
  for (const SiteFileCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new directory for each case, so that no site file of an earlier case can be found.
    ScratchDir dir;
    testing_support::write_file(dir / "FILES.FLS", c.contents);
    // This overload also expects the site file's channel to be closed afterwards, in addition to
    // the address compared here.
    EXPECT_EQ(site_address_of(dir.path), c.address);
    EXPECT_EQ(testing_support::read_file(dir / "FILES.FLS"), c.contents)
        << "the site file must stay as it was";
  }
}

TEST(ReadSiteAddress, WithoutASiteFileLeavesNoneBehind) {
  ScratchDir dir;
  testing_support::write_file(dir / "index.html", "<p>x</p>\r\n");
  EXPECT_EQ(site_address_of(dir.path), "");
  // Comparing the whole listing catches a site file created by the lookup under whatever name.
  EXPECT_EQ(entries_of(dir.path), std::vector<std::string>{"index.html"});
}

TEST(ReadSiteAddress, AnEmptySiteFileStaysTheSameFile) {
  ScratchDir dir;
  testing_support::write_file(dir / "FILES.FLS", "");
  // An empty file that was deleted and made again would read the same, so the identity is compared
  // as well as the contents.
  const std::string before = testing_support::file_identity(dir / "FILES.FLS");
  // Two empty identities would compare equal and prove nothing, so the test stops here if none was
  // obtained.
  ASSERT_NE(before, "");
  EXPECT_EQ(site_address_of(dir.path), "");
  EXPECT_EQ(testing_support::file_identity(dir / "FILES.FLS"), before)
      << "an empty site file must stay in place";
  EXPECT_EQ(testing_support::read_file(dir / "FILES.FLS"), "");
}

TEST(ReadSiteAddress, FindsTheSiteFileInAnyLetterCase) {
  for (const char* name : {"files.fls", "Files.Fls"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    testing_support::write_file(dir / name, "url: http://x.example\r\n");
    EXPECT_EQ(site_address_of(dir.path), "http://x.example/");
    // Where the file system tells letter cases apart, a newly made FILES.FLS would show up as a
    // second entry.
    EXPECT_EQ(entries_of(dir.path), std::vector<std::string>{name})
        << "no second site file in capitals may appear";
  }
}

// Joins the two cases above: the file is found only by ignoring letter case, and it has no
// contents that would show it was replaced under another spelling.
TEST(ReadSiteAddress, AnEmptySiteFileInOtherLetterCaseStays) {
  ScratchDir dir;
  testing_support::write_file(dir / "files.fls", "");
  EXPECT_EQ(site_address_of(dir.path), "");
  EXPECT_EQ(entries_of(dir.path), std::vector<std::string>{"files.fls"});
}

// What a run takes from the site file of `dir`, and what it says of it.
struct SiteFileTaken {
  Text address;
  std::vector<Text> endings;
  std::string errors;
  bool failed = false;
};

SiteFileTaken taken_from(const std::string& dir) {
  SiteFileTaken taken;
  ScratchDir elsewhere;
  testing_support::finish_within(20, [&] {
    RunState run;
    set_up_run(run, {}, platform::os::directory_at(dir));
    testing_support::ConsoleCapture capture(elsewhere / "errors.txt", true);
    taken.address = read_site_address(run);
    flush_errors(run);
    taken.errors = capture.finish();
    taken.endings = run.label_endings;
    taken.failed = run.failed;
    textio::close_all(run.io);
    platform::release_directory(run.io.disk);
  });
  return taken;
}

// A "url: " line of `length` bytes, whose every place holds another byte
// than its neighbours (and none of them a "/"), so that where it is cut
// shows.
std::string url_line(size_t length) {
  std::string line = "url: ";
  while (line.size() < length)
    line += static_cast<char>('a' + line.size() % 26);
  return line;
}

// Lines without a key, `length` bytes in all.
std::string filler(size_t length) {
  std::string lines;
  while (lines.size() < length) {
    const size_t line = std::min<size_t>(100, length - lines.size());
    lines += std::string(line - 1, 'f') + "\n";
  }
  return lines;
}

// A site file is a few lines: one that someone made huge is read no
// further than its first MiB (a longer one says so, and what it holds in
// that MiB is used), and a line of it is held no further than its first
// 64 KiB (the rest of a longer line is read past, and the lines behind it
// are read on).
TEST(ReadSiteAddress, ReadsNoFurtherThanItsFirstMiBAndHolds64KiBOfALine) {
  constexpr size_t kLine = size_t{64} << 10;
  constexpr size_t kFile = size_t{1} << 20;
  const std::string address = "url: http://www.site.example/\n";
  const std::string label = "label: zip\n";
  const std::string too_long = "brelmost: FILES.FLS: too long\n";
  struct Case {
    const char* what;
    std::string contents;
    Text address;
    std::vector<Text> endings;
    std::string errors;
  };
  const std::vector<Case> cases = {
      {"a url: line of 100 KB is cut at 64 KiB",
       url_line(100 << 10) + "\r\n" + label,
       url_line(kLine).substr(5) + "/",
       {"zip"},
       ""},
      {"a url: line of 64 KiB and a line end is whole",
       url_line(kLine) + "\r\r\n" + label,
       url_line(kLine).substr(5) + "/",
       {"zip"},
       ""},
      {"one byte more is cut",
       url_line(kLine + 1) + "\n" + label,
       url_line(kLine).substr(5) + "/",
       {"zip"},
       ""},
      {"a file of 1 MiB whose label: line ends it",
       address + filler(kFile - address.size() - label.size()) + label,
       "http://www.site.example/",
       {"zip"},
       ""},
      {"a file of 1 MiB whose label: line has no line end",
       address + filler(kFile - address.size() - label.size() + 1) +
           "label: zip",
       "http://www.site.example/",
       {"zip"},
       ""},
      {"a file one byte longer, its lines in the first MiB used",
       address + filler(kFile - address.size() - label.size()) + label + "\n",
       "http://www.site.example/",
       {"zip"},
       too_long},
      {"a label: line that begins behind the first MiB",
       address + filler(kFile - address.size()) + label,
       "http://www.site.example/",
       {},
       too_long},
      {"a label: line of 8 MiB, which is read no further",
       "label: zip " + std::string(8 << 20, 'z') + "\n" + address,
       "",
       {"zip", std::string(kLine - 11, 'z')},
       too_long},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    testing_support::write_file(dir / "FILES.FLS", c.contents);
    const SiteFileTaken taken = taken_from(dir.path);
    EXPECT_EQ(taken.address.size(), c.address.size());
    EXPECT_EQ(taken.address, c.address);
    EXPECT_EQ(taken.endings, c.endings);
    EXPECT_EQ(taken.errors, c.errors);
    EXPECT_EQ(taken.failed, !c.errors.empty());
    // And a run: its exit status, and what its site file's lines give a
    // page.
    testing_support::write_file(dir / "x.zip", "zip");
    testing_support::write_file(dir / "a.html", "<a href=\"x.zip\">x</a>\n");
    RunState run;
    set_up_run(run, {.quiet = true}, platform::os::directory_at(dir.path));
    ScratchDir elsewhere;
    int status = -1;
    std::string errors;
    {
      testing_support::ConsoleCapture capture(elsewhere / "errors.txt", true);
      status = run_tool(run);
      errors = capture.finish();
    }
    platform::release_directory(run.io.disk);
    EXPECT_EQ(status, c.errors.empty() ? 0 : 1);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(testing_support::read_file(dir / "a.html"),
              c.endings.empty() ? "<a href=\"x.zip\">x</a>\n"
                                : "<a href=\"x.zip\">x</a> (3 Byte)\n");
  }
}

}  // namespace
}  // namespace annotate
