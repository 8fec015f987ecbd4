// A walk over a whole site (-r) in what every system has: the names on
// standard error and the console as the user gave the site, a quiet walk,
// a directory named like a page, and a site file that is a directory in
// the middle of the tree.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"

namespace {

using namespace testing_support;

// A site of three levels with a finding in each.
struct Tree {
  ScratchSite site;
  Tree() {
    write_file(site / "FILES.FLS", "label: zip\n");
    make_directory(site / "docs");
    make_directory(site / "docs/api");
    write_file(site / "a.html", "<a href=\"gone\">x</a>\n");
    write_file(site / "docs/b.html", "<p>\n<a href=\"../gone.zip\">x</a>\n");
    write_file(site / "docs/api/c.html", "<a href=\"/docs/gone.zip\">x</a>\n");
  }
};

// Every name on standard error, and each directory's console line, is the
// path the user can open from where the tool was started.
TEST(Walk, NamesOpenFromWhereTheToolWasStarted) {
  struct Case {
    std::vector<std::string> args;
    const char* from;  // "site": started beside the site; "": in it
    const char* shown;
  };
  for (const Case& c : {
           Case{{"-rc"}, "", "./"},
           Case{{"-rc", "site"}, "site", "site/"},
           Case{{"-rc", "site/"}, "site", "site/"},
           Case{{"-rc", "./site"}, "site", "./site/"},
       }) {
    SCOPED_TRACE(c.shown);
    Tree tree;
    const std::string where = *c.from ? tree.site.scratch.path : tree.site.dir;
    const ToolRun run = run_tool_in(where, 30, BRELMOST_BINARY, c.args);
    const std::string at = c.shown;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, at + "a.html:1: gone: missing\n" + at +
                              "docs/b.html:2: ../gone.zip: missing\n" + at +
                              "docs/api/c.html:1: /docs/gone.zip: missing\n");
    EXPECT_EQ(after_banner(run), at + "\r\na.html: gone (1)\r\n" + at +
                                     "docs/\r\nb.html: ../gone.zip (1)\r\n" +
                                     at +
                                     "docs/api/\r\nc.html: /docs/gone.zip "
                                     "(1)\r\n");
  }
}

// A site file that cannot be read, or whose note is refused, is named on
// standard error as the user can open it, like a page: from a walk's
// root, from the directory below, with DIR or without.
TEST(Walk, ASiteFileIsNamedAsThePagesAre) {
  struct Case {
    std::vector<std::string> args;
    bool beside;  // started beside the site, else in it
    const char* shown;
  };
  for (const Case& c : {
           Case{{"-r"}, false, "./"},
           Case{{"-r", "site/"}, true, "site/"},
           Case{{"site"}, true, "site/"},
           Case{{"."}, false, "./"},
       }) {
    SCOPED_TRACE(c.shown);
    ScratchSite site;
    make_directory(site / "FILES.FLS");
    write_file(site / "a.html", "<a href=\"setup\">x</a>\n");
    make_directory(site / "sub");
    write_file(site / "sub/FILES.FLS", "note: <a href=\"setup\">us</a>\n");
    write_file(site / "sub/b.html", "<a href=\"setup\">x</a>\n");
    const ToolRun run = run_tool_in(c.beside ? site.scratch.path : site.dir, 30,
                                    BRELMOST_BINARY, c.args);
    const std::string at = c.shown;
    EXPECT_EQ(run.status, 1);
    std::string want = "brelmost: " + at + "FILES.FLS: not a regular file\n";
    if (c.args.front() == "-r") {
      want += "brelmost: " + at + "sub/FILES.FLS: note: may not link a local " +
              "file\n";
    }
    EXPECT_EQ(run.errors, want);
  }
}

// A quiet walk shows nothing on standard output, not even the banner, and
// does its whole job; help and version still show.
TEST(Walk, AQuietWalkShowsNothingAndDoesItsJob) {
  Tree tree;
  const ToolRun run = run_tool_in(tree.site.dir, 30, BRELMOST_BINARY, {"-rq"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, "");
  EXPECT_NE(read_file(tree.site / "docs/api/BRELMOST.LOG").find("MISSING"),
            std::string::npos);
  const ToolRun version =
      run_tool_in(tree.site.dir, 30, BRELMOST_BINARY, {"-qV"});
  EXPECT_EQ(version.console, "brelmost 1.15\r\n");
}

// A directory named like a page (documentation trees hold "api.html"
// directories) is no page and no failure, and is walked into all the same;
// a site file that is a directory gives its directory no address and
// nothing to inherit, and is said.
TEST(Walk, OddDirectoriesOnTheWay) {
  ScratchSite site;
  write_file(site / "FILES.FLS", "url: http://www.site.example/\n");
  make_directory(site / "old.html");
  write_file(site / "old.html/p.html",
             "<a href=\"http://www.site.example/old.html/setup\">x</a>\n");
  write_file(site / "old.html/setup", "1");
  make_directory(site / "mid");
  make_directory(site / "mid/FILES.FLS");
  make_directory(site / "mid/low");
  write_file(site / "mid/low/q.html",
             "<a href=\"http://www.site.example/mid/low/setup\">x</a>\n");
  write_file(site / "mid/low/setup", "1");
  const ToolRun run = run_tool_in(site.dir, 30, BRELMOST_BINARY, {"-r"});
  EXPECT_EQ(run.status, 1);
  // The root's run comes first; the odd site file is read when the first
  // directory below it needs it.
  EXPECT_EQ(run.errors, "brelmost: ./mid/FILES.FLS: not a regular file\n");
  // The page inside the directory named like a page got the address of
  // the site file above; the one below the odd site file none.
  EXPECT_EQ(read_file(site / "old.html/p.html"),
            "<a href=\"setup\">x</a> (1 Byte)\n");
  EXPECT_EQ(read_file(site / "mid/low/q.html"),
            "<a href=\"http://www.site.example/mid/low/setup\">x</a>\n");
  EXPECT_FALSE(exists(site / "mid/BRELMOST.LOG")) << "mid holds no page";
}

}  // namespace
