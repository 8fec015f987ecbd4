// The tool on a disk that fills up during its run, and under a file-size
// limit: it must end normally, leave every page whole (its old bytes or its
// new ones), and name every page it could not replace in the run log with
// the problem line " !!!!!!: PAGE NOT SAVED" wherever the log itself could
// be written.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "annotate/site_walk.h"
#include "gtest/gtest.h"
#include "os_fake.h"
#include "platform/os.h"
#include "reliability_support.h"
#include "support.h"

namespace {

using namespace testing_support;
using reliability::kNotSavedLine;

constexpr int kDiskKilobytes = 256;
constexpr long kBlock = 4096;

// A small tmpfs of its own, so that filling it up touches nothing else.
struct SmallDisk {
  explicit SmallDisk(const std::string& where) : path(where) {
    mkdir(path.c_str(), 0755);
    std::string options = "size=" + std::to_string(kDiskKilobytes) + "k";
    if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.c_str()) == 0) {
      mounted = true;
    } else {
      error = strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
  long free_bytes() const {
    struct statvfs st;
    if (statvfs(path.c_str(), &st) != 0) return 0;
    return static_cast<long>(st.f_bavail) * static_cast<long>(st.f_frsize);
  }
  void clear() const {
    for (const auto& [name, bytes] : snapshot(path)) {
      if (name.find('/') == std::string::npos) remove_tree(path + "/" + name);
    }
  }
  std::string path;
  bool mounted = false;
  std::string error;
};

bool is_page(const std::string& name) { return name.ends_with(".html"); }

// Pages from a few hundred bytes to a few blocks, several of which need
// one block more once annotated, each with labelled links.
void build_site(const std::string& dir, int pages) {
  reliability::make_sparse_file(dir + "/setup", 12345);
  reliability::make_sparse_file(dir + "/archiv", 2500000);
  for (int i = 0; i < pages; ++i) {
    std::string page = "<html><body>\n";
    int lines = 2 + i * 9;
    for (int line = 0; line < lines; ++line) {
      page += line % 3 == 0
                  ? "<p><a href=\"setup\">Setup</a> und <a href=archiv>Archiv"
                    "</a> (1 KB).</p>\n"
                  : "<p>Etwas Text, damit die Seite waechst: " +
                        std::to_string(line) + ".</p>\n";
    }
    page += "</body></html>\n";
    char name[32];
    snprintf(name, sizeof name, "seite%02d.html", i);
    write_file(dir + "/" + name, page);
  }
}

// The run log of a clean run, cut into what comes before the first page,
// each page's lines, and what follows the last page.
struct LogPlan {
  std::vector<std::string> head, tail;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
};

LogPlan plan_of(const std::string& log) {
  LogPlan plan;
  bool after_pages = false;
  for (const std::string& line : reliability::log_lines(log)) {
    const std::string file = reliability::file_line("");
    if (line.starts_with(file)) {
      plan.pages.push_back({line.substr(file.size()), {line}});
    } else if (line.find("Dateien mit") != std::string::npos || after_pages) {
      after_pages = true;
      plan.tail.push_back(line);
    } else if (plan.pages.empty()) {
      plan.head.push_back(line);
    } else {
      plan.pages.back().second.push_back(line);
    }
  }
  return plan;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The whole log a run must write when the pages in `not_saved` could not be
// replaced.
std::string expected_log(const LogPlan& plan,
                         const std::set<std::string>& not_saved) {
  std::vector<std::string> lines = plan.head;
  for (const auto& [page, page_lines] : plan.pages) {
    lines.insert(lines.end(), page_lines.begin(), page_lines.end());
    if (not_saved.count(page)) lines.push_back(kNotSavedLine);
  }
  lines.insert(lines.end(), plan.tail.begin(), plan.tail.end());
  return joined(lines);
}

// What the pages look like after a run: each must be its old or its new
// form; gives the pages that kept their old form.
std::set<std::string> check_pages(
    const std::map<std::string, std::string>& old,
    const std::map<std::string, std::string>& done, const std::string& dir,
    const std::string& context) {
  std::set<std::string> kept;
  for (const auto& [name, bytes] : old) {
    if (!is_page(name)) continue;
    std::string now = read_file(dir + "/" + name);
    if (now == bytes) {
      kept.insert(name);
    } else if (now != done.at(name)) {
      ADD_FAILURE() << context << ": " << name
                    << " is neither its old nor its new form: "
                    << reliability::first_difference(done.at(name), now);
    }
  }
  return kept;
}

// The site, its form after one clean run, and that run's log.
struct Yardstick {
  std::map<std::string, std::string> before, after;
  LogPlan log;
};

Yardstick measure(const std::string& original, const std::string& work) {
  Yardstick y;
  y.before = snapshot(original);
  copy_tree(original, work);
  EXPECT_EQ(run_tool_in(work).status, 0);
  y.after = snapshot(work);
  y.log = plan_of(read_file(work + "/BRELMOST.LOG"));
  for (const auto& [name, bytes] : y.before) {
    if (is_page(name)) {
      EXPECT_NE(y.after.at(name), bytes) << name;
    }
  }
  return y;
}

// A site of `pages` pages built in `scratch`, measured by a clean run.
Yardstick measure_site_of(const ScratchDir& scratch, int pages) {
  std::string original = scratch / "original";
  mkdir(original.c_str(), 0777);
  build_site(original, pages);
  return measure(original, scratch / "clean");
}

void write_filler(const std::string& path, long size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string chunk(65536, 'f');
  while (fd >= 0 && size > 0) {
    ssize_t done = write(fd, chunk.data(),
                         static_cast<size_t>(std::min<long>(size, 65536)));
    if (done <= 0) break;  // the disk is full already
    size -= done;
  }
  if (fd >= 0) close(fd);
}

// The pages that standard error says were not saved.
std::set<std::string> named_not_saved(const std::string& errors) {
  std::set<std::string> pages;
  const std::string head = "brelmost: ";
  for (size_t at = 0; at < errors.size();) {
    size_t end = errors.find('\n', at);
    if (end == std::string::npos) end = errors.size();
    const std::string line = errors.substr(at, end - at);
    const size_t colon = line.find(": not saved: ");
    if (line.rfind(head, 0) == 0 && colon != std::string::npos) {
      pages.insert(line.substr(head.size(), colon - head.size()));
    }
    at = end + 1;
  }
  return pages;
}

// Fills the small disk so that `free_blocks` blocks stay free once the
// site is on it, runs the tool and checks the pages, the run log and what
// standard error (kept on another disk, so it is always complete) says.
void run_at_level(const SmallDisk& disk, const Yardstick& y, int pages,
                  const std::string& errors_path, long free_blocks,
                  std::string* summary) {
  std::string context = std::to_string(free_blocks) + " blocks free";
  disk.clear();
  build_site(disk.path, pages);  // built in place: its targets are sparse
  // Odd filler sizes leave the last block of the filler partly used.
  long filler =
      disk.free_bytes() - free_blocks * kBlock - (free_blocks % 3) * 1000;
  write_filler(disk.path + "/filler.bin", std::max(filler, 0L));
  struct stat filler_st;
  ASSERT_EQ(stat((disk.path + "/filler.bin").c_str(), &filler_st), 0);

  int status = reliability::wait_for(
      reliability::start_tool(disk.path, BRELMOST_BINARY, 0, errors_path));
  const std::string errors = read_file(errors_path);
  // Every failure has its line, and any failure makes the status 1.
  EXPECT_TRUE(reliability::exited_with(status, errors.empty() ? 0 : 1))
      << context << ": " << reliability::describe_status(status) << "\n"
      << errors;

  std::set<std::string> kept =
      check_pages(y.before, y.after, disk.path, context);
  EXPECT_EQ(named_not_saved(errors), kept)
      << context << ": standard error does not name the pages not saved:\n"
      << errors;
  for (const auto& [name, bytes] : y.before) {
    if (!is_page(name)) {
      EXPECT_EQ(read_file(disk.path + "/" + name), bytes)
          << context << ": " << name << " changed";
    }
  }
  struct stat now_st;
  ASSERT_EQ(stat((disk.path + "/filler.bin").c_str(), &now_st), 0);
  EXPECT_EQ(now_st.st_size, filler_st.st_size) << context;

  // The log shares the full disk, yet it is never holed: it holds the
  // beginning of the log the run had to write, cut behind a whole line,
  // with the problem line right behind each page that was not replaced;
  // and a log that is not whole says so on standard error.
  const std::string log = mask_stamps(read_file(disk.path + "/BRELMOST.LOG"));
  const std::string want = expected_log(y.log, kept);
  EXPECT_TRUE(want.starts_with(log))
      << context << ": the log is not the beginning of the whole log: "
      << reliability::first_difference(want, log);
  EXPECT_TRUE(log.empty() || log.ends_with("\r\n")) << context;
  if (log != want) {
    EXPECT_NE(errors.find("brelmost: BRELMOST.LOG: "), std::string::npos)
        << context << ": a cut log without its line:\n"
        << errors;
  }
  const int confirmed = static_cast<int>(std::count_if(
      y.log.pages.begin(), y.log.pages.end(), [&](const auto& page) {
        return log.find(joined(page.second)) != std::string::npos;
      }));
  const int unverifiable = static_cast<int>(y.log.pages.size()) - confirmed;
  *summary +=
      "  " + context + ": " + std::to_string(y.log.pages.size() - kept.size()) +
      " replaced, " + std::to_string(kept.size()) + " not saved; " +
      std::to_string(confirmed) + " pages' log lines checked" +
      (unverifiable ? ", " + std::to_string(unverifiable) + " cut from the log"
                    : "") +
      "\n";
}

// The full-disk cases, each with a small disk of its own in its scratch
// directory; skipped where no such disk can be mounted.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.mounted) {
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.error
                   << "); the full-disk cases need one (run as root, or in "
                      "a container that may mount)";
    }
  }
  ScratchDir scratch;
  SmallDisk disk{scratch / "disk"};
};

TEST_F(FullDisk, EveryPageStaysWholeAndEveryFailureIsLogged) {
  Yardstick y = measure_site_of(scratch, 16);

  // From one free block (the page list fits, nothing else does) to room
  // for everything.
  std::string summary;
  int levels = 0;
  for (long free_blocks = 1; free_blocks <= 26; ++free_blocks) {
    run_at_level(disk, y, 16, scratch / "errors.txt", free_blocks, &summary);
    ++levels;
  }
  std::cout << "[ full disk] " << levels << " fill levels on a "
            << kDiskKilobytes << " KB disk:\n"
            << summary;
}

// A page list that cannot be written at all leaves the run without pages:
// nothing is replaced then, and every page must still be named in the log.
TEST_F(FullDisk, PagesLeftOutOfAnUnwritablePageListAreNamedInTheLog) {
  Yardstick y = measure_site_of(scratch, 4);
  std::string summary;
  run_at_level(disk, y, 4, scratch / "errors.txt", 0, &summary);
}

// A walk over directories of a few pages each on a disk that fills up,
// with flushes as slow as a disk's, so that pages of several directories
// are on their way at once: every page stays whole, each directory's log
// is the beginning of its whole log with the problem line behind each of
// its pages that was not replaced, and standard error names those pages.
constexpr int kWalkDirectories = 4;
constexpr int kWalkPages = 4;

void build_walked_site(const std::string& dir) {
  for (int d = 0; d < kWalkDirectories; ++d) {
    const std::string sub = dir + "/d" + std::to_string(d);
    mkdir(sub.c_str(), 0777);
    build_site(sub, kWalkPages);
  }
}

TEST_F(FullDisk, AWalkWithPagesOfManyDirectoriesUnderWayKeepsEveryPageWhole) {
  const std::string original = scratch / "original";
  const std::string clean = scratch / "clean";
  mkdir(original.c_str(), 0777);
  build_walked_site(original);
  const std::map<std::string, std::string> before = snapshot(original);
  copy_tree(original, clean);
  ASSERT_EQ(run_tool_in(clean, 60, BRELMOST_BINARY, {"-r", "-q"}).status, 0);
  const std::map<std::string, std::string> after = snapshot(clean);
  std::map<std::string, LogPlan> plans;
  for (int d = 0; d < kWalkDirectories; ++d) {
    const std::string sub = "d" + std::to_string(d);
    plans[sub] = plan_of(read_file(clean + "/" + sub + "/BRELMOST.LOG"));
  }
  const std::string errors_path = scratch / "errors.txt";
  int levels = 0, not_saved = 0;
  size_t last_kept = 0;
  for (long free_blocks = 1; free_blocks <= 48; ++free_blocks) {
    const std::string context = std::to_string(free_blocks) + " blocks free";
    SCOPED_TRACE(context);
    disk.clear();
    build_walked_site(disk.path);
    const long filler =
        disk.free_bytes() - free_blocks * kBlock - (free_blocks % 3) * 1000;
    write_filler(disk.path + "/filler.bin", std::max(filler, 0L));
    const std::string filler_bytes = read_file(disk.path + "/filler.bin");
    int status = -1;
    {
      ConsoleCapture errors(errors_path, true);
      platform::fake::faults().slow_flushes = true;
      status = annotate::walk_site({.quiet = true},
                                   platform::os::directory_at(disk.path));
      platform::fake::faults().slow_flushes = false;
    }
    const std::string errors = read_file(errors_path);
    EXPECT_EQ(status, errors.empty() ? 0 : 1) << errors;
    std::set<std::string> kept;
    for (const auto& [name, bytes] : before) {
      if (bytes == "<dir>") continue;
      const std::string now = read_file(disk.path + "/" + name);
      if (!is_page(name)) {
        EXPECT_EQ(now, bytes) << name << " changed";
      } else if (now == bytes) {
        kept.insert("./" + name);
      } else if (now != after.at(name)) {
        ADD_FAILURE() << name << " is neither its old nor its new form: "
                      << reliability::first_difference(after.at(name), now);
      }
    }
    EXPECT_EQ(named_not_saved(errors), kept)
        << "standard error does not name the pages not saved:\n"
        << errors;
    EXPECT_EQ(read_file(disk.path + "/filler.bin"), filler_bytes);
    for (const auto& [sub, plan] : plans) {
      std::set<std::string> kept_here;
      for (const std::string& page : kept) {
        if (page.starts_with("./" + sub + "/")) {
          kept_here.insert(page.substr(sub.size() + 3));
        }
      }
      const std::string log =
          mask_stamps(read_file(disk.path + "/" + sub + "/BRELMOST.LOG"));
      const std::string want = expected_log(plan, kept_here);
      EXPECT_TRUE(want.starts_with(log))
          << sub << ": the log is not the beginning of the whole log: "
          << reliability::first_difference(want, log);
      EXPECT_TRUE(log.empty() || log.ends_with("\r\n")) << sub;
    }
    not_saved += static_cast<int>(kept.size());
    last_kept = kept.size();
    ++levels;
  }
  // From one free block up to room for every page.
  EXPECT_EQ(last_kept, 0u) << "the last level is short of room";
  std::cout << "[ full disk] a walk at " << levels
            << " fill levels: " << not_saved << " pages not saved in all\n";
}

// The run with a file-size limit: the tool's writes beyond it fail (the
// tool must not die of SIGXFSZ), which must be handled like a full disk.
// The limit is the exact annotated size of one page, so that page is
// replaced and a page one byte longer is not.
TEST(FileSizeLimit, FailedWritesAreHandledLikeAFullDisk) {
  ScratchDir scratch;
  std::string original = scratch / "original";
  mkdir(original.c_str(), 0777);
  reliability::make_sparse_file(original + "/setup", 12345);
  auto page = [](size_t text) {
    return "<html><body>\n<p><a href=\"setup\">Setup</a></p>\n<p>" +
           std::string(text, 't') + "</p>\n</body></html>\n";
  };
  write_file(original + "/a-small.html", page(100));
  write_file(original + "/b-exact.html", page(6000));
  write_file(original + "/c-over.html", page(6001));
  write_file(original + "/d-big.html", page(30000));
  write_file(original + "/e-small.html", page(10));
  Yardstick y = measure(original, scratch / "clean");
  rlim_t limit = y.after.at("b-exact.html").size();
  ASSERT_EQ(y.after.at("c-over.html").size(), limit + 1);

  std::string work = scratch / "work";
  copy_tree(original, work);
  const std::string errors_path = scratch / "errors.txt";
  int status = reliability::wait_for(
      reliability::start_tool(work, BRELMOST_BINARY, limit, errors_path));
  ASSERT_TRUE(reliability::exited_with(status, 1))
      << "with a file-size limit of " << limit << " bytes the run "
      << reliability::describe_status(status);
  std::set<std::string> kept = check_pages(y.before, y.after, work, "limit");
  EXPECT_EQ(kept, (std::set<std::string>{"c-over.html", "d-big.html"}));
  EXPECT_EQ(named_not_saved(read_file(errors_path)), kept);
  EXPECT_EQ(mask_stamps(read_file(work + "/BRELMOST.LOG")),
            expected_log(y.log, kept));
}

// A page list cut by the limit ends in a part of a name. The run must not
// take that part for a page: here it names another file of the site, which
// the tool must never change, and the page behind it must not go missing
// from the log.
TEST(FileSizeLimit, ACutPageListNamesNoOtherFile) {
  ScratchDir scratch;
  std::string dir = scratch / "site";
  mkdir(dir.c_str(), 0777);
  constexpr size_t kLimit = 4096;
  const std::string other = "<p>Notizen: <a href=\"setup\">Setup</a></p>\n";
  write_file(dir + "/notes", other);
  reliability::make_sparse_file(dir + "/setup", 5000);
  // Pages without links, whose names fill the page list up to 5 bytes
  // before the limit, so that the list is cut right behind "notes" of
  // "notes.html".
  size_t listed = 0;
  for (int i = 0; listed + 2 * 64 < kLimit - 5; ++i) {
    char name[80];
    snprintf(name, sizeof name, "a-%03d-%s.html", i,
             std::string(50, 'x').c_str());
    write_file(dir + "/" + name, "<p>Nur Text.</p>\n");
    listed += strlen(name) + 2;
  }
  std::string last =
      "a-999-" + std::string(kLimit - 5 - listed - 2 - 11, 'y') + ".html";
  write_file(dir + "/" + last, "<p>Nur Text.</p>\n");
  listed += last.size() + 2;
  ASSERT_EQ(listed, kLimit - 5);
  write_file(dir + "/notes.html", other);

  const std::string errors_path = scratch / "errors.txt";
  int status = reliability::wait_for(
      reliability::start_tool(dir, BRELMOST_BINARY, kLimit, errors_path));
  ASSERT_TRUE(reliability::exited_with(status, 1))
      << reliability::describe_status(status);
  EXPECT_EQ(read_file(errors_path),
            "brelmost: BRELMOST.DAT: cannot write: File too large\n");
  EXPECT_EQ(read_file(dir + "/notes"), other)
      << "a file that is no page was rewritten as one";
  std::string log = mask_stamps(read_file(dir + "/BRELMOST.LOG"));
  bool replaced = read_file(dir + "/notes.html") != other;
  EXPECT_TRUE(replaced || log.find(reliability::file_line("notes.html") +
                                   "\r\n") != std::string::npos)
      << "notes.html was neither replaced nor named in the log:\n"
      << log;
}

// The work copy that the last page's new bytes go through is refused by
// the limit: the page is not saved, and its line gives the reason of that
// write, not what a later step found, nor what a later call of the system
// left behind: with no page replaced before it, the question whether the
// directory passes an access list on to new files leaves "No data
// available".
TEST(FileSizeLimit, AWorkCopyCutByTheLimitIsSaidWithItsOwnReason) {
  const std::string plain = "<p><a href=\"setup\">S</a></p>\n";
  const std::string labelled = "<p><a href=\"setup\">S</a> (12 Byte)</p>\n";
  struct Case {
    const char* what;
    std::string first;  // the page before the last
  };
  for (const Case& c : {Case{"the page before it is replaced", plain},
                        Case{"the page before it is current", labelled}}) {
    SCOPED_TRACE(c.what);
    FastScratch scratch;
    const std::string dir = scratch / "site";
    mkdir(dir.c_str(), 0755);
    write_file(dir + "/setup", "twelve bytes");
    const std::string big = plain + std::string(6000, 't') + "\n";
    write_file(dir + "/a.html", c.first);
    write_file(dir + "/z.html", big);
    constexpr rlim_t kLimit = 4096;
    const std::string errors_path = scratch / "errors.txt";
    const int status = reliability::wait_for(
        reliability::start_tool(dir, BRELMOST_BINARY, kLimit, errors_path));
    ASSERT_TRUE(reliability::exited_with(status, 1))
        << reliability::describe_status(status);
    EXPECT_EQ(read_file(errors_path),
              "brelmost: z.html: not saved: work copy: cannot write: File "
              "too large\n");
    EXPECT_EQ(read_file(dir + "/z.html"), big);
    EXPECT_EQ(read_file(dir + "/a.html"), labelled);
    const std::vector<std::string> log =
        reliability::log_lines(read_file(dir + "/BRELMOST.LOG"));
    const auto page =
        std::find(log.begin(), log.end(), reliability::file_line("z.html"));
    ASSERT_NE(page, log.end());
    EXPECT_NE(std::find(page, log.end(), kNotSavedLine), log.end());
  }
}

}  // namespace
