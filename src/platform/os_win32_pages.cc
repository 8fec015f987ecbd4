// A page's new file on Windows: named exclusively beside the page, open to
// nobody else while its bytes are written, given the page's access list,
// and put in the page's place only after the same-file check.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/new_file.h"
#include "platform/os_win32.h"

namespace platform::BRELMOST_OS {

namespace {

// What the new file is opened for: its bytes, its access list, and the
// rename (or removal) through its own handle.
constexpr DWORD kNewFileAccess =
    GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC;

HANDLE make_file(const std::string& dir_path, std::string* name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    *name = platform::next_scratch_name();
    // Exclusive and following nothing: a file or a link that someone put
    // at the name beforehand is never opened, let alone emptied.
    const HANDLE file =
        open_entry(dir_path, *name, kNewFileAccess, 0, CREATE_NEW,
                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  name->clear();
  return INVALID_HANDLE_VALUE;
}

// What the security descriptor of `file` holds of `wanted`.
bool security_of(HANDLE file, SECURITY_INFORMATION wanted,
                 std::vector<BYTE>* descriptor) {
  DWORD size = 0;
  GetKernelObjectSecurity(file, wanted, nullptr, 0, &size);
  if (size == 0) return false;
  descriptor->assign(size, 0);
  return GetKernelObjectSecurity(file, wanted, descriptor->data(), size,
                                 &size) != 0;
}

// Whether the volume of `file` keeps access lists at all (FAT keeps none);
// where the system does not say, it is taken to.
bool keeps_access_lists(HANDLE file) {
  DWORD flags = 0;
  return !GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr,
                                        &flags, nullptr, 0) ||
         (flags & FILE_PERSISTENT_ACLS) != 0;
}

bool same_sid(PSID a, PSID b) {
  return a == nullptr || b == nullptr ? a == b : EqualSid(a, b) != 0;
}

bool same_owner_and_group(std::vector<BYTE>& a, std::vector<BYTE>& b) {
  PSID owner_a = nullptr, owner_b = nullptr, group_a = nullptr,
       group_b = nullptr;
  BOOL defaulted = FALSE;
  return GetSecurityDescriptorOwner(a.data(), &owner_a, &defaulted) &&
         GetSecurityDescriptorOwner(b.data(), &owner_b, &defaulted) &&
         GetSecurityDescriptorGroup(a.data(), &group_a, &defaulted) &&
         GetSecurityDescriptorGroup(b.data(), &group_b, &defaulted) &&
         same_sid(owner_a, owner_b) && same_sid(group_a, group_b);
}

// Whether two descriptors hold the same access list, protected from what
// the directory passes on alike.
bool same_access_list(std::vector<BYTE>& a, std::vector<BYTE>& b) {
  BOOL present_a = FALSE, present_b = FALSE, defaulted = FALSE;
  PACL acl_a = nullptr, acl_b = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control_a = 0, control_b = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorDacl(a.data(), &present_a, &acl_a, &defaulted) ||
      !GetSecurityDescriptorDacl(b.data(), &present_b, &acl_b, &defaulted) ||
      !GetSecurityDescriptorControl(a.data(), &control_a, &revision) ||
      !GetSecurityDescriptorControl(b.data(), &control_b, &revision) ||
      (control_a & SE_DACL_PROTECTED) != (control_b & SE_DACL_PROTECTED) ||
      !present_a != !present_b || (acl_a == nullptr) != (acl_b == nullptr)) {
    return false;
  }
  return acl_a == nullptr || (acl_a->AclSize == acl_b->AclSize &&
                              memcmp(acl_a, acl_b, acl_a->AclSize) == 0);
}

// Gives the new file the page's owner and group where the system lets the
// process (few may give a file away); otherwise it keeps the process's,
// while its access list is the page's.
void give_owner(HANDLE file, std::vector<BYTE>& page_security) {
  const HANDLE owner_access = ReOpenFile(file, WRITE_OWNER, kShareAll, 0);
  if (owner_access == INVALID_HANDLE_VALUE) return;
  SetKernelObjectSecurity(
      owner_access, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
      page_security.data());
  CloseHandle(owner_access);
}

// Gives the new file, still empty, the page's access list, so that it is
// never more open than the page, and its owner where it may. What the new
// file got from its directory, as the page did, is left as it is: setting
// it again gains nothing (and where the system keeps POSIX modes, a mode
// made from the list could differ from the page's).
bool copy_security(HANDLE page, HANDLE file) {
  if (!keeps_access_lists(page)) return true;
  constexpr SECURITY_INFORMATION kWanted = OWNER_SECURITY_INFORMATION |
                                           GROUP_SECURITY_INFORMATION |
                                           DACL_SECURITY_INFORMATION;
  std::vector<BYTE> page_security, own;
  if (!security_of(page, kWanted, &page_security) ||
      !security_of(file, kWanted, &own)) {
    return false;
  }
  if (!same_access_list(own, page_security) &&
      !SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION,
                               page_security.data())) {
    return false;
  }
  if (!same_owner_and_group(own, page_security)) {
    give_owner(file, page_security);
  }
  return true;
}

// Gives the new file the page's attributes (hidden, system, not indexed
// and the like) but read-only, which a page that is replaced never has.
bool give_attributes(HANDLE file, uint32_t page_attributes) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic,
                                    sizeof basic)) {
    return false;
  }
  const DWORD wanted =
      page_attributes & kSettableAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  if ((basic.FileAttributes & kSettableAttributes) == wanted) return true;
  FILE_BASIC_INFO change{};  // times of 0 stay as they are
  change.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
  return SetFileInformationByHandle(file, FileBasicInfo, &change,
                                    sizeof change) != 0;
}

// Opens the page's name again, only to look at what it leads to.
HANDLE open_page_again(const Source& page) {
  return open_entry(page.where.dir_path, page.where.name, FILE_READ_ATTRIBUTES,
                    kShareAll, OPEN_EXISTING, kEntryFlags);
}

// Whether `entry`, the page's name opened again, is the very file that was
// read, as it was when it was opened: another program may have changed,
// swapped or write-protected it.
bool still_the_file_read(HANDLE entry, const Source& page) {
  FileStatus now;
  return entry != INVALID_HANDLE_VALUE && status_of(entry, &now) &&
         now.kind == FileKind::kRegular && !now.read_only &&
         now.id == page.opened.id && now.size == page.opened.size &&
         now.modified == page.opened.modified;
}

// Renames the open file `entry` (opened for DELETE) over `name` in the
// directory `dir_path` as POSIX renames: the replaced file lingers for
// those who hold it open. The new name is the full path: some systems take
// a bare name relative to the process's current directory, not the file's
// own. False where the system or the file system has no such rename
// (before Windows 10 1809, or off NTFS).
bool rename_handle(HANDLE entry, const std::string& dir_path,
                   std::string_view name) {
  std::wstring path = entry_path(dir_path, name);
  // The system's own form of the path: "\??\" where a literal Win32
  // path has "\\?\".
  if (!path.starts_with(L"\\\\?\\")) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  path[1] = L'?';
  const size_t bytes = path.size() * sizeof(wchar_t);
  std::vector<BYTE> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes +
                           sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags =
      FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  memcpy(info->FileName, path.data(), bytes);
  return SetFileInformationByHandle(entry, kRenameInfoEx, info,
                                    static_cast<DWORD>(buffer.size())) != 0;
}

// Where the system renames nothing over a file that others hold open (as
// the run holds the page, and as the last look does), those handles are
// let go and the new file, closed, is moved over the page by name in one
// step, written through to the disk.
bool move_over(Source& page, HANDLE& seen, NewFile& file) {
  CloseHandle(seen);
  seen = INVALID_HANDLE_VALUE;
  close_handle(page.handle);
  page.handle = kNoHandle;
  close_handle(file.handle);
  file.handle = kNoHandle;
  const std::wstring from = entry_path(file.dir_path, file.name);
  const std::wstring to = entry_path(page.where.dir_path, page.where.name);
  return !from.empty() && !to.empty() &&
         MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Closes the new file and removes the name it has.
void discard(NewFile& file) {
  if (file.handle != kNoHandle) {
    // Removed through its own handle while it is open: no other file that
    // took its name meanwhile can be removed in its place.
    FILE_DISPOSITION_INFO gone{TRUE};
    if (!file.name.empty() &&
        SetFileInformationByHandle(handle_of(file.handle), FileDispositionInfo,
                                   &gone, sizeof gone)) {
      file.name.clear();
    }
    close_handle(file.handle);
  }
  file.handle = kNoHandle;
  if (!file.name.empty()) {
    // Called from destructors: a path that cannot be made for want of
    // memory leaves the file to the next run's clean-up.
    try {
      const std::wstring path = entry_path(file.dir_path, file.name);
      if (!path.empty()) DeleteFileW(path.c_str());
    } catch (...) {
    }
  }
  file.name.clear();
}

}  // namespace

bool make_new_file(const Source& page, NewFile* file) {
  NewFile made;
  made.dir = page.where.dir;
  made.dir_path = page.where.dir_path;
  const HANDLE handle = make_file(made.dir_path, &made.name);
  if (handle == INVALID_HANDLE_VALUE) return false;
  made.handle = handle_from(handle);
  *file = std::move(made);
  return true;
}

// Every new file gets what its directory passes on: it is always compared
// with the page's.
bool passes_on_access_list(const Disk&) { return true; }

bool copy_metadata(const Source& page, NewFile& file) {
  if (!copy_security(handle_of(page.handle), handle_of(file.handle))) {
    return false;
  }
  file.mode = page.opened.mode;
  return true;
}

bool seal_new_file(NewFile& file, std::string* problem) {
  if (give_attributes(handle_of(file.handle), file.mode)) return true;
  *problem = "not saved: cannot give its new file the page's attributes: " +
             reason_of(last_error());
  return false;
}

bool place_file(Source& page, NewFile& file, std::string* problem) {
  const HANDLE handle = handle_of(file.handle);
  bool ok = true;
  // The last look goes by the page's name: the system has no way to look
  // a name up in a directory held open. Closed however this ends, memory
  // running out included.
  struct Seen {
    HANDLE handle;
    ~Seen() {
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
  } held{open_page_again(page)};
  HANDLE& seen = held.handle;
  if (!still_the_file_read(seen, page)) {
    ok = false;
    *problem = "not saved: the page was changed or replaced during the run";
  }
  // Renamed before it is closed, where the system renames an open file
  // over another: its bytes are on disk since the flush.
  const std::string& dir = page.where.dir_path;
  const std::string& name = page.where.name;
  const bool renamed =
      ok && (rename_handle(handle, dir, name) || move_over(page, seen, file));
  if (ok && !renamed) {
    *problem =
        "not saved: cannot rename its new file: " + reason_of(last_error());
  }
  if (seen != INVALID_HANDLE_VALUE) CloseHandle(seen);
  seen = INVALID_HANDLE_VALUE;
  if (renamed) file.name.clear();
  discard(file);
  return renamed;
}

void discard_new_file(NewFile& file) { discard(file); }

int make_unnamed_file(Handle, Handle*) {
  // The system makes no file without a name: every new file is named.
  return ERROR_NOT_SUPPORTED;
}

// No extended attributes: the access list is copied as the system's own
// security descriptor (copy_metadata).
int read_attribute(Handle, const std::string&, std::string*) {
  return ERROR_NOT_FOUND;
}

int write_attribute(Handle, const std::string&, const std::string&) {
  return ERROR_NOT_SUPPORTED;
}

}  // namespace platform::BRELMOST_OS
