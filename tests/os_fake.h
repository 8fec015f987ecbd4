// The system's calls as the tests' build of the tool makes them: each one
// goes on to the system's own (platform::real), unless a test has asked
// for it to fail, in which case it fails as the system would, with the
// system's own error. This is how a test proves that each failure is
// handled where the system would give it.
//
// Calling sequence:
//   platform::fake::Fault& opens = platform::fake::faults().opens;
//   opens.skip = 2;    // the first two opens for reading go through
//   opens.count = 1;   // the third fails
//   ... run ...
//   opens = platform::fake::Fault{};  // nothing else fails
//
// Error handling: an armed fault that the run never reaches stays armed
// (its count tells); every test disarms what it armed.
#pragma once

#include <string>

namespace platform::fake {

// One kind of call to fail.
struct Fault {
  int count = 0;  // calls still to fail
  int skip = 0;   // calls to let through first
  // Fail as "no handle left", else as an input/output error.
  bool no_handles = false;
  // The system's own error to fail with, where neither of those is meant
  // (a file gone meanwhile, say); 0 for those.
  int error = 0;
};

struct Faults {
  // The flush of a new file: the new file made when the fault fires is
  // the one whose flush fails, on whatever thread it is flushed.
  Fault flushes;
  Fault directory_flushes;     // the flush of a directory
  Fault looks;                 // looking at an entry of a directory
  Fault opens;                 // opening a file for reading
  Fault opened_status;         // the status of a file just opened for reading
  Fault directory_opens;       // opening a directory
  Fault listings;              // reading a directory's listing
  Fault attribute_copies;      // giving a new file an extended attribute
  Fault attribute_reads;       // reading one of the page's extended attributes
  Fault writes;                // a write fails as on a full disk
  Fault system_copies;         // the system's own copy of file bytes
  int interrupted_writes = 0;  // a write is interrupted at once
  int interrupted_copies = 0;  // the system's copy is interrupted at once
  int unsupported_copies = 0;  // ... refused as without such a copy
  bool no_unnamed_files = false;  // the file system makes no unnamed files
  // Every flush of a file takes a few milliseconds, as on a slow disk: the
  // run hands them to its threads.
  bool slow_flushes = false;
};
Faults& faults();

// The reason the system gives for the failure that `fault` stands for.
std::string reason_for(const Fault& fault);

}  // namespace platform::fake
