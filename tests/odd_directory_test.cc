// Whole runs over odd directories: page and target names that no portable
// checkout can hold (raw bytes, shell metacharacters), a page of 200 MB in
// one line and a directory of 50,000 pages. Every run must end with status
// 0, change nothing it must not change and lose no byte of a page or of
// the texts it writes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "odd_directory_support.h"
#include "platform/os.h"
#include "support.h"

namespace {

using namespace testing_support;
using namespace odd_directories;

// The names of `names` that can name a file of this system, in their
// order.
std::vector<std::string> held_here(const std::vector<std::string>& names) {
  std::vector<std::string> held;
  for (const std::string& name : names) {
    if (platform::os::names_an_entry(name)) held.push_back(name);
  }
  return held;
}

// Names that git could store but that no checkout on every platform can
// hold: bytes that are no UTF-8, control bytes, and the characters that a
// shell or another file system would take for something else. The pages
// go through whole, and no name is ever handed to a shell ("pwned" would
// then appear). Where the system reserves some of these names (Windows
// takes "\", "*", "?", "|", control bytes and names that are no UTF-8 for
// no file), the rest still go through.
TEST(OddNames, RawBytesAndShellCharactersInPageAndTargetNames) {
  // In listing order: folded a-z, then plain bytes; "`" (0x60) comes after
  // the capitals, 0xFF last.
  const std::vector<std::string> pages =
      held_here({"\x01.html", "$(touch pwned).html", "-.html",
                 "back\\slash.html", "caf\xe9.html", "quo\"te.html",
                 "semi;colon.html", "star*.html", "tab\t.html", "targets.html",
                 "what?.html", "`id`.html", "\xff\xfe.html"});
  // The n-th target holds n bytes.
  const std::vector<std::string> targets =
      held_here({"\xff", "*", "$(touch pwned)", "`id`", "a\\b", "|"});
  ScratchSite site;
  std::string targets_page, targets_after;
  std::vector<std::string> targets_log = {" File:   targets.html"};
  std::string targets_console = "targets.html: ";
  for (size_t i = 0; i < targets.size(); ++i) {
    const std::string size_text = std::to_string(i + 1) + " Byte";
    write_file(site / targets[i], std::string(i + 1, 'x'));
    std::string link = "<a href=\"" + targets[i] + "\">t</a>";
    targets_page += link + "\n";
    targets_after += link + " (" + size_text + ")\n";
    targets_log.push_back(" Found:  " + targets[i]);
    targets_log.push_back(" Size:   " + size_text);
    targets_console += targets[i] + " ";
  }
  std::string list, console;
  std::vector<std::string> log;
  for (const std::string& page : pages) {
    list += page + "\r\n";
    if (page == "targets.html") {
      write_file(site / page, targets_page);
      log = joined({log, targets_log});
      console +=
          targets_console + "(" + std::to_string(targets.size()) + ")\r\n";
    } else {
      write_file(site / page, kPage);
      log = joined({log, setup_lines(page)});
      console += page + ": setup (1)\r\n";
    }
  }
  ToolRun run = run_tool_in(site.dir, 30);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(after_banner(run), console);
  EXPECT_EQ(read_file(site / "BRELMOST.DAT"), list);
  int entries = static_cast<int>(pages.size() - 1 + targets.size());
  EXPECT_EQ(mask_stamps(read_file(site / "BRELMOST.LOG")),
            whole_log(log, static_cast<int>(pages.size()), entries));
  for (const std::string& page : pages) {
    EXPECT_EQ(read_file(site / page),
              page == "targets.html" ? targets_after : std::string(kPageAfter))
        << page;
  }
  EXPECT_FALSE(exists(site / "pwned"));
  EXPECT_FALSE(exists(site.scratch / "pwned"));
  // The pages, the targets, "setup" and the tool's three files.
  EXPECT_EQ(names_in(site.dir).size(), pages.size() + targets.size() + 4);
}

// The expected bytes of [offset, offset + size) of a file that is all NUL
// bytes but for `pieces` (offset -> bytes).
void expected_bytes(const std::map<int64_t, std::string>& pieces,
                    int64_t offset, std::string& out) {
  std::fill(out.begin(), out.end(), '\0');
  const int64_t end = offset + static_cast<int64_t>(out.size());
  for (const auto& [at, bytes] : pieces) {
    int64_t piece_end = at + static_cast<int64_t>(bytes.size());
    int64_t from = std::max(at, offset), to = std::min(piece_end, end);
    for (int64_t i = from; i < to; ++i) {
      out[static_cast<size_t>(i - offset)] = bytes[static_cast<size_t>(i - at)];
    }
  }
}

// A page of 200 MB in one line: NUL bytes (ordinary bytes) but for three
// links, at the start (with a label of an earlier run, to be renewed), in
// the middle and at the end. The page is compared in full, in pieces.
TEST(OddSizes, APageOf200MegabytesInOneLine) {
  constexpr int64_t kSize = 200LL * 1024 * 1024;
  const std::string head = "<p><a href=\"setup\">A</a> (1 MB) ";
  const std::string middle = "<a href=\"SETUP\">B</a>";
  const std::string tail = "<a href=\"gone\">C</a>\n";
  const int64_t middle_at = kSize / 2;
  // The work copy and the new page, while the old page still exists.
  FastScratch scratch(3 * kSize);
  if (scratch.path.empty()) GTEST_SKIP() << "no room here for 600 MB";
  std::string dir = scratch / "site";
  make_directory(dir);
  write_file(dir + "/setup", "twelve bytes");
  {
    std::string page = dir + "/big.html";
    make_sparse_file(page, kSize);
    std::fstream out(fs_path(page),
                     std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(out);
    for (const auto& [at, bytes] :
         {std::pair{int64_t{0}, head}, std::pair{middle_at, middle},
          std::pair{kSize - static_cast<int64_t>(tail.size()), tail}}) {
      out.seekp(at);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      ASSERT_TRUE(out) << "at " << at;
    }
  }
  ToolRun run = run_tool_in(dir, 120);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(after_banner(run), "big.html: setup SETUP gone (3)\r\n");
  EXPECT_EQ(mask_stamps(read_file(dir + "/BRELMOST.LOG")),
            whole_log({" File:   big.html", " Found:  setup",
                       " Size:   12 Byte", " Found:  SETUP", " Size:   12 Byte",
                       " Found:  gone", " !!!!!!: MISSING"},
                      1, 3));

  // "(1 MB)" becomes "(12 Byte)": 3 bytes more; the middle link gets its
  // label of 10 bytes; the line end stays as it was.
  const std::string head_after = "<p><a href=\"setup\">A</a> (12 Byte) ";
  const std::string middle_after = middle + " (12 Byte)";
  const std::string tail_after = "<a href=\"gone\">C</a>\n";
  const int64_t size_after = kSize + 3 + 10;
  const std::map<int64_t, std::string> pieces = {
      {0, head_after},
      {middle_at + 3, middle_after},
      {size_after - static_cast<int64_t>(tail_after.size()), tail_after}};
  ASSERT_EQ(size_of(dir + "/big.html"), size_after);
  EXPECT_EQ(size_of(dir + "/BRELMOST.TMP"), size_after);
  std::ifstream in(fs_path(dir + "/big.html"), std::ios::binary);
  ASSERT_TRUE(in);
  std::string got(1 << 20, '\0'), want(1 << 20, '\0');
  int64_t first_difference = -1;
  for (int64_t at = 0; at < size_after && first_difference < 0;) {
    size_t chunk = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(got.size()), size_after - at));
    in.read(got.data(), static_cast<std::streamsize>(chunk));
    ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(chunk)) << "at " << at;
    want.resize(chunk);
    expected_bytes(pieces, at, want);
    if (got.compare(0, chunk, want) != 0) {
      size_t i = 0;
      while (got[i] == want[i]) ++i;
      first_difference = at + static_cast<int64_t>(i);
    }
    at += static_cast<int64_t>(chunk);
  }
  EXPECT_EQ(first_difference, -1) << "the page differs from its expected form";
  expect_no_scratch_files(dir);
}

// 50,000 pages in names of mixed letter case, each linking to one of 50
// targets named in another letter case than the target's file: every page
// is listed in order, processed, labelled, logged and reported. Name
// look-ups that scanned the directory would make this run take hours
// instead of seconds.
TEST(OddSizes, ADirectoryOf50000Pages) {
  if (under_wine()) {
    GTEST_SKIP() << "under Wine each page costs the tool milliseconds of the "
                    "emulator's file calls: 50,000 pages outlast the time a "
                    "test may take";
  }
  constexpr int kPages = 50000, kTargets = 50;
  // A block or two for each page, its work copy and its new form.
  FastScratch scratch(600ULL << 20);
  if (scratch.path.empty()) GTEST_SKIP() << "no room here for 50,000 pages";
  std::string dir = scratch / "site";
  make_directory(dir);
  for (int t = 0; t < kTargets; ++t) {
    char file[16];
    snprintf(file, sizeof file, "t%02d", t);
    write_file(dir + "/" + file, std::string(static_cast<size_t>(t + 1), 'x'));
  }
  std::string list, console, log;
  std::vector<std::string> pages;
  std::vector<std::string> afters;
  pages.reserve(kPages);
  afters.reserve(kPages);
  for (int i = 0; i < kPages; ++i) {
    char name[32], target[16];
    static const char* const kExtensions[] = {"html", "HTML", "Html", "hTmL"};
    snprintf(name, sizeof name, "%c%05d.%s", i % 3 == 0 ? 'P' : 'p', i,
             kExtensions[i % 4]);
    snprintf(target, sizeof target, "T%02d", i % kTargets);
    std::string link = "<p><a href=\"" + std::string(target) + "\">x</a>";
    write_file(dir + "/" + name, link + "\n");
    std::string size_text = std::to_string(i % kTargets + 1) + " Byte";
    pages.push_back(name);
    afters.push_back(link + " (" + size_text + ")\n");
    list += std::string(name) + "\r\n";
    console += std::string(name) + ": " + target + " (1)\r\n";
    log += logged({std::string(" File:   ") + name,
                   std::string(" Found:  ") + target, " Size:   " + size_text});
  }
  ToolRun run = run_tool_in(dir, 300);
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(after_banner(run) == console) << "the console report differs";
  EXPECT_TRUE(read_file(dir + "/BRELMOST.DAT") == list)
      << "the page list differs";
  std::string want_log = logged({" ===================", " START"}) + log +
                         logged({" 50000 Dateien mit 50000 Eintraegen "
                                 "gefunden.",
                                 " END"});
  std::string got_log = mask_stamps(read_file(dir + "/BRELMOST.LOG"));
  EXPECT_TRUE(got_log == want_log)
      << "the run log differs: " << first_difference(want_log, got_log);
  int wrong = 0;
  for (int i = 0; i < kPages; ++i) {
    const std::string& page = pages[static_cast<size_t>(i)];
    if (read_file(dir + "/" + page) != afters[static_cast<size_t>(i)]) {
      if (++wrong <= 5) ADD_FAILURE() << page;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(names_in(dir).size(), size_t{kPages} + kTargets + 3);
}

}  // namespace
