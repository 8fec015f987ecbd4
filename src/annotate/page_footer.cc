#include "annotate/page_footer.h"

#include "build_settings.h"

namespace annotate {

using textio::Text;

namespace {
constexpr int64_t kBodyEndSize = 7;  // "</body>"
}

Text footer_note() {
  const Text quote = "\"";
  return Text("<p><small>Die Gr&ouml;&szlig;enangaben der ") +
         "verlinkten Dateien auf dieser Webseite wurden " + "mit <a href=" +
         quote + Text(kHomePageAddress) + quote + " target=" + quote +
         "_blank" + quote + ">BRELMOST</a> ermittelt.</small></p>";
}

void add_footer_note(Text& line, int64_t page_labels) {
  if (page_labels <= 0) return;
  int64_t at = textio::find_at(1, textio::lower_of(line), "</body>");
  if (at == 0) return;
  line = textio::head_of(line, at - 1) + footer_note() +
         textio::slice_of(line, at + kBodyEndSize);
}

}  // namespace annotate
