// The note that a labelled page gets in place of its "</body>".
#include "annotate/page_footer.h"

#include "build_settings.h"

namespace annotate {

using textio::Text;

Text footer_note() {
  const Text quote = "\"";
  return Text("<p><small>Die Gr&ouml;&szlig;enangaben der ") +
         "verlinkten Dateien auf dieser Webseite wurden " +
         "mit <a href=" + quote + Text(kHomePageAddress) + quote +
         " target=" + quote + "_blank" + quote +
         ">BRELMOST</a> ermittelt.</small></p>";
}

size_t first_note_at(std::string_view text, int64_t page_labels,
                     std::string_view note) {
  if (page_labels <= 0 || note.empty()) return std::string_view::npos;
  // Searched in the text itself, since a lowered copy of every line of
  // every page would only be thrown away again.
  return textio::find_folded(text, kBodyEnd);
}

bool add_footer_note(Text& line, int64_t page_labels, std::string_view note) {
  const size_t at = first_note_at(line, page_labels, note);
  if (at == Text::npos) return false;
  // Everything before and behind the tag stays where it is; only the
  // seven bytes of the tag give way to the note.
  line.replace(at, kBodyEnd.size(), note);
  return true;
}

}  // namespace annotate
