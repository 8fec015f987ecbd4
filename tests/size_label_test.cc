// The size label: how a length is rendered, and what the tool does with
// link targets that are no plain regular file (directories, FIFOs, symlinks,
// absent, empty, unreadable, huge sparse files), run on real directories.
#include "annotate/size_label.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "build_settings.h"
#include "gtest/gtest.h"
#include "support.h"

namespace {

using namespace testing_support;

constexpr std::string_view kToolFiles[] = {"BRELMOST.DAT", "BRELMOST.TMP",
                                           "BRELMOST.LOG"};

// One link per line, so each target's log lines follow its own found line.
std::string link_line(std::string_view target) {
  return "<p><a href=\"" + std::string(target) + "\">Datei</a></p>";
}

std::string page_of(const std::vector<std::string>& targets) {
  std::string page;
  for (const std::string& target : targets) page += link_line(target) + "\n";
  return page;
}

// The run log between the start line and the summary line, each line
// without its stamp, joined by "\n".
std::string log_body(const std::string& dir) {
  std::string log = read_file(dir + "/BRELMOST.LOG");
  std::string body;
  size_t at = 0;
  std::vector<std::string> lines;
  while (at < log.size()) {
    size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    lines.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  // Header, start, and at the end the summary and end lines are not ours.
  for (size_t i = 2; i + 2 < lines.size(); ++i) {
    body += lines[i].size() > 19 ? lines[i].substr(19) : "<short>" + lines[i];
    body += "\n";
  }
  return body;
}

// The log lines that one link of `target` must give.
std::string entry_lines(std::string_view target, std::string_view outcome) {
  return " Found:  " + std::string(target) + "\n" + std::string(outcome) + "\n";
}

void without_tool_output(std::map<std::string, std::string>& entries) {
  for (std::string_view name : kToolFiles) entries.erase(std::string(name));
  entries.erase("index.html");
}

TEST(SizeLabelOf, RendersEachUnitAtItsDecimalLimitsAndRoundsHalvesUp) {
  struct Case {
    double length;
    const char* label;
  };
  const Case cases[] = {
      {1, "1 Byte"},
      {9999, "9999 Byte"},
      {10000, "10 KB"},
      {10751, "10 KB"},  // 10.499 KB
      {10752, "11 KB"},  // exactly 10.5 KB goes up
      {11775, "11 KB"},  // 11.499 KB
      {11776, "12 KB"},  // exactly 11.5 KB goes up
      {9999999, "9766 KB"},
      {10000000, "10 MB"},
      {11010047, "10 MB"},  // just below 10.5 MB
      {11010048, "11 MB"},  // exactly 10.5 MB goes up
      {9999999999, "9537 MB"},
      {10000000000, "9 GB"},
      {10200547327, "9 GB"},                     // just below 9.5 GB
      {10200547328, "10 GB"},                    // exactly 9.5 GB goes up
      {1099511627776, "1024 GB"},                // 2^40
      {9223372036854775807.0, "8589934592 GB"},  // the largest file length
  };
  for (const Case& c : cases) {
    EXPECT_EQ(annotate::size_label_of(c.length), c.label)
        << "length " << std::fixed << c.length;
  }
}

// Everything that is no regular file (directory, FIFO, socket, device)
// counts as absent, in any letter case, and is left exactly as it was; a
// symlink is followed; an empty file is reported and stays.
TEST(SizeLabelTargets, OnlyRegularFilesAreMeasuredAndNothingIsTouched) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  mkdir((scratch / "adir").c_str(), 0777);
  write_file(scratch / "adir/inside", "kept");
  ASSERT_EQ(mkfifo((scratch / "pipe").c_str(), 0666), 0);
  ASSERT_EQ(symlink("nowhere", (scratch / "dangling").c_str()), 0);
  write_file(scratch / "data", std::string(12000, 'x'));
  ASSERT_EQ(symlink("data", (scratch / "tofile").c_str()), 0);
  ASSERT_EQ(symlink("adir", (scratch / "todir").c_str()), 0);
  ASSERT_EQ(symlink("pipe", (scratch / "topipe").c_str()), 0);
  write_file(scratch / "hollow", "");
  // A socket: opening one fails, so a tool that tried would call it empty.
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string sock_path = scratch / "sock";
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  sock_path.copy(address.sun_path, sock_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  close(sock);
  // A device measures 0 bytes: a tool that opened it would say EMPTY.
  ASSERT_EQ(symlink("/dev/null", (scratch / "todevice").c_str()), 0);
  bool device_node =
      mknod((scratch / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

  struct Case {
    std::string target;
    std::string outcome;  // the log line behind the found line
    std::string label;    // inserted behind "</a>", empty for none
  };
  std::vector<Case> cases = {
      {"adir", " !!!!!!: MISSING", ""},
      {"ADIR", " !!!!!!: MISSING", ""},  // a directory in another case
      {"pipe", " !!!!!!: MISSING", ""},
      {"topipe", " !!!!!!: MISSING", ""},
      {"dangling", " !!!!!!: MISSING", ""},
      {"todir", " !!!!!!: MISSING", ""},
      {"tofile", " Size:   12 KB", " (12 KB)"},
      {"hollow", " !!!!!!: EMPTY", ""},
      {"PIPE", " !!!!!!: MISSING", ""},  // a FIFO in another case
      {"TOFILE", " Size:   12 KB", " (12 KB)"},
      {"HOLLOW", " !!!!!!: EMPTY", ""},  // and no file HOLLOW appears
      {"sock", " !!!!!!: MISSING", ""},
      {"todevice", " !!!!!!: MISSING", ""},
  };
  if (device_node) cases.push_back({"device", " !!!!!!: MISSING", ""});
  std::vector<std::string> targets;
  std::string want_log = " File:   index.html\n";
  std::string want_page;
  for (const Case& c : cases) {
    targets.push_back(c.target);
    want_log += entry_lines(c.target, c.outcome);
    std::string line = link_line(c.target);
    if (!c.label.empty()) line.insert(line.size() - 4, c.label);  // "</p>"
    want_page += line + "\n";
  }
  write_file(scratch / "index.html", page_of(targets));
  std::map<std::string, std::string> before = snapshot(dir);
  without_tool_output(before);

  ToolRun run = run_tool_in(dir, 20);
  ASSERT_EQ(run.status, 0) << "a FIFO target must not block the run";
  EXPECT_EQ(log_body(dir), want_log);
  EXPECT_EQ(read_file(scratch / "index.html"), want_page);
  std::map<std::string, std::string> after = snapshot(dir);
  without_tool_output(after);
  EXPECT_EQ(describe_differences(before, after), "");
}

// Probing a name that names no file creates nothing, not even for a moment
// that a kill could make permanent.
TEST(SizeLabelTargets, MissingTargetsLeaveNoFileBehind) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  write_file(scratch / "setup", "abc");
  const std::vector<std::string> targets = {
      "nothere", "zwei worte",
      std::string("setup\0x", 7),  // a NUL ends no name early
      std::string(300, 'n'),       // longer than a name may be
  };
  std::string want_log = " File:   index.html\n";
  for (const std::string& target : targets) {
    want_log += entry_lines(target, " !!!!!!: MISSING");
  }
  write_file(scratch / "index.html", page_of(targets));
  std::map<std::string, std::string> before = snapshot(dir);
  without_tool_output(before);

  ToolRun run = run_tool_in(dir, 20);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(log_body(dir), want_log);
  std::map<std::string, std::string> after = snapshot(dir);
  without_tool_output(after);
  EXPECT_EQ(describe_differences(before, after), "");
}

// A target that exists only in other letter cases is the first entry in
// listing order (capitals before small letters at a tie); an exact name
// always wins, even when it is no regular file.
TEST(SizeLabelTargets, LetterCaseFallbackTakesTheFirstListedEntry) {
  ScratchDir scratch;
  write_file(scratch / "Data", std::string(7, 'x'));
  write_file(scratch / "DATA", std::string(5, 'x'));
  mkdir((scratch / "setup").c_str(), 0777);
  write_file(scratch / "SETUP", std::string(12000, 'x'));
  write_file(scratch / "index.html", page_of({"data", "Data", "setup"}));

  ToolRun run = run_tool_in(scratch.path, 20);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(log_body(scratch.path),
            " File:   index.html\n" + entry_lines("data", " Size:   5 Byte") +
                entry_lines("Data", " Size:   7 Byte") +
                entry_lines("setup", " !!!!!!: MISSING"));
  EXPECT_EQ(read_file(scratch / "index.html"),
            "<p><a href=\"data\">Datei</a> (5 Byte)</p>\n"
            "<p><a href=\"Data\">Datei</a> (7 Byte)</p>\n" +
                link_line("setup") + "\n");
}

// Lengths beyond 32 bits are measured in full, without reading the file.
TEST(SizeLabelTargets, SparseFilesAroundTheGigabyteLimit) {
  ScratchDir scratch;
  for (auto [name, length] :
       {std::pair{"big", 10000000000LL}, std::pair{"almost", 9999999999LL}}) {
    int fd = open((scratch / name).c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, length) != 0) {
      close(fd);
      GTEST_SKIP() << "this file system holds no sparse file of " << length;
    }
    close(fd);
  }
  write_file(scratch / "index.html", page_of({"big", "almost"}));

  ToolRun run = run_tool_in(scratch.path, 20);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(log_body(scratch.path),
            " File:   index.html\n" + entry_lines("big", " Size:   9 GB") +
                entry_lines("almost", " Size:   9537 MB"));
  EXPECT_EQ(read_file(scratch / "index.html"),
            "<p><a href=\"big\">Datei</a> (9 GB)</p>\n"
            "<p><a href=\"almost\">Datei</a> (9537 MB)</p>\n");
}

// The footer note with this build's home page address.
std::string footer_note() {
  return "<p><small>Die Gr&ouml;&szlig;enangaben der verlinkten Dateien auf "
         "dieser Webseite wurden mit <a href=\"" +
         std::string(kHomePageAddress) +
         "\" target=\"_blank\">BRELMOST</a> ermittelt.</small></p>";
}

// Labels are renewed, never stacked: a second run over the pages of a
// first one changes nothing at all, and a run after files changed shows
// their current sizes in place of the old labels.
TEST(SizeLabelRuns, ASecondRunChangesNothingAndALaterOneShowsNewSizes) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  write_file(scratch / "setup", std::string(12000, 'x'));
  write_file(scratch / "LiesMich", "abc");
  write_file(scratch / "leer", "");
  write_file(scratch / "index.html",
             "<html><body>\n"
             "<p><a href=\"setup\">Programm</a> laden</p>\n"
             "<p><A HREF=liesmich >Lies mich</A></p>\n"
             "<p><a href=\"fehlt\">weg</a></p>\n"
             "<p><a href=\"leer\">leer</a></p>\n"
             "<p><a href=\"setup\"><img src=\"s.png\"></a></p>\n"
             "<p><a href=\"setup\">Programm\n"
             "</a></p>\n"
             "<p><a href=\"setup\">a</a><a href=\"setup\">b</a></p>\n"
             "</body></html>\n");

  ToolRun first = run_tool_in(dir, 20);
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(read_file(scratch / "index.html"),
            "<html><body>\n"
            "<p><a href=\"setup\">Programm</a> (12 KB) laden</p>\n"
            "<p><A href=\"liesmich\" >Lies mich</A> (3 Byte)</p>\n"
            "<p><a href=\"fehlt\">weg</a></p>\n"
            "<p><a href=\"leer\">leer</a></p>\n"
            "<p><a href=\"setup\"><img src=\"s.png\"></a></p>\n"
            "<p><a href=\"setup\">Programm\n"
            "</a></p>\n"
            "<p><a href=\"setup\">a</a> (12 KB)<a href=\"setup\">b</a> (12 "
            "KB)</p>\n" +
                footer_note() + "</html>\n");
  EXPECT_EQ(log_body(dir), " File:   index.html\n" +
                               entry_lines("setup", " Size:   12 KB") +
                               entry_lines("liesmich", " Size:   3 Byte") +
                               entry_lines("fehlt", " !!!!!!: MISSING") +
                               entry_lines("leer", " !!!!!!: EMPTY") +
                               entry_lines("setup", " !!!!!!: IMAGE AS VALUE") +
                               entry_lines("setup", " !!!!!!: NOT REF") +
                               entry_lines("setup", " Size:   12 KB") +
                               entry_lines("setup", " Size:   12 KB"));
  std::map<std::string, std::string> once = snapshot(dir);

  ToolRun second = run_tool_in(dir, 20);
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(describe_differences(once, snapshot(dir)), "");
  EXPECT_EQ(second.console, first.console);

  write_file(scratch / "setup", std::string(10752, 'x'));
  write_file(scratch / "leer", "12345");
  write_file(scratch / "fehlt", "x");
  ASSERT_EQ(run_tool_in(dir, 20).status, 0);
  EXPECT_EQ(read_file(scratch / "index.html"),
            "<html><body>\n"
            "<p><a href=\"setup\">Programm</a> (11 KB) laden</p>\n"
            "<p><A href=\"liesmich\" >Lies mich</A> (3 Byte)</p>\n"
            "<p><a href=\"fehlt\">weg</a> (1 Byte)</p>\n"
            "<p><a href=\"leer\">leer</a> (5 Byte)</p>\n"
            "<p><a href=\"setup\"><img src=\"s.png\"></a></p>\n"
            "<p><a href=\"setup\">Programm\n"
            "</a></p>\n"
            "<p><a href=\"setup\">a</a> (11 KB)<a href=\"setup\">b</a> (11 "
            "KB)</p>\n" +
                footer_note() + "</html>\n");
}

// A file that exists but cannot be read measures 0: it is reported as
// empty, never as missing, and it stays.
TEST(SizeLabelTargets, UnreadableFileIsReportedEmptyAndStays) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  write_file(scratch / "locked", std::string(12000, 'x'));
  write_file(scratch / "index.html", page_of({"locked"}));
  ASSERT_EQ(chmod((scratch / "locked").c_str(), 0), 0);
  if (geteuid() == 0) {
    // Root reads through any mode: run the tool as an ordinary user, who
    // owns the site.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    for (const char* name : {"", "/locked", "/index.html"}) {
      ASSERT_EQ(chown((dir + name).c_str(), kNobody, kNobody), 0);
    }
    int status = run_tool_as_nobody(dir, 20).status;
    if (status == kCannotBecomeNobody) {
      GTEST_SKIP() << "running as root without a way to become another "
                      "user, so no file is unreadable to the tool";
    }
    ASSERT_EQ(status, 0);
  } else {
    ASSERT_EQ(run_tool_in(dir, 20).status, 0);
  }
  EXPECT_EQ(log_body(dir),
            " File:   index.html\n" + entry_lines("locked", " !!!!!!: EMPTY"));
  EXPECT_EQ(read_file(scratch / "index.html"), link_line("locked") + "\n");
  struct stat st;
  ASSERT_EQ(stat((scratch / "locked").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 12000);
  EXPECT_EQ(st.st_mode & 07777, 0u);
}

// Whether a file can be read is decided by the class the process falls
// in: for its own files the owner's read bit alone, for other people's the
// group or other bits.
TEST(SizeLabelTargets, ReadabilityFollowsTheClassOfTheProcess) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files to two owners";
  }
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {"mine", kNobody, 0400, " Size:   12 KB"},
      {"blind", kNobody, 0044, " !!!!!!: EMPTY"},  // others' bits don't help
      {"theirs", 0, 0600, " !!!!!!: EMPTY"},
      {"shared", 0, 0604, " Size:   12 KB"},
  };
  std::vector<std::string> targets;
  std::string want;
  for (const Case& c : cases) {
    write_file(scratch / c.name, std::string(12000, 'x'));
    // Root's files are in root's group, so "other" is the class.
    ASSERT_EQ(chown((scratch / c.name).c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod((scratch / c.name).c_str(), c.mode), 0);
    targets.push_back(c.name);
    want += entry_lines(c.name, c.outcome);
  }
  write_file(scratch / "index.html", page_of(targets));
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  for (const char* name : {"", "/index.html"}) {
    ASSERT_EQ(chown((dir + name).c_str(), kNobody, kNobody), 0);
  }
  int status = run_tool_as_nobody(dir, 20).status;
  if (status == kCannotBecomeNobody) {
    GTEST_SKIP() << "no way to become another user";
  }
  ASSERT_EQ(status, 0);
  EXPECT_EQ(log_body(dir), " File:   index.html\n" + want);
}

// The status of the helper below when no user namespace can be made here.
constexpr int kNoNamespace = 78;

// The tool's status when run in a fresh user namespace without an id map,
// or kNoNamespace. In it the tool's own id and that of every owner from
// outside read as the same overflow id, while the kernel still tells the
// owners apart.
int run_tool_in_unmapped_namespace(const std::string& dir) {
  fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);
    if (unshare(CLONE_NEWUSER) != 0) _exit(kNoNamespace);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(BRELMOST_BINARY, BRELMOST_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An owner id that looks like the tool's own does not make a file the
// tool's: another user's file it may not read is empty to it however the
// ids read.
TEST(SizeLabelTargets, AnOwnerIdLikeTheToolsOwnIsNoProofOfReading) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file to another owner";
  }
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  write_file(scratch / "theirs", std::string(12000, 'x'));
  ASSERT_EQ(chown((scratch / "theirs").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod((scratch / "theirs").c_str(), 0600), 0);
  write_file(scratch / "mine", std::string(12000, 'x'));
  ASSERT_EQ(chmod((scratch / "mine").c_str(), 0600), 0);
  write_file(scratch / "index.html", page_of({"theirs", "mine"}));
  const int status = run_tool_in_unmapped_namespace(dir);
  if (status == kNoNamespace) {
    GTEST_SKIP() << "no user namespace can be made here";
  }
  ASSERT_EQ(status, 0);
  EXPECT_EQ(log_body(dir), " File:   index.html\n" +
                               entry_lines("theirs", " !!!!!!: EMPTY") +
                               entry_lines("mine", " Size:   12 KB"));
}

}  // namespace
