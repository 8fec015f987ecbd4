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
  int dir_fd = -100;     // AT_FDCWD unless a test points it elsewhere
  std::string dir_path;  // the same directory as a path ("." by default)
  bool indexed = false;
  std::vector<std::string> entries;  // every name, as the directory gave it
  // Name with a-z folded to A-Z -> the entries of that folded name, in
  // listing order.
  std::unordered_map<std::string, std::vector<std::string>> by_folded;
  // Files reached through a symlink or a hard link, by device and inode,
  // and whether they turned out to be another entry of the directory.
  std::vector<std::pair<std::pair<dev_t, ino_t>, bool>> linked_files;
};

// A Disk for the process's current directory.
Disk current_directory();
// A Disk for `path` (tests point the tool at a scratch directory this way);
// its dir_fd is -1 when the directory cannot be opened.
Disk directory_at(const std::string& path);
void release_directory(Disk& disk);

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
// directory into the index unless it has one.
std::vector<std::string> list_pages(Disk& disk);

// The length of the regular file `name` (through symlinks): -1 when there
// is none (absent, dangling, or no regular file), 0 when it exists but the
// process may not read it. The resolver's look-up (through a symlink, one
// more) and an access check: nothing is opened or created.
int64_t measure_file(Disk& disk, std::string_view name);
// Reading: an existing regular file; its length goes to *length.
int open_for_reading(Disk& disk, std::string_view name, int64_t* length);
// Writing: an existing regular file emptied, or a new one (mode 0666 less
// the umask). A name that reaches another entry of the directory (a page,
// the site file, a linked file) through a symlink or a hard link is
// refused: emptying it would destroy that file. A file whose write bit is
// clear for the process's class (see writable_by_class) is refused, for
// root too. *readable (when given) tells whether the descriptor may also
// be read from, as it is wherever the file's mode allows.
int open_for_writing(Disk& disk, std::string_view name,
                     bool* readable = nullptr);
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

// Raw descriptor I/O that retries EINTR and short transfers. open_at is
// openat(), retried when a slow file system (NFS, FUSE) is interrupted.
int open_at(int dir_fd, const char* path, int flags, mode_t mode = 0);
bool write_all(int fd, const char* data, size_t size);
// Bytes read (0 at the end), or -1 on an error.
ssize_t read_some(int fd, char* data, size_t size);
bool close_fd(int fd);

// Writes to standard output at once; errors (a closed pipe) are ignored.
void write_console(std::string_view text);

// Once at start: a closed console pipe or the file-size limit must turn
// into failed writes, never into a signal that ends the run.
void prepare_process();

}  // namespace textio
