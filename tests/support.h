// Shared pieces of the tests: scratch directories, whole-file I/O, read-only
// files and file identities, running the built tool in a directory (as this
// user or as "nobody"), and comparing directories byte for byte; each the
// same on every system, so that a test needs no code of its own per system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "textio/channels.h"

namespace testing_support {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// (write bits restored first) when the object goes.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path;
  std::string operator/(std::string_view name) const;
};

// A site to run the tool in: the directory "site" in a fresh scratch
// directory (so that a test can put files beside the site, too), holding
// the link target "setup" of 12 bytes.
struct ScratchSite {
  ScratchSite();
  ScratchDir scratch;
  std::string dir = scratch / "site";
  std::string operator/(std::string_view name) const;
};

// A scratch directory in the first place that has room for `room_bytes`
// (when above 0) and is quick to write: memory (/dev/shm) where the system
// has it, so that hundreds of runs, or writing and flushing hundreds of
// megabytes, wait for no disk. Removed with everything in it.
struct FastScratch {
  // Throws when there is nowhere to make one.
  FastScratch();
  // With room for `room_bytes`; the path is empty when no place has it.
  explicit FastScratch(uint64_t room_bytes);
  ~FastScratch();
  FastScratch(const FastScratch&) = delete;
  FastScratch& operator=(const FastScratch&) = delete;
  std::string operator/(const std::string& name) const;
  std::string path;
};
// What FastScratch is made by, on each system: an empty path when no place
// will do.
std::string make_fast_dir(uint64_t room_bytes);

// A channel table whose file names live in a fresh scratch directory.
struct ChannelSite {
  ChannelSite();
  ~ChannelSite();
  ChannelSite(const ChannelSite&) = delete;
  ChannelSite& operator=(const ChannelSite&) = delete;
  std::string path(std::string_view name) const { return dir / name; }
  // A file of the directory with `bytes` in it.
  void file(std::string_view name, std::string_view bytes = "") const;
  ScratchDir dir;
  textio::Channels io;
};

// Sets the environment variable `name` to `value`, or removes it for
// nullptr.
void set_environment(const char* name, const char* value);
// The path of a UTF-8 name for the file system library, on every system.
std::filesystem::path fs_path(const std::string& path);
void make_directory(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// Removes a file, or an empty directory; a missing one is no error.
void remove_file(const std::string& path);
// The length of the file at `path` (a link followed); -1 when there is
// none.
int64_t size_of(const std::string& path);
// Whether `dir` lists an entry of exactly this name: where the system
// matches names without letter case, exists() finds one in any case.
bool has_entry(const std::string& dir, std::string_view name);
// A file of `size` bytes that occupies no blocks (a hole), for link targets
// whose size matters but whose content does not; throws when it cannot be
// made.
void make_sparse_file(const std::string& path, uint64_t size);
void copy_tree(const std::string& from, const std::string& to);
void remove_tree(const std::string& path);
// The names in a directory but "." and "..", in the order it lists them.
std::vector<std::string> names_in(const std::string& dir);
// The permission bits of `path` itself (not of a link's target); 0 when it
// does not exist.
uint32_t mode_of(const std::string& path);
// Takes every write bit from `path`: mode 0444 where the system keeps
// modes, the read-only attribute on Windows. Read-only for root too.
void make_read_only(const std::string& path);
// The permission bits of `path` as the file system library reads them (on
// Windows the read-only attribute shows as the lack of write bits).
uint32_t permissions_of(const std::string& path);
// What tells the file at `path` (a link followed) from every other on the
// machine: device and inode, or volume and file index; empty when there is
// none. A page replaced by a new file gets a new identity.
std::string file_identity(const std::string& path);
// The number of descriptors (on Windows handles) that this process holds
// open; Wine always answers 0.
size_t open_handle_count();
// A test failure for every scratch file of the tool (".brelmost-...") left
// in `dir`.
void expect_no_scratch_files(const std::string& dir);

// What a run of the built tool gave: its standard output and exit status.
// A run that does not end within `timeout_seconds` is killed and reported
// with status -1 (a hang is a failure, never a wait).
struct ToolRun {
  std::string console;
  std::string errors;  // what it wrote on standard error
  int status = -1;
};
ToolRun run_tool_in(const std::string& dir, int timeout_seconds = 60,
                    const std::string& binary = BRELMOST_BINARY,
                    const std::vector<std::string>& args = {});

// A copy of the built tool in `dir`, which is opened to every user: the
// build tree may lie below a directory that only its owner may enter (a
// checkout under /root or in a `mktemp -d` directory), and a test that runs
// the tool as another user must still be able to start it.
std::string tool_for_every_user(const ScratchDir& dir);

// A process id that no process can have, while the tool's scratch names
// may carry it (they take ids up to 2^31): that of a run that has ended,
// whose scratch file nobody is about to rename. The id of a child that has
// ended would not do, since the system hands ids out again. Linux gives
// ids up to its pid_max, which is at most 2^22, and other POSIX systems
// fewer; Windows gives multiples of 4 from a handle table that stays far
// below 2^31, and it opens an id between two multiples as the process of
// the lower one, so that an odd id alone would not do either.
inline constexpr long long kNoProcessId = (1LL << 31) - 1;

// Runs `body` on a thread of its own and waits up to `seconds` for it to
// end, so that a call that blocks or loops fails the test instead of
// hanging it. A thread that does not end cannot be stopped: the test
// program then ends at once with status 1, naming the test.
void finish_within(int seconds, const std::function<void()>& body);

// Whether this is the Windows build: a test that a known problem of the
// Windows platform layer fails is skipped there, naming the problem, until
// the layer is fixed.
bool on_windows();
// Whether the tests run on Windows as Wine emulates it, where every file
// call goes through the emulator's server and costs milliseconds.
bool under_wine();

// The unprivileged user that a test run by root lets run the tool, for whom
// file modes hold (root reads and writes through any of them).
inline constexpr uint32_t kNobody = 65534;
// The status of a run as "nobody" when this process cannot become that
// user: the test cannot be made here and is skipped.
inline constexpr int kCannotBecomeNobody = 77;
// As run_tool_in, but the tool (a copy from tool_for_every_user) runs as
// "nobody"; `dir` must be reachable and writable for that user as the test
// needs it.
ToolRun run_tool_as_nobody(const std::string& dir, int timeout_seconds,
                           const std::vector<std::string>& args = {});
// What both come down to, on each system: `binary` run in `dir` with its
// console and standard error captured, as "nobody" when `as_nobody`.
ToolRun run_captured(const std::string& dir, int timeout_seconds,
                     const std::string& binary, bool as_nobody,
                     const std::vector<std::string>& args);

// Standard output (or standard error) into a file while code of the tool
// that runs in the test process writes console texts (or failure lines).
class ConsoleCapture {
 public:
  explicit ConsoleCapture(std::string path, bool errors = false);
  ~ConsoleCapture() { finish(); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  // Gives standard output back and returns what was written meanwhile.
  std::string finish();

 private:
  std::string path_;
  bool errors_ = false;
  std::intptr_t saved_ = -1;
};

// The console output without the three banner lines, which depend on the
// build settings; `banner_ok` tells whether those lines were the right ones.
std::string console_after_banner(const std::string& console, bool* banner_ok);
// The three banner lines as this build writes them (CR LF each).
std::string expected_banner();
// The console of `run` after the banner; a test failure (showing the start
// of the console) when the banner is not the right one.
std::string after_banner(const ToolRun& run);

// Replaces the log stamp "MM-DD-YYYY HH:MM:SS" at the start of every line
// with "##-##-#### ##:##:##"; a line without a stamp of that shape is left
// as it is, so a malformed stamp shows in the comparison.
std::string mask_stamps(std::string_view log);

// The directory as a map of relative path -> a description of the entry:
// a regular file's bytes (BRELMOST.LOG with its stamps masked), a symlink's
// target, "<dir>" for directories (whose entries follow), "<fifo>" etc.
std::map<std::string, std::string> snapshot(const std::string& dir);
// Where two byte strings first differ, for messages.
std::string first_difference(const std::string& want, const std::string& got);
// The differences between two snapshots in words, empty when they agree.
std::string describe_differences(const std::map<std::string, std::string>& want,
                                 const std::map<std::string, std::string>& got);

}  // namespace testing_support
