// Whole runs over odd directories that only POSIX systems make: pages that
// change between the listing and their turn (in a run forked off this
// process), symlinked pages, a directory that cannot be written, and a
// console that is a non-blocking pipe or no stream at all. Every run must
// end as it should, change nothing it must not change and lose no byte of
// a page or of the texts it writes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "annotate/report.h"
#include "annotate/run.h"
#include "gtest/gtest.h"
#include "odd_directory_support.h"
#include "platform/directory_index.h"
#include "platform/os.h"
#include "reliability_support.h"
#include "support.h"

namespace {

using namespace testing_support;
using namespace odd_directories;

std::string link_of(const std::string& path) {
  char target[4096];
  ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "<no link>";
}

// The run as the tool makes it, but in this process, with `change` called
// right before the page named `page` has its turn: the page list has been
// written by then, so this is the moment between the listing and the turn.
// Runs in a child process that an alarm ends, so a page that blocks fails
// the test instead of hanging it; the console goes to `console_file`.
// Gives the child's exit status, 142 when the alarm ended it.
int run_changing_before_turn(const std::string& dir,
                             const std::string& console_file,
                             const std::string& page,
                             const std::function<void()>& change) {
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    alarm(20);
    int out = open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(3);
    annotate::RunState run;
    annotate::set_up_run(run, {}, platform::os::directory_at(dir));
    std::vector<std::string> pages = platform::list_pages(run.io.disk);
    if (!annotate::write_page_list(run, pages)) _exit(4);
    textio::open_channel(run.io, "I", annotate::kPageListChannel,
                         annotate::kPageListName);
    textio::open_channel(run.io, "O", annotate::kLogChannel,
                         annotate::kLogName);
    annotate::log_line(run.io, annotate::kHeaderLine);
    annotate::log_line(run.io, annotate::kStartLine);
    annotate::ScanRoom edit;
    while (!textio::end_of_file(run.io, annotate::kPageListChannel)) {
      textio::read_line(run.io, annotate::kPageListChannel, run.page.name);
      if (run.page.name == page) change();
      annotate::process_page(run, edit);
    }
    annotate::settle_pages(run, true);
    if (run.page.entries > 0) {
      annotate::write_count_closer(run.io, run.page.entries);
    }
    annotate::log_line(run.io, annotate::summary_line(run.pages_with_entries,
                                                      run.run_entries));
    annotate::log_line(run.io, annotate::kEndLine);
    textio::flush_console(run.io);
    textio::close_all(run.io);
    platform::release_directory(run.io.disk);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The change that puts a symlink to `target` where the page was.
std::function<void(const std::string& page)> replaced_by_symlink(
    std::string target) {
  return [target](const std::string& page) {
    unlink(page.c_str());
    if (symlink(target.c_str(), page.c_str()) != 0) _exit(5);
  };
}

// A listed page that is gone, or no longer a regular file, when its turn
// comes yields no lines: no entry, no log line, its entry on disk left as
// it is (never recreated, never opened when it is a FIFO), and the pages
// around it processed and counted as usual. A page rewritten in the
// meantime is read as it is then.
TEST(OddTurns, APageThatChangesBetweenTheListingAndItsTurn) {
  struct Case {
    const char* what;
    std::function<void(const std::string& page)> change;
    // The snapshot entries of b.html afterwards (path -> description).
    std::map<std::string, std::string> b_after;
    bool b_processed;
  };
  const std::string kNewB =
      "<p><a href=\"setup\">neu</a> <a href=\"SETUP\">zwei</a>\n";
  const std::string kNewBAfter =
      "<p><a href=\"setup\">neu</a> (12 Byte) <a href=\"SETUP\">zwei</a> "
      "(12 Byte)\n";
  const std::vector<Case> cases = {
      {"removed", [](const std::string& b) { unlink(b.c_str()); }, {}, false},
      {"replaced by a directory",
       [](const std::string& b) {
         unlink(b.c_str());
         mkdir(b.c_str(), 0777);
         write_file(b + "/keep", "kept");
       },
       {{"b.html", "<dir>"}, {"b.html/keep", "kept"}},
       false},
      {"replaced by a FIFO",
       [](const std::string& b) {
         unlink(b.c_str());
         mkfifo(b.c_str(), 0666);
       },
       {{"b.html", "<fifo>"}},
       false},
      {"replaced by a dangling symlink",
       replaced_by_symlink("nowhere.html"),
       {{"b.html", "<symlink to nowhere.html>"}},
       false},
      {"replaced by a symlink to a directory",
       replaced_by_symlink("sub"),
       {{"b.html", "<symlink to sub>"}},
       false},
      {"replaced by a symlink to itself",
       replaced_by_symlink("b.html"),
       {{"b.html", "<symlink to b.html>"}},
       false},
      {"rewritten with other entries",
       [&](const std::string& b) {
         unlink(b.c_str());
         write_file(b, kNewB);
       },
       {{"b.html", kNewBAfter}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchSite site;
    mkdir((site / "sub").c_str(), 0777);
    write_file(site / "sub/inner", "inside");
    for (const char* page : {"a.html", "b.html", "c.html"}) {
      write_file(site / page, kPage);
    }
    std::string console_file = site.scratch / "console";
    std::string b = site / "b.html";
    int status = run_changing_before_turn(site.dir, console_file, "b.html",
                                          [&] { c.change(b); });
    ASSERT_EQ(status, 0) << "142: the run blocked";

    std::vector<std::string> b_log;
    std::string b_console;
    if (c.b_processed) {
      b_log = {" File:   b.html", " Found:  setup", " Size:   12 Byte",
               " Found:  SETUP", " Size:   12 Byte"};
      b_console = "b.html: setup SETUP (2)\r\n";
    }
    std::map<std::string, std::string> want = {
        {"setup", "twelve bytes"},
        {"sub", "<dir>"},
        {"sub/inner", "inside"},
        {"a.html", std::string(kPageAfter)},
        {"c.html", std::string(kPageAfter)},
        {"BRELMOST.DAT", "a.html\r\nb.html\r\nc.html\r\n"},
        {"BRELMOST.TMP", std::string(kPageAfter)},
        {"BRELMOST.LOG",
         whole_log(
             joined({setup_lines("a.html"), b_log, setup_lines("c.html")}),
             c.b_processed ? 3 : 2, c.b_processed ? 4 : 2)},
    };
    want.insert(c.b_after.begin(), c.b_after.end());
    EXPECT_EQ(describe_differences(want, snapshot(site.dir)), "");
    EXPECT_EQ(read_file(console_file),
              "a.html: setup (1)\r\n" + b_console + "c.html: setup (1)\r\n");
  }
}

// A page reached through a symlink stays a link, and the file it points to
// (in a subdirectory, or outside the site) gets the new bytes, keeping its
// mode; a target that is read-only is not saved and says so. A page that
// is listed itself and through a link is processed twice and ends as one
// run leaves it (its labels renewed, not stacked). Links that lead to a
// directory or into a loop yield no lines.
TEST(OddLinks, SymlinkedPages) {
  ScratchSite site;
  std::string elsewhere = site.scratch / "elsewhere";
  mkdir(elsewhere.c_str(), 0777);
  mkdir((site / "sub").c_str(), 0777);
  write_file(site / "sub/real.html", kPage);
  chmod((site / "sub/real.html").c_str(), 0604);
  write_file(site / "sub/ro.html", kPage);
  chmod((site / "sub/ro.html").c_str(), 0444);
  write_file(elsewhere + "/real.html", kPage);
  write_file(site / "b.html", kPage);
  const std::vector<std::pair<std::string, std::string>> links = {
      {"dirlink.html", "sub"},    {"inside.html", "sub/real.html"},
      {"loop.html", "loop.html"}, {"outside.html", "../elsewhere/real.html"},
      {"ro.html", "sub/ro.html"}, {"twice.html", "b.html"}};
  for (const auto& [name, target] : links) {
    ASSERT_EQ(symlink(target.c_str(), (site / name).c_str()), 0) << name;
  }
  ToolRun run = run_tool_in(site.dir, 30);
  // The link into a loop cannot be read, and the read-only page cannot be
  // saved: each is a failure of its own. The link to a directory leads to
  // no page, and is none.
  ASSERT_EQ(run.status, 1);
  EXPECT_EQ(run.errors,
            "brelmost: loop.html: cannot open: dangling symbolic link\n"
            "brelmost: ro.html: not saved: the page is read-only\n");
  for (const auto& [name, target] : links) {
    EXPECT_EQ(link_of(site / name), target) << name;
  }
  EXPECT_EQ(read_file(site / "sub/real.html"), kPageAfter);
  EXPECT_EQ(mode_of(site / "sub/real.html"), 0604u);
  EXPECT_EQ(read_file(elsewhere + "/real.html"), kPageAfter);
  EXPECT_EQ(read_file(site / "b.html"), kPageAfter);
  EXPECT_EQ(read_file(site / "sub/ro.html"), kPage);
  EXPECT_EQ(mode_of(site / "sub/ro.html"), 0444u);
  EXPECT_EQ(after_banner(run),
            "b.html: setup (1)\r\ninside.html: setup (1)\r\n"
            "outside.html: setup (1)\r\nro.html: setup (1)\r\n"
            "twice.html: setup (1)\r\n");
  EXPECT_EQ(mask_stamps(read_file(site / "BRELMOST.LOG")),
            whole_log(joined({setup_lines("b.html"),
                              setup_lines("inside.html"),
                              setup_lines("outside.html"),
                              setup_lines("ro.html"),
                              {kNotSaved},
                              setup_lines("twice.html")}),
                      5, 5));
  for (const std::string& dir : {site.dir, site / "sub", elsewhere}) {
    expect_no_scratch_files(dir);
  }
  EXPECT_EQ(names_in(site / "sub").size(), 2u);
  EXPECT_EQ(names_in(elsewhere).size(), 1u);
}

// In a directory that cannot be written no page can be replaced (a new
// file cannot be made there): every page with entries gets the problem
// line, wherever the log can be written, and nothing else changes. The
// tool's own files can be rewritten only where they already exist and
// belong to the user running it; the work copy, always made anew, cannot
// be made at all. Each failure says so, and the run ends with status 1.
// Root may write any directory, so a root test run lets the user "nobody"
// run the tool; the pages are writable for that user, so only the
// directory stands in the way.
TEST(OddPermissions, ADirectoryThatCannotBeWritten) {
  const bool as_nobody = geteuid() == 0;
  for (bool own_files_exist : {true, false}) {
    SCOPED_TRACE(own_files_exist ? "the tool's files exist"
                                 : "the tool's files are missing");
    ScratchSite site;
    const mode_t file_mode = as_nobody ? 0666 : 0644;
    for (const char* page : {"a.html", "c.html"}) {
      write_file(site / page, kPage);
      chmod((site / page).c_str(), file_mode);
    }
    write_file(site / "b.html", kNoEntries);
    chmod((site / "b.html").c_str(), file_mode);
    if (own_files_exist) {
      for (const char* own : {"BRELMOST.DAT", "BRELMOST.TMP", "BRELMOST.LOG"}) {
        write_file(site / own, "old\r\n");
        chmod((site / own).c_str(), 0666);
      }
    }
    const std::map<std::string, std::string> before = snapshot(site.dir);
    ASSERT_EQ(chmod(site.dir.c_str(), 0555), 0);
    ToolRun run;
    if (as_nobody) {
      chmod(site.scratch.path.c_str(), 0755);
      run = run_tool_as_nobody(site.dir, 30);
      if (run.status == kCannotBecomeNobody) {
        chmod(site.dir.c_str(), 0755);
        GTEST_SKIP() << "cannot run the tool as another user";
      }
    } else {
      run = run_tool_in(site.dir, 30);
    }
    chmod(site.dir.c_str(), 0755);
    ASSERT_EQ(run.status, 1);
    EXPECT_EQ(after_banner(run), "a.html: setup (1)\r\nc.html: setup (1)\r\n");
    std::map<std::string, std::string> want = before;
    // The files of another user are not written: they would have to be
    // removed first.
    const bool own_files_written = own_files_exist && !as_nobody;
    if (own_files_written) {
      want["BRELMOST.DAT"] = "a.html\r\nb.html\r\nc.html\r\n";
      want["BRELMOST.LOG"] = whole_log(joined({setup_lines("a.html"),
                                               {kNotSaved},
                                               setup_lines("c.html"),
                                               {kNotSaved}}),
                                       2, 2);
    }
    const std::string denied =
        own_files_written ? "cannot replace: Permission denied"
        : own_files_exist ? "cannot replace: Permission denied"
                          : "cannot create: Permission denied";
    std::string errors;
    if (!own_files_written) {
      errors += "brelmost: BRELMOST.DAT: " + denied + "\n";
      errors += "brelmost: BRELMOST.LOG: " + denied + "\n";
    }
    for (const char* page : {"a.html", "c.html"}) {
      errors +=
          std::string("brelmost: ") + page +
          ": not saved: cannot write the work copy BRELMOST.TMP: " + denied +
          "\n";
    }
    EXPECT_EQ(run.errors, errors);
    EXPECT_EQ(describe_differences(want, snapshot(site.dir)), "");
    for (const char* page : {"a.html", "b.html", "c.html"}) {
      EXPECT_EQ(mode_of(site / page), file_mode) << page;
    }
  }
}

// A site whose console report is long: `count` pages with one entry each.
std::string many_pages(const std::string& dir, int count) {
  mkdir(dir.c_str(), 0777);
  write_file(dir + "/setup", "twelve bytes");
  std::string console;
  for (int i = 0; i < count; ++i) {
    char name[32];
    snprintf(name, sizeof name, "page%04d.html", i);
    write_file(dir + "/" + name, kPage);
    console += std::string(name) + ": setup (1)\r\n";
  }
  return console;
}

// A console that is a non-blocking pipe (one a parent process shares with
// the tool after it set O_NONBLOCK on it) refuses writes while it is full.
// The tool must wait for room then, not drop its text: here the pipe holds
// 4 KB and its reader starts reading only once it is nearly full.
TEST(OddConsole, ANonBlockingPipeLosesNothing) {
  reliability::FastScratch scratch;
  std::string dir = scratch / "site";
  const std::string console = many_pages(dir, 2000);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  fcntl(out[1], F_SETPIPE_SZ, 4096);
  const int capacity = fcntl(out[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  ASSERT_LT(static_cast<size_t>(capacity), console.size() / 4);
  ASSERT_EQ(fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK), 0);
  const char* dir_c = dir.c_str();
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    if (chdir(dir_c) != 0) _exit(126);
    execl(BRELMOST_BINARY, BRELMOST_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  auto seconds = [&] {
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
  };
  // Wait until the pipe is nearly full (no console text is longer than
  // this margin), then a moment more, in which a tool that drops refused
  // writes goes on and loses its text.
  for (;;) {
    int queued = 0;
    ioctl(out[0], FIONREAD, &queued);
    if (queued >= capacity - 256 || seconds() > 30) break;
    usleep(1000);
  }
  usleep(100000);
  std::string got;
  char buffer[65536];
  for (;;) {
    struct pollfd ready = {out[0], POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    } else if (seconds() > 60) {
      kill(child, SIGKILL);
      break;
    }
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << reliability::describe_status(status);
  EXPECT_EQ(got.size(), expected_banner().size() + console.size());
  EXPECT_TRUE(got == expected_banner() + console)
      << "the console lost text: " << got.size() << " of "
      << expected_banner().size() + console.size() << " bytes";
}

// Started with some of its standard streams closed, the tool must not let
// a file it opens take the console's descriptor: its console texts would
// then go into that file (the run log, here) instead of nowhere. Every
// closed one counts, whichever others are open.
TEST(OddConsole, ClosedStandardStreamsReachNoFileOfTheTool) {
  struct Case {
    const char* what;
    std::vector<int> closed;
  };
  for (const Case& c : {
           Case{"input and output", {STDIN_FILENO, STDOUT_FILENO}},
           Case{"output alone, input open", {STDOUT_FILENO}},
           Case{"output and errors", {STDOUT_FILENO, STDERR_FILENO}},
           Case{"all three", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}},
       }) {
    SCOPED_TRACE(c.what);
    ScratchSite site;
    for (const char* page : {"a.html", "b.html"}) {
      write_file(site / page, kPage);
    }
    const char* dir_c = site.dir.c_str();
    const std::vector<int>& closed = c.closed;
    pid_t child = fork();
    if (child == 0) {
      for (int fd : closed) close(fd);
      if (chdir(dir_c) != 0) _exit(126);
      execl(BRELMOST_BINARY, BRELMOST_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = reliability::wait_for(child, 30);
    ASSERT_TRUE(reliability::exited_with_0(status))
        << reliability::describe_status(status);
    std::map<std::string, std::string> want = {
        {"setup", "twelve bytes"},
        {"a.html", std::string(kPageAfter)},
        {"b.html", std::string(kPageAfter)},
        {"BRELMOST.DAT", "a.html\r\nb.html\r\n"},
        {"BRELMOST.TMP", std::string(kPageAfter)},
        {"BRELMOST.LOG",
         whole_log(joined({setup_lines("a.html"), setup_lines("b.html")}), 2,
                   2)}};
    EXPECT_EQ(describe_differences(want, snapshot(site.dir)), "");
    // And each closed one is held by the null device, whichever file the
    // tool opens first.
    pid_t probe = fork();
    if (probe == 0) {
      for (int fd : closed) close(fd);
      platform::os::prepare_process();
      for (int fd : closed) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) _exit(1);
      }
      _exit(0);
    }
    EXPECT_TRUE(reliability::exited_with_0(reliability::wait_for(probe, 30)))
        << "a closed standard stream was left for the next file";
  }
}

}  // namespace
