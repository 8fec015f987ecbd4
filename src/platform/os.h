// The system's calls, the only place where the tool asks the operating
// system for anything: each a thin call in the tool's own types
// (files.h), implemented once for POSIX systems (os_posix.cc and
// os_posix_pages.cc) and once for Windows (os_win32.cc and
// os_win32_pages.cc). The rules the tool keeps are written once, on top of
// these calls, in the files that use them: directory_index.h, opening.h,
// new_file.h, file_io.h, console.h and flushes.h.
//
// In the tests the calls go through a fake (tests/os_fake.h) that passes
// each one on to the system's and fails the ones a test asks to fail, as
// the system would; the tool itself has no such seams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace platform::os {
#include "platform/os_calls.h"
}  // namespace platform::os
