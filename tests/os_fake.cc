// The fake of the system's calls (os_fake.h): platform::os of the tests'
// build, in front of the system's own, which that build defines as
// platform::real.
#include "os_fake.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace platform::real {
#include "platform/os_calls.h"
}  // namespace platform::real

namespace platform::fake {

namespace {

// The system's own numbers for the failures the fake stands in for.
#ifdef _WIN32
constexpr int kInputOutput = ERROR_IO_DEVICE;
constexpr int kNoHandles = ERROR_TOO_MANY_OPEN_FILES;
constexpr int kDiskFull = ERROR_DISK_FULL;
// Nothing interrupts a write or a copy there: an interrupted one is simply
// tried again, as it would be elsewhere.
constexpr int kInterrupted = 0;
constexpr int kUnsupported = ERROR_NOT_SUPPORTED;
#else
constexpr int kInputOutput = EIO;
constexpr int kNoHandles = EMFILE;
constexpr int kDiskFull = ENOSPC;
constexpr int kInterrupted = EINTR;
constexpr int kUnsupported = EOPNOTSUPP;
#endif

// How long a flush takes where a test asks for slow ones: long beside a
// flush in memory, which the run keeps on its own thread.
constexpr std::chrono::milliseconds kSlowFlush{2};

int error_of(const Fault& fault) {
  return fault.error != 0   ? fault.error
         : fault.no_handles ? kNoHandles
                            : kInputOutput;
}

// Whether the next call that `fault` stands for is to fail; the error it
// fails with is the last error then.
bool fails(Fault& fault) {
  if (fault.count <= 0) return false;
  if (fault.skip > 0) {
    --fault.skip;
    return false;
  }
  --fault.count;
  real::set_last_error(error_of(fault));
  return true;
}

// Takes one from `counter` where it is above 0.
bool take(int& counter) {
  if (counter <= 0) return false;
  --counter;
  return true;
}

// The new files whose flush is to fail, with the error: flushes may run
// on any thread, in any order, and the file is what tells them apart.
struct DoomedFlushes {
  std::mutex lock;
  std::vector<std::pair<Handle, int>> files;
};
DoomedFlushes& doomed() {
  static DoomedFlushes flushes;
  return flushes;
}

// Takes `file` off the list: true with *error where it was on it.
bool forget_doomed(Handle file, int* error) {
  DoomedFlushes& list = doomed();
  std::lock_guard<std::mutex> held(list.lock);
  const auto it = std::find_if(list.files.begin(), list.files.end(),
                               [&](const auto& f) { return f.first == file; });
  if (it == list.files.end()) return false;
  if (error != nullptr) *error = it->second;
  list.files.erase(it);
  return true;
}

}  // namespace

Faults& faults() {
  static Faults armed;
  return armed;
}

std::string reason_for(const Fault& fault) {
  return real::reason_of(error_of(fault));
}

}  // namespace platform::fake

namespace platform::os {

using fake::fails;
using fake::faults;

void prepare_process() { real::prepare_process(); }
std::vector<std::string> command_arguments(int argc, char** argv) {
  return real::command_arguments(argc, argv);
}
Handle standard_stream(bool errors) { return real::standard_stream(errors); }
bool standard_is_terminal(bool errors) {
  return real::standard_is_terminal(errors);
}
bool write_terminal(Handle stream, std::string_view text) {
  return real::write_terminal(stream, text);
}
bool local_time_now(std::tm* local) { return real::local_time_now(local); }
bool process_has_ended(long long id) { return real::process_has_ended(id); }
long long process_id() { return real::process_id(); }
size_t free_handles() { return real::free_handles(); }
int last_error() { return real::last_error(); }
std::string reason_of(int error) { return real::reason_of(error); }
std::string no_such_file() { return real::no_such_file(); }
bool means_absent(int error) { return real::means_absent(error); }
bool read_denied(int error) { return real::read_denied(error); }
bool vanished(int error) { return real::vanished(error); }
bool no_longer_there(int error) { return real::no_longer_there(error); }
bool already_exists(int error) { return real::already_exists(error); }
bool enter_directory(const std::string& path, std::string* problem) {
  return real::enter_directory(path, problem);
}
Disk directory_at(const std::string& path) { return real::directory_at(path); }
bool matches_any_case() { return real::matches_any_case(); }
bool names_an_entry(std::string_view name) {
  return real::names_an_entry(name);
}
Handle second_handle(Handle dir) { return real::second_handle(dir); }
Locked lock_directory(const Disk& disk, bool shared, Handle* lock) {
  return real::lock_directory(disk, shared, lock);
}
void unlock_directory(Handle lock) { real::unlock_directory(lock); }
Reach locate(const Disk& disk, const Resolved& resolved, Located* where) {
  return real::locate(disk, resolved, where);
}
void release_located(Located& where) { real::release_located(where); }
bool write_denied(const Source& page) { return real::write_denied(page); }
bool class_may_write(uint32_t owner, uint32_t group, uint32_t mode) {
  return real::class_may_write(owner, group, mode);
}
bool open_for_writing(const Located& where, bool read_too, Handle* handle,
                      FileStatus* opened) {
  return real::open_for_writing(where, read_too, handle, opened);
}
int create_file(const Disk& disk, const std::string& name, OwnFile kind,
                Handle* handle) {
  return real::create_file(disk, name, kind, handle);
}
int remove_entry(const Disk& disk, const std::string& name) {
  return real::remove_entry(disk, name);
}
bool wait_until_writable(Handle file) {
  return real::wait_until_writable(file);
}
bool interrupted(int error) { return real::interrupted(error); }
bool would_block(int error) { return real::would_block(error); }
bool unsupported_copy(int error) { return real::unsupported_copy(error); }
void set_last_error(int error) { real::set_last_error(error); }
int changed_size_error(bool longer) { return real::changed_size_error(longer); }
bool truncate_file(Handle file, int64_t size) {
  return real::truncate_file(file, size);
}
int64_t read_some(Handle file, char* data, size_t size) {
  return real::read_some(file, data, size);
}
int64_t read_at(Handle file, char* data, size_t size, int64_t offset) {
  return real::read_at(file, data, size, offset);
}
bool rewind_file(Handle file) { return real::rewind_file(file); }
int64_t length_of_file(Handle file) { return real::length_of_file(file); }
bool status_of_handle(Handle file, FileStatus* status) {
  return real::status_of_handle(file, status);
}
bool copy_metadata(const Source& page, NewFile& file) {
  return real::copy_metadata(page, file);
}
bool passes_on_access_list(const Disk& disk) {
  return real::passes_on_access_list(disk);
}
bool seal_new_file(NewFile& file, std::string* problem) {
  return real::seal_new_file(file, problem);
}
bool place_file(Source& page, NewFile& file, std::string* problem) {
  return real::place_file(page, file, problem);
}

bool flush_directory(Handle dir) {
  if (fails(faults().directory_flushes)) return false;
  return real::flush_directory(dir);
}

int make_unnamed_file(Handle dir, Handle* file) {
  if (faults().no_unnamed_files) return fake::kUnsupported;
  return real::make_unnamed_file(dir, file);
}

int read_directory(const Disk& disk, DirectoryIndex* index) {
  if (fails(faults().listings)) return real::last_error();
  return real::read_directory(disk, index);
}

int look_at(const Disk& disk, const std::string& name, FileStatus* entry) {
  if (fails(faults().looks)) return real::last_error();
  return real::look_at(disk, name, entry);
}

int open_directory(const Located& where, Disk* child) {
  if (fails(faults().directory_opens)) return real::last_error();
  return real::open_directory(where, child);
}

Entered open_directory_entry(const Disk& parent, std::string_view name,
                             Disk* child, int* error) {
  if (fails(faults().directory_opens)) {
    *error = real::last_error();
    return Entered::kFailed;
  }
  return real::open_directory_entry(parent, name, child, error);
}

bool open_for_reading(const Located& where, Handle* handle,
                      FileStatus* opened) {
  if (fails(faults().opens)) return false;
  if (!real::open_for_reading(where, handle, opened)) return false;
  if (!fails(faults().opened_status)) return true;
  const int error = real::last_error();
  real::close_handle(*handle);
  real::set_last_error(error);
  return false;
}

bool flush_file(Handle file) {
  int error = 0;
  if (fake::forget_doomed(file, &error)) {
    real::set_last_error(error);
    return false;
  }
  if (faults().slow_flushes) std::this_thread::sleep_for(fake::kSlowFlush);
  return real::flush_file(file);
}

int write_some(Handle file, const char* data, size_t size, size_t* done) {
  if (fake::take(faults().interrupted_writes) && fake::kInterrupted != 0) {
    return fake::kInterrupted;
  }
  if (fails(faults().writes)) return fake::kDiskFull;
  return real::write_some(file, data, size, done);
}

int64_t copy_chunk(Handle from, int64_t* offset, Handle to, size_t size) {
  if (fake::take(faults().interrupted_copies) && fake::kInterrupted != 0) {
    real::set_last_error(fake::kInterrupted);
    return -1;
  }
  if (fake::take(faults().unsupported_copies)) {
    real::set_last_error(fake::kUnsupported);
    return -1;
  }
  if (fails(faults().system_copies)) return -1;
  return real::copy_chunk(from, offset, to, size);
}

bool close_handle(Handle file) {
  fake::forget_doomed(file, nullptr);
  return real::close_handle(file);
}

bool make_new_file(const Source& page, NewFile* file) {
  if (!real::make_new_file(page, file)) return false;
  if (fails(faults().flushes)) {
    const int error = real::last_error();
    fake::DoomedFlushes& list = fake::doomed();
    std::lock_guard<std::mutex> held(list.lock);
    list.files.emplace_back(file->handle, error);
  }
  return true;
}

int read_attribute(Handle file, const std::string& name, std::string* value) {
  if (fails(faults().attribute_reads)) return real::last_error();
  return real::read_attribute(file, name, value);
}

int write_attribute(Handle file, const std::string& name,
                    const std::string& value) {
  if (fails(faults().attribute_copies)) return real::last_error();
  return real::write_attribute(file, name, value);
}

void discard_new_file(NewFile& file) {
  fake::forget_doomed(file.handle, nullptr);
  real::discard_new_file(file);
}

}  // namespace platform::os
