// The pieces of the test support that need POSIX: scratch directories that
// every user may reach, file modes and identities, and running the tool in
// a child process, as this user or as "nobody".
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support.h"

namespace testing_support {

namespace {

// Whether every user may pass through each directory of `path`: tests that
// run the tool as another user need their scratch directories reachable.
bool everyone_may_enter(const std::string& path) {
  std::string at = path;
  while (!at.empty()) {
    struct stat st;
    if (stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        (st.st_mode & S_IXOTH) == 0) {
      return false;
    }
    const size_t slash = at.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    at.resize(slash);
  }
  return true;
}

// $TMPDIR where every user may enter it, else /tmp: where TMPDIR points
// must not decide whether a test that switches users can run.
std::string scratch_base() {
  static const std::string base = [] {
    const char* tmpdir = getenv("TMPDIR");
    std::string chosen = tmpdir && *tmpdir ? tmpdir : "/tmp";
    if (!everyone_may_enter(chosen)) chosen = "/tmp";
    return chosen;
  }();
  return base;
}

// Takes what is waiting on a non-blocking pipe.
void drain(int fd, std::string& into) {
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    into.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = scratch_base() + "/brelmost-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path = buffer.data();
}

std::string make_fast_dir(uint64_t room_bytes) {
  const char* bases[] = {"/dev/shm", getenv("TMPDIR"), "/tmp"};
  for (const char* base : bases) {
    if (base == nullptr || *base == '\0' || access(base, W_OK) != 0) {
      continue;
    }
    struct statvfs fs;
    if (room_bytes > 0 &&
        (statvfs(base, &fs) != 0 ||
         static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < room_bytes)) {
      continue;
    }
    std::string pattern = std::string(base) + "/brelmost-rel-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) return buffer.data();
  }
  return "";
}

ConsoleCapture::ConsoleCapture(std::string path, bool errors)
    : path_(std::move(path)), errors_(errors) {
  fflush(stdout);
  fflush(stderr);
  const int stream = errors_ ? STDERR_FILENO : STDOUT_FILENO;
  saved_ = dup(stream);
  int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  dup2(fd, stream);
  close(fd);
}

std::string ConsoleCapture::finish() {
  if (saved_ >= 0) {
    fflush(stdout);
    fflush(stderr);
    dup2(static_cast<int>(saved_), errors_ ? STDERR_FILENO : STDOUT_FILENO);
    close(static_cast<int>(saved_));
    saved_ = -1;
  }
  return read_file(path_);
}

std::filesystem::path fs_path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

void set_environment(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

uint32_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string file_identity(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

size_t open_handle_count() {
  size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

bool on_windows() { return false; }

bool under_wine() { return false; }

std::string tool_for_every_user(const ScratchDir& dir) {
  std::string tool = dir / "brelmost";
  write_file(tool, read_file(BRELMOST_BINARY));
  if (chmod(dir.path.c_str(), 0755) != 0 || chmod(tool.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot open " + tool + " to every user");
  }
  return tool;
}

ToolRun run_captured(const std::string& dir, int timeout_seconds,
                     const std::string& binary, bool as_nobody,
                     const std::vector<std::string>& args) {
  ToolRun result;
  int out[2], err[2];
  if (pipe(out) != 0) return result;
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    // The user is switched before the directory is entered, so that the
    // directory must be reachable for the user the tool runs as.
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
                      setuid(kNobody) != 0)) {
      _exit(kCannotBecomeNobody);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    // The tool gets the standard streams only: a descriptor that the test
    // runner left open would count against a limit that a test sets.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (child < 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  time_t deadline = time(nullptr) + timeout_seconds;
  int status = 0;
  bool done = false;
  while (!done) {
    drain(out[0], result.console);
    drain(err[0], result.errors);
    pid_t waited = waitpid(child, &status, WNOHANG);
    if (waited == child) {
      done = true;
    } else if (time(nullptr) > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      close(out[0]);
      close(err[0]);
      result.status = -1;
      return result;
    } else {
      usleep(2000);
    }
  }
  drain(out[0], result.console);
  drain(err[0], result.errors);
  close(out[0]);
  close(err[0]);
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace testing_support
