// On a terminal, the names the tool shows must not be able to send control
// sequences to it: every control byte but TAB, CR and LF, DEL and every C1
// control shows as "?" on standard output and standard error. Into a pipe
// the bytes go unchanged.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "support.h"

namespace {

using namespace testing_support;

// Runs the tool in `dir` with standard output and standard error on a
// terminal of its own; what the terminal received, or "" when no terminal
// could be had.
std::string run_on_terminal(const std::string& dir) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "";
  const char* slave_name = ptsname(master);
  if (slave_name == nullptr) return "";
  const std::string slave_path = slave_name;
  pid_t child = fork();
  if (child == 0) {
    setsid();
    const int slave = open(slave_path.c_str(), O_RDWR);
    if (slave < 0) _exit(126);
    // Raw, so that the terminal hands over the bytes as the tool wrote
    // them (no LF turned into CR LF).
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(BRELMOST_BINARY, BRELMOST_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    seen.append(buffer, static_cast<size_t>(n));
  }
  waitpid(child, nullptr, 0);
  close(master);
  return seen;
}

TEST(Terminal, ControlBytesOfNamesShowAsQuestionMarks) {
  ScratchSite site;
  // A page name that would clear the screen, and a link target that would
  // retitle the window and ring the bell; an unreadable page whose name
  // holds DEL and a backspace, for standard error.
  const std::string page = "a\x1b[2J.html";
  const std::string target = "set\x1b]0;owned\x07up";
  // A C1 control: U+009B, the one-character CSI, in UTF-8.
  const std::string c1_target =
      "csi\xc2\x9b"
      "31m";
  write_file(site / page, "<p><a href=\"" + target + "\">x</a>\tend\n" +
                              "<p><a href=\"" + c1_target + "\">y</a>\n");
  ASSERT_EQ(mkfifo((site / "b\x7f\b.html").c_str(), 0666), 0);
  const std::string seen = run_on_terminal(site.dir);
  if (seen.empty()) GTEST_SKIP() << "no terminal to be had here";
  EXPECT_NE(seen.find("a?[2J.html: set?]0;owned?up csi?31m "),
            std::string::npos)
      << seen;
  EXPECT_EQ(seen.find("\xc2\x9b"), std::string::npos) << "a C1 control";
  EXPECT_NE(seen.find("brelmost: b??.html: not a regular file\n"),
            std::string::npos)
      << seen;
  for (char c : seen) {
    const unsigned char byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 32 ? byte != 127
                           : (c == '\t' || c == '\r' || c == '\n'))
        << "control byte " << static_cast<int>(byte) << " reached the "
        << "terminal";
  }
  // Into a pipe the bytes go unchanged.
  ToolRun piped = run_tool_in(site.dir, 30);
  EXPECT_NE(piped.console.find(page + ": " + target + " " + c1_target + " "),
            std::string::npos);
  EXPECT_EQ(piped.errors, "brelmost: b\x7f\b.html: not a regular file\n");
}

}  // namespace
