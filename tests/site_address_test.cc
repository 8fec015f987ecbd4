// The site file FILES.FLS: which of its lines gives the site address, how
// the address is taken, and that reading it changes nothing, in any letter
// case of its name.
#include "annotate/site_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace annotate
