// A link's size label: measured, formed and written behind its "</a>".
#include "annotate/size_label.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "annotate/link_patterns.h"
#include "annotate/page_commits.h"
#include "annotate/report.h"
#include "platform/os.h"
#include "textio/number_text.h"

namespace annotate {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Text size_label_of(double file_length) {
  double number = file_length;
  const char* unit = " Byte";
  if (file_length >= 1e10) {
    number = std::floor(file_length / 1024 / 1024 / 1024 + 0.5);
    unit = " GB";
  } else if (file_length >= 1e7) {
    number = std::floor(file_length / 1024 / 1024 + 0.5);
    unit = " MB";
  } else if (file_length >= 1e4) {
    number = std::floor(file_length / 1024 + 0.5);
    unit = " KB";
  }
  return textio::trim_blanks(textio::double_text(number)) + unit;
}

size_t own_label_length(const LineEdit& edit, size_t at) {
  size_t size = rest_size(edit);
  size_t i = at;
  auto next_is = [&](char c) {
    if (i < size && byte_at(edit, i) == c) {
      ++i;
      return true;
    }
    return false;
  };
  if (!next_is(' ') || !next_is('(')) return 0;
  size_t digits = i;
  while (i < size && is_digit(byte_at(edit, i))) ++i;
  if (i == digits || !next_is(' ')) return 0;
  for (std::string_view unit : {"Byte)", "KB)", "MB)", "GB)"}) {
    if (i + unit.size() <= size &&
        copy_rest(edit, i, i + unit.size()) == unit) {
      return i + unit.size() - at;
    }
  }
  return 0;
}

namespace {

// What a web server would show, in a check: a file that is not there, one
// that is empty, or one that only a name in another letter case finds.
void check_target(RunState& run, const LinkPieces& link,
                  const Measured& measured) {
  if (measured.length < 0) {
    report_finding(run, link.target, "missing");
  } else if (measured.length == 0) {
    report_finding(run, link.target, "empty");
  } else if (!measured.exact) {
    report_finding(run, link.target,
                   "letter case differs from " + measured.found);
  }
}

// Takes away the labels of earlier runs that stand at `at` (right behind
// the link's "</a>"), every one of a stack, and only their bytes: the
// next run would otherwise find the next of them behind the link and
// take that away too.
void drop_stale_labels(LineEdit& edit, size_t at) {
  size_t stale = 0;
  while (const size_t more = own_label_length(edit, at + stale)) {
    stale += more;
  }
  if (stale > 0) replace_rest(edit, at, at + stale, Text());
}

}  // namespace

void label_link(RunState& run, LineEdit& edit, const LinkPieces& link) {
  // Measured when its link is handled, however often it is linked: the
  // run itself may have replaced the file since (a page behind a link).
  // Looking it up is the existence check: it creates nothing, and only a
  // regular file counts.
  Measured measured = measure_target(run.directories, run.io.disk, link.file,
                                     link.look_up, run.page.open_to_others);
  // A page whose replacement is under way is measured as that replacement
  // leaves it.
  if (measured.identified && page_under_way(run, measured.id)) {
    settle_pages(run, true);
    measured = measure_target(run.directories, run.io.disk, link.file,
                              link.look_up, run.page.open_to_others);
  }
  // A look-up that failed tells nothing of the file: no problem line, no
  // finding, and the page is not saved.
  if (measured.error != 0) {
    note_page_failure(run, "cannot measure " + Text(link.target) + ": " +
                               platform::os::reason_of(measured.error));
    return;
  }
  if (run.options.check) check_target(run, link, measured);
  const int64_t length = measured.length;
  const size_t close = find_in_rest(edit, kCloseTag, link.remainder_at);
  if (length <= 0) {
    log_line(run.io, length < 0 ? kMissingProblem : kEmptyProblem);
    // A size of a file that is gone, or empty now, would mislead.
    if (close != kNowhere)
      drop_stale_labels(edit, close + kCloseTag.text.size());
    return;
  }
  Text label = size_label_of(static_cast<double>(length));
  if (close == kNowhere) {
    log_line(run.io, kNotRefProblem);
    return;
  }
  const size_t image = find_in_rest(edit, kImageTag, link.remainder_at);
  if (image != kNowhere && image + kImageTag.text.size() <= close) {
    log_line(run.io, kImageProblem);
    return;
  }
  log_line(run.io, kSizeHead, label);
  // The label goes right behind "</a>", replacing one of an earlier run.
  const size_t label_at = close + kCloseTag.text.size();
  replace_rest(edit, label_at, label_at + own_label_length(edit, label_at),
               " (" + label + ")");
  Text href = " href=\"";
  href.append(link.written);
  href += '"';
  replace_rest(edit, link.href_at, link.remainder_at, std::move(href));
  ++run.page.labels;
}

}  // namespace annotate
