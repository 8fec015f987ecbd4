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

bool add_footer_note(Text& line, int64_t page_labels) {
  if (page_labels <= 0) return false;
  // Searched in the line itself, since a lowered copy of every line of
  // every page would only be thrown away again.
  const size_t at = textio::find_folded(line, kBodyEnd);
  if (at == Text::npos) return false;
  // Everything before and behind the tag stays where it is; only the
  // seven bytes of the tag give way to the note.
  line.replace(at, kBodyEnd.size(), footer_note());
  return true;
}

}  // namespace annotate
