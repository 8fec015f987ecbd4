// Runs one command in a directory and prints its wall-clock time, user and
// system time (seconds) and peak resident set size (KB, from wait4's
// rusage: the figure GNU time shows as %M):
//
//   measure [--no-stderr] DIR COMMAND [ARG]...
//       ->   "wall user sys maxrss_kb status"
//
// Every argument after COMMAND goes to the command. The command's standard
// output goes to /dev/null, so the console report costs what it costs on a
// redirected console; its standard error stays, or with --no-stderr goes
// to /dev/null as well, for the tool's check mode, whose findings are
// written there and would otherwise be timed against a terminal or a pipe.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string_view>

namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  bool no_stderr = argc > 1 && std::string_view(argv[1]) == "--no-stderr";
  if (no_stderr) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: measure [--no-stderr] DIR COMMAND [ARG]...\n");
    return 2;
  }
  timespec start, stop;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || chdir(argv[1]) != 0) {
      perror(argv[1]);
      _exit(127);
    }
    // Last, so that a failure above is still reported; a command that
    // cannot be started shows as status 127.
    if (no_stderr && dup2(null, STDERR_FILENO) < 0) _exit(127);
    execv(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &stop);
  double wall = static_cast<double>(stop.tv_sec - start.tv_sec) +
                static_cast<double>(stop.tv_nsec - start.tv_nsec) / 1e9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%.6f %.6f %.6f %ld %d\n", wall, seconds(usage.ru_utime),
         seconds(usage.ru_stime), usage.ru_maxrss, code);
  return 0;
}
