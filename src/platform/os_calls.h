// The calls that each system provides, declared once for every namespace
// that implements them: platform::os (os_posix.cc, os_win32.cc), and in a
// test build platform::real, beside the fake of tests/os_fake.cc, which is
// platform::os there. No include guard: os.h includes it inside its
// namespace, the fake once more inside its own.
//
// Each call does one thing the system does, in the tool's own types; it
// retries interrupted calls and short transfers and reports failure by its
// result (the system's reason in last_error() where it says so), never by
// raising or printing anything.

// ---- The process, its console and its clock

// Once at start: a closed console pipe or the file-size limit must turn
// into failed writes, never into a signal that ends the run.
void prepare_process();
// The command line's arguments as UTF-8 (WTF-8 on Windows, so that every
// name given round-trips), the program's name first.
std::vector<std::string> command_arguments(int argc, char** argv);
// Standard output (`errors` false) or standard error: its handle
// (kNoHandle where the process has none it may write), and whether it is
// a terminal (asked once).
Handle standard_stream(bool errors);
bool standard_is_terminal(bool errors);
// Writes `text` to the terminal `stream` in the form it takes where that
// is not the bytes as they are (a console window of Windows takes UTF-16):
// false, with nothing written, where the bytes go as they are.
bool write_terminal(Handle stream, std::string_view text);
// The local time now (the time zone as the system has it at this moment);
// false when the clock cannot be read.
bool local_time_now(std::tm* local);
// Whether the process `id` has ended (a process that cannot be asked is
// taken to be running), and the id of this one.
bool process_has_ended(long long id);
long long process_id();
// How many more handles the process may open, as it stood at the start
// (a number far beyond every bound where the system has no small limit).
size_t free_handles();

// ---- Errors

// The system's last error, for reason_of().
int last_error();
// The reason the system gives for `error` (a last_error() value).
std::string reason_of(int error);
// The reason for a name that names no file.
std::string no_such_file();
// Whether a system error of a look-up means that there is no such entry,
// or none that the process may see or follow (on POSIX ENOENT, ENOTDIR,
// EACCES, EPERM, ENAMETOOLONG and ELOOP): any other answer (an
// input/output error, no descriptor left, no memory) is a failure, never
// taken for absence.
bool means_absent(int error);
// Whether that error means the process may not read the file (it exists).
bool read_denied(int error);
// Whether that error means the entry is no longer there at all.
bool vanished(int error);
// ... or no longer there as the file it was: gone, or a link now (an open
// that follows nothing refuses it).
bool no_longer_there(int error);
// Whether that error means a new entry's name is taken.
bool already_exists(int error);

// ---- Directories

// Makes `path` the process's current directory, as if the tool had been
// started there. False, with *problem saying why, when it is no directory
// or cannot be entered.
bool enter_directory(const std::string& path, std::string* problem);
// A Disk for `path` (tests point the tool at a scratch directory this way).
Disk directory_at(const std::string& path);
// Flushes the directory `dir` held open, so that renames in it survive a
// power loss (true where the system writes renames through anyway).
bool flush_directory(Handle dir);
// Makes a new file without a name in the directory `dir` (POSIX
// O_TMPFILE), open for reading and writing, readable by its owner only: 0,
// else the system's reason (a file system or system without such files
// refuses).
int make_unnamed_file(Handle dir, Handle* file);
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
// Whether `name` can name an entry of a directory at all: not empty, no
// NUL, no "/", and whatever else the system reserves (on Windows "\", ":",
// which would name a stream of another file, and names that are not
// WTF-8).
bool names_an_entry(std::string_view name);
// Opens the directory `where` as the Disk `child` (its handle, path and
// identity), following nothing at its end: 0, else the system's reason
// (ENOTDIR's counterpart where it is no directory).
int open_directory(const Located& where, Disk* child);
// The directory `name` of `parent` itself, for a walk over a site: no
// symbolic link is followed, not even at the end. Its index is not read
// yet. kAbsent when there is no such directory; kFailed, with *error
// saying why, for any other failure.
Entered open_directory_entry(const Disk& parent, std::string_view name,
                             Disk* child, int* error);
// A second handle of the directory `dir` (kNoHandle when the system gives
// none).
Handle second_handle(Handle dir);
// Takes the lock that keeps two runs from working in one directory at
// once: shared (two check runs may hold it together) or exclusive, held
// by *lock (the directory's own handle where the lock is one on the
// directory). The system releases it when the process ends, however it
// ends, and nothing of it is left in the directory. kHeld when another
// process holds it.
Locked lock_directory(const Disk& disk, bool shared, Handle* lock);
// Gives the lock back once the run in the directory is over (a lock that
// is a handle of its own is closed).
void unlock_directory(Handle lock);

// ---- Names and what they lead to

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
// Closes the directory a walk through links opened for `where`.
void release_located(Located& where);
// Opens the entry `where` for reading (following nothing, blocking on
// nothing) and gives the status of what was opened; false, with the last
// error set, when it cannot be opened.
bool open_for_reading(const Located& where, Handle* handle, FileStatus* opened);
// Whether the system's own access check denies the process writing the
// page it has open, as the process's own shell would be denied appending
// to it: an access control list may deny what the mode bits allow. For
// root, which such a check always lets through, the mode bits alone
// decide (FileStatus::read_only).
bool write_denied(const Source& page);
// Whether the write bit of the class (owner, else group, else other) that
// the process falls in is set in `mode` for a file of `owner` and `group`:
// the rule behind FileStatus::read_only on POSIX (where the system has no
// such classes, the owner's bit).
bool class_may_write(uint32_t owner, uint32_t group, uint32_t mode);
// Opens the entry `where` for writing (and reading where `read_too` and
// the file allows it), following nothing, blocking on nothing, and gives
// the status of what was opened; false, with the last error set, when it
// cannot be opened.
bool open_for_writing(const Located& where, bool read_too, Handle* handle,
                      FileStatus* opened);
// Makes the file `name` in the directory, exclusively and following
// nothing, open for reading and writing: for the tool's own use
// (OwnFile::kKept: readable and writable by all, less the umask) or its
// owner's eyes only (kFresh). 0, else the system's reason
// (already_exists() when the name is taken).
int create_file(const Disk& disk, const std::string& name, OwnFile kind,
                Handle* handle);
// Removes the entry `name` of the directory, never a directory: 0, else
// the system's reason.
int remove_entry(const Disk& disk, const std::string& name);

// ---- Bytes

// Writes a file's bytes to the disk itself, past every cache; safe on any
// thread.
bool flush_file(Handle file);
// One write of as much of `data` as the file takes now: 0 with *done the
// bytes taken, else the system's reason (EINTR's counterpart where the
// write was interrupted, EAGAIN's where a file that does not block is
// full); a write that takes nothing is a failure of its own.
int write_some(Handle file, const char* data, size_t size, size_t* done);
// Waits until a file that refused bytes (EAGAIN) can take more; false
// where the system has no such wait.
bool wait_until_writable(Handle file);
// Whether that error means a write or copy was interrupted, or that a
// file that does not block is full now.
bool interrupted(int error);
bool would_block(int error);
// One copy by the system itself of up to `size` bytes from `from` (at
// *offset, which moves, or at its position when `offset` is null) to the
// position of `to`: the bytes copied (0 at the end of `from`), or -1 with
// the last error set (unsupported_copy() tells a system or a pair of file
// systems that has none).
int64_t copy_chunk(Handle from, int64_t* offset, Handle to, size_t size);
bool unsupported_copy(int error);
// Sets the system's last error to `error`; the error for a source that
// gave fewer bytes than it was to give, or more.
void set_last_error(int error);
int changed_size_error(bool longer);
// Cuts the file to `size` bytes.
bool truncate_file(Handle file, int64_t size);
// Bytes read (0 at the end), or -1 on an error.
int64_t read_some(Handle file, char* data, size_t size);
// Bytes read at `offset` without moving the file's position (0 at the
// end), or -1 on an error.
int64_t read_at(Handle file, char* data, size_t size, int64_t offset);
// Moves the position back to the start.
bool rewind_file(Handle file);
// The file's length now; -1 on an error.
int64_t length_of_file(Handle file);
// The status of an open file; false, with the last error set, on an error.
bool status_of_handle(Handle file, FileStatus* status);
bool close_handle(Handle file);

// ---- A page's new file

// Makes a new file in the directory of `page`; false, with the last error
// set, when it cannot be made.
bool make_new_file(const Source& page, NewFile* file);
// Gives it the page's owner, group and other metadata where the process
// may set them, and tells the mode it gets once its bytes are written;
// false, with the last error set, when that fails.
bool copy_metadata(const Source& page, NewFile& file);
// Whether new files of the directory inherit an access list from it.
bool passes_on_access_list(const Disk& disk);
// The extended attribute `name` of the open file (its access list among
// them, on POSIX), and one set: 0, else the system's reason (ENODATA's
// counterpart for an attribute that is not there). Where the system has
// none, every one is missing and none can be set.
int read_attribute(Handle file, const std::string& name, std::string* value);
int write_attribute(Handle file, const std::string& name,
                    const std::string& value);
// Gives the new file, its bytes written, the mode it is to have (a write
// would clear set-id bits); false, with *problem saying why.
bool seal_new_file(NewFile& file, std::string* problem);
// Moves the flushed new file over the page after the same-file check, as
// place_new_file (new_file.h) says, which takes the file away should
// memory run out; closes it either way. False, with *problem saying why,
// when the page stays as it was.
bool place_file(Source& page, NewFile& file, std::string* problem);
// Closes and removes a new file that will not be moved.
void discard_new_file(NewFile& file);
