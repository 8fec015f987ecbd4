// A label, a log line and a check's finding tell whoever reads them that a
// file exists and how big it is. A page that another user may have
// written must not tell of files that user could not find: a run by root
// over a whole site looks such a page's paths up only through directories
// that everybody may search, besides the page's own; one that does not
// grant it is taken as absent. A page only root may have written tells
// everything, as before.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "reliability_support.h"
#include "support.h"

namespace {

using namespace testing_support;

// A link of the page and the label a page that only root may have written
// gets for it.
struct Link {
  std::string target;
  const char* label;
};

// Behind directories that only root may search: "secret" (the site's,
// reached from the root and by climbing) and "inner" (below the page's
// directory).
const std::vector<Link> kClosed = {{"/secret/plan.pem", "(121 KB)"},
                                   {"../secret/db.sqlite", "(777 Byte)"},
                                   {"inner/x.key", "(5 Byte)"}};

// Through directories that everybody may search ("pub" grants search
// only, "open" reading too), a plain name of the page's own directory, and
// a path that leaves through the page's own directory and comes back.
std::vector<Link> open_links(const std::string& dir) {
  return {{"/pub/a.key", "(6 Byte)"},
          {"../open/b.key", "(7 Byte)"},
          {"setup", "(12 Byte)"},
          {"../" + dir + "/x.zip", "(8 Byte)"}};
}

std::string anchor(const Link& link) {
  return "<a href=\"" + link.target + "\">x</a>";
}

// The page: the closed links on its first line, the open ones on its
// second; each followed by its label when `closed_labels` (or for the open
// ones) and `labelled`.
std::string page_of(const std::string& dir, bool labelled, bool closed_labels) {
  std::string page;
  for (const Link& link : kClosed) {
    page += anchor(link);
    if (labelled && closed_labels) page += std::string(" ") + link.label;
    page += " ";
  }
  page += "\n";
  for (const Link& link : open_links(dir)) {
    page += anchor(link);
    if (labelled) page += std::string(" ") + link.label;
    page += " ";
  }
  return page + "\n";
}

bool hand_to(const std::string& path, uid_t owner, mode_t mode) {
  return chown(path.c_str(), owner, owner == 0 ? 0 : kNobody) == 0 &&
         chmod(path.c_str(), mode) == 0;
}

TEST(OpenWays, APageOthersMayHaveWrittenTellsNoSizeItsWriterCouldNotFind) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: the site is walked by root while the "
                    "pages and directories belong to \"nobody\"";
  }
  {
    ScratchDir probe;
    if (chown(probe.path.c_str(), kNobody, kNobody) != 0) {
      GTEST_SKIP() << "files cannot be given to \"nobody\" here";
    }
  }
  struct Row {
    const char* what;
    const char* dir;  // the page's directory, below the site's root
    uid_t dir_owner;
    mode_t dir_mode;
    uid_t page_owner;
    // Whether the closed links get their labels.
    bool closed_labels;
  };
  const std::vector<Row> rows = {
      {"the attacker's page in the attacker's directory", "evil", kNobody, 0700,
       kNobody, false},
      {"root's page in root's directory", "mine", 0, 0755, 0, true},
      {"root's page in root's directory that its group may write", "team", 0,
       0775, 0, false},
      {"root's page in root's directory that everybody may write", "shared", 0,
       0777, 0, false},
      {"the attacker's page in root's directory", "lent", 0, 0755, kNobody,
       false},
      {"root's page in the attacker's directory", "borrowed", kNobody, 0755, 0,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchSite site;
    ASSERT_TRUE(hand_to(site.dir, 0, 0755));
    make_directory(site / "secret");
    make_sparse_file(site / "secret/plan.pem", 123456);
    write_file(site / "secret/db.sqlite", std::string(777, 'd'));
    ASSERT_TRUE(hand_to(site / "secret", 0, 0700));
    make_directory(site / "pub");
    write_file(site / "pub/a.key", "public");
    ASSERT_TRUE(hand_to(site / "pub", 0, 0711));
    make_directory(site / "open");
    write_file(site / "open/b.key", "opened!");
    ASSERT_TRUE(hand_to(site / "open", 0, 0755));

    const std::string dir = site / row.dir;
    make_directory(dir);
    write_file(dir + "/FILES.FLS", "label: pem sqlite key zip\n");
    write_file(dir + "/setup", "twelve bytes");
    write_file(dir + "/x.zip", "zip file");
    make_directory(dir + "/inner");
    write_file(dir + "/inner/x.key", "inner");
    ASSERT_TRUE(hand_to(dir + "/inner", 0, 0700));
    const std::string page = dir + "/a.html";
    write_file(page, page_of(row.dir, false, false));
    // The owner of the directory owns what the page links beside it. The
    // page is open to everybody's writes: for another user's page root
    // falls in that class, and must be able to replace it.
    for (const char* name : {"FILES.FLS", "setup", "x.zip"}) {
      ASSERT_TRUE(hand_to(dir + "/" + name, row.dir_owner, 0644));
    }
    ASSERT_TRUE(hand_to(page, row.page_owner, 0666));
    ASSERT_TRUE(hand_to(dir, row.dir_owner, row.dir_mode));

    const std::string shown = "./" + std::string(row.dir) + "/a.html:1: ";
    const ToolRun check =
        run_tool_in(site.dir, 30, BRELMOST_BINARY, {"-c", "-r"});
    if (row.closed_labels) {
      EXPECT_EQ(check.status, 0);
      EXPECT_EQ(check.errors, "");
    } else {
      EXPECT_EQ(check.status, 1);
      std::string findings;
      for (const Link& link : kClosed) {
        findings += shown + link.target + ": missing\n";
      }
      EXPECT_EQ(check.errors, findings);
    }

    const ToolRun run = run_tool_in(site.dir, 30, BRELMOST_BINARY, {"-r"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(read_file(page), page_of(row.dir, true, row.closed_labels));
    const std::string log = mask_stamps(read_file(dir + "/BRELMOST.LOG"));
    const std::string stamp = reliability::kStampMask;
    for (const Link& link : kClosed) {
      SCOPED_TRACE(link.target);
      const std::string found = stamp + " Found:  " + link.target + "\r\n";
      // Each is MISSING, the files that are there as much as any other.
      const std::string then =
          row.closed_labels
              ? stamp + " Size:   " +
                    std::string(link.label + 1, strlen(link.label) - 2) + "\r\n"
              : stamp + " !!!!!!: MISSING\r\n";
      EXPECT_NE(log.find(found + then), std::string::npos) << log;
    }
    for (const Link& link : open_links(row.dir)) {
      SCOPED_TRACE(link.target);
      const std::string found = stamp + " Found:  " + link.target + "\r\n";
      EXPECT_NE(log.find(found + stamp + " Size:   "), std::string::npos)
          << log;
    }
    if (!row.closed_labels) {
      for (const std::string& text : {run.console, check.console, log}) {
        EXPECT_EQ(text.find("121 KB"), std::string::npos);
        EXPECT_EQ(text.find("777 Byte"), std::string::npos);
      }
    }
  }
}

}  // namespace
