/*
 * Checks the closing note that a page gets once it has labels, and how it is put into a line. The
 * expected note is spelled out here separately from footer_note(), so a change to its wording or
 * markup on one side only makes the tests fail. The table cases write the note as a placeholder,
 * which is expanded just before comparing.
 */
#include "annotate/page_footer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "build_settings.h"

namespace annotate {
namespace {

using namespace std::string_literals;

// The note written out by hand, byte for byte, with the home page address
// of the build in its place.
std::string expected_note() {
  return "<p><small>Die Gr&ouml;&szlig;enangaben der verlinkten Dateien auf "
         "dieser Webseite wurden mit <a href=\"" +
         std::string(kHomePageAddress) +
         "\" target=\"_blank\">BRELMOST</a> ermittelt.</small></p>";
}

TEST(FooterNote, IsTheGermanNoteLinkingTheHomePageInANewWindow) {
  const std::string note = footer_note();
  EXPECT_EQ(note, expected_note());
}

TEST(FooterNote, HomePageAddressIsAnAbsoluteAddressOfTheToolsPage) {
  const std::string address(kHomePageAddress);
  const std::string path = "/software/brelmost.html";
  // Must hold before the subtraction below: with a shorter address the unsigned difference would
  // wrap and substr() would throw.
  ASSERT_GT(address.size(), path.size());
  EXPECT_EQ(address.substr(address.size() - path.size()), path);
  const size_t scheme = address.find("://");
  ASSERT_NE(scheme, std::string::npos);
  // With a four-letter scheme and a four-letter host, "://" stands at 4, the search starts at 7
  // and finds the slash at 11, which is 34 - 23.
  EXPECT_EQ(address.find('/', scheme + 3), address.size() - path.size())
      << "the path right behind the host is the tool's page";
  EXPECT_EQ(address.find('"'), std::string::npos)
      << "a double quote would end the note's href early";
}

struct FooterCase {
  const char* label;
  // A std::string, as the last case has a NUL inside its line; its literals need the s suffix or
  // they would end there.
  std::string line;
  int64_t page_labels;
  std::string expected;  // "@" stands for the note
};

// Expands every "@", so "a@b" becomes a, the note, b; no case can therefore expect a literal "@".
std::string with_note(const std::string& pattern) {
  std::string text;
  for (char c : pattern) {
    if (c == '@') {
      text += expected_note();
    } else {
      text += c;
    }
  }
  return text;
}

TEST(AddFooterNote, ReplacesTheFirstBodyEndOncePageHasLabels) {
  const std::vector<FooterCase> cases = {
      {"no labels yet", "</body>", 0, "</body>"},
      {"no labels, mixed case", "x</BODY></html>", 0, "x</BODY></html>"},
      {"the tag alone on its line", "</body>", 1, "@"},
      {"many labels", "</body>", 5, "@"},
      {"in capitals", "</BODY>", 1, "@"},
      {"in mixed case", "</Body>", 1, "@"},
      {"followed by the html end tag", "</body></html>", 1, "@</html>"},
      {"text in front is kept", "<p>Ende</p>  </body>", 1, "<p>Ende</p>  @"},
      {"text in front and behind", "a</body>b", 2, "a@b"},
      {"a second one on the line stays", "</body><p></BODY>", 1, "@<p></BODY>"},
      {"no body end at all", "<p>Text</p>", 1, "<p>Text</p>"},
      {"an unfinished tag", "</body", 1, "</body"},
      {"at the very end of the line", "x</body>", 1, "x@"},
      {"right behind another opening bracket", "<</body>", 1, "<@"},
      {"behind a broken start of the tag", "</bod</body>", 1, "</bod@"},
      {"behind an unclosed tag", "</body</BODY>x", 1, "</body@x"},
      {"a blank inside the tag", "</body >", 1, "</body >"},
      {"an empty line", "", 1, ""},
      {"other bytes kept as they are", "\xE4\r\0</body>\x1A"s, 1,
       "\xE4\r\0@\x1A"s},
  };
  for (const FooterCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A copy, because add_footer_note() changes the line in place and the cases are const.
    textio::Text line = c.line;
    add_footer_note(line, c.page_labels, footer_note());
    EXPECT_EQ(line, with_note(c.expected));
  }
}

TEST(AddFooterNote, ALineCarryingTheNoteAlreadyIsLeftAlone) {
  // The note stands where the body end was, so even with 3 labels there is nothing left to
  // replace.
  textio::Text line = expected_note() + "</html>";
  add_footer_note(line, 3, footer_note());
  EXPECT_EQ(line, expected_note() + "</html>");
}

}  // namespace
}  // namespace annotate
