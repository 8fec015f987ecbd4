// A page's new file on Windows: named exclusively beside the page, open to
// nobody else while its bytes are written, given the page's access list,
// and moved over the page through its own handle only after the
// same-file check.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "textio/platform.h"
#include "textio/platform_win32.h"

namespace textio {

namespace {

// What the new file is opened for: its bytes, its access list, and the
// rename (or removal) through its own handle.
constexpr DWORD kNewFileAccess =
    GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC;

HANDLE make_file(const std::string& dir_path, std::string* name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    *name = next_scratch_name();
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

// The parts of the security descriptor of `file` that `parts` name.
bool security_of(HANDLE file, SECURITY_INFORMATION parts,
                 std::vector<BYTE>* descriptor) {
  DWORD size = 0;
  GetKernelObjectSecurity(file, parts, nullptr, 0, &size);
  if (size == 0) return false;
  descriptor->assign(size, 0);
  return GetKernelObjectSecurity(file, parts, descriptor->data(), size,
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

// Gives the new file the page's owner and group where they differ and the
// system lets the process set them (few may give a file away): otherwise
// it keeps the process's own, which its access list does not favour.
void give_owner(HANDLE file, std::vector<BYTE>& page_security) {
  std::vector<BYTE> own;
  if (security_of(file, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                  &own) &&
      same_owner_and_group(own, page_security)) {
    return;
  }
  const HANDLE owner_access = ReOpenFile(file, WRITE_OWNER, kShareAll, 0);
  if (owner_access == INVALID_HANDLE_VALUE) return;
  SetKernelObjectSecurity(
      owner_access, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
      page_security.data());
  CloseHandle(owner_access);
}

// Gives the new file, still empty, the page's access list, so that it is
// never more open than the page, and its owner where it may.
bool copy_security(HANDLE page, HANDLE file) {
  if (!keeps_access_lists(page)) return true;
  std::vector<BYTE> page_security;
  if (!security_of(page,
                   OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                       DACL_SECURITY_INFORMATION,
                   &page_security) ||
      !SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION,
                               page_security.data())) {
    return false;
  }
  give_owner(file, page_security);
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

// Whether the page's name still leads to the very file that was read, as
// it was when it was opened: another program may have changed, swapped or
// write-protected it.
bool still_the_file_read(const Source& page) {
  FileStatus now;
  return status_at(page.where.dir_path, page.where.name, &now) &&
         now.kind == FileKind::kRegular && !now.read_only &&
         now.id == page.opened.id && now.size == page.opened.size &&
         now.modified == page.opened.modified;
}

// Moves the new file over the page through its own handle, the page's old
// file lingering only for those who hold it open (the run among them):
// false where the system or the file system has no such rename.
bool rename_over(HANDLE file, std::string_view page_name) {
  std::wstring name;
  if (!wide_of(page_name, &name)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const size_t bytes = name.size() * sizeof(wchar_t);
  std::vector<BYTE> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes +
                           sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags =
      FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;  // a bare name stays in the same directory
  info->FileNameLength = static_cast<DWORD>(bytes);
  memcpy(info->FileName, name.data(), bytes);
  return SetFileInformationByHandle(file, kRenameInfoEx, info,
                                    static_cast<DWORD>(buffer.size())) != 0;
}

// The older way: the new file closed, then moved by name, which fails
// where a program holds the page open without letting it be removed.
bool move_by_name(NewFile& file, std::string_view page_name) {
  close_handle(file.handle);
  file.handle = kNoHandle;
  const std::wstring from = entry_path(file.dir_path, file.name);
  const std::wstring to = entry_path(file.dir_path, page_name);
  if (from.empty() || to.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

bool create_new_file(Disk&, const Source& page, NewFile* file,
                     std::string* problem) {
  problem->clear();
  if (page.handle == kNoHandle) {
    *problem = "not saved: the page was not read";
    return false;
  }
  // Checked here: a move replaces a read-only file on some systems.
  if (page.opened.read_only) {
    *problem = "not saved: the page is read-only";
    return false;
  }
  NewFile made;
  made.dir = page.where.dir;
  made.dir_path = page.where.dir_path;
  const HANDLE handle = make_file(made.dir_path, &made.name);
  if (handle == INVALID_HANDLE_VALUE) {
    *problem =
        "not saved: cannot create its new file: " + reason_of(last_error());
    return false;
  }
  made.handle = handle_from(handle);
  if (!copy_security(handle_of(page.handle), handle)) {
    *problem =
        "not saved: cannot give its new file the page's owner and "
        "attributes: " +
        reason_of(last_error());
    discard_new_file(made);
    return false;
  }
  made.mode = page.opened.mode;
  *file = std::move(made);
  return true;
}

bool commit_new_file(Disk& disk, const Source& page, NewFile& file,
                     std::string* problem) {
  const HANDLE handle = handle_of(file.handle);
  bool ok = true;
  if (!give_attributes(handle, file.mode)) {
    ok = false;
    *problem = "not saved: cannot give its new file the page's attributes: " +
               reason_of(last_error());
  }
  if (ok && !flush_to_disk(file.handle)) {
    ok = false;
    *problem =
        "not saved: cannot flush its new file: " + reason_of(last_error());
  }
  if (ok && !still_the_file_read(page)) {
    ok = false;
    *problem = "not saved: the page was changed or replaced during the run";
  }
  // Moved right after the last look, its bytes on disk since the flush.
  const bool renamed = ok && (rename_over(handle, page.where.name) ||
                              move_by_name(file, page.where.name));
  if (ok && !renamed) {
    *problem =
        "not saved: cannot rename its new file: " + reason_of(last_error());
  }
  if (renamed) {
    file.name.clear();
    if (file.dir == disk.dir) disk.renamed_here = true;
  }
  discard_new_file(file);
  return renamed;
}

void discard_new_file(NewFile& file) {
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
    const std::wstring path = entry_path(file.dir_path, file.name);
    if (!path.empty()) DeleteFileW(path.c_str());
  }
  file.name.clear();
}

bool copy_all(Handle from, Handle to, int64_t size) {
  char buffer[65536];
  for (int64_t left = size; left > 0;) {
    const size_t want = static_cast<size_t>(
        left < static_cast<int64_t>(sizeof buffer) ? left : sizeof buffer);
    const int64_t got = read_some(from, buffer, want);
    if (got <= 0) {
      if (got == 0) SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    if (!write_all(to, buffer, static_cast<size_t>(got))) return false;
    left -= got;
  }
  // Nothing may follow: the source must be exactly what was written.
  char probe;
  const int64_t more = read_some(from, &probe, 1);
  if (more > 0) SetLastError(ERROR_INVALID_DATA);
  return more == 0;
}

}  // namespace textio
