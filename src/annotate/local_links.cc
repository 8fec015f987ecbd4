// Every local link of a page, looked up as a web server would find it,
// for a check (local_links.h).
#include "annotate/local_links.h"

#include <string>
#include <vector>

#include "annotate/link_scanner.h"
#include "annotate/report.h"
#include "annotate/target_lookup.h"
#include "platform/os.h"

namespace annotate {

bool local_path_of(std::string_view link, bool site_paths, Text* path) {
  const std::string_view rest =
      without_leading_dots(link.substr(0, link.find_first_of("?#")));
  // A scheme ("mailto:", "http:") stands in front of the first "/"; "//"
  // begins another host.
  if (rest.empty() || rest.starts_with("//") ||
      rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
    return false;
  }
  const bool from_root = rest.front() == '/';
  size_t climbs = 0;
  std::vector<std::string_view> names;
  for (size_t from = from_root ? 1 : 0; from <= rest.size();) {
    const size_t slash = std::min(rest.find('/', from), rest.size());
    const std::string_view segment = rest.substr(from, slash - from);
    from = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!names.empty()) {
        names.pop_back();
      } else {
        ++climbs;
      }
      continue;
    }
    names.push_back(segment);
  }
  if (!site_paths && (from_root || climbs > 0)) return false;
  path->clear();
  // Above the site's root there is nothing: such a path finds nothing.
  if (from_root) *path = climbs > 0 ? "/../" : "/";
  for (size_t i = 0; i < climbs && !from_root; ++i) *path += "../";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) *path += '/';
    path->append(names[i]);
  }
  return true;
}

void check_local_link(RunState& run, std::string_view target) {
  if (!run.options.check) return;
  Text path;
  if (!local_path_of(target, run.site_paths, &path)) return;
  const Measured measured = measure_local(run.directories, run.io.disk, path,
                                          run.page.open_to_others);
  // A look-up that failed tells nothing of the file: no finding.
  if (measured.error != 0) {
    note_page_failure(run, "cannot measure " + Text(target) + ": " +
                               platform::os::reason_of(measured.error));
    return;
  }
  if (measured.length < 0) {
    report_finding(run, target, "missing");
  } else if (measured.length == 0) {
    report_finding(run, target, "empty");
  } else if (!measured.exact) {
    report_finding(run, target, "letter case differs from " + measured.found);
  }
}

}  // namespace annotate
