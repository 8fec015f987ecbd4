// The thin layer between the tool and the operating system: the directory
// the tool works in, its name resolver, opening files safely, the page
// listing, the atomic replacement of a page and the console. Everything
// here retries EINTR and short transfers, and reports failure by its result
// instead of raising or printing anything.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace textio {

// The directory that every file name of the tool is relative to, with an
// index of its entries for matching names without regard to letter case.
// The index is built from one directory scan (the page listing, or the
// first name that does not exist as written) and kept up to date for the
// files the tool itself creates and removes. From then on it answers which
// names exist: no look-up scans the directory again, and a name it does not
// hold is absent without asking the file system.
struct Disk {
  int dir_fd = -1;       // the directory, held open for the whole run
  bool scanned = false;  // its listing was read (or tried)
  bool indexed = false;  // ... and read whole
  std::vector<std::string> entries;  // every name, as the directory gave it
  // Name with a-z folded to A-Z -> the entries of that folded name, in
  // listing order.
  std::unordered_map<std::string, std::vector<std::string>> by_folded;
  // Directories that got a page by a rename since they were last flushed
  // (other than dir_fd itself, which `renamed_here` stands for), held
  // open so that each is flushed once at the end of the run.
  std::vector<int> renamed_dirs;
  bool renamed_here = false;
  // Regular files (device and inode) that an open has proved the process
  // may read: a file linked again is looked at, not opened again.
  struct FileKey {
    uint64_t device, inode;
    bool operator==(const FileKey&) const = default;
  };
  struct FileKeyHash {
    size_t operator()(const FileKey& key) const {
      return std::hash<uint64_t>{}(key.inode * 0x9E3779B97F4A7C15ull ^
                                   key.device);
    }
  };
  std::unordered_set<FileKey, FileKeyHash> readable;
};

// Makes `path` the process's current directory, as if the tool had been
// started there. False, with *problem saying why, when it is no directory
// or cannot be entered.
bool enter_directory(const std::string& path, std::string* problem);
// A Disk for the process's current directory; its dir_fd is -1 when the
// directory cannot be opened.
Disk current_directory();
// A Disk for `path` (tests point the tool at a scratch directory this way).
Disk directory_at(const std::string& path);
// Flushes every directory that got a page since the last flush, so that
// the renames survive a power loss, and closes what the disk holds.
void release_directory(Disk& disk);
void flush_directories(Disk& disk);

// Listing order: names compared with a-z folded to A-Z, ties by plain bytes.
bool listed_before(std::string_view a, std::string_view b);
// Folds a-z to A-Z, the key under which names match without letter case.
std::string folded_name(std::string_view name);

// How a name turned out: `usable` is false for names that can name no file
// of the directory (empty, holding NUL or "/"); `exists` tells whether an
// entry of that name (as written, or in another letter case) is there, and
// `name` is the entry's real name, or the name as given when there is none.
struct Resolved {
  bool usable = false;
  bool exists = false;
  std::string name;
  struct stat entry {};  // the entry itself (not followed), when it exists
};
Resolved resolve_name(Disk& disk, std::string_view name);

// The names of every entry whose name ends in ".html" in any letter case,
// in listing order; names holding CR or LF are left out. Scans the
// directory into the index unless it has one; disk.indexed tells whether
// the listing was read whole.
std::vector<std::string> list_pages(Disk& disk);

// Where a name of the directory leads: the directory that holds the file
// and the file's name there, with the entry's own status (not followed).
// For a symbolic link that may be followed it is the file at the end of
// the chain, in whatever directory that lies; `dir_fd` is then one of its
// own, which release_located closes.
struct Located {
  int dir_fd = -1;
  bool own_dir = false;
  std::string name;
  struct stat entry {};
};
void release_located(Located& where);

enum class Reach { kFound, kAbsent, kRefused };
// Where `resolved` leads. A symbolic link is followed only when it, and
// every link met on the way, belongs to the user running the tool or to
// the owner of what the link leads to: a link that someone else planted
// must not make the tool read, measure or write a file that only its user
// may (kRefused). A dangling link, a loop and an entry that vanished are
// kAbsent. The entry at the end may be of any kind.
Reach locate(const Disk& disk, const Resolved& resolved, Located* where);

// A file opened for reading, with what identifies it: where it lies, and
// its status at the open, so that the file replaced later can be proved
// to be the file that was read.
struct Source {
  int fd = -1;
  Located where;
  struct stat opened {};
};
enum class Opened {
  kOpen,
  kNoFile,       // no such entry, or a dangling link
  kRefusedLink,  // a symbolic link that may not be followed
  kFailed,       // not a regular file, or the open failed
};
// Opens the regular file `name` (its symbolic link followed as locate()
// allows). Unless it is open, *problem says why in a few words ("not a
// regular file", "cannot open: <reason>", ...).
Opened open_source(Disk& disk, std::string_view name, Source* source,
                   std::string* problem);
void close_source(Source& source);

// The length of the regular file `name` at this moment: -1 when there is
// none (absent, a dangling link or one that may not be followed, or no
// regular file), 0 when it exists but the process may not read it.
// Opening it for reading is what proves that it may be read, and the
// length is that of the file opened: nothing is created, nothing blocks.
// A file proved readable before is only looked at again: a link named
// many times costs one look-up each, and a file that the run replaced
// meanwhile (another inode) is opened anew.
// *found, when given, is the entry's name as the directory holds it (the
// name as given when there is none).
int64_t measure_file(Disk& disk, std::string_view name,
                     std::string* found = nullptr);

// The directory that `entry` of `parent` is (its symbolic link followed as
// locate() allows), as a Disk of its own with its own index. False when it
// is no directory, cannot be opened, or is a link that may not be
// followed.
bool open_subdirectory(const Disk& parent, const Resolved& entry, Disk* child);

// How an own file of the tool is opened for writing.
enum class OwnFile {
  kKept,   // emptied and written, keeping its mode (page list, run log)
  kFresh,  // always created anew, readable and writable by its owner only
};
// Opens one of the tool's own files for writing (and reading, where the
// file allows it). Such a file is written only when it is a regular file
// of the directory with one link that belongs to the user running the
// tool: any other entry of that name (a symbolic link, a second name of
// another file, a file of another user) is removed and a fresh file made
// in its place, following nothing, so that the tool never truncates or
// writes a file that it did not create under that name. A directory or
// another non-regular entry of that name is left alone, and a read-only
// file is not written (for root too): -1, with *problem saying why.
int open_own_file(Disk& disk, std::string_view name, OwnFile kind,
                  std::string* problem);
// Update: an existing regular file unchanged (read-only when it cannot be
// written), or a new empty one.
int open_for_update(Disk& disk, std::string_view name);
// Removes a file (never a directory); a missing one is no error.
void remove_file(Disk& disk, std::string_view name);

// The effective user and group of the process.
struct ProcessIds {
  uid_t user;
  gid_t group;
};
ProcessIds process_ids();

// Whether the write bit of the class (owner, else group, else other) that
// the process falls in is set: the file's own read-only mark, for root too.
bool writable_by_class(const struct stat& st);

// Failures that a test asks for, to prove that each one is handled where
// the system would give it: each count is the number of calls still to
// fail that way. All zero in a real run.
struct InjectedFaults {
  int failed_flushes = 0;         // flush_to_disk fails with EIO
  int interrupted_writes = 0;     // a write is interrupted (EINTR) at once
  bool no_unnamed_files = false;  // the file system refuses O_TMPFILE
};
InjectedFaults& injected_faults();

// fsync() that retries EINTR, which POSIX allows it to give.
bool flush_to_disk(int fd);

// Raw descriptor I/O that retries EINTR and short transfers. open_at is
// openat(), retried when a slow file system (NFS, FUSE) is interrupted.
int open_at(int dir_fd, const char* path, int flags, mode_t mode = 0);
bool write_all(int fd, const char* data, size_t size);
// Bytes read (0 at the end), or -1 on an error.
ssize_t read_some(int fd, char* data, size_t size);
bool close_fd(int fd);
// Bytes read at `offset` without moving the descriptor's position (0 at
// the end), or -1 on an error.
int64_t read_at(int fd, char* data, size_t size, int64_t offset);

// Writes to standard output at once; errors (a closed pipe) are ignored.
// On a terminal every control byte but TAB, CR and LF, and DEL, shows as
// "?": a file name must not send control sequences to the terminal.
void write_console(std::string_view text);
// The same for standard error.
void write_error(std::string_view text);
// The reason the system gives for `error` (an errno value).
std::string reason_of(int error);

// Once at start: a closed console pipe or the file-size limit must turn
// into failed writes, never into a signal that ends the run.
void prepare_process();

}  // namespace textio
