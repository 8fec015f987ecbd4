// Helpers of the reliability tests: starting the built tool as a child that
// the test can kill or limit, and telling whether a page holds its old
// bytes or its new ones.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace reliability {

// Whether the tests run against a sanitized build, with AddressSanitizer
// or ThreadSanitizer (its tool is several times slower, so the longest
// loops take fewer rounds there, and it reserves more address space than
// a limit of memory leaves).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// A quick scratch directory, sparse files and where two texts differ come
// from the shared support.
using testing_support::FastScratch;
using testing_support::first_difference;
using testing_support::make_sparse_file;

// Starts the tool in `dir` with its console going nowhere. A file-size
// limit above 0 is set in the child only; SIGXFSZ is put back to its
// default there, so only the tool itself can keep it from ending the run.
// Standard error goes to `errors_path` when one is given (made or emptied).
inline pid_t start_tool(const std::string& dir, const std::string& binary,
                        rlim_t file_size_limit = 0,
                        const std::string& errors_path = "",
                        const std::vector<std::string>& args = {}) {
  // Everything the child needs is made before fork(): between fork and exec
  // only async-signal-safe calls are allowed.
  const char* dir_c = dir.c_str();
  const char* binary_c = binary.c_str();
  const char* errors_c = errors_path.empty() ? nullptr : errors_path.c_str();
  std::vector<char*> argv = {const_cast<char*>(binary_c)};
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    if (errors_c != nullptr) {
      int errors = open(errors_c, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (errors < 0) _exit(124);
      dup2(errors, STDERR_FILENO);
    }
    if (chdir(dir_c) != 0) _exit(126);
    signal(SIGXFSZ, SIG_DFL);
    if (file_size_limit > 0) {
      struct rlimit limit = {file_size_limit, file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    execv(binary_c, argv.data());
    _exit(127);
  }
  return child;
}

// Waits for the child; one that runs longer than `timeout_seconds` is
// killed and reported as -1, so a hang fails instead of blocking the tests.
inline int wait_for(pid_t child, int timeout_seconds = 60) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0) return -1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > timeout_seconds) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    usleep(500);
  }
}

// How a wait status reads in a message.
inline std::string describe_status(int status) {
  if (status == -1) return "did not end in time (killed)";
  if (WIFEXITED(status)) {
    return "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "ended by signal " + std::to_string(WTERMSIG(status));
  }
  return "ended oddly (" + std::to_string(status) + ")";
}

inline bool exited_with(int status, int code) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

inline bool exited_with_0(int status) { return exited_with(status, 0); }

// The run log's lines with their stamps masked, each without its CR LF; a
// last line without line end is kept as it is (it shows a cut log).
inline std::vector<std::string> log_lines(const std::string& log) {
  std::string masked = testing_support::mask_stamps(log);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < masked.size()) {
    size_t end = masked.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(masked.substr(at));
      break;
    }
    lines.push_back(masked.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

inline constexpr const char* kStampMask = "##-##-#### ##:##:##";
inline const std::string kNotSavedLine =
    std::string(kStampMask) + " !!!!!!: PAGE NOT SAVED";
inline std::string file_line(const std::string& page) {
  return std::string(kStampMask) + " File:   " + page;
}

}  // namespace reliability
