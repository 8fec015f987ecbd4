// The shared pieces of the tests that every system has: files, trees,
// snapshots, the texts of a run, and a guard for calls that may hang.
#include "support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "gtest/gtest.h"
#include "platform/directory_index.h"
#include "platform/os.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// In C++20 u8string() yields char8_t, which does not convert to std::string, so the bytes are
// copied over. path.string() would give the system's narrow encoding on Windows instead of UTF-8.
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Decided by opening the file. read_file gives "" for a file it cannot open, so without this test
// an unreadable file would look like an empty one.
bool can_read(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  return in.good();
}

// Walks depth first and keys each entry by its path relative to root; rel is "" at the top. Links
// are recorded by their target text and not followed, so a link back to a parent cannot make the
// walk endless.
void snapshot_into(const std::string& root, const std::string& rel,
                   std::map<std::string, std::string>& out) {
  for (const std::string& name : names_in(root + "/" + rel)) {
    std::string path = rel.empty() ? name : rel + "/" + name;
    std::string full = root + "/" + path;
    std::error_code error;
    const fs::file_status st = fs::symlink_status(fs_path(full), error);
    if (error) continue;
    if (fs::is_symlink(st)) {
      out[path] = "<symlink to " +
                  utf8_of(fs::read_symlink(fs_path(full), error)) + ">";
    } else if (fs::is_directory(st)) {
      // A directory has an entry of its own, so that an empty one shows up in a comparison too.
      out[path] = "<dir>";
      snapshot_into(root, path, out);
    } else if (fs::is_fifo(st)) {
      // FIFOs are told by type, before can_read gets a chance to open one: opening a FIFO for
      // reading waits for a writer.
      out[path] = "<fifo>";
    } else if (!fs::is_regular_file(st)) {
      out[path] = "<special>";
    } else if (!can_read(full)) {
      out[path] = "<unreadable>";
    } else {
      std::string bytes = read_file(full);
      // Two runs write different times into the log; with the stamps masked their logs can still
      // compare equal.
      out[path] = name == "BRELMOST.LOG" ? mask_stamps(bytes) : bytes;
    }
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string visible(std::string_view bytes) {
  std::string shown;
  // Unsigned, so that byte 0xe9 is 233 and prints as \xe9; as a negative char it would be widened
  // and print as ffffffe9.
  for (unsigned char c : bytes.substr(0, 400)) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      // A line feed is shown as text and also breaks the line, which keeps long pages readable in
      // a report.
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

// remove_tree reports no failure itself; the check after it does, and it also notices a dangling
// link left at the path.
ScratchDir::~ScratchDir() {
  remove_tree(path);
  // Where an open handle keeps a file, something the test ran still holds
  // one.
  EXPECT_FALSE(exists(path)) << "cannot remove " << path;
}

std::string ScratchDir::operator/(std::string_view name) const {
  return path + "/" + std::string(name);
}

FastScratch::FastScratch() : path(make_fast_dir(0)) {
  if (path.empty()) throw std::runtime_error("no scratch directory");
}

// Unlike the default constructor this one does not throw when no directory could be had: path is
// empty then, and the caller has to look.
FastScratch::FastScratch(uint64_t room_bytes)
    : path(make_fast_dir(room_bytes)) {}

FastScratch::~FastScratch() {
  if (!path.empty()) remove_tree(path);
}

std::string FastScratch::operator/(const std::string& name) const {
  return path + "/" + name;
}

ChannelSite::ChannelSite() { io.disk = platform::os::directory_at(dir.path); }

// The channels are closed while io.disk is still held, and only then is the directory released.
// Both happen before dir itself is destroyed.
ChannelSite::~ChannelSite() {
  textio::close_all(io);
  platform::release_directory(io.disk);
}

void ChannelSite::file(std::string_view name, std::string_view bytes) const {
  write_file(dir / name, bytes);
}

ScratchSite::ScratchSite() {
  make_directory(dir);
  // Exactly 12 bytes: tests expect the label "(12 Byte)" behind links to setup.
  write_file(dir + "/setup", "twelve bytes");
}

std::string ScratchSite::operator/(std::string_view name) const {
  return dir + "/" + std::string(name);
}

// Direct entries only, in no particular order. A directory that cannot be opened gives an empty
// list; an error on the way ends the list early instead of throwing.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(fs_path(dir), error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(utf8_of(it->path().filename()));
  }
  return names;
}

void expect_no_scratch_files(const std::string& dir) {
  for (const std::string& name : names_in(dir)) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_NE(name.rfind(".brelmost-", 0), 0u)
        << "left behind in " << dir << ": " << name;
  }
}

// An existing directory is fine, and other failures are silent too. The parent must exist already.
void make_directory(const std::string& path) {
  std::error_code error;
  fs::create_directory(fs_path(path), error);
}

void write_file(const std::string& path, std::string_view bytes) {
  // Binary mode keeps "\n" and "\r\n" as given on Windows as well.
  std::ofstream out(fs_path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The link itself is looked at, not its target, so a dangling link exists.
bool exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(fs_path(path), error));
}

void remove_file(const std::string& path) {
  std::error_code error;
  fs::remove(fs_path(path), error);
}

int64_t size_of(const std::string& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(fs_path(path), error);
  return error ? -1 : static_cast<int64_t>(size);
}

// Compares with the names as listed. Where the system ignores letter case, exists("setup") also
// holds for a file SETUP, while this does not.
bool has_entry(const std::string& dir, std::string_view name) {
  const std::vector<std::string> names = names_in(dir);
  return std::find(names.begin(), names.end(), name) != names.end();
}

void make_sparse_file(const std::string& path, uint64_t size) {
  // resize_file needs an existing file; this makes one, or empties an old one, so that the whole
  // length reads as zeros.
  write_file(path, "");
  std::error_code error;
  fs::resize_file(fs_path(path), size, error);
  if (error) throw std::runtime_error("cannot make " + path);
}

void make_read_only(const std::string& path) {
  fs::permissions(
      fs_path(path),
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
      fs::perm_options::replace);
}

uint32_t permissions_of(const std::string& path) {
  std::error_code error;
  return static_cast<uint32_t>(
      fs::symlink_status(fs_path(path), error).permissions() & fs::perms::mask);
}

void finish_within(int seconds, const std::function<void()>& body) {
  std::packaged_task<void()> task(body);
  // The future must be taken before the task is moved into the thread.
  std::future<void> ended = task.get_future();
  std::thread runner(std::move(task));
  if (ended.wait_for(std::chrono::seconds(seconds)) !=
      std::future_status::ready) {
    const ::testing::TestInfo* test =
        ::testing::UnitTest::GetInstance()->current_test_info();
    fprintf(stderr, "%s.%s: did not end within %d s\n",
            test ? test->test_suite_name() : "?", test ? test->name() : "?",
            seconds);
    fflush(stderr);
    // A hung thread cannot be stopped from outside, so the whole process ends. _Exit runs no
    // destructors or exit handlers that might wait for it, which is why stderr is flushed by hand.
    std::_Exit(1);
  }
  // Join comes before get: get may throw, and destroying a thread that is still joinable would
  // terminate the process.
  runner.join();
  ended.get();  // what the body threw, thrown here
}

void copy_tree(const std::string& from, const std::string& to) {
  make_directory(to);
  for (const std::string& name : names_in(from)) {
    std::string src = from + "/" + name, dst = to + "/" + name;
    std::error_code error;
    const fs::file_status st = fs::symlink_status(fs_path(src), error);
    if (error) continue;
    if (fs::is_directory(st)) {
      copy_tree(src, dst);
    } else if (fs::is_symlink(st)) {
      // The link is copied with its target text, so a relative link points into the copy.
      fs::copy_symlink(fs_path(src), fs_path(dst), error);
      if (error) throw std::runtime_error("cannot link " + dst);
    } else {
      write_file(dst, read_file(src));
      // The mode follows the bytes, since a read-only mode could keep the file from being opened
      // for writing.
      fs::permissions(fs_path(dst), st.permissions(), error);
    }
  }
}

void remove_tree(const std::string& path) {
  std::error_code error;
  const fs::path root = fs_path(path);
  // Write bits first: a test may have taken them from a directory.
  if (fs::is_directory(fs::symlink_status(root, error))) {
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
    // names_in has read the whole list before the first removal, so deleting does not disturb the
    // iteration. The children go first because fs::remove takes only empty directories.
    for (const std::string& name : names_in(path)) {
      remove_tree(path + "/" + name);
    }
  }
  // Windows removes no read-only file: its write bit first, then again.
  if (!fs::remove(root, error) && error &&
      fs::is_regular_file(fs::symlink_status(root, error))) {
    fs::permissions(root, fs::perms::owner_write, fs::perm_options::add, error);
    fs::remove(root, error);
  }
}

ToolRun run_tool_in(const std::string& dir, int timeout_seconds,
                    const std::string& binary,
                    const std::vector<std::string>& args) {
  // BRELMOST_TEST_BINARY runs the end-to-end tests against another build
  // of the tool (an older one, to see which of them it fails).
  const char* other = getenv("BRELMOST_TEST_BINARY");
  // An empty variable counts as unset, and a binary that the caller chose itself is never
  // replaced.
  const bool replaced =
      other != nullptr && *other != '\0' && binary == BRELMOST_BINARY;
  return run_captured(dir, timeout_seconds, replaced ? other : binary, false,
                      args);
}

ToolRun run_tool_as_nobody(const std::string& dir, int timeout_seconds,
                           const std::vector<std::string>& args) {
  // Must outlive the run; its directory is removed when this function returns.
  ScratchDir bin;
  return run_captured(dir, timeout_seconds, tool_for_every_user(bin), true,
                      args);
}

std::string expected_banner() {
  return "BRELMOST - schreibt die lokale Dateigroesse hinter eine Datei.\r\n" +
         std::string(kAttributionText) + "1.15 vom 23. Juni 2004.\r\n" +
         "Siehe auch " + std::string(kBannerAddress) + "\r\n";
}

// When the banner is wrong or cut short, the console comes back whole, so that the caller can
// still show it.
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

// Masks a stamp only at the start of a line. In kShape a '0' stands for any digit, and every other
// character must match itself.
std::string mask_stamps(std::string_view log) {
  std::string masked(log);
  size_t line = 0;
  while (line < masked.size()) {
    static constexpr std::string_view kShape = "00-00-0000 00:00:00";
    // Keeps the comparison inside the text when the last line is shorter than the 19 characters of
    // a stamp.
    bool stamp = line + kShape.size() <= masked.size();
    for (size_t i = 0; stamp && i < kShape.size(); ++i) {
      char c = masked[line + i];
      stamp = kShape[i] == '0' ? is_digit(c) : c == kShape[i];
    }
    // The mask is as long as the stamp, so the positions behind it do not shift.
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

std::string first_difference(const std::string& want, const std::string& got) {
  // Ends at the length of the shorter text if that is a prefix of the other: "abc" against "abcd"
  // gives byte 3.
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  return "expected " + std::to_string(want.size()) + " bytes, got " +
         std::to_string(got.size()) + ", first difference at byte " +
         std::to_string(at);
}

// An empty report means equal. For want {a:1, b:2} and got {b:3, c:4} it names a as missing, b as
// differing and c as unexpected.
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
  // Paths in both maps were compared above; only the extra ones are left to report.
  for (const auto& [path, bytes] : got) {
    if (!want.count(path)) report += "unexpected: " + path + "\n";
  }
  return report;
}

}  // namespace testing_support
