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
// the renames survive a power loss, and closes what the disk holds. False,
// with *problem saying why, when a flush failed (now or earlier in the
// run).
bool release_directory(Disk& disk, std::string* problem = nullptr);
bool flush_directories(Disk& disk, std::string* problem = nullptr);

// Whether a system error of a look-up means that there is no such entry,
// or none that the process may see or follow (on POSIX ENOENT, ENOTDIR,
// EACCES, EPERM, ENAMETOOLONG and ELOOP): any other answer (an
// input/output error, no descriptor left, no memory) is a failure, never
// taken for absence.
bool means_absent(int error);

// The number of directory handles that the run may hold open at once, for
// the directories that links lead into and the directories of a walk
// together, taken from the process's limit of open descriptors: room
// stays for the files a run opens besides.
size_t directory_handle_bound();
// The number of pages whose new files may be on their way to the disk at
// once (each holds a few handles until it takes its page's place), from
// the same limit, at most kMostPagesInFlight: 0 where the limit leaves no
// room for that.
inline constexpr size_t kMostPagesInFlight = 64;
size_t pages_in_flight_bound();

// The memory the index of `disk` takes, in bytes.
size_t index_size(const Disk& disk);
// How many entries the index of `disk` holds, and each one's name and
// kind (kUnknownKind where the listing did not tell it), in listing order.
size_t entry_count(const Disk& disk);
std::string_view entry_name(const Disk& disk, size_t at);
uint8_t entry_kind(const Disk& disk, size_t at);
// Whether `disk` may hold an entry named `name` in some letter case: false
// only when its index is whole and holds none.
bool may_hold(const Disk& disk, std::string_view name);
// Adds an entry that a listing gave (the systems' listings call it).
void add_listed(DirectoryIndex& index, std::string_view name, uint8_t kind);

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
Resolved resolve_name(Disk& disk, std::string_view name);

// Whether a name ends in ".html" in any letter case: a page's name.
bool ends_in_html(std::string_view name);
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
  int error = 0;  // why the walk failed (Reach::kFailed)
};
void release_located(Located& where);

enum class Reach { kFound, kAbsent, kRefused, kFailed };
// Where `resolved` leads. A symbolic link is followed only when it, and
// every link met on the way, belongs to the user running the tool or to
// the owner of what the link leads to: a link that someone else planted
// must not make the tool read, measure or write a file that only its user
// may (kRefused). A dangling link, a loop and an entry that vanished are
// kAbsent, and so is every link where the system's links are not followed
// at all (Windows reparse points). A walk that the system failed for
// another reason than absence is kFailed, with where->error saying why.
// The entry at the end may be of any kind.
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
  kDirectory,    // a directory (or a link that may be followed to one)
  kFailed,       // no regular file otherwise, or the open failed
};
// Opens the regular file `name` (its symbolic link followed as locate()
// allows). Unless it is open, *problem says why in a few words ("not a
// regular file", "cannot open: <reason>", ...). With `listed`, a name of
// the directory's listing that the listing showed as a regular file is
// opened at once, following nothing and blocking on nothing, and what was
// opened is checked: a look at it first would cost a look-up per page.
Opened open_source(Disk& disk, std::string_view name, Source* source,
                   std::string* problem, bool listed = false);
void close_source(Source& source);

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
// Measures the regular file `name` at this moment. Opening it for reading
// is what proves that it may be read, and the length is that of the file
// opened: nothing is created, nothing blocks.
Length measure_file(Disk& disk, std::string_view name);

// How opening a subdirectory went.
enum class Entered { kOpen, kAbsent, kFailed };
// The directory that `entry` of `parent` is (its symbolic link followed as
// locate() allows), as a Disk of its own; its index is read when it is
// first needed (scan_directory). kAbsent when
// it is no directory, cannot be seen, or is a link that may not be
// followed; kFailed, with *error saying why, for any other failure.
Entered open_subdirectory(const Disk& parent, const Resolved& entry,
                          Disk* child, int* error);
// The directory `name` of `parent` itself, for a walk over a site: no
// symbolic link is followed, not even at the end. Its index is not read
// yet. kAbsent when there is no such directory; kFailed, with *error
// saying why, for any other failure.
Entered open_directory_entry(const Disk& parent, std::string_view name,
                             Disk* child, int* error);
// Reads the index of `disk` now, unless it was read.
void scan_directory(Disk& disk);
// Whether the disk holds its directory open.
bool directory_held(const Disk& disk);
// Gives `disk` the index of `from`, a Disk of the same directory, where
// that one has been listed and `disk` not.
void take_index(Disk& disk, Disk& from);
// A second Disk of the same directory, for a walk that goes on while a
// run that ended still holds `disk` for its pages under way: a handle of
// its own, the identity, and the index, which moves to it; `disk` keeps
// its handle, its lock and the renames still to be flushed. kNoHandle
// where the system gives no second handle.
Disk share_directory(Disk& disk);
// Lets go of the directory's handle, keeping its index and identity, so
// that the handle can be opened again later (reopen_route).
void let_go_of_directory(Disk& disk);
// Gives `disk` the handle of `opened`, a fresh open of the same
// directory.
void take_directory_handle(Disk& disk, Disk& opened);

// One step of the way to a directory: the entry taken (its name as the
// directory holds it) and the identity of the directory it led to.
struct RouteStep {
  std::string name;
  FileId id;
};
// Opens the directory at the end of `route` from `base` anew, by a fresh
// walk whose every step must lead to the very directory it led to before
// (symbolic links followed as locate() allows): a directory renamed or
// swapped meanwhile is never taken for it (kAbsent). The child's index is
// not read. kFailed, with *error saying why, for any other failure.
Entered reopen_route(const Disk& base, const std::vector<RouteStep>& route,
                     Disk* child, int* error);

// How taking the directory's lock went.
enum class Locked { kYes, kHeld, kUnsupported };
// Takes the lock that keeps two runs from working in one directory at
// once: shared (two check runs may hold it together) or exclusive. The
// system releases it when the process ends, however it ends, and nothing
// of it is left in the directory. kHeld when another process holds it.
Locked lock_directory(Disk& disk, bool shared);
// Gives the lock back once the run in the directory is over.
void unlock_directory(Disk& disk);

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
  // It may have inherited an access list from its directory (which the
  // page may lack): false where the directory passes none on.
  bool may_inherit = true;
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
// The steps of commit_new_file, for a run that flushes the new files of
// several pages at once: the new file gets the page's mode (or
// attributes), then, once it is flushed, takes the page's place after the
// same-file check, closed either way. Each false with *problem saying why
// (seal_new_file leaves the file to the caller).
bool seal_new_file(NewFile& file, std::string* problem);
bool place_new_file(Disk& disk, Source& page, NewFile& file,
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
// the system would give it.
struct InjectedFault {
  int count = 0;  // calls still to fail; 0 in a real run
  int skip = 0;   // calls to let through first
  bool no_handles =
      false;  // fail as "no descriptor left", else as an I/O error
  // The system's own error to fail with, where neither of those is meant
  // (a file gone meanwhile, say); 0 for those.
  int error = 0;
};
struct InjectedFaults {
  InjectedFault flushes;            // flush_to_disk
  InjectedFault directory_flushes;  // the flush of a directory
  InjectedFault looks;              // looking at an entry
  InjectedFault opens;              // opening a file for reading
  InjectedFault opened_status;      // the status of a file just opened
  InjectedFault directory_opens;    // opening a directory
  InjectedFault listings;           // reading a directory's listing
  InjectedFault attribute_copies;   // giving a new file an attribute
  InjectedFault attribute_reads;    // reading one of the page's attributes
  InjectedFault writes;             // a write fails as a full disk would
  InjectedFault kernel_copies;      // the system's own copy of file bytes
  int interrupted_writes = 0;       // a write is interrupted at once
  int interrupted_copies = 0;       // the system's copy is interrupted at once
  // The system's copy refuses as a file system without it would.
  int unsupported_copies = 0;
  bool no_unnamed_files = false;  // the file system makes no unnamed files
  // Every flush goes to the threads, and none shows as done before it is
  // collected, as on a slow disk.
  bool slow_flushes = false;
};
InjectedFaults& injected_faults();
// Whether the next call that `fault` stands for is to fail; sets the
// system's last error as the failure it stands for.
bool inject(InjectedFault& fault);

// Writes a file's bytes to the disk itself, past every cache.
bool flush_to_disk(Handle file);
// The same without a failure that a test asks for: safe on any thread.
bool flush_file(Handle file);

// Raw I/O that retries interruptions and short transfers.
bool write_all(Handle file, const char* data, size_t size);
// Writes as much of `data` as the file accepts: the bytes accepted, all
// of them unless a write failed (the last error then says why).
size_t write_accepted(Handle file, const char* data, size_t size);
// Cuts the file to `size` bytes.
bool truncate_file(Handle file, int64_t size);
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
// Every entry of the directory but "." and ".." into `index` (through
// add_listed); 0 when the listing was read whole, else the system's
// reason.
int read_directory(const Disk& disk, DirectoryIndex* index);
// The entry `name` of the directory (not followed): 0 when it is there,
// else the system's reason (means_absent() tells an absent one).
int look_at(const Disk& disk, const std::string& name, FileStatus* entry);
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
// Whether that error means the entry is no longer there at all.
bool vanished(int error);
// Whether the system's own access check denies the process writing the
// page it has open, as the process's own shell would be denied appending
// to it: an access control list may deny what the mode bits allow. For
// root, which such a check always lets through, the mode bits alone
// decide (FileStatus::read_only).
bool write_denied(const Source& page);
// Opens the directory `where` as the Disk `child` (its handle, path and
// identity), following nothing at its end: 0, else the system's reason
// (ENOTDIR's counterpart where it is no directory).
int open_directory(const Located& where, Disk* child);
// Makes a new file in the directory of `page`; false, with the last error
// set, when it cannot be made.
bool make_new_file(const Source& page, NewFile* file);
// Moves the flushed new file over the page after the same-file check, as
// place_new_file says (which takes the file away should memory run out).
bool place_file(Disk& disk, Source& page, NewFile& file, std::string* problem);
// Gives it the page's owner, group and other metadata where the process
// may set them, and tells the mode it gets once its bytes are written;
// false, with the last error set, when that fails.
bool copy_metadata(const Source& page, NewFile& file);
// Whether new files of the directory inherit an access list from it.
bool passes_on_access_list(const Disk& disk);
// A second handle of the directory `dir` (kNoHandle when the system gives
// none).
Handle second_handle(Handle dir);

// ... and what the shared code gives them: the index read from the
// directory, and kept up to date for the files the tool makes and removes;
// whether a file opened after a look at its name is the file looked at
// (by its identity, where the look told it; else by its kind, size and
// time).
bool same_file(const FileStatus& looked, const FileStatus& opened);
// The entry of an own file of the tool; false, with *problem saying why,
// for a name that names no file and for a look-up that failed.
bool resolve_own_file(Disk& disk, std::string_view name, Resolved* resolved,
                      std::string* problem);
void build_index(Disk& disk);
void note_created(Disk& disk, const std::string& name);
void note_removed(Disk& disk, const std::string& name);
// Sets the system's last error to the failure an injected fault stands
// for.
void set_injected_error(const InjectedFault& fault);
}  // namespace system

}  // namespace platform
