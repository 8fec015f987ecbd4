// The system's calls on Windows: every name is opened by an absolute path
// that the system takes literally, a reparse point is never followed, and
// what was opened is checked to be the entry that was looked at. A page's
// new file is made and moved in os_win32_pages.cc.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/directory_index.h"
#include "platform/opening.h"
#include "platform/os_win32.h"

namespace platform::BRELMOST_OS {

namespace {

// The most that one ReadFile or WriteFile is asked to move.
constexpr DWORD kMaxTransfer = 1u << 30;

DWORD transfer_size(size_t size) {
  return size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
}

bool is_lead_surrogate(uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_trail_surrogate(uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point whose bytes start at text[*at], *at moved past them; -1
// when no WTF-8 sequence starts there (the three bytes of a lone
// surrogate are one).
int32_t decode_one(std::string_view text, size_t* at) {
  const unsigned char lead = static_cast<unsigned char>(text[*at]);
  if (lead < 0x80) {
    ++*at;
    return lead;
  }
  size_t length = 0;
  uint32_t code = 0, least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u, least = 0x10000;
  } else {
    return -1;
  }
  if (text.size() - *at < length) return -1;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[*at + i]);
    if ((next & 0xC0) != 0x80) return -1;
    code = code << 6 | (next & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF) return -1;
  *at += length;
  return static_cast<int32_t>(code);
}

void append_units(std::wstring* wide, uint32_t code) {
  if (code < 0x10000) {
    wide->push_back(static_cast<wchar_t>(code));
    return;
  }
  code -= 0x10000;
  wide->push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
  wide->push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
}

void append_bytes(std::string* text, uint32_t code) {
  if (code < 0x80) {
    text->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    text->push_back(static_cast<char>(0xC0 | code >> 6));
    text->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    text->push_back(static_cast<char>(0xE0 | code >> 12));
    text->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    text->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    text->push_back(static_cast<char>(0xF0 | code >> 18));
    text->push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    text->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    text->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// An absolute path as the system takes it literally: "\\?\" in front of
// a drive path, "\\?\UNC\" in front of a network one.
std::wstring literal_path(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    return full;
  }
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool full_path_of(const std::wstring& path, std::wstring* full) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  full->assign(needed, L'\0');
  const DWORD got =
      GetFullPathNameW(path.c_str(), needed, full->data(), nullptr);
  if (got == 0 || got >= needed) return false;
  full->resize(got);
  return true;
}

std::string joined(const std::string& dir_path, std::string_view name) {
  std::string path = dir_path;
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += name;
  return path;
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

FileKind kind_of(DWORD attributes, DWORD type) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kDirectory;
  return type == FILE_TYPE_DISK ? FileKind::kRegular : FileKind::kOther;
}

int64_t joined_number(DWORD high, DWORD low) {
  return static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low);
}

// The status of an entry that was looked at without opening it, from
// what a listing or an attribute query gives (both name their fields
// alike): no identity, no link count.
template <typename Data>
FileStatus unopened_status(const Data& data) {
  FileStatus status;
  status.kind = kind_of(data.dwFileAttributes, FILE_TYPE_DISK);
  status.id_known = false;
  status.size = joined_number(data.nFileSizeHigh, data.nFileSizeLow);
  status.modified = joined_number(data.ftLastWriteTime.dwHighDateTime,
                                  data.ftLastWriteTime.dwLowDateTime);
  status.read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  status.mode = data.dwFileAttributes;
  return status;
}

// The status that the directory's listing gives of an entry that the
// process may not even open for its attributes (a file that another
// process holds exclusively): it exists, but it has no id. 0, else the
// listing's reason.
DWORD listed_status(const std::wstring& path, FileStatus* status) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return GetLastError();
  FindClose(search);
  *status = unopened_status(found);
  return 0;
}

// Opens the directory at the literal `path` for listing where it may be
// listed, else only for its attributes; fails for anything but a
// directory (`flags` may forbid following a reparse point at its end).
HANDLE open_directory_path(const std::wstring& path, DWORD flags,
                           FileStatus* status) {
  const DWORD all_flags = FILE_FLAG_BACKUP_SEMANTICS | flags;
  HANDLE dir =
      CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                  kShareAll, nullptr, OPEN_EXISTING, all_flags, nullptr);
  if (dir == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    dir = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                      OPEN_EXISTING, all_flags, nullptr);
  }
  if (dir == INVALID_HANDLE_VALUE) return dir;
  const bool known = status_of(dir, status);
  if (known && status->kind == FileKind::kDirectory) return dir;
  // A status that could not be read is a failure of its own, not a sign
  // that the entry is no directory.
  const DWORD error = known ? ERROR_DIRECTORY : GetLastError();
  CloseHandle(dir);
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Opens the directory that is entry `name` of the directory at `dir_path`
// itself: a reparse point at that name is no directory here.
HANDLE open_directory_entry_at(const std::string& dir_path,
                               std::string_view name, FileStatus* status) {
  const std::wstring path = entry_path(dir_path, name);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return open_directory_path(path, FILE_FLAG_OPEN_REPARSE_POINT, status);
}

// Opens the regular file `where` for reading, as the run reads pages and
// measures files: sharing everything, so that a page held open can still
// be replaced.
HANDLE open_entry_for_reading(const Located& where) {
  return open_entry(where.dir_path, where.name, GENERIC_READ, kShareAll,
                    OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN);
}

// What the user may do with a private file: what 0600 grants on POSIX
// (an owner may always read and change the access list itself).
constexpr DWORD kPrivateRights =
    FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;

// A descriptor whose access list grants those rights to the user running
// the tool and to nobody else, for the files that only the run reads.
class PrivateSecurity {
 public:
  PrivateSecurity() { ready_ = build(); }
  PrivateSecurity(const PrivateSecurity&) = delete;
  // Null where it could not be made: the file then gets its directory's.
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  bool read_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return false;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool got = size > 0 && GetTokenInformation(token, TokenUser,
                                                     user_.data(), size, &size);
    CloseHandle(token);
    return got;
  }
  bool build() {
    if (!read_user()) return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, kPrivateRights, sid) &&
           InitializeSecurityDescriptor(&descriptor_,
                                        SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
           // Nothing that the directory passes on may open it wider.
           SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED,
                                        SE_DACL_PROTECTED);
  }
  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

SECURITY_ATTRIBUTES* private_security() {
  static PrivateSecurity security;
  return security.attributes();
}

// A refusal to open an entry that exists: the process may not, or another
// process holds it exclusively.
bool is_refused(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// The entry `name` of the directory at `dir_path` itself (not followed):
// 0 with its status, else the system's reason (means_absent() tells an
// absent one).
int status_at(const std::string& dir_path, const std::string& name,
              FileStatus* status) {
  // Asked without opening the entry: a look-up per link must not cost an
  // open and a close (the file opened later is checked by what it is).
  const std::wstring path = entry_path(dir_path, name);
  if (path.empty()) return ERROR_INVALID_NAME;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    // A refusal may hide an entry that is there: its listing tells.
    if (!is_refused(error)) return static_cast<int>(error);
    return static_cast<int>(listed_status(path, status));
  }
  *status = unopened_status(data);
  return 0;
}

// Marks the open entry (opened for DELETE) for removal: at once where the
// system removes a name while others hold the file (as POSIX does), else
// when the last handle closes, its read-only attribute cleared first.
bool mark_for_removal(HANDLE entry, DWORD attributes) {
  FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE |
                               FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                               FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  if (SetFileInformationByHandle(entry, kDispositionInfoEx, &now, sizeof now)) {
    return true;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO basic{};
    const DWORD kept =
        attributes & kSettableAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    basic.FileAttributes = kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept;
    SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO later{TRUE};
  return SetFileInformationByHandle(entry, FileDispositionInfo, &later,
                                    sizeof later) != 0;
}

// The kind of a listed entry, from its attributes alone: a listing holds
// no devices or pipes, and a reparse point is never taken for what it
// leads to.
uint8_t kind_of_listed(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return static_cast<uint8_t>(FileKind::kLink);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return static_cast<uint8_t>(FileKind::kDirectory);
  }
  return static_cast<uint8_t>(FileKind::kRegular);
}

// The text as the console shows it: in UTF-16, every byte that is no
// WTF-8 as U+FFFD.
std::wstring console_text(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const int32_t code = decode_one(text, &at);
    if (code < 0) ++at;
    append_units(&wide, code < 0 ? 0xFFFD : static_cast<uint32_t>(code));
  }
  return wide;
}

// A console takes UTF-16 (bytes would go through its code page), in
// pieces small enough for every version of it.
void write_to_console(HANDLE console, const std::wstring& wide) {
  constexpr size_t kPiece = 8192;
  for (size_t at = 0; at < wide.size();) {
    size_t piece = std::min(kPiece, wide.size() - at);
    if (piece > 1 && at + piece < wide.size() &&
        is_lead_surrogate(wide[at + piece - 1])) {
      --piece;
    }
    DWORD done = 0;
    if (!WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(piece),
                       &done, nullptr) ||
        done == 0) {
      return;
    }
    at += done;
  }
}

// A directory's lock is a named object of the system, which goes with its
// last handle: the tool closes it when the run in the directory is over,
// the system when the process ends, however it ends, so that nothing of a
// lock outlives the run or lies in the directory.

// The name of a lock object of the directory known as `id`, in the
// session's own namespace: the same for every process that opens that
// directory, by whatever path.
std::wstring lock_object_name(const wchar_t* what, const FileId& id) {
  return std::wstring(L"Local\\brelmost-") + what + L"-" +
         std::to_wstring(id.volume) + L"-" + std::to_wstring(id.index);
}

// Whether an object of that name exists: one that the process may not
// open, or one of another kind, is there all the same.
bool lock_object_exists(const std::wstring& name, bool mutex) {
  const HANDLE object = mutex ? OpenMutexW(SYNCHRONIZE, FALSE, name.c_str())
                              : OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
  if (object != nullptr) {
    CloseHandle(object);
    return true;
  }
  return !is_missing(GetLastError());
}

// What a failure to make or open a lock object means: one that exists but
// may not be opened by this process is held by another.
Locked failed_lock(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE
             ? Locked::kHeld
             : Locked::kUnsupported;
}

}  // namespace

bool wide_of(std::string_view text, std::wstring* wide) {
  wide->clear();
  wide->reserve(text.size());
  bool after_lead = false;
  for (size_t at = 0; at < text.size();) {
    const int32_t code = decode_one(text, &at);
    // A NUL would cut the text short where the system reads it, and a
    // pair of surrogates written one by one would not come back as such.
    if (code <= 0 || (after_lead && is_trail_surrogate(code))) return false;
    after_lead = is_lead_surrogate(code);
    append_units(wide, static_cast<uint32_t>(code));
  }
  return true;
}

std::string wtf8_of(const wchar_t* wide, size_t size) {
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    uint32_t code = wide[i];
    if (is_lead_surrogate(code) && i + 1 < size &&
        is_trail_surrogate(wide[i + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
      ++i;
    }
    append_bytes(&text, code);
  }
  return text;
}

std::wstring entry_path(const std::string& dir_path, std::string_view name) {
  std::wstring dir, leaf;
  if (!wide_of(dir_path, &dir) || dir.empty() || !wide_of(name, &leaf)) {
    return {};
  }
  std::wstring path = literal_path(dir);
  if (path.back() != L'\\') path += L'\\';
  return path + leaf;
}

HANDLE open_entry(const std::string& dir_path, std::string_view name,
                  DWORD access, DWORD share, DWORD disposition, DWORD flags,
                  SECURITY_ATTRIBUTES* security) {
  const std::wstring path = entry_path(dir_path, name);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path.c_str(), access, share, security, disposition, flags,
                     nullptr);
}

bool status_of(HANDLE file, FileStatus* status) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  *status = FileStatus{};
  status->kind = kind_of(info.dwFileAttributes, GetFileType(file));
  status->id = {info.dwVolumeSerialNumber,
                static_cast<uint64_t>(
                    joined_number(info.nFileIndexHigh, info.nFileIndexLow))};
  status->size = joined_number(info.nFileSizeHigh, info.nFileSizeLow);
  status->modified = joined_number(info.ftLastWriteTime.dwHighDateTime,
                                   info.ftLastWriteTime.dwLowDateTime);
  status->links = info.nNumberOfLinks;
  status->read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  status->mode = info.dwFileAttributes;
  return true;
}

// ---- The process, its console and its clock

void prepare_process() {
  // No dialog box may wait for a user who is not there: a drive without
  // its medium, a file that cannot be opened, a crash.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
               SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> command_arguments(int argc, char** argv) {
  // The arguments in the C library's code page would lose every character
  // beyond it: they are read in UTF-16, as the system holds them.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    args.push_back(wtf8_of(wide[i], wcslen(wide[i])));
  }
  LocalFree(wide);
  return args;
}

// The stream is asked for each time, and so whether it is a console: the
// console texts of a page go out at once, and a test may give the process
// another stream meanwhile.
Handle standard_stream(bool errors) {
  const HANDLE stream =
      GetStdHandle(errors ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  return stream == nullptr || stream == INVALID_HANDLE_VALUE
             ? kNoHandle
             : handle_from(stream);
}

bool standard_is_terminal(bool errors) {
  const Handle stream = standard_stream(errors);
  DWORD mode = 0;
  return stream != kNoHandle && GetConsoleMode(handle_of(stream), &mode);
}

bool write_terminal(Handle stream, std::string_view text) {
  DWORD mode = 0;
  if (!GetConsoleMode(handle_of(stream), &mode)) return false;
  write_to_console(handle_of(stream), console_text(text));
  return true;
}

bool local_time_now(std::tm* local) {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return false;
  // The time zone (TZ) is looked at every time, as localtime() would.
  _tzset();
  return localtime_s(local, &now) == 0;
}

bool process_has_ended(long long id) {
  if (id <= 0 || id > 0xFFFFFFFFLL) return false;
  const HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                  static_cast<DWORD>(id));
  // No such process; one that the process may not ask about is running.
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

long long process_id() { return GetCurrentProcessId(); }

size_t free_handles() {
  // A process has no small limit of handles here (the system allows
  // millions): the bounds taken from this (512 directories, every page in
  // flight that the flushes gain from) only keep a deep walk and many
  // linked directories from holding more than they need at once.
  return size_t{1} << 24;
}

// ---- Errors

int last_error() { return static_cast<int>(GetLastError()); }

std::string reason_of(int error) {
  wchar_t* text = nullptr;
  const DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text),
      0, nullptr);
  std::string reason = size > 0 && text != nullptr
                           ? wtf8_of(text, size)
                           : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  // The system's texts end in a full stop and a line end: a reason is a
  // phrase inside the tool's own line.
  while (!reason.empty() && std::string_view("\r\n .").find(reason.back()) !=
                                std::string_view::npos) {
    reason.pop_back();
  }
  return reason;
}

std::string no_such_file() { return reason_of(ERROR_FILE_NOT_FOUND); }

bool means_absent(int error) {
  // The answers of "not found", "path not found", "access denied" and
  // "name invalid" (a name too long, or a directory on the way that is
  // none, among them); anything else is a failure of the look-up itself.
  switch (static_cast<DWORD>(error)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
      return true;
    default:
      return false;
  }
}

// A file that another process holds exclusively exists all the same: the
// process may not read it.
bool read_denied(int error) { return is_refused(static_cast<DWORD>(error)); }

bool vanished(int error) { return is_missing(static_cast<DWORD>(error)); }

// A reparse point is opened as itself, never refused: it shows as no
// regular file once it is open.
bool no_longer_there(int error) {
  return is_missing(static_cast<DWORD>(error));
}

bool already_exists(int error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// ---- Directories

bool enter_directory(const std::string& path, std::string* problem) {
  std::wstring wide;
  if (!wide_of(path, &wide)) {
    *problem = "cannot enter: " + reason_of(ERROR_INVALID_NAME);
    return false;
  }
  if (SetCurrentDirectoryW(wide.c_str())) return true;
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  const bool no_directory = error == ERROR_DIRECTORY ||
                            (attributes != INVALID_FILE_ATTRIBUTES &&
                             (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
  *problem =
      no_directory ? "not a directory" : "cannot enter: " + reason_of(error);
  return false;
}

Disk directory_at(const std::string& path) {
  Disk disk;
  std::string full_path = path;
  HANDLE dir = INVALID_HANDLE_VALUE;
  FileId id;
  std::wstring wide, full;
  if (wide_of(path, &wide) && full_path_of(wide, &full)) {
    full_path = wtf8_of(full.data(), full.size());
    FileStatus status;
    dir = open_directory_path(literal_path(full), 0, &status);
    if (dir != INVALID_HANDLE_VALUE) id = status.id;
  }
  // No mode bits tell of other users here: none may write, all may search.
  platform::hold_directory(&disk, handle_from(dir), std::move(full_path), id,
                           false, true);
  return disk;
}

// A rename is written through to the disk as it happens: nothing waits
// for a flush of its directory.
bool flush_directory(Handle) { return true; }

int read_directory(const Disk& disk, DirectoryIndex* index) {
  // Only the directory held open is listed, never whatever its path
  // leads to once the handle is gone.
  if (disk.dir == kNoHandle) return ERROR_INVALID_HANDLE;
  const std::wstring pattern = entry_path(disk.path, "*");
  if (pattern.empty()) return ERROR_INVALID_NAME;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A drive's root has not even "." and "..": empty, it lists nothing.
    return error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int>(error);
  }
  // Closed however the listing ends, memory running out included.
  struct Closer {
    void operator()(void* handle) const { FindClose(handle); }
  };
  const std::unique_ptr<void, Closer> held(search);
  do {
    const std::string name = wtf8_of(found.cFileName, wcslen(found.cFileName));
    if (name == "." || name == "..") continue;
    platform::add_listed(*index, name, kind_of_listed(found.dwFileAttributes));
  } while (FindNextFileW(search, &found));
  // Only the error tells a listing cut short from a whole one, which must
  // not pass for the directory (names missing from an index count as
  // absent).
  const DWORD error = GetLastError();
  return error == ERROR_NO_MORE_FILES ? 0 : static_cast<int>(error);
}

int look_at(const Disk& disk, const std::string& name, FileStatus* entry) {
  // As on POSIX, a directory let go of answers with a bad handle, never
  // with absence.
  if (disk.dir == kNoHandle) return ERROR_INVALID_HANDLE;
  return status_at(disk.path, name, entry);
}

bool matches_any_case() { return true; }

bool names_an_entry(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // "\" and "/" part paths, ":" names a stream of another file, the rest
  // are wildcards or kept from names by the system. A name that ends in a
  // dot or a blank is taken literally, as every name is opened.
  constexpr std::string_view kReserved = "/\\:<>\"|?*";
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32 ||
        kReserved.find(c) != std::string_view::npos) {
      return false;
    }
  }
  std::wstring wide;
  return wide_of(name, &wide);
}

int open_directory(const Located& where, Disk* child) {
  // The path comes before the open: memory running out for it leaves no
  // handle open.
  std::string path = joined(where.dir_path, where.name);
  FileStatus opened;
  const HANDLE dir =
      open_directory_entry_at(where.dir_path, where.name, &opened);
  if (dir == INVALID_HANDLE_VALUE) return last_error();
  // Another entry took the name since it was looked at: the one looked
  // at is gone from it.
  if (!platform::same_file(where.entry, opened)) {
    CloseHandle(dir);
    return ERROR_FILE_NOT_FOUND;
  }
  platform::hold_directory(child, handle_from(dir), std::move(path), opened.id,
                           false, true);
  return 0;
}

Entered open_directory_entry(const Disk& parent, std::string_view name,
                             Disk* child, int* error) {
  *error = 0;
  if (parent.dir == kNoHandle) {
    *error = ERROR_INVALID_HANDLE;
    return Entered::kFailed;
  }
  std::string path = joined(parent.path, name);  // before the open, as above
  FileStatus opened;
  const HANDLE dir = open_directory_entry_at(parent.path, name, &opened);
  if (dir == INVALID_HANDLE_VALUE) {
    *error = last_error();
    // A reparse point or no directory is not entered; one that the
    // process may not open is there all the same, and a failure.
    return means_absent(*error) &&
                   static_cast<DWORD>(*error) != ERROR_ACCESS_DENIED
               ? Entered::kAbsent
               : Entered::kFailed;
  }
  platform::hold_directory(child, handle_from(dir), std::move(path), opened.id,
                           false, true);
  return Entered::kOpen;
}

Handle second_handle(Handle dir) {
  HANDLE same = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle_of(dir), GetCurrentProcess(),
                       &same, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return kNoHandle;
  }
  return handle_from(same);
}

Locked lock_directory(const Disk& disk, bool shared, Handle* lock) {
  // The identity of the very directory held open, not of its path.
  FileStatus status;
  if (disk.dir == kNoHandle || !status_of(handle_of(disk.dir), &status)) {
    return Locked::kUnsupported;
  }
  const std::wstring run_name = lock_object_name(L"run", status.id);
  const std::wstring check_name = lock_object_name(L"check", status.id);
  // A run makes the one run object (a mutex, made by one process only),
  // a check opens the check object (an event that every check shares).
  // Each side makes its own object first and only then looks for the
  // other's: of a run and a check that start together, at worst both
  // refuse, never both go on. An object of a refusal goes at once, so that
  // it keeps nobody out while the process goes on (a walk goes on to other
  // directories).
  HANDLE own = nullptr;
  bool other = false;
  if (shared) {
    own = CreateEventW(nullptr, TRUE, FALSE, check_name.c_str());
    if (own == nullptr) return failed_lock(GetLastError());
    other = lock_object_exists(run_name, true);
  } else {
    own = CreateMutexW(nullptr, FALSE, run_name.c_str());
    if (own == nullptr) return failed_lock(GetLastError());
    other = GetLastError() == ERROR_ALREADY_EXISTS ||
            lock_object_exists(check_name, false);
  }
  if (other) {
    CloseHandle(own);
    return Locked::kHeld;
  }
  *lock = handle_from(own);
  return Locked::kYes;
}

// The lock is an object of its own: closing its handle gives it back.
void unlock_directory(Handle lock) { CloseHandle(handle_of(lock)); }

// ---- Names and what they lead to

void release_located(Located& where) {
  if (where.own_dir && where.dir != kNoHandle) {
    CloseHandle(handle_of(where.dir));
  }
  where.dir = kNoHandle;
  where.own_dir = false;
}

Reach locate(const Disk& disk, const Resolved& resolved, Located* where) {
  release_located(*where);
  *where =
      Located{disk.dir, false, disk.path, resolved.name, resolved.entry, 0};
  if (!resolved.exists) return Reach::kAbsent;
  // A reparse point may lead anywhere, through rules of its own: it is
  // never followed.
  return resolved.entry.kind == FileKind::kLink ? Reach::kAbsent
                                                : Reach::kFound;
}

namespace {

// The file just opened (INVALID_HANDLE_VALUE: the open failed) as *handle,
// with the status of what was opened; false, with the last error saying
// why, when either failed (the file is closed then).
bool opened_as(HANDLE file, Handle* handle, FileStatus* opened) {
  if (file == INVALID_HANDLE_VALUE) return false;
  if (!status_of(file, opened)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return false;
  }
  *handle = handle_from(file);
  return true;
}

}  // namespace

bool open_for_reading(const Located& where, Handle* handle,
                      FileStatus* opened) {
  return opened_as(open_entry_for_reading(where), handle, opened);
}

bool write_denied(const Source& page) {
  // Asked by opening the very file read for writing, which changes
  // nothing: the system's answer takes its access list into account.
  const HANDLE again =
      ReOpenFile(handle_of(page.handle), FILE_WRITE_DATA, kShareAll, 0);
  if (again != INVALID_HANDLE_VALUE) {
    CloseHandle(again);
    return false;
  }
  return GetLastError() == ERROR_ACCESS_DENIED;
}

bool class_may_write(uint32_t, uint32_t, uint32_t mode) {
  return (mode & 0200) != 0;
}

bool open_for_writing(const Located& where, bool read_too, Handle* handle,
                      FileStatus* opened) {
  // Shared as every open of the tool, and a reparse point at the name is
  // opened as itself: it shows as no regular file.
  constexpr DWORD kFlags = FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (read_too) {
    file = open_entry(where.dir_path, where.name, GENERIC_READ | GENERIC_WRITE,
                      kShareAll, OPEN_EXISTING, kFlags);
  }
  // A file that may be written but not read opens for writing alone, with
  // its status, as does one that the caller does not read.
  if (!read_too ||
      (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)) {
    file = open_entry(where.dir_path, where.name,
                      GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll,
                      OPEN_EXISTING, kFlags);
  }
  return opened_as(file, handle, opened);
}

int create_file(const Disk& disk, const std::string& name, OwnFile kind,
                Handle* handle) {
  SECURITY_ATTRIBUTES* security =
      kind == OwnFile::kFresh ? private_security() : nullptr;
  // Exclusive, and a reparse point at the name counts as taking it.
  const HANDLE file = open_entry(
      disk.path, name, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, security);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  *handle = handle_from(file);
  return 0;
}

int remove_entry(const Disk& disk, const std::string& name) {
  // A read-only file is removed too, but never a directory (a reparse
  // point is removed itself, not what it leads to).
  constexpr DWORD kAccess = DELETE | FILE_READ_ATTRIBUTES;
  HANDLE entry = open_entry(disk.path, name, kAccess | FILE_WRITE_ATTRIBUTES,
                            kShareAll, OPEN_EXISTING, kEntryFlags);
  if (entry == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    entry = open_entry(disk.path, name, kAccess, kShareAll, OPEN_EXISTING,
                       kEntryFlags);
  }
  if (entry == INVALID_HANDLE_VALUE) return last_error();
  FileStatus status;
  bool removed = status_of(entry, &status);
  if (removed && status.kind == FileKind::kDirectory) {
    SetLastError(ERROR_ACCESS_DENIED);
    removed = false;
  }
  removed = removed && mark_for_removal(entry, status.mode);
  const DWORD error = GetLastError();
  CloseHandle(entry);
  return removed ? 0 : static_cast<int>(error);
}

// ---- Bytes

bool flush_file(Handle file) { return FlushFileBuffers(handle_of(file)) != 0; }

int write_some(Handle file, const char* data, size_t size, size_t* done) {
  DWORD wrote = 0;
  if (!WriteFile(handle_of(file), data, transfer_size(size), &wrote, nullptr)) {
    return last_error();
  }
  if (wrote == 0) return ERROR_WRITE_FAULT;
  *done = wrote;
  return 0;
}

// Nothing here refuses bytes for a while: a write either takes some or
// fails.
bool wait_until_writable(Handle) { return false; }

// Nothing interrupts a write or a copy here.
bool interrupted(int) { return false; }

bool would_block(int) { return false; }

int64_t copy_chunk(Handle, int64_t*, Handle, size_t) {
  // The system has no copy of a range between two open files: the bytes
  // go through the buffer of the copy loops.
  SetLastError(ERROR_NOT_SUPPORTED);
  return -1;
}

bool unsupported_copy(int error) { return error == ERROR_NOT_SUPPORTED; }

void set_last_error(int error) { SetLastError(static_cast<DWORD>(error)); }

int changed_size_error(bool longer) {
  return longer ? ERROR_INVALID_DATA : ERROR_HANDLE_EOF;
}

bool truncate_file(Handle file, int64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = size;
  return SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN) &&
         SetEndOfFile(handle_of(file));
}

int64_t read_some(Handle file, char* data, size_t size) {
  DWORD got = 0;
  if (ReadFile(handle_of(file), data, transfer_size(size), &got, nullptr)) {
    return got;
  }
  const DWORD error = GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

int64_t read_at(Handle file, char* data, size_t size, int64_t offset) {
  const HANDLE handle = handle_of(file);
  // A read at an offset moves the position of a handle like any other
  // read: it is put back where the file's reader left it.
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    return -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  const bool read = ReadFile(handle, data, transfer_size(size), &got, &at);
  const DWORD error = GetLastError();
  SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  if (read) return got;
  SetLastError(error);
  return error == ERROR_HANDLE_EOF ? 0 : -1;
}

bool rewind_file(Handle file) {
  return SetFilePointerEx(handle_of(file), LARGE_INTEGER{}, nullptr,
                          FILE_BEGIN) != 0;
}

int64_t length_of_file(Handle file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(file), &size)) return -1;
  return size.QuadPart;
}

bool status_of_handle(Handle file, FileStatus* status) {
  return status_of(handle_of(file), status);
}

bool close_handle(Handle file) { return CloseHandle(handle_of(file)) != 0; }

}  // namespace platform::BRELMOST_OS
