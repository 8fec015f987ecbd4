// Which link targets get a size label, and where their files are: a name
// without "." in the page's directory, and, when the site file lists
// endings ("label: zip pdf tar.gz"), a name or a relative path below the
// directory that ends in one of them, %XX escapes decoded for the look-up.
#pragma once

#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "textio/platform.h"
#include "textio/text.h"

namespace annotate {

using textio::Text;

// The subdirectories that labelled paths lead into, kept for the run: each
// is opened and listed once, and a path's directory part linked again is
// not matched segment by segment again.
struct TargetDirectories {
  // By the path of the names found; one that could not be opened has no
  // handle.
  std::map<Text, textio::Disk> opened;
  // The directory part of labelled paths as written, and where it led.
  struct Part {
    textio::Disk* dir;  // nullptr: no such directory
    Text found;         // the names found, joined by "/"
    bool exact;
  };
  std::unordered_map<Text, Part> parts;
};

// The endings of a "label: " line's rest: pieces between blanks and TABs,
// one leading "." dropped, A-Z lowered; empty pieces are none.
std::vector<Text> label_endings_of(std::string_view rest);

// How a target is looked up for its label.
enum class LookUp {
  kNone,         // gets no label
  kName,         // a plain name (no "/", "." or ":"), as written
  kDecodedName,  // a name with a listed ending, %XX decoded
  kPath,         // a relative path whose last segment has a listed ending
};
// `address_suspicious` tells whether the address check found a "." in
// front of the first "/" (such a target is no path below the directory).
LookUp look_up_kind(std::string_view target, const std::vector<Text>& endings,
                    bool address_suspicious);

// What a look-up found: the length (-1: no such file, 0: it cannot be
// read), the name as the directory holds it (for a path, the names found,
// joined by "/"), and whether every name was found as written, not only
// in another letter case.
struct Measured {
  int64_t length = -1;
  Text found;
  bool exact = true;
};
// The file of `target`, looked up in `disk` (the page's directory) as
// `kind` says.
Measured measure_target(TargetDirectories& directories, textio::Disk& disk,
                        std::string_view target, LookUp kind);

// The segment with "%" and two hex digits decoded (any other "%" stays);
// false when the result names no file (empty, "." or "..", or holding "/"
// or NUL).
bool decoded_segment(std::string_view segment, Text* name);

// Gives back the directories that look-ups opened.
void release_subdirectories(TargetDirectories& directories);

}  // namespace annotate
