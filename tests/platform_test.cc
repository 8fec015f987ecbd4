// The disk layer: names matched without regard to letter case, the page
// listing with its order and filter, and the read-only test by class.
#include "textio/platform.h"

#include <sys/stat.h>
#include <unistd.h>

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

struct Site {
  ScratchDir dir;
  textio::Channels io;
  Site() { io.disk = textio::directory_at(dir.path); }
  ~Site() {
    textio::close_all(io);
    textio::release_directory(io.disk);
  }
  void file(std::string_view name, std::string_view bytes = "") {
    write_file(dir / name, bytes);
  }
};

TEST(NameResolver, ExactNameWinsElseFirstInListingOrder) {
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
    textio::Resolved r = textio::resolve_name(site.io.disk, c.asked);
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
  EXPECT_EQ(textio::resolve_name(site.io.disk, "ZIP").name, "zip");
  EXPECT_EQ(textio::resolve_name(site.io.disk, "Zip").name, "zip");
  EXPECT_EQ(textio::resolve_name(site.io.disk, "az").name, "AZ");
  EXPECT_FALSE(textio::resolve_name(site.io.disk, "x`").exists);
  EXPECT_FALSE(textio::resolve_name(site.io.disk, "X{").exists);
  EXPECT_FALSE(textio::resolve_name(site.io.disk, "\xC3\x84.TXT").exists);
  EXPECT_FALSE(textio::resolve_name(site.io.disk,
                                    "A\x7F"
                                    "B")
                   .exists);
  EXPECT_TRUE(textio::resolve_name(site.io.disk, "A_B").exists);
}

TEST(NameResolver, NamesWithNulOrSlashNameNoFile) {
  using namespace std::string_literals;
  Site site;
  site.file("a.txt", "x");
  mkdir((site.dir / "sub").c_str(), 0777);
  write_file(site.dir / "sub/b.txt", "y");
  for (std::string name : {"a.txt\0"s, "a.txt\0.html"s, "sub/b.txt"s,
                           "./a.txt"s, "../a.txt"s, "/etc/passwd"s, ""s}) {
    SCOPED_TRACE(name);
    textio::Resolved r = textio::resolve_name(site.io.disk, name);
    EXPECT_FALSE(r.usable);
    EXPECT_FALSE(r.exists);
    for (const char* mode : {"I", "O", "R"}) {
      textio::open_channel(site.io, mode, 3, name);
      EXPECT_FALSE(textio::channel_open(site.io, 3)) << mode;
      textio::close_channel(site.io, 3);
    }
    EXPECT_EQ(textio::measure_file(site.io.disk, name), -1);
  }
  EXPECT_EQ(read_file(site.dir / "a.txt"), "x");
  EXPECT_EQ(read_file(site.dir / "sub/b.txt"), "y");
}

TEST(NameResolver, TheIndexFollowsTheFilesTheToolMakesAndRemoves) {
  Site site;
  site.file("other");
  // A miss builds the index before the new files exist.
  EXPECT_FALSE(textio::resolve_name(site.io.disk, "NEW.TXT").exists);
  textio::open_channel(site.io, "O", 8, "New.txt");
  textio::close_channel(site.io, 8);
  textio::open_channel(site.io, "R", 4, "Probe");
  textio::close_channel(site.io, 4);
  textio::Resolved r = textio::resolve_name(site.io.disk, "NEW.TXT");
  EXPECT_TRUE(r.exists);
  EXPECT_EQ(r.name, "New.txt");
  EXPECT_EQ(textio::resolve_name(site.io.disk, "probe").name, "Probe");
  // Writing in another letter case goes to the same file, no second one.
  textio::open_channel(site.io, "O", 8, "new.TXT");
  textio::write_text(site.io, 8, "same");
  textio::close_channel(site.io, 8);
  EXPECT_EQ(read_file(site.dir / "New.txt"), "same");
  EXPECT_FALSE(exists(site.dir / "new.TXT"));

  textio::delete_file(site.io, "new.txt");
  EXPECT_FALSE(exists(site.dir / "New.txt"));
  EXPECT_FALSE(textio::resolve_name(site.io.disk, "NEW.TXT").exists);
  textio::open_channel(site.io, "I", 3, "new.txt");
  EXPECT_FALSE(textio::channel_open(site.io, 3));
  // Once removed, the name is created as given.
  textio::open_channel(site.io, "O", 8, "NEW.txt");
  textio::close_channel(site.io, 8);
  EXPECT_TRUE(exists(site.dir / "NEW.txt"));
  EXPECT_EQ(textio::resolve_name(site.io.disk, "new.txt").name, "NEW.txt");
}

TEST(NameResolver, NamesRemovedBehindTheToolsBackAreSkipped) {
  Site site;
  site.file("AB");
  site.file("aB");
  EXPECT_EQ(textio::resolve_name(site.io.disk, "ab").name, "AB");
  unlink((site.dir / "AB").c_str());
  EXPECT_EQ(textio::resolve_name(site.io.disk, "ab").name, "aB");
  unlink((site.dir / "aB").c_str());
  textio::Resolved r = textio::resolve_name(site.io.disk, "ab");
  EXPECT_FALSE(r.exists);
  EXPECT_EQ(r.name, "ab");
}

TEST(PageList, EveryHtmlEntryInFoldedOrder) {
  Site site;
  for (const char* name :
       {"b.html",          "A.HTML",        "a.html",       "a.b.html",
        "x.htm",           "x.htmlx",       "x.html.bak",   "html",
        ".html",           ".hidden.html",  "_.html",       "Z.html",
        "a.html.html",     "\xC3\xA9.html", "BRELMOST.DAT", "Index.HtMl",
        "with blank.html", "cr\r.html",     "lf\n.html",    "tab\t.html"}) {
    site.file(name);
  }
  mkdir((site.dir / "dir.html").c_str(), 0777);
  mkfifo((site.dir / "pipe.html").c_str(), 0666);
  symlink("nowhere", (site.dir / "dangling.html").c_str());
  // Compared folded: "\t" < "." < "A" ... "Z" < "_" < 0xC3, and
  // "A.B.HTML" < "A.HTML" < "A.HTML.HTML"; "A.HTML" and "a.html" tie.
  std::vector<std::string> want = {
      ".hidden.html",    ".html",       "a.b.html",  "A.HTML",
      "a.html",          "a.html.html", "b.html",    "dangling.html",
      "dir.html",        "Index.HtMl",  "pipe.html", "tab\t.html",
      "with blank.html", "Z.html",      "_.html",    "\xC3\xA9.html"};
  EXPECT_EQ(textio::list_pages(site.io.disk), want);
}

// The listing sorts many names at once; it must give the order that
// comparing two names gives, ties in letter case included.
TEST(PageList, ListingSortsAsNamesCompare) {
  Site site;
  std::mt19937 rng(1504);
  const std::string alphabet = "aAbBzZ_[@.1\x80\xC3";
  std::set<std::string> names;
  while (names.size() < 300) {
    std::string name;
    for (size_t n = 1 + rng() % 4; n > 0; --n)
      name += alphabet[rng() % alphabet.size()];
    names.insert(name + (rng() % 2 ? ".html" : ".HTML"));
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
  EXPECT_EQ(textio::list_pages(site.io.disk), want);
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
    EXPECT_TRUE(textio::listed_before(c.first, c.second));
    EXPECT_FALSE(textio::listed_before(c.second, c.first));
  }
  EXPECT_FALSE(textio::listed_before("same", "same"));
}

TEST(ReadOnlyTest, WriteBitOfTheProcesssClass) {
  uid_t me = geteuid();
  gid_t my_group = getegid();
  uid_t stranger = me + 12345;
  gid_t strange_group = my_group + 12345;
  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool writable;
  };
  for (Case c : {
           Case{"owner, write bit", me, my_group, 0200, true},
           Case{"owner, no write bit", me, my_group, 0444, false},
           Case{"owner class wins over group", me, my_group, 0474, false},
           Case{"owner class wins over other", me, strange_group, 0446, false},
           Case{"group, write bit", stranger, my_group, 0464, true},
           Case{"group, no write bit", stranger, my_group, 0646, false},
           Case{"other, write bit", stranger, strange_group, 0442, true},
           Case{"other, no write bit", stranger, strange_group, 0664, false},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(textio::class_may_write(c.uid, c.gid, S_IFREG | c.mode),
              c.writable);
  }
}

}  // namespace
