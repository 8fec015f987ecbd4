// Which link targets get a size label, told by the target as written: a
// name without "." in the page's directory, and, when the site file lists
// endings ("label: zip pdf tar.gz"), a name or a relative path below the
// directory that ends in one of them, %XX escapes decoded for the look-up.
// In a walk over a whole site a path may also begin at the site's root
// ("/downloads/x.zip") or climb with leading ".." segments.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "textio/text.h"

namespace annotate {

using textio::Text;

// The endings of a "label: " line's rest: pieces between blanks and TABs,
// one leading "." dropped, A-Z lowered; empty pieces are none.
std::vector<Text> label_endings_of(std::string_view rest);

// How a target is looked up for its label.
enum class LookUp {
  kNone,         // gets no label
  kName,         // a plain name (no "/", "." or ":"), as written
  kDecodedName,  // a name with a listed ending, %XX decoded
  kPath,         // a path whose last segment has a listed ending
};
// The kind of `target` as written. `address_suspicious` tells whether the
// address check found a "." in front of the first "/" (such a target is
// no path below the directory); `site_paths` whether paths from the
// site's root and leading ".." segments count (a walk over a site).
LookUp look_up_kind(std::string_view target, const std::vector<Text>& endings,
                    bool address_suspicious, bool site_paths);
// The file a target names: the target cut at its first "#" (a fragment
// names no part of the file).
std::string_view file_of(std::string_view target);
// Whether a target's first segment is "..": in a walk over a site it
// climbs, and is no address that lost its scheme.
bool climbs(std::string_view target);

// The segment with "%" and two hex digits decoded (any other "%" stays);
// false when the result names no file (empty, "." or "..", or holding "/"
// or NUL).
bool decoded_segment(std::string_view segment, Text* name);

// Where a path of a site begins: `up` levels above the run's own
// directory (the site's root for a path that begins with "/"), and the
// part that stays below that directory, behind the leading "/" or "../"
// segments.
struct PathStart {
  bool from_root = false;
  size_t up = 0;
  std::string_view rest;
};
PathStart path_start(std::string_view path);

}  // namespace annotate
