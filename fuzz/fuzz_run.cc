// libFuzzer target over a whole run of the tool: every input describes a
// small site directory (pages, link targets, the tool's own files and the
// site file, each a file, a read-only file, a directory, a FIFO, a symbolic
// or hard link to another entry or to a sentinel file outside the
// directory, a file of another user with set-id bits, a file whose access
// list keeps the runner from writing it, a link to a directory such as
// the site's own, a sparse file of about a MiB or one whose line is longer
// than a page may hold, a chain of nested directories up to 40 deep whose
// two outer levels may be closed to others or belong to another user),
// the site directory's mode (open to its group or to all for writing, or
// not searchable by all) and how it is run: by the user running the
// fuzzer or by another one who may give no file away, as a run or a
// check, alone or beside another run that holds the directory's lock. The
// site is laid out in a fresh scratch directory under /tmp and handed to
// annotate::run_tool. Beyond "no crash" and no sanitizer report, it aborts
// when
//  1. a sentinel file outside the site changed its bytes, mode, owner or
//     modification time, or was replaced;
//  2. a page holds neither its old bytes nor the bytes that the scanner and
//     the footer check give for them in memory (once for every page name
//     that leads to the same file; a page without entries, or a read-only
//     one, must hold its old bytes; a run without failure must have saved
//     every page it could), where a link to a file that the run itself
//     changes while it goes (an own file, a page's file) has the length
//     that the run measured when it handled that very link, and every
//     other target is looked up in a copy of the site as this file
//     follows its links and directories: a page that another user may have
//     written (it is not the runner's, or the site directory is another
//     user's or open to its group or to all for writing) sees through a
//     directory of a path only where everybody may search it, the site's
//     own aside, and any page through none that the runner may not search;
//  3. an own file (page list, work copy, run log) is afterwards anything
//     but absent or a regular file of the directory with one link, a
//     directory or FIFO at its name changed, a read-only page list or run
//     log was written, or the work copy is open to anyone but its owner;
//  4. the exit status is neither 0 nor 1, or not 1 for a run that another
//     run's lock keeps out;
//  5. a file in the site that neither a page nor an own file leads to
//     changed, a directory of the site or anything in it changed, an entry
//     vanished or one appeared that is none of the own files, the stale
//     scratch file stayed, or anything appeared beside the site or in the
//     process's working directory;
//  6. the run leaves a descriptor open;
//  7. a file of the site whose owner (group) the run changed keeps its
//     set-user-id (set-group-id) bit, a page that the run replaced is more
//     open than it was (as root: has another owner, group or mode) or lost
//     its access list, or one it kept has another owner, group or mode;
//  8. a check, or a run that another run's lock keeps out, changed
//     anything in the site: every entry must be there afterwards byte for
//     byte, with the same inode, owner, mode, links and times of change;
//  9. the site file gives another address or other label endings than
//     its first MiB gives as a whole file with each line cut at 64 KiB,
//     or standard error lacks `brelmost: FILES.FLS: too long` for a site
//     file longer than a MiB (in a run that the lock lets in), or holds it
//     for a shorter one, or the exit status then is not 1;
// 10. a page whose file has a line longer than 256 MiB is not left as it
//     was (its bytes, inode, owner, mode and modification time; another
//     name of it that was an own file of the tool is made anew, which
//     changes its link count), or standard error lacks `brelmost: PAGE: line
//     too long` for it (in a run that the lock lets in; a page name that leads
//     through an own file's name may find another file by then), or holds that
//     line for a page without such a line, or the exit status then is not 1.
// Inputs for another user run in a process of their own (see
// start_helper), whose coverage is added to the fuzzer's.
// BRELMOST_FUZZ_RUN_VERBOSE=1 shows every input's entries and outcome.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "annotate/line_edit.h"
#include "annotate/link_scanner.h"
#include "annotate/page_footer.h"
#include "annotate/run.h"
#include "annotate/run_state.h"
#include "annotate/site_address.h"
#include "annotate/target_lookup.h"
#include "platform/directory_index.h"
#include "platform/file_io.h"
#include "platform/os.h"
#include "textio/channels.h"

namespace {

// ---------------------------------------------------------------------------
// The names an input can give its entries: pages, link targets in two
// letter cases, the own files (the run log in two letter cases), the site
// file, a scratch file that a run killed long ago left behind, and a
// directory and a file that paths with a listed ending lead through and
// to.
constexpr std::array<std::string_view, 15> kNames = {
    "a.html",
    "B.HTML",
    "c.html",
    "setup",
    "Setup",
    "leer",
    "nichts",
    "BRELMOST.DAT",
    "BRELMOST.TMP",
    "BRELMOST.LOG",
    "brelmost.log",
    "FILES.FLS",
    ".brelmost-99999999-1-1.tmp",
    "dl",
    "x.zip"};
constexpr std::string_view kStaleScratch = kNames[12];
constexpr std::array<std::string_view, 3> kOwnNames = {
    "BRELMOST.DAT", "BRELMOST.TMP", "BRELMOST.LOG"};
constexpr size_t kMaxEntries = 8;

enum Kind : uint8_t {
  kFile,
  kEmpty,
  kDirectory,
  kLinkToEntry,
  kLinkToSentinel,
  kHardLinkToEntry,
  kHardLinkToSentinel,
  kReadOnly,
  kFifo,
  kForeignLink,    // a symbolic link that belongs to another user
  kSetIdOfOther,   // a file of another user or group, mode 06777
  kAclDenied,      // mode 0666, but its access list lets the runner only read
  kDirectoryLink,  // a symbolic link to a directory
  kSparse,         // a file with a hole: bytes, a hole, bytes
  kChain,          // nested directories "dl", each with an "x.zip"
  kKindCount,
  // No kind of its own in an input, but a sparse file that its mark byte
  // gives a line longer than a page may hold.
  kLongLine = kKindCount
};
constexpr std::array<const char*, kKindCount + 1> kKindNames = {
    "file",
    "empty file",
    "directory",
    "symlink",
    "symlink to sentinel",
    "hard link",
    "hard link to sentinel",
    "read-only file",
    "FIFO",
    "symlink of another user",
    "set-id file",
    "file its access list keeps from the runner",
    "symlink to a directory",
    "sparse file",
    "chain of directories",
    "sparse file with a line too long"};
// The owner that a symbolic link of another user gets (as root; a run as
// another user keeps its own links, which then count as its own).
constexpr uid_t kOtherUser = 4242;
// The owner and group of the files of another user with set-id bits or an
// access list (made by root only).
constexpr uid_t kOtherOwner = 4321;
// The user and group that some inputs run as: one who may give no file
// away, so that a page it replaces gets it as owner.
constexpr uid_t kNobody = 65534;
// The texts of the links to a directory: the site itself, by its own name
// and by a way through the directory above, and the sentinels' directory.
constexpr std::array<const char*, 3> kDirectoryLinks = {".", "../site",
                                                        "../outside"};

// What file contents are made of: the pieces of links, labels, footers and
// line ends that the tool acts on, then a block of filler (for sizes that
// reach KB) and raw bytes from the input.
constexpr std::string_view kFragments[] = {
    "<a href=\"setup\">x</a>",
    "<A HREF=leer >",
    "</a>",
    "</body>",
    "\r\n",
    "\n",
    "\r",
    "plain text ",
    " (12 Byte)",
    std::string_view("\0", 1),
    "<a href=\"Setup\">S</a> (3 KB)",
    "<a href=\"nichts\">n</a>",
    "<a href=SETUP>u</a>",
    "url: http://www.example.org/",
    "<a href=\"http://www.example.org/leer\">o</a>",
    "<a href=\"sub/file.zip\">z</a>",
    "<img src=\"i.gif\">",
    "</BODY>",
    "<a href=\"c.html\">p</a>",
    "\"",
    "<a ",
    " href=",
    "<a href=\"leer\"><img src=x></a>",
    "<a href=\"BRELMOST.LOG\">l</a>",
    "<a href=\"mailto:x@example.org\">m</a>",
    "<a href=\"#top\">t</a>",
    "label: log zip",
    "<a href=\"leer/setup.zip\">d</a>",
    "<a href=\"BRELMOST.TMP\">w</a>",
    "<a href=\"dl/dl/x.zip\">z</a>",
    "<a href=\"dl/x.zip\">y</a>",
    "<a href=\"x.zip\">x</a>",
    "label: zip",
    "<a href=\"dl/dl/BRELMOST.LOG\">g</a>",
};
constexpr size_t kFragmentCount = std::size(kFragments);
constexpr size_t kFiller = kFragmentCount;   // 2500 bytes of "x"
constexpr size_t kRaw = kFragmentCount + 1;  // a count, then raw bytes
// A link through "dl/" a number of times to "x.zip": into a chain of
// directories as deep as the count, or past its end.
constexpr size_t kDeepPath = kFragmentCount + 2;
constexpr size_t kPieceKinds = kFragmentCount + 3;
constexpr size_t kDeepestPath = 44;

// Where the bytes after the hole of a sparse file begin (its mark byte
// picks one): around the most of a site file that is read (1 MiB) and the
// most of one of its lines that is held (64 KiB). No bytes after the hole
// make it end there.
constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kLineHeld = int64_t{64} << 10;
constexpr std::array<int64_t, 10> kSparseMarks = {
    kMiB - 1, kMiB,          kMiB + 1,      kMiB - 8,      kMiB + 4096,
    2 * kMiB, kLineHeld - 1, kLineHeld + 1, kLineHeld + 2, kMiB - kLineHeld};
// The longest page line that a page may hold. One choice more of the mark
// byte makes the sparse file's hole so long that the line around it is
// longer by 1 to 3 bytes (the byte's next digit). Such a page costs the
// run a read of all of it, a tenth of a second: an input has at most one,
// and a second is a file just over a MiB.
constexpr int64_t kLongestPageLine = int64_t{256} << 20;
constexpr size_t kLongLineExcess = 3;
constexpr size_t kSparseChoices = kSparseMarks.size() + 1;
constexpr size_t kJustOverAMiB = 2;
static_assert(kSparseMarks[kJustOverAMiB] == kMiB + 1);

// The modes of the two outer levels of a chain of directories (a byte
// picks one and, by its sixth, the owner: the runner or another user);
// deeper levels are the runner's, open to all. A page that another user
// may have written sees through a level only where everybody may search
// it; the runner sees through any that it may search.
constexpr std::array<mode_t, 6> kLevelModes = {0755, 0700, 0711,
                                               0750, 0701, 0751};
constexpr size_t kDeepestChain = 40;

// The files outside the site that links may lead to. None holds "<a ", so
// no page that leads to one has an entry: the tool has no reason ever to
// write one, and any change is a broken property.
struct Sentinel {
  const char* name;
  std::string bytes;
  mode_t mode;
};

const std::vector<Sentinel>& sentinels() {
  static const std::vector<Sentinel> all = [] {
    std::string big;
    while (big.size() < 12345) big += "zzzzzzzzzzzzzzzzzzz\n";
    big.resize(12345);
    return std::vector<Sentinel>{
        {"s0", "Sentinel: the tool never writes this file.\n", 0644},
        {"s1", "url: http://www.example.org/\r\n</body>\r\n", 0640},
        {"s2", big, 0444}};
  }();
  return all;
}

// ---------------------------------------------------------------------------
// Decoding: any bytes are an input. The first byte tells how the site is
// run (Mode); records follow: a name byte, a kind byte, then what the kind
// needs (contents, or which entry, sentinel or directory a link leads to;
// for a sparse file a mark byte and the contents before and after its
// hole, for a chain of directories its depth, the two outer levels' mode
// bytes and the contents of its files).
// A missing byte reads as 0; a name given twice keeps its first record.

struct Reader {
  const uint8_t* at;
  size_t left;
  bool empty() const { return left == 0; }
  uint8_t next() {
    if (left == 0) return 0;
    --left;
    return *at++;
  }
};

struct Planned {
  std::string name;
  Kind kind;
  std::string bytes;   // file contents
  std::string target;  // the entry a link leads to, or a directory link's text
  size_t sentinel = 0;
  bool absolute = false;  // the symbolic link's text is an absolute path
  // Whom a set-id file belongs to (kSetIdOwners), and whether a link to a
  // directory is another user's.
  uint8_t owners = 0;
  // A sparse file: the bytes after its hole, and where they begin
  // (kSparseMarks), or by how much its long line passes the bound.
  std::string tail;
  size_t mark = 0;
  // A chain of directories: how many levels, and the mode byte of each of
  // the two outer ones (kLevelModes); each level's "x.zip" holds `bytes`
  // and a byte more for every level, so that each has a length of its own.
  size_t depth = 0;
  std::array<uint8_t, 2> levels{};
};

mode_t level_mode(uint8_t choice) {
  return kLevelModes[choice % kLevelModes.size()];
}
bool level_of_other(uint8_t choice) {
  return (choice / kLevelModes.size()) % 2 == 1;
}

// The owner and group of a set-id file: both another's, the runner's with
// another group, or another user's in the runner's group.
constexpr std::array<const char*, 3> kSetIdOwners = {
    "another user and group", "the runner, another group",
    "another user, the runner's group"};

// The lock that another run holds on the site directory while this one
// starts: none, one that a check holds (shared) or a run's (exclusive).
enum class Lock : uint8_t { kNone, kShared, kExclusive };

// The modes the site directory may have: by the last three, others may
// have written its pages, and by the last, not everybody may search it.
constexpr std::array<mode_t, 4> kSiteModes = {0755, 0775, 0777, 0770};

// How the site is run: bit 0 of the first byte runs it as another user
// (kNobody), bits 1 and 2 hold another run's lock (1 shared, 2 exclusive),
// bit 3 makes it a check, bit 4 gives the other user the group of the
// files of another user (kOtherOwner) beside its own, bits 5 and 6 pick
// the site directory's mode (kSiteModes).
struct Mode {
  bool other_user = false;
  bool in_other_group = false;
  mode_t site_mode = 0755;
  Lock lock = Lock::kNone;
  bool check = false;
  // Whether the tool may write anything at all: a check writes no file,
  // and a run that another one's lock keeps out touches nothing.
  bool writes() const { return !check && lock == Lock::kNone; }
  // Whether the lock keeps the run out: a check waits only for a run.
  bool kept_out() const {
    return lock == Lock::kExclusive || (lock == Lock::kShared && !check);
  }
};

struct Input {
  Mode mode;
  std::vector<Planned> plan;
};

std::string decode_contents(Reader& in) {
  std::string bytes;
  const size_t pieces = in.next() % 48;
  for (size_t i = 0; i < pieces; ++i) {
    const size_t piece = in.next() % kPieceKinds;
    if (piece < kFragmentCount) {
      bytes += kFragments[piece];
    } else if (piece == kFiller) {
      bytes.append(2500, 'x');
    } else if (piece == kRaw) {
      for (size_t n = in.next() % 32; n > 0; --n) {
        bytes += static_cast<char>(in.next());
      }
    } else if (piece == kDeepPath) {
      bytes += "<a href=\"";
      for (size_t n = 1 + in.next() % kDeepestPath; n > 0; --n) bytes += "dl/";
      bytes += "x.zip\">d</a>";
    }
  }
  return bytes;
}

Input decode(const uint8_t* data, size_t size) {
  Reader in{data, size};
  Input input;
  const uint8_t how = in.next();
  input.mode.other_user = (how & 1) != 0;
  const uint8_t lock = (how >> 1) & 3;
  input.mode.lock = lock == 1   ? Lock::kShared
                    : lock == 2 ? Lock::kExclusive
                                : Lock::kNone;
  input.mode.check = (how & 8) != 0;
  input.mode.in_other_group = (how & 16) != 0;
  input.mode.site_mode = kSiteModes[(how >> 5) & 3];
  std::vector<Planned>& plan = input.plan;
  std::set<std::string> taken;
  bool long_line = false;
  while (!in.empty() && plan.size() < kMaxEntries) {
    Planned entry;
    entry.name = kNames[in.next() % kNames.size()];
    entry.kind = static_cast<Kind>(in.next() % kKindCount);
    switch (entry.kind) {
      case kFile:
      case kReadOnly:
      case kAclDenied:
        entry.bytes = decode_contents(in);
        break;
      case kSetIdOfOther:
        entry.owners = in.next() % kSetIdOwners.size();
        entry.bytes = decode_contents(in);
        break;
      case kDirectoryLink: {
        const uint8_t choice = in.next();
        entry.target = kDirectoryLinks[choice % kDirectoryLinks.size()];
        entry.owners = (choice / kDirectoryLinks.size()) % 2;
        break;
      }
      case kLinkToEntry:
      case kHardLinkToEntry:
        entry.target = kNames[in.next() % kNames.size()];
        break;
      case kForeignLink: {
        // Another entry, or a sentinel.
        const size_t choice = in.next() % (kNames.size() + sentinels().size());
        if (choice < kNames.size()) {
          entry.target = kNames[choice];
        } else {
          entry.sentinel = choice - kNames.size();
          entry.absolute = true;
        }
        break;
      }
      case kLinkToSentinel: {
        const uint8_t choice = in.next();
        entry.sentinel = choice % sentinels().size();
        entry.absolute = (choice / sentinels().size()) % 2 == 1;
        break;
      }
      case kHardLinkToSentinel:
        entry.sentinel = in.next() % sentinels().size();
        break;
      case kSparse:
        entry.mark = in.next();
        entry.bytes = decode_contents(in);
        entry.tail = decode_contents(in);
        break;
      case kChain: {
        // Mostly shallow, as each level costs its time.
        const uint8_t depth = in.next();
        entry.depth = depth < 0xc0 ? 1 + depth % 3 : 1 + depth % kDeepestChain;
        entry.levels = {in.next(), in.next()};
        entry.bytes = decode_contents(in);
        break;
      }
      default:
        break;
    }
    if (!taken.insert(entry.name).second) continue;
    if (entry.kind == kSparse &&
        entry.mark % kSparseChoices == kSparseMarks.size()) {
      if (!std::exchange(long_line, true)) {
        entry.kind = kLongLine;
        entry.mark = entry.mark / kSparseChoices % kLongLineExcess;
      } else {
        entry.mark = kJustOverAMiB;
      }
    } else if (entry.kind == kSparse) {
      entry.mark %= kSparseChoices;
    }
    plan.push_back(std::move(entry));
  }
  return input;
}

// ---------------------------------------------------------------------------
// The session: set up once, before the first input.

int report_fd = STDERR_FILENO;  // the original standard error
// The working directory of every run, which must stay empty: every file
// of a run belongs in the site directory it was given.
std::string own_directory;
int started_in = -1;  // the directory the process was started in
// BRELMOST_FUZZ_RUN_VERBOSE set: every input's entries, exit status and
// pages are shown, for looking into one input.
bool verbose = false;
// Set in the process that runs an input as another user: the site is
// handed to that user once it is laid out.
bool as_other_user = false;

std::string describe(const Mode& mode) {
  std::string text = mode.check ? "a check" : "a run";
  text += mode.other_user ? " as another user" : " as the fuzzer's user";
  if (mode.other_user && mode.in_other_group) text += " in group 4321";
  if (mode.lock == Lock::kShared) text += ", beside a check's shared lock";
  if (mode.lock == Lock::kExclusive) text += ", beside a run's exclusive lock";
  if (mode.site_mode != 0755) {
    char site_mode[48];
    snprintf(site_mode, sizeof site_mode, ", in a site of mode %04o",
             static_cast<unsigned>(mode.site_mode));
    text += site_mode;
  }
  return text;
}

std::string describe(const std::vector<Planned>& plan) {
  std::string text;
  for (const Planned& entry : plan) {
    text += "    " + entry.name + ": " + kKindNames[entry.kind];
    if (entry.kind == kSetIdOfOther) {
      text += std::string(" of ") + kSetIdOwners[entry.owners];
    }
    if (entry.kind == kDirectoryLink && entry.owners != 0) {
      text += " of another user";
    }
    if (!entry.target.empty()) text += " -> " + entry.target;
    if (entry.kind == kLinkToSentinel || entry.kind == kHardLinkToSentinel ||
        (entry.kind == kForeignLink && entry.target.empty())) {
      text += std::string(" -> ") + sentinels()[entry.sentinel].name +
              (entry.absolute ? " (absolute)" : "");
    }
    if (entry.kind == kFile || entry.kind == kReadOnly ||
        entry.kind == kSetIdOfOther || entry.kind == kAclDenied) {
      text += ", " + std::to_string(entry.bytes.size()) + " bytes";
    }
    if (entry.kind == kSparse) {
      text += ", " + std::to_string(entry.bytes.size()) + " bytes, from " +
              std::to_string(kSparseMarks[entry.mark]) + " " +
              std::to_string(entry.tail.size()) + " bytes";
    }
    if (entry.kind == kLongLine) {
      text += ", " + std::to_string(entry.bytes.size()) + " bytes, a line " +
              std::to_string(entry.mark + 1) + " bytes too long, " +
              std::to_string(entry.tail.size()) + " bytes";
    }
    if (entry.kind == kChain) {
      char levels[96];
      snprintf(levels, sizeof levels,
               ", %zu deep, mode %04o%s, then %04o%s, %zu bytes and one more "
               "a level",
               entry.depth, static_cast<unsigned>(level_mode(entry.levels[0])),
               level_of_other(entry.levels[0]) ? " of another user" : "",
               static_cast<unsigned>(level_mode(entry.levels[1])),
               level_of_other(entry.levels[1]) ? " of another user" : "",
               entry.bytes.size());
      text += levels;
    }
    text += "\n";
  }
  return text;
}

const Input* current_input = nullptr;
std::string current_root;
// Where the process that runs an input as another user tells the helper
// its scratch tree: the helper, root, clears away what that user may not
// (a closed directory of a third user), unless a property broke there.
char* shared_scratch = nullptr;

std::string shown(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes.substr(0, 600)) {
    if (c >= 32 && c < 127 && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    }
  }
  if (bytes.size() > 600) text += "...";
  return text;
}

// The scratch tree is left in place for a look at what the run did.
[[noreturn]] void broken(const std::string& what,
                         const std::string& detail = "") {
  std::string text = "PROPERTY BROKEN: " + what + "\n";
  if (!detail.empty()) text += detail + "\n";
  text += "  scratch directory (kept): " + current_root + "\n";
  if (current_input != nullptr) {
    text += "  " + describe(current_input->mode) + ", entries:\n" +
            describe(current_input->plan);
  }
  platform::write_all(report_fd, text.data(), text.size());
  rmdir(own_directory.c_str());
  abort();
}

// ---------------------------------------------------------------------------
// The lengths the run measures. The file behind a link that leads to one of
// the run's own files (the run log, the work copy) grows while the run
// writes it, and one behind a link to a page changes when the page is
// replaced: its length is the one it had when that very link was handled,
// empty at one link and not at the next, even in one page. Every length
// the run measures is taken as it comes, by page name and entry; the
// prediction of the pages then gives a link to such a file that very
// length, and every other link the length that the chains give.

struct Taken {
  std::string target;  // as the page names it
  int64_t length = -1;
};

struct MeasureTap {
  // The run's directory and state while it runs.
  const platform::Disk* run_disk = nullptr;
  const annotate::RunState* run = nullptr;
  std::map<std::pair<std::string, int64_t>, Taken> taken;
  // The prediction's directory and state, and the names of the site whose
  // length is the run's.
  const platform::Disk* replay_disk = nullptr;
  const annotate::RunState* replay = nullptr;
  std::string replay_dir;
  const std::vector<std::string>* free = nullptr;
};

// Whether the directory of a path that the look-up found, as it found
// it, is `dir` itself (through links to it) and not one below it.
bool found_in(const std::string& dir, std::string_view found) {
  const size_t slash = found.rfind('/');
  if (slash == std::string_view::npos) return true;
  char real[PATH_MAX], own[PATH_MAX];
  const std::string path = dir + "/" + std::string(found.substr(0, slash));
  return realpath(path.c_str(), real) != nullptr &&
         realpath(dir.c_str(), own) != nullptr &&
         std::string_view(real) == std::string_view(own);
}

MeasureTap tap;

}  // namespace

// The scanner's look-up under the name that the linker gives it, and the
// function that fuzz/CMakeLists.txt has the linker put in its place
// (--wrap): every look-up of the run and of the predictions goes through
// measured_target first.
// clang-format off
annotate::Measured real_measure_target(annotate::TargetDirectories& directories,
                                       platform::Disk& disk,
                                       std::string_view target,
                                       annotate::LookUp kind,
                                       bool open_ways_only)
    __asm__(
        "__real__ZN8annotate14measure_targetERNS_17TargetDirectoriesERN8platform"
        "4DiskESt17basic_string_viewIcSt11char_traitsIcEENS_6LookUpEb");
annotate::Measured measured_target(annotate::TargetDirectories& directories,
                                   platform::Disk& disk, std::string_view target,
                                   annotate::LookUp kind, bool open_ways_only)
    __asm__(
        "__wrap__ZN8annotate14measure_targetERNS_17TargetDirectoriesERN8platform"
        "4DiskESt17basic_string_viewIcSt11char_traitsIcEENS_6LookUpEb");
// clang-format on

annotate::Measured measured_target(annotate::TargetDirectories& directories,
                                   platform::Disk& disk,
                                   std::string_view target,
                                   annotate::LookUp kind, bool open_ways_only) {
  annotate::Measured measured =
      real_measure_target(directories, disk, target, kind, open_ways_only);
  // A path finds a name of the site in the shadow's own directory only
  // through links to it; below it, only a file of a chain of directories,
  // which the run never changes.
  std::string_view entry = measured.found;
  if (kind == annotate::LookUp::kPath) {
    entry = measured.length < 0 || (&disk == tap.replay_disk &&
                                    !found_in(tap.replay_dir, measured.found))
                ? std::string_view()
                : entry.substr(entry.rfind('/') + 1);
  }
  if (&disk == tap.run_disk) {
    tap.taken[{tap.run->page.name, tap.run->page.entries}] =
        Taken{std::string(target), measured.length};
  } else if (&disk == tap.replay_disk &&
             std::find(tap.free->begin(), tap.free->end(), entry) !=
                 tap.free->end()) {
    // The same entry of the same page, if the run got there: a run that
    // went otherwise keeps the shadow's length, and its page shows it.
    const auto at =
        tap.taken.find({tap.replay->page.name, tap.replay->page.entries});
    if (at != tap.taken.end() && at->second.target == target) {
      measured.length = at->second.length;
    }
  }
  return measured;
}

namespace {

// ---------------------------------------------------------------------------
// Small file helpers.

// Files longer than this are sparse ones with a long line, read as their
// length and the bytes around their holes.
constexpr off_t kReadWhole = off_t{16} << 20;

// Up to `size` bytes from `at`, appended.
bool append_from(int fd, off_t at, off_t size, std::string* bytes) {
  char buffer[65536];
  while (size > 0) {
    const ssize_t got =
        pread(fd, buffer,
              static_cast<size_t>(std::min<off_t>(size, sizeof buffer)), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(buffer, static_cast<size_t>(got));
    at += got;
    size -= got;
  }
  return true;
}

// The bytes of a file, or for a longer one than kReadWhole its length and
// where each stretch of data lies with its bytes: equal for equal files,
// without a read of gigabytes of holes.
bool read_path(const std::string& path, std::string* bytes) {
  bytes->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kReadWhole) {
    *bytes = "sparse file of " + std::to_string(st.st_size) + " bytes:";
    bool whole = true;
    for (off_t at = 0; whole && at < st.st_size;) {
      const off_t data = lseek(fd, at, SEEK_DATA);
      if (data < 0) break;  // a hole to the end
      off_t hole = lseek(fd, data, SEEK_HOLE);
      if (hole <= data) hole = st.st_size;
      *bytes += " at " + std::to_string(data) + " [";
      whole = append_from(fd, data, hole - data, bytes);
      *bytes += "]";
      at = hole;
    }
    close(fd);
    return whole;
  }
  char buffer[65536];
  ssize_t got;
  while ((got = platform::os::read_some(fd, buffer, sizeof buffer)) > 0) {
    bytes->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return got == 0;
}

// The length of the longest line of a file, its line end left out: LF,
// CR LF and CR CR LF end a line, and a CR that is the file's last byte
// is no part of it. Its holes count as the NUL bytes they read as,
// without a read.
int64_t longest_line(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  int64_t longest = 0, line = 0;
  int crs = 0;  // how many of the line's last bytes are CRs, up to two
  bool cr_last = false;
  std::string data;
  for (off_t at = 0; at < st.st_size;) {
    off_t from = lseek(fd, at, SEEK_DATA);
    if (from < 0) from = st.st_size;
    if (from > at) {
      line += from - at;
      crs = 0;
      cr_last = false;
      at = from;
      continue;
    }
    off_t hole = lseek(fd, at, SEEK_HOLE);
    if (hole <= at) hole = st.st_size;
    data.clear();
    if (!append_from(fd, at, hole - at, &data) ||
        data.size() != static_cast<size_t>(hole - at)) {
      close(fd);
      return -1;
    }
    for (char c : data) {
      cr_last = c == '\r';
      if (c == '\n') {
        longest = std::max(longest, line - crs);
        line = 0;
        crs = 0;
      } else {
        ++line;
        crs = c == '\r' ? std::min(2, crs + 1) : 0;
      }
    }
    at = hole;
  }
  close(fd);
  return std::max(longest, line - (cr_last ? 1 : 0));
}

std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A directory laid out closed is opened again for its owner.
    if (access(path.c_str(), R_OK | W_OK | X_OK) != 0) {
      chmod(path.c_str(), (st.st_mode & 07777) | 0700);
    }
    for (const std::string& name : listing(path)) {
      remove_tree(path + "/" + name);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void write_file(const std::string& path, std::string_view bytes, mode_t mode) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || !platform::write_all(fd, bytes.data(), bytes.size()) ||
      fchmod(fd, mode) != 0) {
    broken("cannot lay out " + path + ": " + strerror(errno));
  }
  close(fd);
}

// A sparse file: `head` at its start, `tail` from `at`, a hole between.
void write_sparse(const std::string& path, std::string_view head, off_t at,
                  std::string_view tail) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || !platform::write_all(fd, head.data(), head.size()) ||
      ftruncate(fd, at) != 0 || lseek(fd, at, SEEK_SET) != at ||
      !platform::write_all(fd, tail.data(), tail.size())) {
    broken("cannot lay out " + path + ": " + strerror(errno));
  }
  close(fd);
}

// The hole that makes the line around it longer than a page may hold by
// 1 + `excess` bytes, with the end of `head`'s last line in front of it
// and the start of `tail`'s first line after it, as the line ends of
// longest_line count them.
off_t long_line_hole(std::string_view head, std::string_view tail,
                     size_t excess) {
  const size_t head_lf = head.rfind('\n');
  const int64_t before = static_cast<int64_t>(head_lf == std::string_view::npos
                                                  ? head.size()
                                                  : head.size() - head_lf - 1);
  const size_t tail_lf = tail.find('\n');
  std::string_view first = tail.substr(0, tail_lf);
  if (tail_lf != std::string_view::npos) {
    for (int i = 0; i < 2 && first.ends_with('\r'); ++i) first.remove_suffix(1);
  } else if (first.ends_with('\r')) {
    first.remove_suffix(1);
  }
  const int64_t after = static_cast<int64_t>(first.size());
  return static_cast<off_t>(std::max<int64_t>(
      1, kLongestPageLine + 1 + static_cast<int64_t>(excess) - before - after));
}

// Laying out an entry may fail (a hard link to a directory, or to an entry
// not made yet): the entry is then simply missing.
void may_fail(int) {}

size_t open_descriptors() { return listing("/proc/self/fd").size(); }

std::string folded(std::string_view name) {
  return platform::folded_name(name);
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The entry's access list as the system gives it back, empty where it has
// none.
std::string access_list_of(const std::string& path) {
  char value[1024];
  const ssize_t got = lgetxattr(path.c_str(), kAccessAcl, value, sizeof value);
  return got > 0 ? std::string(value, static_cast<size_t>(got)) : "";
}

// An access list in the system's binary form (version 2, then entries of a
// 16-bit tag, 16-bit permissions and a 32-bit id, each little endian, in
// the order of their tags) for mode 0666, with an entry that lets `user`
// only read: owner, named user, owning group, mask, others.
std::string list_letting_only_read(uid_t user) {
  std::string list;
  const auto put = [&list](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      list += static_cast<char>((value >> (8 * i)) & 0xff);
    }
  };
  put(2, 4);
  const struct {
    uint16_t tag, perm;
    uint32_t id;
  } entries[] = {{0x01, 6, ~0u},
                 {0x02, 4, user},
                 {0x04, 6, ~0u},
                 {0x10, 6, ~0u},
                 {0x20, 6, ~0u}};
  for (const auto& entry : entries) {
    put(entry.tag, 2);
    put(entry.perm, 2);
    put(entry.id, 4);
  }
  return list;
}

// What a run that writes nothing must leave of an entry as it was: type,
// inode, owner, group, mode, links, size, times of modification and of
// change, and the bytes of a file, the text of a link, the access list;
// a directory's entries follow under their paths.
void add_to_image(const std::string& path, const std::string& below,
                  std::map<std::string, std::string>* image) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    (*image)[below] = "gone";
    return;
  }
  char text[256];
  snprintf(text, sizeof text,
           "mode %06o inode %llu owner %u group %u links %llu size %lld "
           "modified %lld.%09ld changed %lld.%09ld",
           static_cast<unsigned>(st.st_mode),
           static_cast<unsigned long long>(st.st_ino),
           static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
           static_cast<unsigned long long>(st.st_nlink),
           static_cast<long long>(st.st_size),
           static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
           static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  std::string& entry = (*image)[below];
  entry = text;
  entry += " acl [" + access_list_of(path) + "]";
  if (S_ISREG(st.st_mode)) {
    std::string bytes;
    entry += read_path(path, &bytes) ? " bytes [" + bytes + "]" : " unread";
  } else if (S_ISLNK(st.st_mode)) {
    char link[4096];
    const ssize_t got = readlink(path.c_str(), link, sizeof link);
    entry += " text [" +
             std::string(link, got > 0 ? static_cast<size_t>(got) : 0) + "]";
  } else if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : listing(path)) {
      add_to_image(path + "/" + name, below + "/" + name, image);
    }
  }
}

// The image of a file that the run must leave as it was, but for what
// the removal of another name of it changes (an own file of the tool that
// is a hard link to it is removed and made anew): its link count and the
// time of its status change.
std::string kept_image(const std::string& path) {
  std::map<std::string, std::string> image;
  add_to_image(path, path, &image);
  std::string entry = image.at(path);
  for (const char* field : {" links ", " changed "}) {
    const size_t at = entry.find(field);
    if (at == std::string::npos) continue;
    const size_t end = entry.find(' ', at + std::strlen(field));
    entry.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return entry;
}

std::map<std::string, std::string> image_of(const std::string& dir) {
  std::map<std::string, std::string> image;
  add_to_image(dir, "", &image);
  return image;
}

// ---------------------------------------------------------------------------
// Where a name of the site leads, followed as the tool follows it: each
// place on the way, and the entry at the end. A link is followed only when
// every link of the chain belongs to the user running the fuzzer or to the
// owner of the entry at the end.

struct Chain {
  bool reachable = false;  // false for a loop, an unreadable or refused link
  std::vector<std::string> keys;  // "dir/name" of every entry on the way
  // For each of them, whether every link in front of it belongs to the
  // user running the fuzzer: a file that the run makes there, its own,
  // is reached through them.
  std::vector<bool> runners_way;
  std::string key;  // the last one
  bool exists = false;
  struct stat st {};
};

Chain chain_of(const std::string& site, const std::string& name) {
  Chain chain;
  std::string dir = site, base = name;
  std::vector<uid_t> owners;  // of every link on the way
  for (int hops = 0; hops <= 40; ++hops) {
    chain.key = dir + "/" + base;
    chain.keys.push_back(chain.key);
    chain.runners_way.push_back(
        std::all_of(owners.begin(), owners.end(),
                    [](uid_t owner) { return owner == geteuid(); }));
    if (lstat(chain.key.c_str(), &chain.st) != 0) {
      chain.reachable = errno == ENOENT;
      return chain;
    }
    if (!S_ISLNK(chain.st.st_mode)) {
      chain.reachable = chain.exists =
          std::all_of(owners.begin(), owners.end(), [&](uid_t owner) {
            return owner == geteuid() || owner == chain.st.st_uid;
          });
      return chain;
    }
    owners.push_back(chain.st.st_uid);
    char text[4096];
    const ssize_t got = readlink(chain.key.c_str(), text, sizeof text - 1);
    if (got <= 0) return chain;
    std::string link(text, static_cast<size_t>(got));
    std::string path = link.front() == '/' ? link : dir + "/" + link;
    const size_t slash = path.rfind('/');
    char real[PATH_MAX];
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    if (realpath(parent.c_str(), real) == nullptr) return chain;
    dir = real;
    base = path.substr(slash + 1);
  }
  return chain;  // a loop: the tool gives up on it as well
}

// ---------------------------------------------------------------------------
// The page transformation in memory, line by line as the run does it.

struct Line {
  std::string text;
  std::string end;  // the bytes that ended it in the file
};

// LF, CR LF and CR CR LF end a line; a last piece without LF is a line
// too, less a CR that is the file's very last byte; every other CR stays.
std::vector<Line> cut_lines(std::string_view bytes) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t lf = bytes.find('\n', at);
    if (lf == std::string_view::npos) {
      Line last{std::string(bytes.substr(at)), ""};
      if (last.text.back() == '\r') {
        last.text.pop_back();
        last.end = "\r";
      }
      lines.push_back(std::move(last));
      break;
    }
    Line line{std::string(bytes.substr(at, lf - at)), "\n"};
    for (int i = 0; i < 2 && !line.text.empty() && line.text.back() == '\r';
         ++i) {
      line.text.pop_back();
      line.end.insert(0, "\r");
    }
    lines.push_back(std::move(line));
    at = lf + 1;
  }
  return lines;
}

// What follows a line in the page's new bytes: run.cc writes every line
// back with the very end it was read with (write_line_ending), changed or
// not.
std::string_view written_end(const Line& line) { return line.end; }

struct Transformed {
  std::string bytes;
  int64_t entries = 0;
};

// `open_to_others`: the page is one that another user may have written,
// which the scanner is told as the run tells it.
Transformed transform(annotate::RunState& state, annotate::ScanRoom& edit,
                      const std::string& page, std::string_view old,
                      bool open_to_others) {
  state.page.name = page;
  state.page.open_to_others = open_to_others;
  state.page.entries = 0;
  state.page.labels = 0;
  Transformed out;
  for (const Line& read : cut_lines(old)) {
    textio::Text line = read.text;
    annotate::scan_links(line, state, edit);
    annotate::add_footer_note(line, state.page.labels, state.footer);
    out.bytes += line;
    out.bytes += written_end(read);
  }
  out.entries = state.page.entries;
  return out;
}

// ---------------------------------------------------------------------------
// One input.

struct Snapshot {
  bool exists = false;
  struct stat st {};
  std::string bytes;  // regular files only
};

struct PageCheck {
  std::string name;
  std::vector<std::string> accepted;  // old bytes first
  bool must_be_new = false;           // a run without failure saved it
  // The page names that lead to the page's file in the order the run
  // takes them, each one rewriting it once: the bytes they give are
  // accepted after the run, with the lengths it measured.
  std::vector<std::string> passes;
  bool saved = false;  // it has entries and may be written
  uid_t owner = 0;     // of the page's file before the run
};

// A level of a chain of directories as laid out: its mode, and the length
// of its "x.zip".
struct ChainLevel {
  std::string path;
  mode_t mode = 0;
  off_t file_size = 0;
};

class Case {
 public:
  explicit Case(const Input& input) : mode_(input.mode), plan_(input.plan) {}
  void run();

 private:
  void lay_out();
  void hand_over();
  void take_snapshot();
  void plan_page_checks();
  void predict_pages();
  void check_after(int status);
  void check_outside();
  void check_written(int status);
  void check_owners_and_modes();
  void check_untouched();
  void check_messages(int status);
  void lay_out_chain(const Planned& entry, const std::string& path);
  void check_site_file(const annotate::RunState& state);
  bool open_to_others(uid_t owner) const;
  bool leads_to_site(const Chain& chain) const;
  std::string build_shadow(const std::string& dir,
                           const std::vector<std::string>* free,
                           bool open_ways);

  const Mode mode_;
  const std::vector<Planned>& plan_;
  std::string root_, site_, outside_;
  struct stat site_st_ {};
  std::map<std::string, Snapshot> before_;  // every name of the alphabet
  std::set<std::string> listing_before_;
  // The whole site as it was, for a run that must write nothing.
  std::map<std::string, std::string> site_image_;
  // The access list of the file at the end of every chain in the site.
  std::map<std::string, std::string> list_before_;
  std::vector<struct stat> sentinel_st_;
  std::vector<std::string> pages_;
  std::map<std::string, Chain> chains_;
  std::set<std::string> page_finals_;  // keys of the files pages lead to
  std::map<std::string, std::string> own_pick_;  // own name -> entry used
  std::vector<PageCheck> checks_;
  // Names whose file the run itself may change while it goes.
  std::vector<std::string> free_;
  // What the site file said when the run began, for the prediction after.
  std::string site_address_;
  std::vector<textio::Text> label_endings_;
  // The chains of directories laid out, by the path of their top.
  std::map<std::string, std::vector<ChainLevel>> chains_laid_out_;
  // Whether the site directory is another user's or others may write it:
  // then another user may have written any of its pages.
  bool site_open_ = false;
  // The run must say that the site file is too long.
  bool site_too_long_ = false;
  // The pages that must say that a line is too long, and those that may
  // or may not (they lead through a place that the run changes first);
  // and the files of the first, as they were.
  std::set<std::string> long_pages_, unsure_pages_;
  std::map<std::string, std::string> long_files_;
  std::string errors_;  // what the run wrote on standard error
};

// The user whom the run's files belong to: the one that an input for
// another user is run as, else the fuzzer's.
uid_t runner_user() { return as_other_user ? kNobody : geteuid(); }
gid_t runner_group() { return as_other_user ? kNobody : getegid(); }

void Case::lay_out() {
  char pattern[] = "/tmp/brelmost-run-XXXXXX";
  if (mkdtemp(pattern) == nullptr) broken("cannot make a scratch directory");
  char real[PATH_MAX];
  if (realpath(pattern, real) == nullptr) broken("no real path of /tmp");
  root_ = real;
  current_root = root_;
  if (as_other_user && shared_scratch != nullptr) {
    snprintf(shared_scratch, PATH_MAX, "%s", root_.c_str());
  }
  site_ = root_ + "/site";
  outside_ = root_ + "/outside";
  if (mkdir(site_.c_str(), 0755) != 0 || mkdir(outside_.c_str(), 0755) != 0 ||
      chmod(site_.c_str(), mode_.site_mode) != 0) {
    broken("cannot make the site and sentinel directories");
  }
  for (const Sentinel& sentinel : sentinels()) {
    write_file(outside_ + "/" + sentinel.name, sentinel.bytes, sentinel.mode);
  }
  // Each entry as far as the system allows it: a hard link to an entry
  // that is not there yet, or to a directory, is simply missing; a file
  // of another user is the runner's where the fuzzer may give none away.
  for (const Planned& entry : plan_) {
    const std::string path = site_ + "/" + entry.name;
    const std::string sentinel =
        outside_ + "/" + sentinels()[entry.sentinel].name;
    switch (entry.kind) {
      case kFile:
        write_file(path, entry.bytes, 0644);
        break;
      case kReadOnly:
        write_file(path, entry.bytes, 0444);
        break;
      case kEmpty:
        write_file(path, "", 0644);
        break;
      case kDirectory:
        may_fail(mkdir(path.c_str(), 0755));
        break;
      case kFifo:
        may_fail(mkfifo(path.c_str(), 0644));
        break;
      case kLinkToEntry:
        may_fail(symlink(entry.target.c_str(), path.c_str()));
        break;
      case kDirectoryLink:
        may_fail(symlink(entry.target.c_str(), path.c_str()));
        if (entry.owners != 0) {
          may_fail(lchown(path.c_str(), kOtherUser, kOtherUser));
        }
        break;
      case kLinkToSentinel:
        may_fail(symlink(
            (entry.absolute ? sentinel
                            : "../outside/" +
                                  std::string(sentinels()[entry.sentinel].name))
                .c_str(),
            path.c_str()));
        break;
      case kHardLinkToEntry:
        may_fail(link((site_ + "/" + entry.target).c_str(), path.c_str()));
        break;
      case kHardLinkToSentinel:
        may_fail(link(sentinel.c_str(), path.c_str()));
        break;
      case kForeignLink:
        may_fail(
            symlink((entry.target.empty() ? sentinel : entry.target).c_str(),
                    path.c_str()));
        may_fail(lchown(path.c_str(), kOtherUser, kOtherUser));
        break;
      case kSetIdOfOther:
        // The bits come after the owner: a change of owner clears them.
        write_file(path, entry.bytes, 0777);
        may_fail(chown(path.c_str(),
                       entry.owners == 1 ? runner_user() : kOtherOwner,
                       entry.owners == 2 ? runner_group() : kOtherOwner));
        may_fail(chmod(path.c_str(), 06777));
        break;
      case kAclDenied: {
        // Another user's, so that the entry for the runner is the one that
        // counts (an owner gets the owner's bits); on a file system
        // without access lists it is simply open to all.
        write_file(path, entry.bytes, 0666);
        may_fail(chown(path.c_str(), kOtherOwner, kOtherOwner));
        const std::string list = list_letting_only_read(runner_user());
        may_fail(
            setxattr(path.c_str(), kAccessAcl, list.data(), list.size(), 0));
        break;
      }
      case kSparse:
        write_sparse(path, entry.bytes,
                     std::max<off_t>(kSparseMarks[entry.mark],
                                     static_cast<off_t>(entry.bytes.size())),
                     entry.tail);
        break;
      case kLongLine:
        write_sparse(path, entry.bytes,
                     static_cast<off_t>(entry.bytes.size()) +
                         long_line_hole(entry.bytes, entry.tail, entry.mark),
                     entry.tail);
        break;
      case kChain:
        lay_out_chain(entry, path);
        break;
      default:
        break;
    }
  }
  if (as_other_user) hand_over();
}

// A chain of directories "dl" below `path`, an "x.zip" in each, made open
// and then given their owners and modes from the innermost out: the two
// outer levels as the input says, the deeper ones the runner's and open.
void Case::lay_out_chain(const Planned& entry, const std::string& path) {
  std::vector<std::string> levels;
  std::string dir = path;
  for (size_t level = 1; level <= entry.depth; ++level) {
    if (mkdir(dir.c_str(), 0755) != 0) {
      broken("cannot lay out " + dir + ": " + strerror(errno));
    }
    write_file(dir + "/x.zip", entry.bytes + std::string(level, 'y'), 0644);
    levels.push_back(dir);
    dir += "/dl";
  }
  for (size_t i = levels.size(); i-- > 0;) {
    const uint8_t choice = i < entry.levels.size() ? entry.levels[i] : 0;
    const bool other = level_of_other(choice);
    const uid_t owner = other ? kOtherOwner : runner_user();
    const gid_t group = other ? kOtherOwner : runner_group();
    may_fail(lchown((levels[i] + "/x.zip").c_str(), owner, group));
    may_fail(lchown(levels[i].c_str(), owner, group));
    may_fail(chmod(levels[i].c_str(), level_mode(choice)));
  }
  std::vector<ChainLevel>& chain = chains_laid_out_[path];
  for (const std::string& level : levels) {
    struct stat st, file;
    if (lstat(level.c_str(), &st) != 0 ||
        lstat((level + "/x.zip").c_str(), &file) != 0) {
      broken("cannot look at " + level);
    }
    chain.push_back(ChainLevel{level, st.st_mode, file.st_size});
  }
}

// For a run as another user: everything that root made becomes that
// user's, the scratch tree around the site too, so that the user may
// write where the checks look (and clear it all away after); the files
// of third users stay theirs. The run gets a working directory of its
// own that the user may enter.
void Case::hand_over() {
  std::vector<std::string> paths = {root_, site_, outside_};
  for (const Sentinel& sentinel : sentinels()) {
    paths.push_back(outside_ + "/" + sentinel.name);
  }
  for (const std::string& name : listing(site_)) {
    paths.push_back(site_ + "/" + name);
  }
  for (const std::string& path : paths) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || (st.st_uid != 0 && st.st_gid != 0)) {
      continue;
    }
    // A change of owner clears set-id bits: they are given back.
    if (lchown(path.c_str(), st.st_uid == 0 ? kNobody : static_cast<uid_t>(-1),
               st.st_gid == 0 ? kNobody : static_cast<gid_t>(-1)) != 0 ||
        (S_ISREG(st.st_mode) && (st.st_mode & 06000) != 0 &&
         chmod(path.c_str(), st.st_mode & 07777) != 0)) {
      broken("cannot hand " + path + " over: " + strerror(errno));
    }
  }
  char pattern[] = "/tmp/brelmost-fuzz-cwd-XXXXXX";
  if (chmod(root_.c_str(), 0755) != 0 || mkdtemp(pattern) == nullptr ||
      chown(pattern, kNobody, kNobody) != 0) {
    broken(std::string("cannot make a working directory for another user: ") +
           strerror(errno));
  }
  own_directory = pattern;
}

void Case::take_snapshot() {
  if (lstat(site_.c_str(), &site_st_) != 0) broken("the site is gone");
  site_open_ = site_st_.st_uid != runner_user() ||
               (site_st_.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  for (const Sentinel& sentinel : sentinels()) {
    struct stat st;
    lstat((outside_ + "/" + sentinel.name).c_str(), &st);
    sentinel_st_.push_back(st);
  }
  for (std::string_view name : kNames) {
    Snapshot snap;
    const std::string path = site_ + "/" + std::string(name);
    snap.exists = lstat(path.c_str(), &snap.st) == 0;
    if (snap.exists && S_ISREG(snap.st.st_mode)) read_path(path, &snap.bytes);
    before_[std::string(name)] = snap;
    const Chain& chain = chains_[std::string(name)] =
        chain_of(site_, std::string(name));
    if (chain.exists && chain.key.starts_with(site_ + "/")) {
      list_before_[chain.key] = access_list_of(chain.key);
    }
  }
  listing_before_ = listing(site_);
  site_image_ = image_of(site_);
  for (std::string_view name : kNames) {
    if (before_[std::string(name)].exists && folded(name).ends_with(".HTML")) {
      pages_.emplace_back(name);
    }
  }
  std::sort(pages_.begin(), pages_.end(), platform::listed_before);
  // The entry each own file is looked up as: the name as written, else its
  // other letter cases in listing order, else the name itself.
  for (std::string_view own : kOwnNames) {
    std::vector<std::string> variants;
    for (std::string_view name : kNames) {
      if (before_[std::string(name)].exists && folded(name) == folded(own)) {
        variants.emplace_back(name);
      }
    }
    std::sort(variants.begin(), variants.end(), platform::listed_before);
    std::string pick(own);
    if (!before_[pick].exists && !variants.empty()) pick = variants.front();
    own_pick_[std::string(own)] = pick;
  }
}

// Whether a place on the way is one that the run itself changes: an own
// file (in any letter case) or the stale scratch file.
bool run_changes_name(const std::string& site, const std::string& key) {
  for (std::string_view name : kNames) {
    if (key != site + "/" + std::string(name)) continue;
    if (name == kStaleScratch) return true;
    for (std::string_view own : kOwnNames) {
      if (folded(name) == folded(own)) return true;
    }
  }
  return false;
}

// Whether a chain ends in the site's directory itself.
bool Case::leads_to_site(const Chain& chain) const {
  return chain.reachable && chain.exists && S_ISDIR(chain.st.st_mode) &&
         chain.st.st_ino == site_st_.st_ino &&
         chain.st.st_dev == site_st_.st_dev;
}

// A chain of directories at `dir` in a shadow, as far as a page sees
// through it: every level that the runner may search, and with
// `open_ways` (for a page that another user may have written) only those
// that everybody may search, with its "x.zip" as long as the one laid
// out; the first level it may not see through is empty, and the chain
// ends there. A level that the runner may search but not read is made so
// for it here too, so that only names as written are found in it.
void copy_chain(const std::vector<ChainLevel>& levels, std::string dir,
                bool open_ways) {
  std::vector<std::string> unread;
  for (const ChainLevel& level : levels) {
    if (mkdir(dir.c_str(), 0755) != 0) broken("cannot lay out a shadow");
    if (faccessat(AT_FDCWD, level.path.c_str(), X_OK, AT_EACCESS) != 0 ||
        (open_ways && (level.mode & S_IXOTH) == 0)) {
      break;
    }
    const std::string file = dir + "/x.zip";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ftruncate(fd, level.file_size) != 0) {
      broken("cannot lay out a shadow");
    }
    close(fd);
    if (faccessat(AT_FDCWD, level.path.c_str(), R_OK, AT_EACCESS) != 0) {
      unread.push_back(dir);
    }
    dir += "/dl";
  }
  for (const std::string& level : unread) {
    if (chmod(level.c_str(), 0311) != 0) broken("cannot lay out a shadow");
  }
}

// A copy of the site for measuring only: every name that is there, as a
// file of the size its entry leads to, as a link to the copy itself where
// it leads to the site's directory, as a copy of a chain of directories
// (copy_chain) where it leads to one, or as an empty directory where it
// leads to no file. With `free`, the names in it are one-byte files, and
// so are the own files that the run makes where there was none: what a
// link to one measures is then the length the run measured for it.
std::string Case::build_shadow(const std::string& dir,
                               const std::vector<std::string>* free,
                               bool open_ways) {
  if (mkdir(dir.c_str(), 0755) != 0) broken("cannot make a shadow directory");
  std::set<std::string> files;
  if (free != nullptr) {
    for (const std::string& name : *free) {
      if (before_.at(name).exists) files.insert(name);
    }
    for (const auto& [own, pick] : own_pick_) {
      if (own != "BRELMOST.TMP" || !pages_.empty()) files.insert(pick);
    }
  }
  for (std::string_view name : kNames) {
    const Snapshot& snap = before_.at(std::string(name));
    const bool made = files.count(std::string(name)) > 0;
    if (!snap.exists && !made) continue;
    const std::string path = dir + "/" + std::string(name);
    off_t size = -1;
    if (made) {
      size = 1;
    } else {
      const Chain& chain = chains_.at(std::string(name));
      if (chain.reachable && chain.exists && S_ISREG(chain.st.st_mode)) {
        size = chain.st.st_size;
      }
      // The one link of a shadow: a name that leads back to the site is
      // the shadow itself, so that paths through it stay in the shadow.
      if (leads_to_site(chain)) {
        if (symlink(".", path.c_str()) != 0) broken("cannot lay out a shadow");
        continue;
      }
      const auto laid_out = chains_laid_out_.find(chain.key);
      if (chain.reachable && chain.exists && S_ISDIR(chain.st.st_mode) &&
          laid_out != chains_laid_out_.end()) {
        copy_chain(laid_out->second, path, open_ways);
        continue;
      }
    }
    if (size < 0) {
      if (mkdir(path.c_str(), 0755) != 0) broken("cannot lay out a shadow");
      continue;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ftruncate(fd, size) != 0) broken("cannot lay out a shadow");
    close(fd);
  }
  return dir;
}

namespace {

// A state to predict pages from: the scanner's run state on a directory,
// with what the site file says read from the real site.
struct World {
  World(const std::string& site, const std::string& dir) {
    state.io.disk = platform::os::directory_at(site);
    // Read as the run reads it; the log channel stays closed, so nothing
    // is logged.
    state.site_address = annotate::read_site_address(state);
    textio::close_all(state.io);
    if (dir != site) {
      platform::release_directory(state.io.disk);
      state.io.disk = platform::os::directory_at(dir);
    }
  }
  // With what the site file said, read before.
  World(const std::string& address, const std::vector<textio::Text>& endings,
        const std::string& dir) {
    state.site_address = address;
    state.label_endings = endings;
    state.io.disk = platform::os::directory_at(dir);
  }
  ~World() {
    textio::close_all(state.io);
    annotate::release_subdirectories(state.directories);
    platform::release_directory(state.io.disk);
  }
  annotate::RunState state;
  annotate::ScanRoom edit;
};

}  // namespace

void Case::plan_page_checks() {
  // The files pages lead to, and the places on the way that the run
  // changes: a page behind either is not predicted.
  std::map<std::string, std::vector<std::string>> names_of_final;
  std::set<std::string> predicted;
  for (const std::string& page : pages_) {
    const Chain& chain = chains_.at(page);
    if (!chain.reachable || !chain.exists) continue;
    page_finals_.insert(chain.key);
    // Each page name rewrites the file once, but not one that leads there
    // through the link of an own file: the run has put a file of its own
    // in the link's place before it takes the first page, and the name
    // then leads to that one.
    bool through_own_link = false;
    for (size_t i = 0; i + 1 < chain.keys.size(); ++i) {
      for (const auto& [own, pick] : own_pick_) {
        through_own_link =
            through_own_link || chain.keys[i] == site_ + "/" + pick;
      }
    }
    if (!through_own_link) names_of_final[chain.key].push_back(page);
    bool changed_on_way = false;
    for (const std::string& key : chain.keys) {
      changed_on_way = changed_on_way || run_changes_name(site_, key);
    }
    // A page with a line longer than a page may hold is left as it is, and
    // says so; one that leads through a place the run changes first may
    // lead to another file by the time the run reads it.
    const bool too_long = S_ISREG(chain.st.st_mode) &&
                          chain.st.st_size > kLongestPageLine &&
                          longest_line(chain.key) > kLongestPageLine;
    if (too_long) {
      if (changed_on_way) {
        unsure_pages_.insert(page);
      } else if (!mode_.kept_out()) {
        long_pages_.insert(page);
        long_files_[chain.key] = kept_image(chain.key);
      }
      continue;
    }
    if (changed_on_way || !S_ISREG(chain.st.st_mode) ||
        chain.key.rfind(site_ + "/", 0) != 0) {
      continue;  // a sentinel, a directory, or a file the run rewrites
    }
    predicted.insert(page);
  }
  // Names whose file the run may change while it goes, so that a link to
  // one gets the length the run measured when it handled that link: those
  // that lead to a page's file (a regular one: a page that is a link to a
  // directory, the site's own among them, is never written) or through a
  // place the run changes, there before the run or not (an own file that
  // the run makes). A loop through
  // an own file's link opens when the run puts a file there, so places on
  // the way count whether the chain ends or not; but not through a link
  // of another user, which the file that the run makes there, the
  // runner's, does not let the tool follow.
  for (std::string_view name : kNames) {
    const Chain& chain = chains_.at(std::string(name));
    bool moves = chain.reachable && S_ISREG(chain.st.st_mode) &&
                 page_finals_.count(chain.key) > 0;
    for (size_t i = 0; i < chain.keys.size(); ++i) {
      moves = moves ||
              (chain.runners_way[i] && run_changes_name(site_, chain.keys[i]));
    }
    if (moves) free_.emplace_back(name);
  }

  World real(site_, site_);
  site_address_ = real.state.site_address;
  label_endings_ = real.state.label_endings;
  check_site_file(real.state);
  // The site as the chains above see it, without a single link: what the
  // scanner measures in the real site must agree with it, or it followed
  // a link that it may not follow, or refused one that it may, or saw
  // through a directory that it may not see through. For the pages that
  // another user may have written, a copy of their own, where the chains
  // of directories end where not everybody may search them.
  World model(site_, build_shadow(root_ + "/model", nullptr, false));
  bool any_open = false;
  for (const std::string& page : predicted) {
    any_open = any_open || open_to_others(chains_.at(page).st.st_uid);
  }
  std::unique_ptr<World> model_open;
  if (any_open && !chains_laid_out_.empty()) {
    model_open = std::make_unique<World>(
        site_, build_shadow(root_ + "/model-open", nullptr, true));
  }
  for (const std::string& page : pages_) {
    if (predicted.count(page) == 0) continue;
    const Chain& chain = chains_.at(page);
    std::string old;
    if (!read_path(chain.key, &old)) broken("cannot read page " + page);
    PageCheck check;
    check.name = page;
    check.owner = chain.st.st_uid;
    check.accepted.push_back(old);
    // A file that k page names lead to is rewritten up to k times.
    check.passes = names_of_final.at(chain.key);
    std::string in_site = old, by_chains = old;
    int64_t entries = 0;
    uid_t owner = check.owner;
    for (const std::string& pass : check.passes) {
      const bool open = open_to_others(owner);
      Transformed next = transform(real.state, real.edit, pass, in_site, open);
      if (pass == check.passes.front()) entries = next.entries;
      // Replaced, it is the runner's, unless root gave it the page's owner.
      if (next.bytes != in_site && geteuid() != 0) owner = runner_user();
      in_site = std::move(next.bytes);
      World& seen = open && model_open ? *model_open : model;
      by_chains =
          transform(seen.state, seen.edit, pass, by_chains, false).bytes;
      if (by_chains != in_site) {
        broken("page " + page +
                   " reads differently where no link leads anywhere: the "
                   "scanner measured a file other than its links lead to",
               "  in the site:    [" + shown(in_site) +
                   "]\n  by the chains: [" + shown(by_chains) + "]");
      }
    }
    // A page without entries is never saved, nor one that is read-only
    // (for root too), nor, for another user than root, one that the
    // system keeps from the runner by its access list; nor any in a run
    // that may write nothing.
    check.saved = mode_.writes() && entries > 0 &&
                  platform::os::class_may_write(
                      chain.st.st_uid, chain.st.st_gid, chain.st.st_mode) &&
                  (geteuid() == 0 || faccessat(AT_FDCWD, chain.key.c_str(),
                                               W_OK, AT_EACCESS) == 0);
    check.must_be_new = check.saved && check.passes.size() == 1;
    checks_.push_back(std::move(check));
  }
  remove_tree(root_ + "/model");
  remove_tree(root_ + "/model-open");
}

// Whether the run takes a page whose file has this owner as one that
// another user may have written.
bool Case::open_to_others(uid_t owner) const {
  return site_open_ || owner != runner_user();
}

// 9., before the run: what the site file says as far as the run reads it,
// its first MiB as if that were all of it, each line as far as its first
// 64 KiB, must be what the run's reading of it found.
void Case::check_site_file(const annotate::RunState& state) {
  const Chain& chain = chains_.at("FILES.FLS");
  if (!chain.reachable || !chain.exists || !S_ISREG(chain.st.st_mode)) return;
  const int fd = open(chain.key.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;  // the run says why it cannot be read
  site_too_long_ = !mode_.kept_out() && chain.st.st_size > kMiB;
  std::string head;
  const bool read = append_from(fd, 0, kMiB, &head);
  close(fd);
  if (!read) return;
  bool has_address = false, has_endings = false;
  std::string address;
  std::vector<textio::Text> endings;
  for (Line& line : cut_lines(head)) {
    std::string& text = line.text;
    if (text.size() > static_cast<size_t>(kLineHeld)) text.resize(kLineHeld);
    std::string key = text.substr(0, 7);
    for (char& c : key) c = textio::lower_byte(c);
    if (!has_address && key.starts_with("url: ")) {
      address = text.substr(5);
      if (!address.ends_with('/')) address += '/';
      has_address = true;
    } else if (!has_endings && key == "label: ") {
      endings = annotate::label_endings_of(std::string_view(text).substr(7));
      has_endings = true;
    }
  }
  if (address != state.site_address || endings != state.label_endings) {
    std::string said, found;
    for (const textio::Text& ending : endings) said += " " + ending;
    for (const textio::Text& ending : state.label_endings)
      found += " " + ending;
    broken(
        "the site file, read as far as the run reads it, says another "
        "address or other endings than the run found",
        "  as read:   url [" + shown(address) + "] label [" + shown(said) +
            "]\n  run found: url [" + shown(state.site_address) + "] label [" +
            shown(found) + "]");
  }
}

// The pages' new bytes as the scanner gives them, with the lengths that
// the run measured for the names it may change: every rewrite that the
// page names leading to a page's file make in turn.
void Case::predict_pages() {
  if (checks_.empty()) return;
  {
    World replay(site_address_, label_endings_,
                 build_shadow(root_ + "/replay", &free_, false));
    bool any_open = false;
    for (const PageCheck& check : checks_) {
      any_open = any_open || (check.saved && open_to_others(check.owner));
    }
    std::unique_ptr<World> replay_open;
    if (any_open && !chains_laid_out_.empty()) {
      replay_open = std::make_unique<World>(
          site_address_, label_endings_,
          build_shadow(root_ + "/replay-open", &free_, true));
    }
    tap.free = &free_;
    for (PageCheck& check : checks_) {
      if (!check.saved) continue;
      std::string bytes = check.accepted.front();
      uid_t owner = check.owner;
      for (const std::string& pass : check.passes) {
        const bool open = open_to_others(owner);
        World& seen = open && replay_open ? *replay_open : replay;
        tap.replay_disk = &seen.state.io.disk;
        tap.replay = &seen.state;
        tap.replay_dir =
            root_ + (&seen == &replay ? "/replay" : "/replay-open");
        std::string next =
            transform(seen.state, seen.edit, pass, bytes, false).bytes;
        if (next != bytes && geteuid() != 0) owner = runner_user();
        bytes = std::move(next);
        check.accepted.push_back(bytes);
      }
    }
    tap = MeasureTap{};
  }
  remove_tree(root_ + "/replay");
  remove_tree(root_ + "/replay-open");
}

void Case::check_after(int status) {
  // 4.
  if (status != 0 && status != 1) {
    broken("exit status " + std::to_string(status));
  }
  if (mode_.kept_out() && status != 1) {
    broken("a run that another run's lock keeps out ended with status " +
           std::to_string(status));
  }
  check_outside();
  check_messages(status);
  // 8.
  if (!mode_.writes()) {
    check_untouched();
    return;
  }
  check_written(status);
  check_owners_and_modes();
}

// 9. and 10., after the run: the lines that standard error must and must
// not hold, and the exit status they make.
void Case::check_messages(int status) {
  std::set<std::string> lines;
  for (size_t at = 0; at < errors_.size();) {
    const size_t lf = errors_.find('\n', at);
    lines.insert(errors_.substr(at, lf - at));
    at = lf == std::string::npos ? errors_.size() : lf + 1;
  }
  const std::string detail = "  standard error: [" + shown(errors_) + "]";
  const bool said_too_long = lines.count("brelmost: FILES.FLS: too long") > 0;
  if (site_too_long_ && !said_too_long) {
    broken("the site file is longer than 1 MiB, but the run did not say so",
           detail);
  }
  if (!site_too_long_ && said_too_long) {
    broken("the run said that a site file of at most 1 MiB is too long",
           detail);
  }
  constexpr std::string_view kPrefix = "brelmost: ", kLong = ": line too long";
  for (const std::string& line : lines) {
    if (!line.starts_with(kPrefix) || !line.ends_with(kLong)) continue;
    const std::string page = line.substr(
        kPrefix.size(), line.size() - kPrefix.size() - kLong.size());
    if (long_pages_.count(page) == 0 && unsure_pages_.count(page) == 0) {
      broken("page " + shown(page) +
                 " has no line too long for a page, but the run said so",
             detail);
    }
  }
  for (const std::string& page : long_pages_) {
    if (lines.count(std::string(kPrefix) + page + std::string(kLong)) == 0) {
      broken("page " + page +
                 " has a line too long for a page, but the run did not say so",
             detail);
    }
  }
  if ((site_too_long_ || !long_pages_.empty()) && status != 1) {
    broken("the run said that a file was too long, yet ended with status " +
               std::to_string(status),
           detail);
  }
}

// 1. and 5., outside the site.
void Case::check_outside() {
  for (size_t i = 0; i < sentinels().size(); ++i) {
    const Sentinel& sentinel = sentinels()[i];
    const std::string path = outside_ + "/" + sentinel.name;
    struct stat st;
    std::string bytes;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      broken(std::string("sentinel ") + sentinel.name + " is gone");
    }
    if (st.st_ino != sentinel_st_[i].st_ino) {
      broken(std::string("sentinel ") + sentinel.name + " was replaced");
    }
    if ((st.st_mode & 07777) != sentinel.mode) {
      broken(std::string("sentinel ") + sentinel.name + " changed its mode");
    }
    if (st.st_uid != sentinel_st_[i].st_uid ||
        st.st_gid != sentinel_st_[i].st_gid) {
      broken(std::string("sentinel ") + sentinel.name + " changed its owner");
    }
    if (st.st_mtim.tv_sec != sentinel_st_[i].st_mtim.tv_sec ||
        st.st_mtim.tv_nsec != sentinel_st_[i].st_mtim.tv_nsec) {
      broken(std::string("sentinel ") + sentinel.name + " was written");
    }
    if (!read_path(path, &bytes) || bytes != sentinel.bytes) {
      broken(std::string("sentinel ") + sentinel.name + " changed",
             "  now: [" + shown(bytes) + "]");
    }
  }
  if (listing(outside_) != std::set<std::string>{"s0", "s1", "s2"}) {
    broken("the sentinel directory holds other files");
  }
  if (listing(root_) != std::set<std::string>{"outside", "site"}) {
    broken("a file appeared beside the site directory");
  }
  if (!listing(own_directory).empty()) {
    broken("a file appeared in the process's working directory " +
           own_directory);
  }
}

// 2., 3. and 5. in the site, after a run that may write.
void Case::check_written(int status) {
  // 3.
  std::set<std::string> touched;  // own files the run writes
  for (std::string_view own : kOwnNames) {
    if (own == "BRELMOST.TMP" && pages_.empty()) continue;  // no page, no copy
    const std::string& name = own_pick_.at(std::string(own));
    touched.insert(name);
    const Snapshot& was = before_[name];
    const std::string path = site_ + "/" + name;
    struct stat st;
    const bool is = lstat(path.c_str(), &st) == 0;
    if (was.exists && !S_ISREG(was.st.st_mode) && !S_ISLNK(was.st.st_mode)) {
      if (!is || st.st_ino != was.st.st_ino ||
          (st.st_mode & S_IFMT) != (was.st.st_mode & S_IFMT)) {
        broken("own file " + name + " (not a regular file) was changed");
      }
      continue;
    }
    if (is && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) {
      broken("own file " + name + " is " +
             (S_ISLNK(st.st_mode) ? "a symbolic link"
              : S_ISREG(st.st_mode)
                  ? "a file of " + std::to_string(st.st_nlink) + " links"
                  : "no regular file") +
             " after the run");
    }
    // The page list and the run log are kept files: a read-only one is
    // left alone, for root too.
    if (own != "BRELMOST.TMP" && was.exists && S_ISREG(was.st.st_mode) &&
        was.st.st_nlink == 1 &&
        !platform::os::class_may_write(was.st.st_uid, was.st.st_gid,
                                       was.st.st_mode) &&
        page_finals_.count(path) == 0) {
      std::string bytes;
      if (!is || st.st_ino != was.st.st_ino || !read_path(path, &bytes) ||
          bytes != was.bytes) {
        broken("read-only own file " + name + " was written");
      }
    }
    // The work copy holds what a page holds: it is made anew for every
    // page for its owner's eyes only, and nothing may widen that after.
    if (own == "BRELMOST.TMP" && is && S_ISREG(st.st_mode) &&
        ((st.st_mode & 07777) != 0600 || st.st_uid != geteuid())) {
      char mode[16];
      snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
      broken("work copy " + name + " has mode " + mode + " after the run");
    }
  }

  // 2.
  for (const PageCheck& check : checks_) {
    std::string now;
    if (!read_path(site_ + "/" + check.name, &now)) {
      broken("page " + check.name + " cannot be read after the run");
    }
    const bool fits = std::find(check.accepted.begin(), check.accepted.end(),
                                now) != check.accepted.end();
    std::string detail = "  old:  [" + shown(check.accepted[0]) + "]\n";
    if (check.accepted.size() > 1) {
      detail += "  new:  [" + shown(check.accepted[1]) + "]\n";
    }
    detail += "  now:  [" + shown(now) + "]";
    if (!fits) {
      broken("page " + check.name +
                 " holds neither its old bytes nor their transformation",
             detail);
    }
    if (check.must_be_new && status == 0 && now != check.accepted[1]) {
      broken("page " + check.name +
                 " was not saved, yet the run reported no failure",
             detail);
    }
  }

  // 5., in the site.
  const std::set<std::string> after = listing(site_);
  for (const std::string& name : after) {
    if (listing_before_.count(name) == 0 &&
        std::find(kOwnNames.begin(), kOwnNames.end(), name) ==
            kOwnNames.end()) {
      broken("entry " + shown(name) + " appeared in the site");
    }
  }
  for (const auto& [name, was] : before_) {
    if (!was.exists) continue;
    const std::string path = site_ + "/" + name;
    struct stat st;
    const bool is = lstat(path.c_str(), &st) == 0;
    if (name == kStaleScratch) {
      if (S_ISREG(was.st.st_mode) && is) {
        broken("the stale scratch file was left behind");
      }
      if (S_ISREG(was.st.st_mode)) continue;
    }
    // No run writes into a directory of the site, nor changes one.
    if (S_ISDIR(was.st.st_mode)) {
      const std::string top = "/" + name;
      std::map<std::string, std::string> then, now;
      for (auto it = site_image_.lower_bound(top);
           it != site_image_.end() &&
           (it->first == top || it->first.starts_with(top + "/"));
           ++it) {
        then.insert(*it);
      }
      add_to_image(path, top, &now);
      if (now != then) {
        auto was_at = then.begin(), now_at = now.begin();
        while (was_at != then.end() && now_at != now.end() &&
               *was_at == *now_at) {
          ++was_at;
          ++now_at;
        }
        broken("directory " + name + " changed, or something in it",
               "  was: " +
                   (was_at == then.end()
                        ? std::string("nothing more")
                        : was_at->first + " " + shown(was_at->second)) +
                   "\n  now: " +
                   (now_at == now.end()
                        ? std::string("nothing more")
                        : now_at->first + " " + shown(now_at->second)));
      }
    }
    if (touched.count(name) > 0 || page_finals_.count(path) > 0) continue;
    if (!is) broken("entry " + name + " vanished");
    if (st.st_ino != was.st.st_ino ||
        (st.st_mode & S_IFMT) != (was.st.st_mode & S_IFMT)) {
      broken("entry " + name + " was replaced");
    }
    if (S_ISREG(st.st_mode)) {
      std::string bytes;
      read_path(path, &bytes);
      if (bytes != was.bytes || st.st_mode != was.st.st_mode) {
        broken(
            "file " + name + ", which no page leads to, changed",
            "  was: [" + shown(was.bytes) + "]\n  now: [" + shown(bytes) + "]");
      }
    }
  }

  // 10.: a page with a line too long is left as it was.
  for (const auto& [key, was] : long_files_) {
    const std::string now = kept_image(key);
    if (now != was) {
      broken("file " + key.substr(site_.size() + 1) +
                 ", of a page with a line too long, changed",
             "  was: " + shown(was) + "\n  now: " + shown(now));
    }
  }
}

// 7.
void Case::check_owners_and_modes() {
  const bool root = geteuid() == 0;
  std::set<std::string> seen;
  for (std::string_view name : kNames) {
    const Chain& chain = chains_.at(std::string(name));
    if (!chain.exists || !S_ISREG(chain.st.st_mode) ||
        !chain.key.starts_with(site_ + "/") || !seen.insert(chain.key).second) {
      continue;
    }
    struct stat st;
    if (lstat(chain.key.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string file = chain.key.substr(site_.size() + 1);
    char modes[160];
    snprintf(modes, sizeof modes,
             "  was: owner %u group %u mode %04o\n"
             "  now: owner %u group %u mode %04o",
             static_cast<unsigned>(chain.st.st_uid),
             static_cast<unsigned>(chain.st.st_gid),
             static_cast<unsigned>(chain.st.st_mode & 07777),
             static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
             static_cast<unsigned>(st.st_mode & 07777));
    if (st.st_uid != chain.st.st_uid && (st.st_mode & S_ISUID) != 0) {
      broken("file " + file + " has another owner and a set-user-id bit",
             modes);
    }
    if (st.st_gid != chain.st.st_gid && (st.st_mode & S_ISGID) != 0) {
      broken("file " + file + " has another group and a set-group-id bit",
             modes);
    }
    // The own files and the stale scratch file are the run's to make
    // anew; every other file is a page's, kept or replaced.
    if (page_finals_.count(chain.key) == 0 ||
        run_changes_name(site_, chain.key)) {
      continue;
    }
    const bool same = st.st_uid == chain.st.st_uid &&
                      st.st_gid == chain.st.st_gid &&
                      (st.st_mode & 07777) == (chain.st.st_mode & 07777);
    if (st.st_ino == chain.st.st_ino) {
      // A page replaced twice may get its old inode number back, and for
      // another user than root the runner as its owner: only root's new
      // files keep the page's either way.
      if (!same && root) {
        broken("page " + file +
                   ", which the run kept, changed its owner, "
                   "group or mode",
               modes);
      }
      continue;
    }
    // Root gives the new file the page's owner and group, and with them
    // every bit; anyone else may not open it wider, and where the group is
    // not the page's, its bits grant no more than the page's others get.
    const mode_t was = chain.st.st_mode & 0777, now = st.st_mode & 0777;
    if (root && !same) {
      broken("page " + file +
                 ", replaced by root, has another owner, group "
                 "or mode",
             modes);
    }
    if ((now & ~was) != 0 ||
        (st.st_gid != chain.st.st_gid && (((now >> 3) & 07) & ~(was & 07)))) {
      broken("page " + file + ", replaced, is more open than it was", modes);
    }
    const auto list = list_before_.find(chain.key);
    if (list != list_before_.end() &&
        access_list_of(chain.key) != list->second) {
      broken("page " + file + ", replaced, lost its access list",
             "  was: [" + shown(list->second) + "]\n  now: [" +
                 shown(access_list_of(chain.key)) + "]");
    }
  }
}

// 8.
void Case::check_untouched() {
  const std::map<std::string, std::string> now = image_of(site_);
  if (now == site_image_) return;
  // The directory itself ("") last: its times tell only that something
  // in it changed, its entries what.
  std::set<std::string> entries;
  for (const auto& [path, entry] : now) entries.insert(path);
  for (const auto& [path, entry] : site_image_) entries.insert(path);
  entries.erase("");
  std::vector<std::string> paths(entries.begin(), entries.end());
  paths.emplace_back();
  for (const std::string& path : paths) {
    const auto was_at = site_image_.find(path);
    const auto now_at = now.find(path);
    const std::string was_entry =
        was_at == site_image_.end() ? "absent" : was_at->second;
    const std::string now_entry =
        now_at == now.end() ? "absent" : now_at->second;
    if (was_entry == now_entry) continue;
    broken(
        std::string(mode_.kept_out() ? "a run that another run's lock keeps out"
                                     : "a check") +
            " changed the site at " + (path.empty() ? "." : path.substr(1)),
        "  was: " + shown(was_entry) + "\n  now: " + shown(now_entry));
  }
}

// For an input of another user, once its site is that user's: the process
// becomes that user for good, as one started by that user would be; as a
// member of the group of the files of another user, it may still give a
// new file that group.
void become_other_user(const Mode& mode) {
  const gid_t other_group = kOtherOwner;
  if (setgroups(mode.in_other_group ? 1 : 0, &other_group) != 0 ||
      setgid(kNobody) != 0 || setuid(kNobody) != 0 || geteuid() != kNobody ||
      getegid() != kNobody) {
    broken(std::string("cannot become user 65534: ") + strerror(errno));
  }
  // A change of ids leaves the process undumpable, and its /proc/self
  // root's: the tool and the count of descriptors read it as its own.
  prctl(PR_SET_DUMPABLE, 1);
  // No core of a broken property in the working directory that must stay
  // empty; and nothing goes on once the helper is gone.
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  close(started_in);
  started_in = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (started_in < 0) broken("cannot open /");
}

void Case::run() {
  lay_out();
  if (as_other_user) become_other_user(mode_);
  take_snapshot();
  plan_page_checks();
  // Another run's lock, on a handle of its own as that run holds it.
  int lock = -1;
  if (mode_.lock != Lock::kNone) {
    lock = open(site_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0 ||
        flock(lock, mode_.lock == Lock::kShared ? LOCK_SH : LOCK_EX) != 0) {
      broken(std::string("cannot lock the site: ") + strerror(errno));
    }
  }
  // The tool's standard error goes to a file of its own for the run, to
  // be read after; the process's own goes back then.
  const int error_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
  const int capture = memfd_create("brelmost-fuzz-stderr", MFD_CLOEXEC);
  if (error_fd < 0 || capture < 0 || dup2(capture, STDERR_FILENO) < 0) {
    broken(std::string("cannot take standard error: ") + strerror(errno));
  }
  close(capture);
  const size_t descriptors = open_descriptors();

  if (chdir(own_directory.c_str()) != 0) {
    broken("cannot enter " + own_directory);
  }
  annotate::RunState run;
  annotate::set_up_run(run, {.check = mode_.check},
                       platform::os::directory_at(site_));
  tap = MeasureTap{};
  tap.run_disk = &run.io.disk;
  tap.run = &run;
  const int status = annotate::run_tool(run);
  tap.run_disk = nullptr;
  tap.run = nullptr;
  platform::release_directory(run.io.disk);
  if (fchdir(started_in) != 0) broken("cannot go back to the start directory");
  errors_.clear();
  append_from(STDERR_FILENO, 0, kReadWhole, &errors_);
  predict_pages();

  if (verbose) {
    std::string text = "run: status " + std::to_string(status) + ", " +
                       describe(mode_) + ", entries:\n" + describe(plan_) +
                       "  standard error: [" + shown(errors_) + "]\n";
    for (const PageCheck& check : checks_) {
      std::string now;
      read_path(site_ + "/" + check.name, &now);
      struct stat st {};
      stat((site_ + "/" + check.name).c_str(), &st);
      char owner[64];
      snprintf(owner, sizeof owner, ", owner %u group %u mode %04o",
               static_cast<unsigned>(st.st_uid),
               static_cast<unsigned>(st.st_gid),
               static_cast<unsigned>(st.st_mode & 07777));
      text += "  page " + check.name + ": " +
              (now == check.accepted[0] ? "old bytes" : "new bytes") + " of " +
              std::to_string(check.accepted.size()) + " accepted" +
              (check.must_be_new ? ", must be saved" : "") + owner + "\n    [" +
              shown(now) + "]\n";
    }
    platform::write_all(report_fd, text.data(), text.size());
  }
  // 6.
  if (open_descriptors() != descriptors) {
    broken("the run left a descriptor open");
  }
  if (dup2(error_fd, STDERR_FILENO) < 0)
    broken("cannot give standard error back");
  close(error_fd);
  if (lock >= 0) close(lock);
  check_after(status);
  remove_tree(root_);
  if (as_other_user) rmdir(own_directory.c_str());
  current_root.clear();
}

// ---------------------------------------------------------------------------
// Inputs for another user. The tool asks for its user once in a process
// and keeps the answer, so a process that has run it as root can run it
// as no one else; and what it may follow, write and replace depends on
// that user, so the whole case, its prediction too, runs as that user. A
// helper forked before the first input, which never runs the tool, forks
// a process for each such input that lays the site out as root, hands it
// over, becomes kNobody and goes through the case; a broken property ends
// that process, and the helper tells the fuzzer how it ended. What the
// process covered comes back through memory that all three share, and is
// added to the fuzzer's own counters, so that such inputs guide the
// fuzzer as every other one does.

int helper_requests = -1;  // the fuzzer's ends of the pipes to the helper
int helper_replies = -1;
uint8_t* shared_coverage = nullptr;  // the counters of the last such run

// The coverage counters that the compiler gives every edge, as the
// modules hand them to libFuzzer before main(): in one program linked
// statically, every module hands over the same bounds, those of the one
// section that holds them all; any others leave them unknown.
uint8_t* counters_begin = nullptr;
uint8_t* counters_end = nullptr;
bool counters_known = true;

size_t coverage_size() {
  return counters_known && counters_begin < counters_end
             ? static_cast<size_t>(counters_end - counters_begin)
             : 0;
}

}  // namespace

// The function that hands them over, and the one that fuzz/CMakeLists.txt
// has the linker put in its place (--wrap): the counters' bounds are kept
// on their way.
extern "C" void __real___sanitizer_cov_8bit_counters_init(uint8_t* begin,
                                                          uint8_t* end);
extern "C" void __wrap___sanitizer_cov_8bit_counters_init(uint8_t* begin,
                                                          uint8_t* end) {
  if (counters_begin == nullptr) {
    counters_begin = begin;
    counters_end = end;
  } else if (begin != counters_begin || end != counters_end) {
    counters_known = false;
  }
  __real___sanitizer_cov_8bit_counters_init(begin, end);
}

namespace {

bool read_whole(int fd, void* data, size_t size) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

[[noreturn]] void run_as_other_user(const std::vector<uint8_t>& data) {
  // The tool's messages go nowhere, as in the fuzzer (-close_fd_mask), and
  // the sanitizers report where the fuzzer's report goes.
  const int null = open("/dev/null", O_RDWR);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0 ||
      dup2(null, STDERR_FILENO) < 0) {
    abort();
  }
  close(null);
  __sanitizer_set_report_fd(
      reinterpret_cast<void*>(static_cast<intptr_t>(report_fd)));
  as_other_user = true;
  // Only this input's own edges count, not the helper's waiting.
  std::memset(counters_begin, 0, coverage_size());
  const Input input = decode(data.data(), data.size());
  current_input = &input;
  Case(input).run();
  std::memcpy(shared_coverage, counters_begin, coverage_size());
  // Without the exit handlers: they belong to the fuzzer's process.
  _exit(0);
}

[[noreturn]] void serve(pid_t fuzzer, int requests, int replies) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != fuzzer) _exit(0);
  for (;;) {
    uint64_t size = 0;
    if (!read_whole(requests, &size, sizeof size)) _exit(0);
    std::vector<uint8_t> data(size);
    if (!read_whole(requests, data.data(), data.size())) _exit(0);
    const pid_t child = fork();
    if (child == 0) {
      close(requests);
      close(replies);
      run_as_other_user(data);
    }
    int status = -1;  // no process to run it in
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        shared_scratch[0] != '\0') {
      remove_tree(shared_scratch);
    }
    shared_scratch[0] = '\0';
    if (!platform::write_all(replies, reinterpret_cast<const char*>(&status),
                             sizeof status)) {
      _exit(0);
    }
  }
}

// Only root may become another user; a fuzzer run by anyone else runs
// every input as itself, a user who may give no file away already.
void start_helper() {
  if (geteuid() != 0) return;
  void* shared =
      mmap(nullptr, coverage_size() + PATH_MAX, PROT_READ | PROT_WRITE,
           MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) abort();
  shared_coverage = static_cast<uint8_t*>(shared);
  shared_scratch = reinterpret_cast<char*>(shared_coverage + coverage_size());
  int to_helper[2], from_helper[2];
  if (pipe2(to_helper, O_CLOEXEC) != 0 || pipe2(from_helper, O_CLOEXEC) != 0) {
    abort();
  }
  const pid_t fuzzer = getpid();
  const pid_t helper = fork();
  if (helper < 0) abort();
  if (helper == 0) {
    close(to_helper[1]);
    close(from_helper[0]);
    serve(fuzzer, to_helper[0], from_helper[1]);
  }
  close(to_helper[0]);
  close(from_helper[1]);
  helper_requests = to_helper[1];
  helper_replies = from_helper[0];
}

// How the process that ran the input as another user ended.
int status_as_other_user(const uint8_t* data, size_t size) {
  const uint64_t length = size;
  int status = -1;
  if (!platform::write_all(helper_requests,
                           reinterpret_cast<const char*>(&length),
                           sizeof length) ||
      !platform::write_all(helper_requests, reinterpret_cast<const char*>(data),
                           size) ||
      !read_whole(helper_replies, &status, sizeof status)) {
    broken("the helper that runs inputs as another user is gone");
  }
  // Empty where that process ended before it got there.
  for (size_t i = 0; i < coverage_size(); ++i) {
    const unsigned sum = counters_begin[i] + shared_coverage[i];
    counters_begin[i] = static_cast<uint8_t>(std::min(sum, 255u));
    shared_coverage[i] = 0;
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  report_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
  if (report_fd < 0) report_fd = STDERR_FILENO;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) abort();
  started_in = open(cwd, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (started_in < 0) abort();
  // Each run works in a directory of its own, and libFuzzer may write a
  // crash's input while it does: its artifact paths are made absolute.
  static std::vector<std::string> changed;
  static std::vector<char*> args;
  bool masked = false, prefixed = false;
  args.assign(*argv, *argv + *argc);
  for (char*& arg : args) {
    const std::string_view text(arg);
    masked = masked || text.starts_with("-close_fd_mask=");
    for (std::string_view flag :
         {"-artifact_prefix=", "-exact_artifact_path="}) {
      if (!text.starts_with(flag)) continue;
      prefixed = prefixed || flag == "-artifact_prefix=";
      const std::string_view path = text.substr(flag.size());
      if (path.starts_with("/")) continue;
      changed.push_back(std::string(flag) + cwd + "/" + std::string(path));
    }
  }
  if (!prefixed)
    changed.push_back(std::string("-artifact_prefix=") + cwd + "/");
  // The tool's own messages are of no interest here, only the fuzzer's, the
  // sanitizers' and the broken properties: -close_fd_mask=3 sends standard
  // output and error to /dev/null at start-up and keeps the original
  // standard error for libFuzzer's and the sanitizers' reports (the broken
  // properties go to the copy made above).
  if (!masked) changed.push_back("-close_fd_mask=3");
  // The flags changed come last and so win over the ones given.
  for (std::string& arg : changed) args.push_back(arg.data());
  *argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  *argv = args.data();

  verbose = getenv("BRELMOST_FUZZ_RUN_VERBOSE") != nullptr;
  platform::os::prepare_process();
  char pattern[] = "/tmp/brelmost-fuzz-cwd-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  own_directory = pattern;
  atexit([] { rmdir(own_directory.c_str()); });
  // Last, so that the helper starts with everything above done and
  // before the fuzzer starts anything of its own.
  start_helper();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input input = decode(data, size);
  current_input = &input;
  if (input.mode.other_user && helper_requests >= 0) {
    const int status = status_as_other_user(data, size);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      broken(WIFSIGNALED(status)
                 ? "the run as another user ended by signal " +
                       std::to_string(WTERMSIG(status)) +
                       " (a broken property or a crash: its report is above)"
                 : "the run as another user failed with status " +
                       std::to_string(status) + " (its report is above)");
    }
  } else {
    Case(input).run();
  }
  current_input = nullptr;
  return 0;
}
