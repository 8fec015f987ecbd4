// Whole runs over a site whose file's "label: " line lists endings: names
// and relative paths with a listed ending get a size label like plain
// names do, with %XX escapes decoded for the look-up and every directory
// on the way matched without regard to letter case; nothing is ever looked
// up outside the directory. The site holds a symbolic link and names with
// ":", which only POSIX systems hold.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"

namespace {

using namespace testing_support;

// What becomes of each target on a site whose file lists endings: its
// label, or the problem line, or nothing beyond its found line.
TEST(LabelEndings, EachTargetGetsItsLabelOrProblem) {
  ScratchSite site;
  write_file(site / "FILES.FLS",
             "url: http://www.site.example/\r\n"
             "label: zip tar.gz PDF .exe\r\n");
  const auto file = [&](const std::string& name, size_t size) {
    write_file(site / name, std::string(size, 'x'));
  };
  file("setup.zip", 12);
  file("Tool-1.0.tar.gz", 20480);
  file("a.b.zip", 3);
  file("my file.zip", 4);
  file("my%20file", 5);
  file("leer.zip", 0);
  file("manual.pdf", 6);
  file("notes.txt", 7);
  file("plain", 8);
  mkdir((site / "dl").c_str(), 0777);
  mkdir((site / "dl/Neu").c_str(), 0777);
  file("dl/Neu/x.zip", 9);
  file("dl/y.zip", 10);
  file("a:b", 1);
  mkdir((site / "a:b").c_str(), 0777);
  mkdir((site / "c:d").c_str(), 0777);
  file("c:d/z.zip", 11);
  ASSERT_EQ(symlink("dl", (site / "linked").c_str()), 0);
  struct Case {
    std::string target;
    std::string after;  // the log line after its found line; "" for none
  };
  const std::vector<Case> cases = {
      {"setup.zip", " Size:   12 Byte"},
      {"SETUP.Zip", " Size:   12 Byte"},
      {"tool-1.0.TAR.GZ", " Size:   20 KB"},
      {"a.b.zip", " Size:   3 Byte"},
      {"my%20file.zip", " Size:   4 Byte"},
      {"my%20file", " Size:   5 Byte"},  // no ".": looked up as written
      {"leer.zip", " !!!!!!: EMPTY"},
      {"nosuch.zip", " !!!!!!: MISSING"},
      {"manual.pdf", " Size:   6 Byte"},
      {"setup.exe", " !!!!!!: MISSING"},
      {"notes.txt", ""},
      {"setup.zipx", ""},
      {"zip", " !!!!!!: MISSING"},
      {".zip", " !!!!!!: MISSING"},
      {"plain", " Size:   8 Byte"},
      {"x:y.zip", ""},
      {"dl/Neu/x.zip", " Size:   9 Byte"},
      {"DL/neu/X.ZIP", " Size:   9 Byte"},
      {"dl/y.zip", " Size:   10 Byte"},
      {"linked/y.zip", " Size:   10 Byte"},
      {"c:d/z.zip", " Size:   11 Byte"},
      {"dl/Neu/", ""},
      {"dl/nichts.zip", " !!!!!!: MISSING"},
      {"a:b/x.zip", " !!!!!!: MISSING"},
      {"setup.zip/x.zip", " !!!!!!: URL without ://"},
      {"./setup.zip", " Size:   12 Byte"},
      {"dl//y.zip", ""},
      {"dl/./y.zip", ""},
      {"dl/%2e%2e/setup.zip", " !!!!!!: MISSING"},
      {"dl/..%2fsetup.zip", " !!!!!!: MISSING"},
      {"../site/setup.zip", " !!!!!!: URL without ://"},
      {"/setup.zip", ""},
      {"http://www.site.example/dl/y.zip", " Size:   10 Byte"},
  };
  std::string page = "<html><body>\n";
  std::string want_log = " File:   index.html\n";
  for (const Case& c : cases) {
    page += "<p><a href=\"" + c.target + "\">x</a></p>\n";
    std::string shown = c.target;
    const std::string own = "http://www.site.example/";
    if (shown.rfind(own, 0) == 0) shown.erase(0, own.size());
    want_log += " Found:  " + shown + "\n";
    if (!c.after.empty()) want_log += c.after + "\n";
  }
  write_file(site / "index.html", page + "</body></html>\n");
  ToolRun run = run_tool_in(site.dir, 30);
  ASSERT_EQ(run.status, 0) << run.errors;
  // The log without stamps, header, start, summary and end lines.
  std::string log = mask_stamps(read_file(site / "BRELMOST.LOG"));
  std::string body;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find("\r\n", at);
    std::string line = log.substr(at + 19, end - at - 19);
    if (line.rfind(" File:", 0) == 0 || line.rfind(" Found:", 0) == 0 ||
        line.rfind(" Size:", 0) == 0 || line.rfind(" !!!!!!", 0) == 0) {
      body += line + "\n";
    }
    at = end + 2;
  }
  EXPECT_EQ(body, want_log);
  // The page keeps every target as written; a labelled one gets its label
  // behind "</a>" and its href in normal form.
  const std::string after = read_file(site / "index.html");
  EXPECT_NE(after.find("<a href=\"DL/neu/X.ZIP\">x</a> (9 Byte)"),
            std::string::npos);
  EXPECT_NE(after.find("<a href=\"my%20file.zip\">x</a> (4 Byte)"),
            std::string::npos);
  EXPECT_NE(after.find("<a href=\"dl/y.zip\">x</a> (10 Byte)</p>\n<p>"),
            std::string::npos);
}

// Where another user may have written a page, a size or a finding for one
// of its paths tells only what that user could find out: every directory
// the path passes into (by a name, "..", or the leading "/") must grant
// search to all, or nothing is there. A plain name in the page's own
// directory is not limited.
TEST(LabelEndings, APageOthersMayWriteLooksOnlyWhereAllMaySearch) {
  struct Case {
    const char* what;
    mode_t root_mode;   // of the site's directory
    mode_t sub_mode;    // of sub/, which holds the second page
    bool others_pages;  // both pages belong to another user
    std::string findings;
  };
  const std::string a = "./a.html:1: ";
  const std::string b = "./sub/b.html:1: ";
  const std::vector<Case> cases = {
      {"no one else may write", 0755, 0755, false, ""},
      {"the root grants write to all", 0777, 0755, false,
       a + "private/x.zip: missing\n" + a + "private/x.txt: missing\n"},
      {"sub/ grants write to its group", 0755, 0775, false,
       b + "../private/x.zip: missing\n" + b + "/private/x.txt: missing\n"},
      {"and the root grants no search to all", 0700, 0777, false,
       b + "../private/x.zip: missing\n" + b + "/private/x.txt: missing\n" + b +
           "../open/x.zip: missing\n"},
      {"the pages are another user's", 0755, 0755, true,
       a + "private/x.zip: missing\n" + a + "private/x.txt: missing\n" + b +
           "../private/x.zip: missing\n" + b + "/private/x.txt: missing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.others_pages && geteuid() != 0) {
      GTEST_SKIP() << "needs root to give a page to another user";
    }
    ScratchSite site;
    write_file(site / "FILES.FLS", "label: zip\n");
    for (const char* dir : {"private", "open", "sub"}) {
      ASSERT_EQ(mkdir((site / dir).c_str(), 0755), 0);
    }
    write_file(site / "private/x.zip", "zip");
    write_file(site / "private/x.txt", "txt");
    write_file(site / "open/x.zip", "zip");
    write_file(
        site / "a.html",
        "<a href=\"setup\">s</a> <a href=\"private/x.zip\">p</a> "
        "<a href=\"open/x.zip\">o</a> <a href=\"private/x.txt\">t</a>\n");
    write_file(site / "sub/b.html",
               "<a href=\"../private/x.zip\">p</a> "
               "<a href=\"/private/x.txt\">t</a> "
               "<a href=\"../open/x.zip\">o</a>\n");
    if (c.others_pages) {
      ASSERT_EQ(chown((site / "a.html").c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chown((site / "sub/b.html").c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod((site / "private").c_str(), 0700), 0);
    ASSERT_EQ(chmod((site / "open").c_str(), 0755), 0);
    ASSERT_EQ(chmod((site / "sub").c_str(), c.sub_mode), 0);
    ASSERT_EQ(chmod(site.dir.c_str(), c.root_mode), 0);
    const ToolRun run =
        run_tool_in(site.dir, 30, BRELMOST_BINARY, {"-c", "-r"});
    chmod(site.dir.c_str(), 0755);
    EXPECT_EQ(run.status, c.findings.empty() ? 0 : 1);
    EXPECT_EQ(run.errors, c.findings);
  }
}

// A subdirectory link that someone else planted is not followed.
TEST(LabelEndings, APlantedDirectoryLinkIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant as another user";
  ScratchSite site;
  write_file(site / "FILES.FLS", "label: zip\n");
  const std::string outside = site.scratch / "private";
  mkdir(outside.c_str(), 0700);
  write_file(outside + "/secret.zip", std::string(777, 's'));
  ASSERT_EQ(symlink(outside.c_str(), (site / "dl").c_str()), 0);
  ASSERT_EQ(lchown((site / "dl").c_str(), kNobody, kNobody), 0);
  write_file(site / "index.html", "<a href=\"dl/secret.zip\">x</a>\n");
  ToolRun run = run_tool_in(site.dir, 30);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(read_file(site / "index.html"),
            "<a href=\"dl/secret.zip\">x</a>\n");
  EXPECT_NE(read_file(site / "BRELMOST.LOG").find("!!!!!!: MISSING"),
            std::string::npos);
}

}  // namespace
