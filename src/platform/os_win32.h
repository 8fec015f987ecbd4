// What the Windows files of the system's calls share among themselves (and
// nothing outside them includes).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

// The namespace the system's calls are defined in: platform::os, where
// the rest of the tool calls them; in the tests' build platform::real,
// which the tests' fake (platform::os there) passes each call on to.
#ifndef BRELMOST_OS
#define BRELMOST_OS os
#endif

namespace platform::BRELMOST_OS {

#include "platform/os_calls.h"

// What the tool's opens let other handles do (but the new file of a page,
// which nobody else may open): read, write, rename and remove the file,
// so that a page held open does not keep its replacement from moving in.
inline constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// An entry opened as itself: a reparse point is never followed, and a
// directory opens as well as a file.
inline constexpr DWORD kEntryFlags =
    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
// The attributes that a program may give a file as it likes.
inline constexpr DWORD kSettableAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The classes of file information that remove and rename a file as POSIX
// does, numbered as the system numbers them: not every SDK's headers name
// them.
inline constexpr auto kDispositionInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
inline constexpr auto kRenameInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The Windows handle that a handle is, and back.
inline HANDLE handle_of(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}
inline Handle handle_from(HANDLE handle) {
  return reinterpret_cast<Handle>(handle);
}

// The UTF-16 form of a WTF-8 text; false when the text is no WTF-8 or
// holds a NUL.
bool wide_of(std::string_view text, std::wstring* wide);
// The WTF-8 form of UTF-16 units, unpaired surrogates and all.
std::string wtf8_of(const wchar_t* wide, size_t size);

// The path by which the system opens entry `name` of the directory at
// `dir_path`, taken literally: no name is cut short, trimmed or read as a
// device. Empty when either is no WTF-8.
std::wstring entry_path(const std::string& dir_path, std::string_view name);
// CreateFileW on entry `name` of the directory at `dir_path`;
// INVALID_HANDLE_VALUE, with the last error set, on failure.
HANDLE open_entry(const std::string& dir_path, std::string_view name,
                  DWORD access, DWORD share, DWORD disposition, DWORD flags,
                  SECURITY_ATTRIBUTES* security = nullptr);

// The tool's view of an open file or directory; false, with the last
// error set, on an error.
bool status_of(HANDLE file, FileStatus* status);

}  // namespace platform::BRELMOST_OS
