#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "build_settings.h"
#include "gtest/gtest.h"

namespace testing_support {

namespace {

void snapshot_into(const std::string& root, const std::string& rel,
                   std::map<std::string, std::string>& out) {
  for (const std::string& name : names_in(root + "/" + rel)) {
    std::string path = rel.empty() ? name : rel + "/" + name;
    std::string full = root + "/" + path;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(full.c_str(), target, sizeof target);
      out[path] = "<symlink to " + std::string(target, n > 0 ? n : 0) + ">";
    } else if (S_ISDIR(st.st_mode)) {
      out[path] = "<dir>";
      snapshot_into(root, path, out);
    } else if (S_ISFIFO(st.st_mode)) {
      out[path] = "<fifo>";
    } else if (!S_ISREG(st.st_mode)) {
      out[path] = "<special>";
    } else if (access(full.c_str(), R_OK) != 0) {
      out[path] = "<unreadable>";
    } else {
      std::string bytes = read_file(full);
      out[path] = name == "BRELMOST.LOG" ? mask_stamps(bytes) : bytes;
    }
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string visible(std::string_view bytes) {
  std::string shown;
  for (unsigned char c : bytes.substr(0, 400)) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n\n";
    } else if (c < 32 || c >= 127) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (bytes.size() > 400)
    shown += "... (" + std::to_string(bytes.size()) + " bytes)";
  return shown;
}

}  // namespace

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

ScratchDir::ScratchDir() {
  std::string pattern = scratch_base() + "/brelmost-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path = buffer.data();
}

ScratchDir::~ScratchDir() { remove_tree(path); }

std::string ScratchDir::operator/(std::string_view name) const {
  return path + "/" + std::string(name);
}

ScratchSite::ScratchSite() {
  mkdir(dir.c_str(), 0777);
  write_file(dir + "/setup", "twelve bytes");
}

std::string ScratchSite::operator/(std::string_view name) const {
  return dir + "/" + std::string(name);
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void expect_no_scratch_files(const std::string& dir) {
  for (const std::string& name : names_in(dir)) {
    EXPECT_NE(name.rfind(".brelmost-", 0), 0u)
        << "left behind in " << dir << ": " << name;
  }
}

std::string tool_for_every_user(const ScratchDir& dir) {
  std::string tool = dir / "brelmost";
  write_file(tool, read_file(BRELMOST_BINARY));
  if (chmod(dir.path.c_str(), 0755) != 0 || chmod(tool.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot open " + tool + " to every user");
  }
  return tool;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void copy_tree(const std::string& from, const std::string& to) {
  mkdir(to.c_str(), 0777);
  for (const std::string& name : names_in(from)) {
    std::string src = from + "/" + name, dst = to + "/" + name;
    struct stat st;
    if (lstat(src.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      copy_tree(src, dst);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(src.c_str(), target, sizeof target);
      if (n > 0 && symlink(std::string(target, n).c_str(), dst.c_str()) != 0) {
        throw std::runtime_error("cannot link " + dst);
      }
    } else {
      write_file(dst, read_file(src));
      chmod(dst.c_str(), st.st_mode & 07777);
    }
  }
}

void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    for (const std::string& name : names_in(path)) {
      remove_tree(path + "/" + name);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

namespace {

// Takes what is waiting on a non-blocking pipe.
void drain(int fd, std::string& into) {
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    into.append(buffer, static_cast<size_t>(n));
  }
}

// Runs `binary` in `dir` with its console and standard error captured, as
// "nobody" when `as_nobody`; see run_tool_in.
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

}  // namespace

ToolRun run_tool_in(const std::string& dir, int timeout_seconds,
                    const std::string& binary,
                    const std::vector<std::string>& args) {
  // BRELMOST_TEST_BINARY runs the end-to-end tests against another build
  // of the tool (an older one, to see which of them it fails).
  const char* other = getenv("BRELMOST_TEST_BINARY");
  const bool replaced =
      other != nullptr && *other != '\0' && binary == BRELMOST_BINARY;
  return run_captured(dir, timeout_seconds, replaced ? other : binary, false,
                      args);
}

ToolRun run_tool_as_nobody(const std::string& dir, int timeout_seconds) {
  ScratchDir bin;
  return run_captured(dir, timeout_seconds, tool_for_every_user(bin), true, {});
}

std::string expected_banner() {
  return "BRELMOST - schreibt die lokale Dateigroesse hinter eine Datei.\r\n" +
         std::string(kAttributionText) + "1.15 vom 23. Juni 2004.\r\n" +
         "Siehe auch " + std::string(kBannerAddress) + "\r\n";
}

std::string console_after_banner(const std::string& console, bool* banner_ok) {
  std::string banner = expected_banner();
  *banner_ok = console.compare(0, banner.size(), banner) == 0;
  return *banner_ok ? console.substr(banner.size()) : console;
}

std::string after_banner(const ToolRun& run) {
  bool banner_ok = false;
  std::string rest = console_after_banner(run.console, &banner_ok);
  EXPECT_TRUE(banner_ok) << run.console.substr(0, 300);
  return rest;
}

std::string mask_stamps(std::string_view log) {
  std::string masked(log);
  size_t line = 0;
  while (line < masked.size()) {
    static constexpr std::string_view kShape = "00-00-0000 00:00:00";
    bool stamp = line + kShape.size() <= masked.size();
    for (size_t i = 0; stamp && i < kShape.size(); ++i) {
      char c = masked[line + i];
      stamp = kShape[i] == '0' ? is_digit(c) : c == kShape[i];
    }
    if (stamp) masked.replace(line, kShape.size(), "##-##-#### ##:##:##");
    size_t lf = masked.find('\n', line);
    if (lf == std::string::npos) break;
    line = lf + 1;
  }
  return masked;
}

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  snapshot_into(dir, "", out);
  return out;
}

std::string describe_differences(
    const std::map<std::string, std::string>& want,
    const std::map<std::string, std::string>& got) {
  std::string report;
  for (const auto& [path, bytes] : want) {
    auto it = got.find(path);
    if (it == got.end()) {
      report += "missing: " + path + "\n";
    } else if (it->second != bytes) {
      report += "differs: " + path + "\n--- expected:\n" + visible(bytes) +
                "\n--- got:\n" + visible(it->second) + "\n";
    }
  }
  for (const auto& [path, bytes] : got) {
    if (!want.count(path)) report += "unexpected: " + path + "\n";
  }
  return report;
}

}  // namespace testing_support
