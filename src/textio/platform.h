// The thin layer between the tool and the operating system: the directory
// the tool works in, its name resolver, opening files safely, the page
// listing, the atomic replacement of a page, the console and the clock.
// It speaks only the tool's own types: the system's code lives in
// platform_posix.cc and replace_posix.cc, or platform_win32.cc and
// replace_win32.cc, and what both share (the name index, the listing
// order, the length memo, the rules of opening and replacing, scratch
// names) once in platform.cc and replace.cc. Everything here retries
// interrupted calls and short transfers, and reports failure by its
// result instead of raising or printing anything.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace textio {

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

// The directory that every file name of the tool is relative to, with an
// index of its entries for matching names without regard to letter case.
// The index is built from one directory scan (the page listing, or the
// first name that does not exist as written) and kept up to date for the
// files the tool itself creates and removes. From then on it answers which
// names exist: no look-up scans the directory again, and a name it does not
// hold is absent without asking the file system.
struct Disk {
  Handle dir = kNoHandle;  // the directory, held open for the whole run
  std::string path;        // where the system needs names by path: its path
  bool scanned = false;    // its listing was read (or tried)
  bool indexed = false;    // ... and read whole
  std::vector<std::string> entries;  // every name, as the directory gave it
  // Name with a-z folded to A-Z -> the entries of that folded name, in
  // listing order.
  std::unordered_map<std::string, std::vector<std::string>> by_folded;
  // Directories that got a page by a rename since they were last flushed
  // (other than `dir` itself, which `renamed_here` stands for), held
  // open so that each is flushed once at the end of the run.
  std::vector<Handle> renamed_dirs;
  bool renamed_here = false;
  // Regular files that an open has proved the process may read: a file
  // linked again is looked at, not opened again.
  std::unordered_set<FileId, FileIdHash> readable;
  // The same where a look tells no identity: by name, size and time.
  std::unordered_set<std::string> readable_names;
};

// Makes `path` the process's current directory, as if the tool had been
// started there. False, with *problem saying why, when it is no directory
// or cannot be entered.
bool enter_directory(const std::string& path, std::string* problem);
// A Disk for the process's current directory; its dir is kNoHandle when
// the directory cannot be opened.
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
// Whether `name` can name an entry of a directory at all: not empty, no
// NUL, no "/", and whatever else the system reserves (on Windows "\", ":",
// which would name a stream of another file, and names that are not
// WTF-8).
bool names_an_entry(std::string_view name);

// How a name turned out: `usable` is false for names that can name no file
// of the directory; `exists` tells whether an entry of that name (as
// written, or in another letter case) is there, and `name` is the entry's
// real name, or the name as given when there is none.
struct Resolved {
  bool usable = false;
  bool exists = false;
  std::string name;
  FileStatus entry;  // the entry itself (not followed), when it exists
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
// the chain, in whatever directory that lies; `dir` is then one of its
// own, which release_located closes.
struct Located {
  Handle dir = kNoHandle;
  bool own_dir = false;
  std::string dir_path;  // where the system needs names by path
  std::string name;
  FileStatus entry;
};
void release_located(Located& where);

enum class Reach { kFound, kAbsent, kRefused };
// Where `resolved` leads. A symbolic link is followed only when it, and
// every link met on the way, belongs to the user running the tool or to
// the owner of what the link leads to: a link that someone else planted
// must not make the tool read, measure or write a file that only its user
// may (kRefused). A dangling link, a loop and an entry that vanished are
// kAbsent, and so is every link where the system's links are not followed
// at all (Windows reparse points). The entry at the end may be of any
// kind.
Reach locate(const Disk& disk, const Resolved& resolved, Located* where);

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
// meanwhile (another file) is opened anew.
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
// file is not written (for root too): kNoHandle, with *problem saying why.
Handle open_own_file(Disk& disk, std::string_view name, OwnFile kind,
                     std::string* problem);
// Update: an existing regular file unchanged (read-only when it cannot be
// written), or a new empty one.
Handle open_for_update(Disk& disk, std::string_view name);
// Removes a file (never a directory); a missing one is no error.
void remove_file(Disk& disk, std::string_view name);

// A page's new content on its way: a new file beside the file that was
// read, which takes the page's place only when it is whole.
struct NewFile {
  Handle handle = kNoHandle;
  Handle dir = kNoHandle;  // the page's directory, held by its Source
  std::string dir_path;
  std::string name;      // empty while the file has no name yet
  bool unnamed = false;  // the system made it without a name
  uint32_t mode = 0;     // the bits it gets once its bytes are written
};
// Makes the new file of `page`, with the page's owner, group and other
// metadata where the process may set them. False (nothing left behind),
// with *problem saying why, for a page that the process may not write and
// for every failure.
bool create_new_file(Disk& disk, const Source& page, NewFile* file,
                     std::string* problem);
// Gives the new file, whose bytes have been written through its handle,
// the page's mode, flushes it to disk and moves it over the page; closes
// it either way. Just before the move, the page's name must still lead to
// the very file that was read, unchanged in size, modification time and status
// change time: otherwise (or on any failure) the page stays as it was, and
// false, with *problem saying why. Where the system moves no file over one held
// open, the page's handle is closed for the move (kNoHandle afterwards).
bool commit_new_file(Disk& disk, Source& page, NewFile& file,
                     std::string* problem);
// Closes and removes a new file that will not be moved.
void discard_new_file(NewFile& file);

// Replaces the file that `page` was read from by the `expected_size`
// bytes of the work copy `work`, a handle open for reading (as the run has
// it from writing the copy: the copy is never looked up by name in a
// directory others may write; the caller keeps and closes it): through
// create_new_file and commit_new_file. A work copy of another size (the
// copy itself proves it) leaves the page as it was.
bool replace_page_from(Disk& disk, Source& page, Handle work,
                       int64_t expected_size, std::string* problem);

// The name the next new file of a page gets where it cannot be made
// unnamed: ".brelmost-<process>-<n>-<time>.tmp", n counting up in the run.
std::string scratch_name_for(long long process, unsigned n, long long time);
std::string next_scratch_name();
unsigned next_scratch_number();
// Removes the new files that runs killed between naming a page's new file
// and renaming it over the page left in the directory. Each holds a copy of
// what a page became or was to become, never the only copy of anything;
// files of runs that are still going are left alone. Works from the index
// of `disk` (the page listing).
void remove_stale_scratch_files(Disk& disk);
// Whether the process `id` has ended (a process that cannot be asked is
// taken to be running).
bool process_has_ended(long long id);
// The id of this process.
long long process_id();

// Failures that a test asks for, to prove that each one is handled where
// the system would give it: each count is the number of calls still to
// fail that way. All zero in a real run.
struct InjectedFaults {
  int failed_flushes = 0;         // flush_to_disk fails
  int interrupted_writes = 0;     // a write is interrupted at once
  bool no_unnamed_files = false;  // the file system makes no unnamed files
};
InjectedFaults& injected_faults();

// Writes a file's bytes to the disk itself, past every cache.
bool flush_to_disk(Handle file);

// Raw I/O that retries interruptions and short transfers.
bool write_all(Handle file, const char* data, size_t size);
// Bytes read (0 at the end), or -1 on an error.
int64_t read_some(Handle file, char* data, size_t size);
// Bytes read at `offset` without moving the file's position (0 at the
// end), or -1 on an error.
int64_t read_at(Handle file, char* data, size_t size, int64_t offset);
// Copies exactly `size` bytes from the position of `from` to that of
// `to` (in the kernel where it can); false when `from` gives fewer, or
// more.
bool copy_all(Handle from, Handle to, int64_t size);
// Copies exactly the `size` bytes at `offset` of `from` (whose position
// stays where it is) to the position of `to`; false when `from` holds
// fewer.
bool copy_range(Handle from, int64_t offset, int64_t size, Handle to);
// Moves the position back to the start.
bool rewind_file(Handle file);
// The file's length now; -1 on an error.
int64_t length_of_file(Handle file);
// A second handle of the same open file, for reading (kNoHandle when the
// file cannot be read or the system refuses).
Handle reading_handle(Handle file);
bool close_handle(Handle file);

// Whether the write bit of the class (owner, else group, else other) that
// the process falls in is set in `mode` for a file of `owner` and `group`:
// the rule behind FileStatus::read_only on POSIX (where the system has no
// such classes, the owner's bit).
bool class_may_write(uint32_t owner, uint32_t group, uint32_t mode);

// The system's last error, for reason_of().
int last_error();
// The reason the system gives for `error` (a last_error() value).
std::string reason_of(int error);
// The reason for a name that names no file.
std::string no_such_file();

// The text as a terminal is to show it: every control byte but TAB, CR
// and LF, and DEL, as "?", and so each C1 control (U+0080 to U+009F,
// whose two UTF-8 bytes become one "?", and a byte 0x80 to 0x9F that is
// no part of a valid UTF-8 sequence, which some terminals take as a C1
// control of its own): a file name must not send control sequences to
// the terminal. Every other byte stays as it is.
std::string terminal_text(std::string_view text);
// Writes to standard output at once; errors (a closed pipe) are ignored.
// On a terminal the text goes as terminal_text() gives it.
void write_console(std::string_view text);
// The same for standard error.
void write_error(std::string_view text);

// The local time now (the time zone as the system has it at this moment);
// false when the clock cannot be read.
bool local_time_now(std::tm* local);

// Once at start: a closed console pipe or the file-size limit must turn
// into failed writes, never into a signal that ends the run.
void prepare_process();
// The command line's arguments as UTF-8 (WTF-8 on Windows, so that every
// name given round-trips), the program's name first.
std::vector<std::string> command_arguments(int argc, char** argv);

// What each system provides to the code that both share.
namespace system {
// Every entry name of the directory but "." and ".."; false when the
// listing could not be read whole.
bool read_directory(const Disk& disk, std::vector<std::string>* names);
// The entry `name` of the directory (not followed); false when there is
// none.
bool look_at(const Disk& disk, const std::string& name, FileStatus* entry);
// Whether the system itself matches names without letter case: then a
// look-up by the name as written could find another entry than the one
// the tool's own rule picks, so every name is matched in the index.
bool matches_any_case();
// Opens the entry `where` for reading (following nothing, blocking on
// nothing) and gives the status of what was opened; false, with the last
// error set, when it cannot be opened.
bool open_for_reading(const Located& where, Handle* handle, FileStatus* opened);
// Whether that error means the process may not read the file (it exists).
bool read_denied(int error);
// Whether the system's own access check denies the process writing the
// page it has open, as the process's own shell would be denied appending
// to it: an access control list may deny what the mode bits allow. For
// root, which such a check always lets through, the mode bits alone
// decide (FileStatus::read_only).
bool write_denied(const Source& page);
// Opens the directory `where` as the Disk `child` (its handle and path),
// following nothing at its end: false when it cannot be opened.
bool open_directory(const Located& where, Disk* child);
// Makes a new file in the directory of `page`; false, with the last error
// set, when it cannot be made.
bool make_new_file(const Source& page, NewFile* file);
// Gives it the page's owner, group and other metadata where the process
// may set them, and tells the mode it gets once its bytes are written;
// false, with the last error set, when that fails.
bool copy_metadata(const Source& page, NewFile& file);

// ... and what the shared code gives them: the index read from the
// directory, and kept up to date for the files the tool makes and removes;
// whether a file opened after a look at its name is the file looked at
// (by its identity, where the look told it; else by its kind, size and
// time).
bool same_file(const FileStatus& looked, const FileStatus& opened);
void build_index(Disk& disk);
void note_created(Disk& disk, const std::string& name);
void note_removed(Disk& disk, const std::string& name);
}  // namespace system

}  // namespace textio
