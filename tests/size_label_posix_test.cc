// The size label of link targets that only POSIX systems make or tell
// apart: FIFOs, sockets, devices and symbolic links, files that the
// process may not read, files of other owners, and owners seen through a
// user namespace.
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "size_label_support.h"
#include "support.h"

namespace {

using namespace testing_support;
using namespace size_labels;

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
