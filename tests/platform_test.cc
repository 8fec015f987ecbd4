// The disk layer: names matched without regard to letter case, and the
// page listing with its order.
#include "platform/console.h"
#include "platform/directory_index.h"
#include "platform/opening.h"
#include "platform/os.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"
#include "textio/channels.h"

namespace {

using namespace testing_support;
using Site = ChannelSite;

// Names that differ only in letter case cannot stand side by side in a
// directory of a system that matches names without it.
constexpr const char* kNoCaseTwins =
    "the system matches names without letter case: no two names here "
    "differ only in it";

TEST(NameResolver, ExactNameWinsElseFirstInListingOrder) {
  if (platform::os::matches_any_case()) GTEST_SKIP() << kNoCaseTwins;
  Site site;
  // Folded alike; in listing order "PAGE.html" < "Page.html" < "page.HTML".
  site.file("page.HTML", "3");
  site.file("Page.html", "2");
  site.file("PAGE.html", "1");
  struct Case {
    const char* asked;
    const char* found;
  };
  for (Case c : {Case{"Page.html", "Page.html"}, Case{"page.HTML", "page.HTML"},
                 Case{"PAGE.html", "PAGE.html"}, Case{"page.html", "PAGE.html"},
                 Case{"PAGE.HTML", "PAGE.html"}}) {
    SCOPED_TRACE(c.asked);
    platform::Resolved r = platform::resolve_name(site.io.disk, c.asked);
    EXPECT_TRUE(r.usable);
    EXPECT_TRUE(r.exists);
    EXPECT_EQ(r.name, c.found);
  }
  // Opening follows the same rule.
  textio::open_channel(site.io, "I", 3, "pAGE.hTML");
  textio::Text line;
  textio::read_line(site.io, 3, line);
  EXPECT_EQ(line, "1");
}

TEST(NameResolver, OnlyAsciiLettersFold) {
  Site site;
  site.file("\xC3\xA4.txt");  // a-umlaut in UTF-8
  site.file("a_b");
  // The letters at both ends of the alphabet fold; the bytes 32 away from
  // their neighbours ("@" and "`", "[" and "{") do not.
  site.file("zip");
  site.file("AZ");
  site.file("x@");
  site.file("x[");
  EXPECT_EQ(platform::resolve_name(site.io.disk, "ZIP").name, "zip");
  EXPECT_EQ(platform::resolve_name(site.io.disk, "Zip").name, "zip");
  EXPECT_EQ(platform::resolve_name(site.io.disk, "az").name, "AZ");
  EXPECT_FALSE(platform::resolve_name(site.io.disk, "x`").exists);
  EXPECT_FALSE(platform::resolve_name(site.io.disk, "X{").exists);
  EXPECT_FALSE(platform::resolve_name(site.io.disk, "\xC3\x84.TXT").exists);
  EXPECT_FALSE(platform::resolve_name(site.io.disk,
                                      "A\x7F"
                                      "B")
                   .exists);
  EXPECT_TRUE(platform::resolve_name(site.io.disk, "A_B").exists);
}

TEST(NameResolver, NamesWithNulOrSlashNameNoFile) {
  using namespace std::string_literals;
  Site site;
  site.file("a.txt", "x");
  make_directory(site.dir / "sub");
  write_file(site.dir / "sub/b.txt", "y");
  for (std::string name : {"a.txt\0"s, "a.txt\0.html"s, "sub/b.txt"s,
                           "./a.txt"s, "../a.txt"s, "/etc/passwd"s, ""s}) {
    SCOPED_TRACE(name);
    platform::Resolved r = platform::resolve_name(site.io.disk, name);
    EXPECT_FALSE(r.usable);
    EXPECT_FALSE(r.exists);
    for (const char* mode : {"I", "O", "R"}) {
      textio::open_channel(site.io, mode, 3, name);
      EXPECT_FALSE(textio::channel_open(site.io, 3)) << mode;
      textio::close_channel(site.io, 3);
    }
    EXPECT_EQ(platform::measure_file(site.io.disk, name).bytes, -1);
  }
  EXPECT_EQ(read_file(site.dir / "a.txt"), "x");
  EXPECT_EQ(read_file(site.dir / "sub/b.txt"), "y");
}

TEST(NameResolver, TheIndexFollowsTheFilesTheToolMakesAndRemoves) {
  Site site;
  site.file("other");
  // A miss builds the index before the new files exist.
  EXPECT_FALSE(platform::resolve_name(site.io.disk, "NEW.TXT").exists);
  textio::open_channel(site.io, "O", 8, "New.txt");
  textio::close_channel(site.io, 8);
  textio::open_channel(site.io, "R", 4, "Probe");
  textio::close_channel(site.io, 4);
  platform::Resolved r = platform::resolve_name(site.io.disk, "NEW.TXT");
  EXPECT_TRUE(r.exists);
  EXPECT_EQ(r.name, "New.txt");
  EXPECT_EQ(platform::resolve_name(site.io.disk, "probe").name, "Probe");
  // Writing in another letter case goes to the same file, no second one.
  textio::open_channel(site.io, "O", 8, "new.TXT");
  textio::write_text(site.io, 8, "same");
  textio::close_channel(site.io, 8);
  EXPECT_EQ(read_file(site.dir / "New.txt"), "same");
  EXPECT_FALSE(has_entry(site.dir.path, "new.TXT"));

  textio::delete_file(site.io, "new.txt");
  EXPECT_FALSE(exists(site.dir / "New.txt"));
  EXPECT_FALSE(platform::resolve_name(site.io.disk, "NEW.TXT").exists);
  textio::open_channel(site.io, "I", 3, "new.txt");
  EXPECT_FALSE(textio::channel_open(site.io, 3));
  // Once removed, the name is created as given.
  textio::open_channel(site.io, "O", 8, "NEW.txt");
  textio::close_channel(site.io, 8);
  EXPECT_TRUE(has_entry(site.dir.path, "NEW.txt"));
  EXPECT_EQ(platform::resolve_name(site.io.disk, "new.txt").name, "NEW.txt");
}

TEST(NameResolver, NamesRemovedBehindTheToolsBackAreSkipped) {
  if (platform::os::matches_any_case()) GTEST_SKIP() << kNoCaseTwins;
  Site site;
  site.file("AB");
  site.file("aB");
  EXPECT_EQ(platform::resolve_name(site.io.disk, "ab").name, "AB");
  remove_file(site.dir / "AB");
  EXPECT_EQ(platform::resolve_name(site.io.disk, "ab").name, "aB");
  remove_file(site.dir / "aB");
  platform::Resolved r = platform::resolve_name(site.io.disk, "ab");
  EXPECT_FALSE(r.exists);
  EXPECT_EQ(r.name, "ab");
}

// The listing sorts many names at once; it must give the order that
// comparing two names gives, ties in letter case included.
TEST(PageList, ListingSortsAsNamesCompare) {
  Site site;
  std::mt19937 rng(1504);
  const std::string alphabet = "aAbBzZ_[@.1\x80\xC3";
  // A name the system cannot hold (on Windows one that is no UTF-8) is not
  // made, nor one that only the letter case tells from another where the
  // system matches names without it.
  const bool one_per_case = platform::os::matches_any_case();
  std::set<std::string> names, folded_names;
  while (names.size() < 300) {
    std::string name;
    for (size_t n = 1 + rng() % 4; n > 0; --n)
      name += alphabet[rng() % alphabet.size()];
    name += rng() % 2 ? ".html" : ".HTML";
    if (!platform::os::names_an_entry(name)) continue;
    if (one_per_case &&
        !folded_names.insert(platform::folded_name(name)).second)
      continue;
    names.insert(name);
  }
  for (const std::string& name : names) site.file(name);
  // The expectation is worked out here, not with the order under test:
  // a-z folded to A-Z, compared as unsigned bytes, ties by the plain bytes.
  auto folded = [](std::string name) {
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
  };
  std::vector<std::string> want(names.begin(), names.end());
  std::sort(want.begin(), want.end(),
            [&](const std::string& a, const std::string& b) {
              const std::string fa = folded(a), fb = folded(b);
              return fa != fb ? fa < fb : a < b;
            });
  EXPECT_EQ(platform::list_pages(site.io.disk), want);
}

TEST(PageList, ListingOrder) {
  struct Case {
    const char* first;
    const char* second;
  };
  for (Case c :
       {Case{"b", "_"}, Case{"Z", "_"}, Case{"A", "a"}, Case{"AB", "Ab"},
        Case{"Ab", "aB"}, Case{"a", "AA"}, Case{"a.b", "a.html"},
        Case{"@", "a"}, Case{"z", "\x80"}, Case{"a\x01", "a\xff"}}) {
    SCOPED_TRACE(std::string(c.first) + " | " + c.second);
    EXPECT_TRUE(platform::listed_before(c.first, c.second));
    EXPECT_FALSE(platform::listed_before(c.second, c.first));
  }
  EXPECT_FALSE(platform::listed_before("same", "same"));
}

}  // namespace

namespace {

// What a terminal is shown of a name: C0 controls, DEL and C1 controls
// (two UTF-8 bytes, or a stray byte 0x80-0x9F) become "?"; every other
// byte, valid or not, stays.
TEST(TerminalText, ControlsShowAsQuestionMarksAndTheRestStays) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  for (const Case& c : {
           Case{"plain\ttab\r\n", "plain\ttab\r\n"},
           Case{"esc\x1b[2J bell\x07 del\x7f", "esc?[2J bell? del?"},
           Case{"csi \xc2\x9b"
                "31m",
                "csi ?31m"},
           Case{"c1 \xc2\x80 and \xc2\x9f", "c1 ? and ?"},
           Case{"nbsp \xc2\xa0 umlaut \xc3\xbc",
                "nbsp \xc2\xa0 umlaut \xc3\xbc"},
           Case{"stray \x9b and \x80", "stray ? and ?"},
           Case{"cut \xe2\x82", "cut \xe2?"},
           Case{"overlong \xc1\x9b", "overlong \xc1?"},
           Case{"surrogate \xed\xa0\x80", "surrogate \xed\xa0?"},
           Case{"euro \xe2\x82\xac, emoji \xf0\x9f\x98\x80",
                "euro \xe2\x82\xac, emoji \xf0\x9f\x98\x80"},
           Case{"high \xff\xfe", "high \xff\xfe"},
           Case{"late c1 \xe2\x80\x9b", "late c1 \xe2\x80\x9b"},
       }) {
    EXPECT_EQ(platform::terminal_text(c.text), c.shown) << c.text;
  }
}

}  // namespace
