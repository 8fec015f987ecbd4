#include "annotate/page_footer.h"

#include <cstring>
#include <string_view>

#include "build_settings.h"

namespace annotate {

using textio::Text;

namespace {

constexpr std::string_view kBodyEnd = "</body>";

// Where the first "</body>" in any letter case begins (0-based), or npos.
// Searched in the line itself, since a lowered copy of every line of every
// page would only be thrown away again.
size_t body_end_in(const Text& line) {
  const size_t size = line.size();
  size_t from = 0;
  while (size - from >= kBodyEnd.size()) {
    const void* open =
        memchr(line.data() + from, '<', size - from - kBodyEnd.size() + 1);
    if (open == nullptr) break;
    const size_t at =
        static_cast<size_t>(static_cast<const char*>(open) - line.data());
    size_t matched = 1;
    while (matched < kBodyEnd.size() &&
           textio::lower_byte(line[at + matched]) == kBodyEnd[matched]) {
      ++matched;
    }
    if (matched == kBodyEnd.size()) return at;
    from = at + 1;
  }
  return Text::npos;
}

}  // namespace

Text footer_note() {
  const Text quote = "\"";
  return Text("<p><small>Die Gr&ouml;&szlig;enangaben der ") +
         "verlinkten Dateien auf dieser Webseite wurden " +
         "mit <a href=" + quote + Text(kHomePageAddress) + quote +
         " target=" + quote + "_blank" + quote +
         ">BRELMOST</a> ermittelt.</small></p>";
}

void add_footer_note(Text& line, int64_t page_labels) {
  if (page_labels <= 0) return;
  const size_t at = body_end_in(line);
  if (at == Text::npos) return;
  // Everything before and behind the tag stays where it is; only the
  // seven bytes of the tag give way to the note.
  line.replace(at, kBodyEnd.size(), footer_note());
}

}  // namespace annotate
