// What a site's shape may not do to a run: links into thousands of
// subdirectories, a path deeper than the descriptor limit, links that lead
// back to a directory, and a run with few descriptors to spare. Every file
// that is there is measured (never taken for a missing one), what the run
// holds open stays within the process's limit, and a look-up that the
// system fails is a failure with its line, never MISSING.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "annotate/run.h"
#include "gtest/gtest.h"
#include "platform/platform.h"
#include "reliability_support.h"
#include "support.h"

namespace {

using namespace testing_support;

// The tool run in `dir` with at most `descriptors` open files.
ToolRun run_with_descriptors(const std::string& dir, int descriptors,
                             const std::vector<std::string>& args = {}) {
  std::string command = "ulimit -n " + std::to_string(descriptors) +
                        " && exec '" + std::string(BRELMOST_BINARY) + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  return run_captured(dir, 120, "/bin/sh", false, {"-c", command});
}

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// The tool run in `dir` with at most `kilobytes` of address space.
ToolRun run_with_memory(const std::string& dir, long kilobytes) {
  return run_captured(
      dir, 120, "/bin/sh", false,
      {"-c", "ulimit -v " + std::to_string(kilobytes) + " && exec '" +
                 std::string(BRELMOST_BINARY) + "' -q"});
}

// A page linking f.zip in each of `dirs` subdirectories d1 ... dN.
void lay_out_many_directories(const ScratchSite& site, int dirs) {
  write_file(site / "FILES.FLS", "label: zip\n");
  std::string page;
  for (int i = 1; i <= dirs; ++i) {
    const std::string dir = "d" + std::to_string(i);
    make_directory(site / dir);
    write_file(site / (dir + "/f.zip"), "zip");
    page += "<a href=\"" + dir + "/f.zip\">f</a>\n";
  }
  write_file(site / "a.html", page);
}

// A page linking one file at the end of a path `depth` directories deep.
void lay_out_deep_path(const ScratchSite& site, int depth) {
  write_file(site / "FILES.FLS", "label: zip\n");
  std::string path;
  int dir = open(site.dir.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(dir, "d", 0755), 0);
    const int next = openat(dir, "d", O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = next;
    path += "d/";
  }
  const int file = openat(dir, "f.zip", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(file, "zip", 3), 3);
  close(file);
  close(dir);
  write_file(site / "a.html", "<a href=\"" + path + "f.zip\">f</a>\n");
}

TEST(Limits, EveryFileIsMeasuredWhateverTheShapeOfTheSite) {
  struct Case {
    const char* what;
    void (*lay_out)(const ScratchSite&, int);
    int size;
    int descriptors;
    int labels;
  };
  for (const Case& c : {
           Case{"1,100 subdirectories, the usual limit",
                lay_out_many_directories, 1100, 1024, 1100},
           Case{"a path 1,100 directories deep, the usual limit",
                lay_out_deep_path, 1100, 1024, 1},
           Case{"300 subdirectories, a limit of 32", lay_out_many_directories,
                300, 32, 300},
           Case{"a path 200 directories deep, a limit of 32", lay_out_deep_path,
                200, 32, 1},
       }) {
    SCOPED_TRACE(c.what);
    for (const char* mode : {"", "-c"}) {
      SCOPED_TRACE(mode);
      ScratchSite site;
      c.lay_out(site, c.size);
      const std::vector<std::string> args =
          *mode ? std::vector<std::string>{mode} : std::vector<std::string>{};
      const ToolRun run = run_with_descriptors(site.dir, c.descriptors, args);
      EXPECT_EQ(run.status, 0) << run.errors.substr(0, 2000);
      EXPECT_EQ(run.errors, "") << "no false finding, no failure";
      if (*mode) continue;
      const std::string page = read_file(site / "a.html");
      EXPECT_EQ(count_of(page, "</a> (3 Byte)"), c.labels);
      EXPECT_EQ(read_file(site / "BRELMOST.LOG").find("MISSING"),
                std::string::npos);
    }
  }
}

// Every page gives its descriptor back when the run is done with it,
// whether it is left as it was (no link in it, or every label current) or
// replaced: a directory of many more pages than the run may hold open
// goes through with a limit of 64, in a run, a second run over the same
// pages and a check.
TEST(Limits, EveryPageGivesItsDescriptorBack) {
  constexpr int kPlain = 300, kLinked = 40;
  ScratchSite site;
  for (int i = 0; i < kPlain; ++i) {
    write_file(site / ("p" + std::to_string(i) + ".html"), "<p>plain</p>\n");
  }
  for (int i = 0; i < kLinked; ++i) {
    write_file(site / ("q" + std::to_string(i) + ".html"),
               "<a href=\"setup\">x</a>\n");
  }
  const std::string labelled = "<a href=\"setup\">x</a> (12 Byte)\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{"the first run, labelling", {}},
                        Case{"a second run, every label current", {}},
                        Case{"a check", {"-c"}}}) {
    SCOPED_TRACE(c.what);
    const ToolRun run = run_with_descriptors(site.dir, 64, c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors.substr(0, 2000), "");
    int plain = 0, linked = 0;
    for (int i = 0; i < kPlain; ++i) {
      plain += read_file(site / ("p" + std::to_string(i) + ".html")) ==
               "<p>plain</p>\n";
    }
    for (int i = 0; i < kLinked; ++i) {
      linked +=
          read_file(site / ("q" + std::to_string(i) + ".html")) == labelled;
    }
    EXPECT_EQ(plain, kPlain);
    EXPECT_EQ(linked, kLinked);
  }
}

// With no descriptor to spare for the file to measure, the look-up fails:
// a failure, said, and the page is not saved; never a MISSING file or a
// finding. The limit goes up one at a time from where nothing can be
// opened to where the run has room, past the one where only the link's
// file finds none (which descriptors the process has besides the tool's
// own, a sanitizer's say, is not known here).
TEST(Limits, NoDescriptorLeftIsAFailureNotAMissingFile) {
  for (const char* mode : {"", "-n", "-c"}) {
    SCOPED_TRACE(mode);
    const std::vector<std::string> args =
        *mode ? std::vector<std::string>{mode} : std::vector<std::string>{};
    const std::string page = "<p><a href=\"setup\">Setup</a>\n";
    const std::string saved = *mode ? "" : "not saved: ";
    const std::string failed_link =
        "brelmost: a.html: " + saved +
        "cannot measure setup: " + textio::reason_of(EMFILE) + "\n";
    int link_failures = 0;
    bool whole = false;
    for (int descriptors = 4; descriptors <= 24 && !whole; ++descriptors) {
      SCOPED_TRACE(descriptors);
      ScratchSite site;
      write_file(site / "a.html", page);
      const ToolRun run = run_with_descriptors(site.dir, descriptors, args);
      EXPECT_EQ(run.errors.find("missing"), std::string::npos) << run.errors;
      whole = run.status == 0;
      if (whole) {
        EXPECT_EQ(run.errors, "");
        continue;
      }
      EXPECT_EQ(run.status, 1);
      const std::string log = read_file(site / "BRELMOST.LOG");
      EXPECT_EQ(log.find("MISSING"), std::string::npos) << log;
      if (run.errors != failed_link) continue;
      ++link_failures;
      EXPECT_EQ(read_file(site / "a.html"), page);
      if (*mode) continue;
      EXPECT_NE(log.find("PAGE NOT SAVED"), std::string::npos) << log;
    }
    EXPECT_TRUE(whole) << "no limit left room for the run";
    EXPECT_GT(link_failures, 0) << "no limit left the link's file alone "
                                   "without a descriptor";
  }
}

// Memory that runs out outside a page (a site file of one line of 2 GiB,
// the index of a large directory) ends the run with its line and exit
// status 1, never with an abort; pages replaced before stay replaced.
TEST(Limits, MemoryRunningOutEndsTheRunWithItsLine) {
  if (reliability::kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizers reserve more address space than any "
                    "limit here leaves";
  }
  const std::string out_of_memory =
      "brelmost: .: cannot go on: out of memory\n";
  FastScratch scratch;
  for (int i = 0; i < 100000; ++i) {
    const std::string name = scratch / ("f" + std::to_string(i));
    close(open(name.c_str(), O_WRONLY | O_CREAT, 0644));
  }
  write_file(scratch / "a.html", "<a href=\"f1\">x</a>\n");
  int ended = 0, whole = 0;
  for (long kilobytes = 4000; kilobytes <= 40000; kilobytes += 3000) {
    SCOPED_TRACE(kilobytes);
    const ToolRun run = run_with_memory(scratch.path, kilobytes);
    if (run.status == 127) continue;  // the program itself found no room
    if (run.status == 0) {
      ++whole;
      EXPECT_EQ(run.errors, "");
    } else {
      ++ended;
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.errors, out_of_memory);
    }
  }
  EXPECT_GT(ended, 0) << "no limit was tight enough to tell";
  EXPECT_GT(whole, 0) << "no limit left room for the run";
}

// Links that lead back to their own directory ("dl" a link to ".") make
// paths of any depth name one directory: it is listed once, however deep
// the paths and however many of them.
TEST(Limits, ALinkBackToItsDirectoryListsItOnce) {
  ScratchSite site;
  write_file(site / "FILES.FLS", "label: zip\n");
  ASSERT_EQ(symlink(".", (site / "dl").c_str()), 0);
  write_file(site / "x.zip", "zip");
  std::string line, path;
  for (int depth = 0; depth < 300; ++depth) {
    path += "dl/";
    line += "<a href=\"" + path + "x.zip\">x</a>";
  }
  write_file(site / "a.html", line + "\n");
  annotate::RunState run;
  run.quiet = true;
  run.io.disk = textio::directory_at(site.dir);
  constexpr int kMany = 1 << 30;
  textio::InjectedFault& listings = textio::injected_faults().listings;
  listings.skip = kMany;
  listings.count = 1;
  const int status = annotate::run_tool(run);
  const int listed = kMany - listings.skip;
  listings = textio::InjectedFault{};
  textio::release_directory(run.io.disk);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listed, 1) << "the directory was listed " << listed << " times";
  EXPECT_EQ(count_of(read_file(site / "a.html"), "</a> (3 Byte)"), 300);
}

}  // namespace
