// The tool's own view of files and directories: what the system's calls
// (os.h) and the rules above them (directory_index.h, opening.h,
// new_file.h) speak. Plain data; the functions that work on it live with
// those rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// An open file or directory of the system (a descriptor, or a Windows
// handle), as the tool passes it around without looking inside.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

enum class FileKind : uint8_t { kRegular, kDirectory, kLink, kOther };

// What tells one file from every other on the machine.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};
struct FileIdHash {
  size_t operator()(const FileId& id) const {
    return std::hash<uint64_t>{}(id.index * 0x9E3779B97F4A7C15ull ^ id.volume);
  }
};

// An entry as the system shows it (a link itself, not what it leads to).
struct FileStatus {
  FileKind kind = FileKind::kOther;
  FileId id;
  // False where a look at a name tells no identity (on Windows only an
  // open file tells it): a file opened after such a look is checked by
  // its kind, size and time instead.
  bool id_known = true;
  int64_t size = 0;
  int64_t modified = 0;  // in the system's own unit, for comparison only
  // When the file's status last changed (POSIX; 0 where the system keeps
  // no such time): a rewrite that puts the modification time back still
  // moves it.
  int64_t changed = 0;
  uint32_t links = 1;
  // The write bit of the class the process falls in (owner, else group,
  // else other) is clear, or the read-only attribute is set: for root too.
  bool read_only = false;
  // It belongs to the user running the tool (always so where the system
  // has no owners the tool can check).
  bool runners = true;
  // The system's own owner, group and mode bits, which only the platform's
  // code reads.
  uint32_t owner = 0, group = 0, mode = 0;
};

// Every entry of a directory as one listing gave it: the names one after
// another in one block and where each begins, in listing order, so that a
// directory of many thousands of entries costs little more than its
// names. Kept up to date for the files the tool itself makes and removes.
struct DirectoryIndex {
  // Per entry: its kind as the listing told it (kUnknownKind where it
  // did not), the length of its name, its name.
  std::string records;
  // Where each entry's record begins, in listing order.
  std::vector<uint32_t> order;
};
// The kind byte of an entry whose listing did not tell its kind.
inline constexpr uint8_t kUnknownKind = 0xFF;

// The directory that every file name of the tool is relative to, with an
// index of its entries for matching names without regard to letter case.
// The index is built from one directory scan (the page listing, or the
// first name that does not exist as written). From then on it answers
// which names exist: no look-up scans the directory again, and a name it
// does not hold is absent without asking the file system.
//
// A Disk owns the handles it holds: moved, they go with it; destroyed, it
// closes them (release_directory flushes and unlocks first), so that
// memory running out anywhere leaves no directory open.
struct Disk {
  Disk() = default;
  Disk(Disk&& other) noexcept;
  Disk& operator=(Disk&& other) noexcept;
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;
  ~Disk();
  // (Every field below is moved by the two above.)
  Handle dir = kNoHandle;  // the directory, held open for the whole run
  std::string path;        // where the system needs names by path: its path
  FileId id;               // the directory's own identity
  // What its mode bits say of other users: whether one may have put a
  // page there (it belongs to another user, or its group or everybody may
  // write it), and whether everybody may look names up in it. Where the
  // system keeps no such bits: neither may write, all may search.
  bool writable_by_others = false;
  bool searchable_by_all = true;
  bool scanned = false;  // its listing was read (or tried)
  bool indexed = false;  // ... and read whole
  // Why the listing was not read whole (0: it was, or was not tried).
  int listing_error = 0;
  DirectoryIndex index;
  // Directories that got a page by a rename since they were last flushed
  // (other than `dir` itself, which `renamed_here` stands for), held
  // open so that each is flushed once; a few at a time.
  std::vector<Handle> renamed_dirs;
  bool renamed_here = false;
  // The first flush of a directory that failed, for the end of the run.
  int flush_error = 0;
  // What holds the directory's lock while the run has it (`dir` itself,
  // where the lock is one on the directory).
  Handle lock = kNoHandle;
  // Whether new files of the directory inherit an access list from it
  // (-1: not asked yet).
  int8_t passes_on_access_list = -1;
};

// How a name turned out: `usable` is false for names that can name no file
// of the directory; `exists` tells whether an entry of that name (as
// written, or in another letter case) is there, and `name` is the entry's
// real name, or the name as given when there is none. `error` is the
// system's reason when the look-up failed for another reason than absence
// (exists is then false, and the name is no absent one).
struct Resolved {
  bool usable = false;
  bool exists = false;
  int error = 0;
  std::string name;
  FileStatus entry;  // the entry itself (not followed), when it exists
};

// Where a name of the directory leads: the directory that holds the file
// and the file's name there, with the entry's own status (not followed).
// For a symbolic link that may be followed it is the file at the end of
// the chain, in whatever directory that lies; `dir` is then one of its
// own, which release_located closes.
struct Located {
  Handle dir = kNoHandle;
  bool own_dir = false;
  std::string dir_path;  // where the system needs names by path
  std::string name;
  FileStatus entry;
  int error = 0;  // why the walk failed (Reach::kFailed)
};

// How following a name went (see locate in os.h).
enum class Reach { kFound, kAbsent, kRefused, kFailed };

// A file opened for reading, with what identifies it: where it lies, and
// its status at the open, so that the file replaced later can be proved
// to be the file that was read.
struct Source {
  Handle handle = kNoHandle;
  Located where;
  FileStatus opened;
};
enum class Opened {
  kOpen,
  kNoFile,       // no such entry, or a dangling link
  kRefusedLink,  // a symbolic link that may not be followed
  kDirectory,    // a directory (or a link that may be followed to one)
  kFailed,       // no regular file otherwise, or the open failed
};

// What measuring a file found.
struct Length {
  // The length of the regular file at this moment: -1 when there is none
  // (absent, a dangling link or one that may not be followed, or no
  // regular file), 0 when it exists but the process may not read it.
  int64_t bytes = -1;
  // The system's reason when the look-up failed for another reason than
  // absence: the file may well be there (bytes is -1).
  int error = 0;
  // The entry's name as the directory holds it (the name as given when
  // there is none), and whether that entry is a symbolic link.
  std::string found;
  bool through_link = false;
  // The file measured.
  FileId id;
};

// How opening a subdirectory went.
enum class Entered { kOpen, kAbsent, kFailed };

// One step of the way to a directory: the entry taken (its name as the
// directory holds it) and the identity of the directory it led to.
struct RouteStep {
  std::string name;
  FileId id;
};

// How taking a directory's lock went.
enum class Locked { kYes, kHeld, kUnsupported };

// How an own file of the tool is opened for writing.
enum class OwnFile {
  kKept,   // emptied and written, keeping its mode (page list, run log)
  kFresh,  // always created anew, readable and writable by its owner only
};

// A page's new content on its way: a new file beside the file that was
// read, which takes the page's place only when it is whole.
struct NewFile {
  Handle handle = kNoHandle;
  Handle dir = kNoHandle;  // the page's directory, held by its Source
  std::string dir_path;
  std::string name;      // empty while the file has no name yet
  bool unnamed = false;  // the system made it without a name
  uint32_t mode = 0;     // the bits it gets once its bytes are written
  // It may have inherited an access list from its directory (which the
  // page may lack): false where the directory passes none on.
  bool may_inherit = true;
};

}  // namespace platform
