// What a link target is, as written, for its label (target_kind.h).
#include "annotate/target_kind.h"

#include <string_view>
#include <vector>

namespace annotate {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `name` ends in "." and one of the endings, letters compared
// without regard to case.
bool has_listed_ending(std::string_view name,
                       const std::vector<Text>& endings) {
  for (const Text& ending : endings) {
    if (name.size() <= ending.size()) continue;
    const std::string_view tail = name.substr(name.size() - ending.size());
    if (name[name.size() - ending.size() - 1] == '.' &&
        textio::begins_folded(tail, ending)) {
      return true;
    }
  }
  return false;
}

// A relative path below the directory: no "/" at the start, and no empty,
// "." or ".." segment.
bool stays_below(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t from = 0;
  for (;;) {
    const size_t slash = path.find('/', from);
    const std::string_view segment = path.substr(
        from, slash == std::string_view::npos ? std::string_view::npos
                                              : slash - from);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

// A path of a site: from its root ("/downloads/x.zip", never "//host/x")
// or climbing with leading ".." segments, below that place as a relative
// path is.
bool is_site_path(std::string_view path) {
  if (path.starts_with("//")) return false;
  const PathStart start = path_start(path);
  return (start.from_root || start.up > 0) && stays_below(start.rest);
}

}  // namespace

PathStart path_start(std::string_view path) {
  PathStart start;
  if (path.starts_with("/")) {
    start.from_root = true;
    start.rest = path.substr(1);
    return start;
  }
  while (path.starts_with("../")) {
    ++start.up;
    path.remove_prefix(3);
  }
  start.rest = path;
  return start;
}

std::vector<Text> label_endings_of(std::string_view rest) {
  std::vector<Text> endings;
  size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && is_separator(rest[at])) ++at;
    size_t end = at;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view piece = rest.substr(at, end - at);
    if (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
    if (!piece.empty()) {
      Text ending(piece);
      for (char& c : ending) c = textio::lower_byte(c);
      endings.push_back(std::move(ending));
    }
    at = end;
  }
  return endings;
}

std::string_view file_of(std::string_view target) {
  return target.substr(0, target.find('#'));
}

bool climbs(std::string_view target) { return target.starts_with("../"); }

LookUp look_up_kind(std::string_view target, const std::vector<Text>& endings,
                    bool address_suspicious, bool site_paths) {
  // Which kind a target is, is told by the target as written; whether it
  // gets a label, by the file it names.
  const std::string_view file = file_of(target);
  if (target.find('/') == std::string_view::npos) {
    if (target.find_first_of(".:") == std::string_view::npos) {
      return LookUp::kName;
    }
    if (file.find_first_of(":?") == std::string_view::npos &&
        has_listed_ending(file, endings)) {
      return LookUp::kDecodedName;
    }
    return LookUp::kNone;
  }
  if (address_suspicious || endings.empty()) return LookUp::kNone;
  if (!stays_below(file) && !(site_paths && is_site_path(file))) {
    return LookUp::kNone;
  }
  const std::string_view last = file.substr(file.rfind('/') + 1);
  return has_listed_ending(last, endings) ? LookUp::kPath : LookUp::kNone;
}

bool decoded_segment(std::string_view segment, Text* name) {
  name->clear();
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() &&
        hex_value(segment[i + 1]) >= 0 && hex_value(segment[i + 2]) >= 0) {
      name->push_back(static_cast<char>(hex_value(segment[i + 1]) * 16 +
                                        hex_value(segment[i + 2])));
      i += 2;
    } else {
      name->push_back(segment[i]);
    }
  }
  return !name->empty() && *name != "." && *name != ".." &&
         name->find_first_of(std::string_view("/\0", 2)) == Text::npos;
}

}  // namespace annotate
