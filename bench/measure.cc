// Runs one command in a directory and prints its wall-clock time, user and
// system time (seconds) and peak resident set size (KB, from wait4's
// rusage: the figure GNU time shows as %M):
//
//   measure [--no-stderr] [--deduct] DIR COMMAND [ARG]...
//       ->   "wall user sys maxrss_kb status"
//
// Every argument after COMMAND goes to the command. The command's standard
// output goes to /dev/null, so the console report costs what it costs on a
// redirected console; its standard error stays, or with --no-stderr goes
// to /dev/null as well, for the tool's check mode, whose findings are
// written there and would otherwise be timed against a terminal or a pipe.
//
// With --deduct the command gets a pipe as descriptor 3, on which it may
// write "wall user sys" (seconds) once: the time it spent on preparing
// before its work began (the least-work floor loads the new content of
// the pages), which is taken off the figures printed.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

constexpr int kDeductFd = 3;

// What the command wrote on the pipe, as three numbers; zeros when it
// wrote nothing.
void read_deduction(int fd, double* wall, double* user, double* sys) {
  std::string text;
  char chunk[256];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<size_t>(got));
  }
  *wall = *user = *sys = 0;
  if (sscanf(text.c_str(), "%lf %lf %lf", wall, user, sys) != 3) {
    *wall = *user = *sys = 0;
  }
}

double less(double value, double taken) {
  return value > taken ? value - taken : 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool no_stderr = false;
  bool deduct = false;
  for (;;) {
    if (argc > 1 && std::string_view(argv[1]) == "--no-stderr") {
      no_stderr = true;
    } else if (argc > 1 && std::string_view(argv[1]) == "--deduct") {
      deduct = true;
    } else {
      break;
    }
    --argc;
    ++argv;
  }
  if (argc < 3) {
    fprintf(stderr,
            "usage: measure [--no-stderr] [--deduct] DIR COMMAND [ARG]...\n");
    return 2;
  }
  int pipe_fds[2] = {-1, -1};
  if (deduct && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    perror("pipe");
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
    // dup2 onto itself keeps the close-on-exec flag: cleared by hand.
    if (deduct &&
        (pipe_fds[1] == kDeductFd ? fcntl(kDeductFd, F_SETFD, 0)
                                  : dup2(pipe_fds[1], kDeductFd)) < 0) {
      _exit(127);
    }
    execv(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  if (deduct) close(pipe_fds[1]);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &stop);
  double wall = static_cast<double>(stop.tv_sec - start.tv_sec) +
                static_cast<double>(stop.tv_nsec - start.tv_nsec) / 1e9;
  double user = seconds(usage.ru_utime), sys = seconds(usage.ru_stime);
  if (deduct) {
    double prep_wall, prep_user, prep_sys;
    read_deduction(pipe_fds[0], &prep_wall, &prep_user, &prep_sys);
    close(pipe_fds[0]);
    wall = less(wall, prep_wall);
    user = less(user, prep_user);
    sys = less(sys, prep_sys);
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%.6f %.6f %.6f %ld %d\n", wall, user, sys, usage.ru_maxrss, code);
  return 0;
}
