// The pieces of the test support on Windows: scratch directories under the
// user's temporary directory, file identities, and running the tool as a
// child process with its console and standard error caught in files.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support.h"

namespace testing_support {

namespace {

namespace fs = std::filesystem;

std::wstring wide_of(const std::string& text) {
  const std::u8string utf8(text.begin(), text.end());
  return fs::path(utf8).wstring();
}

// One argument as the C runtime of the child splits its command line:
// quoted, with backslashes doubled only where a quote follows them.
void append_argument(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// A file the child writes its output into, inherited by it.
HANDLE inheritable_file(const std::wstring& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The user's temporary directory ("" when the system names none).
fs::path temp_base() {
  wchar_t base[MAX_PATH + 1];
  const DWORD size = GetTempPathW(MAX_PATH + 1, base);
  if (size == 0 || size > MAX_PATH) return {};
  return fs::path(base);
}

// A new directory "<prefix><process>-<n>" in the temporary directory, when
// that has room for `room_bytes` (above 0); its path with forward slashes,
// or "" when none can be made.
std::string fresh_directory(const std::string& prefix, uint64_t room_bytes) {
  const fs::path base = temp_base();
  if (base.empty()) return "";
  std::error_code error;
  if (room_bytes > 0 && fs::space(base, error).available < room_bytes) {
    return "";
  }
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        base / (prefix + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++counter));
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      const std::u8string text = candidate.generic_u8string();
      return std::string(text.begin(), text.end());
    }
  }
  return "";
}

}  // namespace

fs::path fs_path(const std::string& path) {
  // Taken literally, as the tool takes names (one may end in a blank or a
  // dot): absolute, without "." and "..", behind "\\?\".
  fs::path literal = fs::path(std::u8string(path.begin(), path.end()));
  literal = literal.lexically_normal();
  if (!literal.has_filename() && literal.has_relative_path()) {
    literal = literal.parent_path();
  }
  if (!literal.has_root_name()) {
    std::error_code error;
    const fs::path here = fs::current_path(error);
    literal = literal.has_root_directory() ? here.root_name() / literal
                                           : here / literal;
  }
  const std::wstring text = literal.make_preferred().wstring();
  if (text.starts_with(L"\\\\")) return literal;
  return fs::path(L"\\\\?\\" + text);
}

ScratchDir::ScratchDir() {
  path = fresh_directory("brelmost-test-", 0);
  if (path.empty()) throw std::runtime_error("cannot make a scratch directory");
}

std::string make_fast_dir(uint64_t room_bytes) {
  return fresh_directory("brelmost-rel-", room_bytes);
}

ConsoleCapture::ConsoleCapture(std::string path, bool errors)
    : path_(std::move(path)), errors_(errors) {
  fflush(stdout);
  fflush(stderr);
  const DWORD stream = errors_ ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  saved_ = reinterpret_cast<std::intptr_t>(GetStdHandle(stream));
  HANDLE file = CreateFileW(wide_of(path_).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  SetStdHandle(stream, file);
}

std::string ConsoleCapture::finish() {
  if (saved_ != -1) {
    fflush(stdout);
    fflush(stderr);
    const DWORD stream = errors_ ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    HANDLE file = GetStdHandle(stream);
    SetStdHandle(stream, reinterpret_cast<HANDLE>(saved_));
    CloseHandle(file);
    saved_ = -1;
  }
  return read_file(path_);
}

void set_environment(const char* name, const char* value) {
  // An empty value removes the variable here.
  _putenv_s(name, value != nullptr ? value : "");
}

uint32_t mode_of(const std::string&) { return 0; }

std::string file_identity(const std::string& path) {
  const HANDLE file =
      CreateFileW(fs_path(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return "";
  const uint64_t index =
      static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return std::to_string(info.dwVolumeSerialNumber) + ":" +
         std::to_string(index);
}

size_t open_handle_count() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

bool on_windows() { return true; }

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string tool_for_every_user(const ScratchDir&) {
  throw std::runtime_error("no other users to run the tool as here");
}

ToolRun run_captured(const std::string& dir, int timeout_seconds,
                     const std::string& binary, bool as_nobody,
                     const std::vector<std::string>& args) {
  ToolRun result;
  if (as_nobody) {
    result.status = kCannotBecomeNobody;
    return result;
  }
  ScratchDir caught;
  const std::string out_path = caught / "stdout", err_path = caught / "stderr";
  HANDLE out = inheritable_file(wide_of(out_path));
  HANDLE err = inheritable_file(wide_of(err_path));
  std::wstring line;
  append_argument(line, wide_of(binary));
  for (const std::string& arg : args) {
    line += L' ';
    append_argument(line, wide_of(arg));
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = out;
  start.hStdError = err;
  PROCESS_INFORMATION child{};
  const std::wstring application = wide_of(binary);
  const std::wstring directory = wide_of(dir);
  const bool started =
      CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                     0, nullptr, directory.c_str(), &start, &child);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) return result;
  const DWORD waited = WaitForSingleObject(
      child.hProcess, static_cast<DWORD>(timeout_seconds) * 1000);
  DWORD status = 0;
  if (waited != WAIT_OBJECT_0) {
    // A hang is a failure, never a wait.
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
    result.status = -1;
  } else if (GetExitCodeProcess(child.hProcess, &status)) {
    result.status = static_cast<int>(status);
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  result.console = read_file(out_path);
  result.errors = read_file(err_path);
  return result;
}

}  // namespace testing_support
