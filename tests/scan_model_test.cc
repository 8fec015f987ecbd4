// The link scanner against a reference model: a literal, slow rendering of
// the scan of one line and of the label's rebuild on plain strings, which
// materialises the line after every rebuild and lowers it anew before every
// search. Random lines built from the fragments that matter to the scanner
// go through both; the rebuilt lines, the run-log lines, the console texts
// and the counters must agree byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "annotate/line_edit.h"
#include "annotate/link_scanner.h"
#include "annotate/run_state.h"
#include "platform/os.h"
#include "scan_support.h"

namespace annotate {
namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// The reference model.

// 1-based position of the first occurrence at or after `start`, 0 for none:
// the plain left-to-right search.
size_t find_from(size_t start, const std::string& text,
                 const std::string& pattern) {
  // Positions are 1-based and 0 means not found, so a result can be tested directly. A start of 0
  // or past the end, an empty text and an empty pattern all give 0 as well.
  size_t n = text.size(), m = pattern.size();
  if (n == 0 || m == 0 || start < 1 || start > n || m > n) return 0;
  // The bound keeps the whole pattern inside the text. For "abc" and "bc", p may reach 2, since 2
  // + 2 - 1 = 3, and the match there returns 2.
  for (size_t p = start; p + m - 1 <= n; ++p) {
    if (text.compare(p - 1, m, pattern) == 0) return p;
  }
  return 0;
}

// Folds A to Z byte by byte and leaves all other bytes alone. The length does not change, so a
// position found in the lowered copy is also valid in the original.
std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

std::string first_of(const std::string& text, size_t count) {
  return text.substr(0, std::min(count, text.size()));
}

// The text from 1-based position `start` on; empty past the end.
std::string from_position(const std::string& text, size_t start) {
  return start >= 1 && start <= text.size() ? text.substr(start - 1) : "";
}

// An empty pattern is never held, because find_from gives 0 for it.
bool holds(const std::string& text, const std::string& pattern) {
  return find_from(1, text, pattern) > 0;
}

// A file of the model's directory: its length and the label it must get.
struct ModelFile {
  int64_t length;
  std::string label;
};

struct Model {
  std::string site_address;
  // Folded (A-Z) file name -> file; absent names are missing.
  std::map<std::string, ModelFile> files;
  // The page being scanned, as the run keeps it.
  struct {
    std::string name;
    int64_t entries = 0;
    int64_t labels = 0;
  } page;
  int64_t pages_with_entries = 0;
  int64_t previous_count = 0;
  int64_t run_entries = 0;
  std::string log;      // stamps as the masked form
  std::string console;  // every console text in order
};

void model_log(Model& model, const std::string& text) {
  model.log += "##-##-#### ##:##:##" + text + "\r\n";
}

// Used both when the file map is filled and when it is searched. The two must fold alike, or a
// name would not be found in another letter case.
std::string upper_folded(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return name;
}

// Length of a label of the tool's own form at the start of `text`, else 0.
size_t own_label_at(const std::string& text) {
  // For " (12 KB) rest" the digits end at index 4, the unit starts at 5, and the result is 5 + 3 =
  // 8. " (KB)" fails for want of digits and " (12KB)" for want of a blank.
  if (text.size() < 2 || text[0] != ' ' || text[1] != '(') return 0;
  size_t i = 2;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == 2 || i >= text.size() || text[i] != ' ') return 0;
  ++i;
  // Letter case counts here, so " (12 kb)" is not a label. After a blank at the very end of the
  // text, i equals the size, which compare accepts and which matches no unit.
  for (const std::string unit : {"Byte)", "KB)", "MB)", "GB)"}) {
    if (text.compare(i, unit.size(), unit) == 0) return i + unit.size();
  }
  return 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name with every "%" and two hex digits decoded.
std::string decoded(const std::string& name) {
  std::string plain;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && hex_digit(name[i + 1]) >= 0 &&
        hex_digit(name[i + 2]) >= 0) {
      plain += static_cast<char>(hex_digit(name[i + 1]) * 16 +
                                 hex_digit(name[i + 2]));
      i += 2;
    } else {
      plain += name[i];
    }
  }
  return plain;
}

// The label of one plain file name: look-up, measurement and the rebuild.
// `file_name` is what is looked up, `target` what the rebuilt href holds.
void model_label(Model& model, const std::string& file_name,
                 const std::string& target, const std::string& prefix,
                 const std::string& remainder, std::string& line) {
  // The file is named by the target without its fragment; a name with
  // escapes that names no file is looked up decoded.
  const std::string name = file_name.substr(0, file_name.find('#'));
  auto file = model.files.find(upper_folded(name));
  const std::string plain = decoded(name);
  if (file == model.files.end() && plain != name && !plain.empty() &&
      plain.find_first_of(std::string("/\0", 2)) == std::string::npos) {
    file = model.files.find(upper_folded(plain));
  }
  size_t close = find_from(1, lowered(remainder), "</a>");
  const bool missing =
      file == model.files.end() || name.find('\0') != std::string::npos;
  if (missing || file->second.length <= 0) {
    model_log(model, missing ? " !!!!!!: MISSING" : " !!!!!!: EMPTY");
    // A label of the tool's own form behind the link's "</a>" goes.
    if (close > 0) {
      // The remainder is the end of the line.
      const size_t behind = line.size() - remainder.size() + close + 3;
      while (const size_t stale = own_label_at(line.substr(behind))) {
        line.erase(behind, stale);
      }
    }
    return;
  }
  if (close == 0) {
    model_log(model, " !!!!!!: NOT REF");
    return;
  }
  std::string link_text = first_of(remainder, close - 1);
  if (holds(lowered(link_text), "<img ")) {
    model_log(model, " !!!!!!: IMAGE AS VALUE");
    return;
  }
  model_log(model, " Size:   " + file->second.label);
  std::string behind = from_position(remainder, close + 4);
  // A label of the tool's own form right behind "</a>" is renewed.
  behind = behind.substr(own_label_at(behind));
  std::string new_remainder =
      first_of(remainder, close + 3) + " (" + file->second.label + ")" + behind;
  line = prefix + " href=" + "\"" + target + "\"" + new_remainder;
  ++model.page.labels;
}

void model_scan(Model& model, std::string& line) {
  size_t anchor = 0;
  for (;;) {
    anchor = find_from(anchor + 1, lowered(line), "<a ");
    if (anchor == 0) return;
    // An anchor's " href=" is looked for only up to the next anchor.
    size_t next_anchor = find_from(anchor + 1, lowered(line), "<a ");
    size_t href = find_from(anchor + 1, lowered(line), " href=");
    if (href == 0 || (next_anchor > 0 && href > next_anchor)) continue;
    std::string prefix = first_of(line, href - 1);
    std::string text = from_position(line, href + 6);
    // Double or single quotes; a quoted value must close before any ">".
    const char quote =
        !text.empty() && (text[0] == '"' || text[0] == '\'') ? text[0] : '\0';
    if (quote != '\0') text = text.substr(1);
    size_t terminator =
        find_from(1, text, quote != '\0' ? std::string(1, quote) : " ");
    size_t tag_end = find_from(1, text, ">");
    if (terminator == 0 || tag_end == 0) continue;
    if (quote != '\0' && tag_end < terminator) continue;
    if (tag_end < terminator) terminator = tag_end;
    std::string remainder = from_position(text, terminator);
    std::string value = first_of(text, terminator - 1);
    if (!value.empty() && value.back() == '"') value.pop_back();
    // A value that a rebuild between double quotes would turn into other
    // markup is passed over.
    if (holds(value, "\"") || holds(value, "<")) continue;
    size_t site_length = model.site_address.size();
    if (lowered(first_of(value, site_length)) == lowered(model.site_address)) {
      value = value.substr(site_length);
    }
    const std::string& target = value;
    // From the entry test on, leading "./" segments do not count.
    std::string looked_at = target;
    // (with the empty segments among them: ".//x" is "x").
    while (looked_at.rfind("./", 0) == 0) {
      looked_at = looked_at.substr(2);
      while (!looked_at.empty() && looked_at[0] == '/') {
        looked_at = looked_at.substr(1);
      }
    }
    const bool directory_itself = looked_at.empty() && !target.empty();
    if (!directory_itself &&
        (looked_at.empty() || looked_at[0] == '#' || holds(looked_at, "?") ||
         holds(looked_at, ".htm") || holds(looked_at, "://") ||
         holds(looked_at, "mailto:"))) {
      continue;
    }
    ++model.page.entries;
    ++model.run_entries;
    if (model.page.entries == 1) {
      if (model.pages_with_entries > 0) {
        model.console += "(" + std::to_string(model.previous_count) + ")\r\n";
      }
      ++model.pages_with_entries;
      model_log(model, " File:   " + model.page.name);
      model.console += model.page.name + ": ";
    }
    // The quote that closed the value goes.
    if (quote != '\0') remainder = remainder.substr(1);
    model_log(model, " Found:  " + target);
    model.console += target + " ";
    if (directory_itself) continue;
    if (holds(looked_at, "/")) {
      if (holds(first_of(looked_at, find_from(1, looked_at, "/")), ".")) {
        model_log(model, " !!!!!!: URL without ://");
      }
    } else if (!holds(looked_at, ".") && !holds(looked_at, ":")) {
      model_label(model, looked_at, target, prefix, remainder, line);
    }
  }
}

// ---------------------------------------------------------------------------
// The tool's scanner, run in process over a scratch directory.

struct SiteFile {
  std::string name;
  int64_t length;
  std::string label;
};

// The files every random line may link to; names are matched without
// regard to letter case, as the tool does.
// The files of the site, but those whose names the system reserves (on
// Windows "<"): the tool finds no file by such a name there.
const std::vector<SiteFile>& site_files() {
  static const std::vector<SiteFile> files = [] {
    std::vector<SiteFile> all = {
        {"setup", 12345, "12 KB"},      {"x", 3, "3 Byte"},
        {"f", 10752, "11 KB"},          {"empty", 0, ""},
        {"my file", 9999, "9999 Byte"}, {"x <a y", 1, "1 Byte"},
        {"x<a", 10000, "10 KB"},        {"big", 10000000000, "9 GB"},
        {"#Top", 10751, "10 KB"},
    };
    std::erase_if(all, [](const SiteFile& file) {
      return !platform::os::names_an_entry(file.name);
    });
    return all;
  }();
  return files;
}

// Makes control bytes, NUL and bytes from 127 up visible in failure messages. The backslash is
// doubled so that a real one cannot be taken for the start of an escape.
std::string escaped(const std::string& bytes) {
  std::string shown;
  // With a signed char, a byte such as 0xe4 would be negative and print as more than two hex
  // digits.
  for (unsigned char c : bytes) {
    if (c == '\\') {
      shown += "\\\\";
    } else if (c < 32 || c >= 127) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::vector<LinkedFile> linked_files() {
  std::vector<LinkedFile> files;
  for (const SiteFile& file : site_files()) {
    files.push_back({file.name, file.length});
  }
  return files;
}

class ScanAgainstModel {
 public:
  explicit ScanAgainstModel(const std::string& site_address)
      : bench_(linked_files()) {
    for (const SiteFile& file : site_files()) {
      model_.files[upper_folded(file.name)] = {file.length, file.label};
    }
    bench_.run.site_address = site_address;
    model_.site_address = site_address;
  }

  // One page of lines through both, as the page loop runs it; false (with
  // a failure that shows the page) when they disagree.
  bool page(const std::string& name, const std::vector<std::string>& lines) {
    std::vector<std::string> got = lines;
    ScanBench::PageOutput output = bench_.scan_page(name, got);
    const RunState& run = bench_.run;

    model_.page.name = name;
    model_.page.entries = model_.page.labels = 0;
    model_.log.clear();
    model_.console.clear();
    std::vector<std::string> want = lines;
    for (std::string& line : want) model_scan(model_, line);
    if (model_.page.entries > 0) model_.previous_count = model_.page.entries;

    std::string differences;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (got[i] != want[i]) {
        differences += "line " + std::to_string(i) + " rebuilt as\n  " +
                       escaped(got[i]) + "\nwanted\n  " + escaped(want[i]) +
                       "\n";
      }
    }
    if (output.log != model_.log) {
      differences += "run log\n" + output.log + "wanted\n" + model_.log;
    }
    if (output.console != model_.console) {
      differences += "console\n  " + escaped(output.console) + "\nwanted\n  " +
                     escaped(model_.console) + "\n";
    }
    auto counter = [&](const char* label, int64_t got_count,
                       int64_t want_count) {
      if (got_count != want_count) {
        differences += std::string(label) + " " + std::to_string(got_count) +
                       ", wanted " + std::to_string(want_count) + "\n";
      }
    };
    counter("page entries", run.page.entries, model_.page.entries);
    counter("page labels", run.page.labels, model_.page.labels);
    counter("pages with entries", run.pages_with_entries,
            model_.pages_with_entries);
    counter("previous count", run.previous_count, model_.previous_count);
    counter("run entries", run.run_entries, model_.run_entries);
    if (differences.empty()) return true;
    std::string shown;
    for (const std::string& line : lines) shown += "  " + escaped(line) + "\n";
    ADD_FAILURE() << "site address \"" << run.site_address << "\", page "
                  << name << ":\n"
                  << shown << differences;
    return false;
  }

 private:
  ScanBench bench_;
  Model model_;
};

// ---------------------------------------------------------------------------
// Random lines.

class LineMaker {
 public:
  explicit LineMaker(uint64_t seed) : rng_(seed) {}

  std::string line() {
    // Two of ten lines take a special shape. The others are 0 to 24 tokens, about a third of them
    // whole links and the rest loose fragments.
    switch (below(10)) {
      case 0:
        return many_anchors_before_one_close();
      case 1:
        return nested_anchors();
      default:
        break;
    }
    std::string line;
    size_t tokens = below(25);
    for (size_t i = 0; i < tokens; ++i) {
      line += below(3) == 0 ? link() : pick(kFragments);
    }
    return line;
  }

 private:
  static inline const std::vector<std::string> kFragments = {
      "<a ",
      "<A ",
      "<a",
      "<a\t",
      " href=",
      " HREF=",
      " hReF=",
      "href=",
      "\"",
      "\"",
      "'",
      "./",
      "%20",
      "my%20file",
      "<",
      ">",
      ">",
      " ",
      " ",
      "\t",
      "</a>",
      "</A>",
      "</a",
      " (12 KB)",
      " (3 Byte)",
      " (9 GB)",
      " (12 kb)",
      " (KB)",
      " (1 TB)",
      "(12 KB)",
      " (12KB)",
      "<img ",
      "<IMG ",
      "<img\t",
      "x",
      "X",
      "setup",
      "SETUP",
      "file.zip",
      "a/b",
      "www.x.y/z",
      "../f.zip",
      "#top",
      "#TOP",
      "mailto:",
      "MAILTO:",
      "page.html",
      "PAGE.HTML",
      ".htm",
      "?",
      "://",
      "big",
      "f",
      "empty",
      "my file",
      "<area href=\"setup\">",
      "<abbr ",
      "=",
      "a",
      "/",
      ".",
      ":",
      "http://www.site.example/",
      "HTTP://WWW.SITE.EXAMPLE/",
      "http://www.Site.example/",
      "\r",
      "\0"s,
      "\x1a",
      "\xe4"};

  static inline const std::vector<std::string> kValues = {
      "setup",
      "SETUP",
      "Setup",
      "x",
      "f",
      "empty",
      "nothing",
      "#top",
      "#TOP",
      "file.zip",
      "sub/file.zip",
      "../file.zip",
      "www.host.example/file",
      "page.html",
      "PAGE.HTML",
      "page.htm#part",
      "mailto:a@b.example",
      "MAILTO:A@B.EXAMPLE",
      "?q=1",
      "f?x",
      "http://e.example/f",
      "",
      "my file",
      "x <a y",
      "x<a",
      "a:b",
      "a\0b"s,
      "setup\"",
      "set\"up",
      "big",
      "f>",
      "x y",
      "<a href=\"x\">",
      "./setup",
      "././x",
      "./",
      "./sub/file.zip",
      ".//setup",
      "././/x",
      "./../file.zip",
      "my%20file",
      "My%20File",
      "set'up",
      "a\"b"};

  // The spellings differ in letter case and in the trailing slash. An address that holds a blank
  // can match only in a quoted value, because an unquoted one ends at the blank.
  static inline const std::vector<std::string> kSitePrefixes = {
      "http://www.site.example/",
      "HTTP://WWW.SITE.EXAMPLE/",
      "http://www.Site.example/",
      "http://www.site.example",
      "/",
      "http://s.example/ /",
      "HTTP://S.EXAMPLE/ /"};

  size_t below(size_t n) {
    // Both bounds are inclusive, so results run from 0 to n - 1. n must be at least 1, as 0 - 1
    // would wrap around.
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng_);
  }
  bool chance(size_t in) { return below(in) == 0; }
  // The reference points into the given vector. With a braced list that vector is gone at the end
  // of the full expression, so callers must copy or append the result at once.
  const std::string& pick(const std::vector<std::string>& from) {
    return from[below(from.size())];
  }

  std::string value() {
    std::string value = pick(kValues);
    if (chance(4)) value = pick(kSitePrefixes) + value;
    return value;
  }

  std::string opening() {
    std::string tag = chance(2) ? "<a" : "<A";
    if (chance(5)) tag += pick({" id=\"n\"", " class=x", " name=top"});
    tag += pick({" href=", " href=", " HREF=", " Href="});
    std::string v = value();
    switch (below(8)) {
      case 0:
        tag += v;
        break;
      case 1:
        tag += "\"" + v;
        break;
      case 2:
        tag += v + "\"";
        break;
      case 3:
        tag += "'" + v + "'";
        break;
      case 4:
        tag += "'" + v;
        break;
      default:
        tag += "\"" + v + "\"";
        break;
    }
    if (chance(5)) tag += pick({" title=\"a b\"", " target=_blank", " "});
    if (!chance(8)) tag += ">";
    return tag;
  }

  std::string link() {
    std::string link = opening();
    link += pick({"Programm", "two words", "", "<img src=\"p.gif\">",
                  "<IMG SRC=x>", "<img\tsrc=x>", "<b>bold</b>", "x"});
    // One link in six stays open, and "</a >" does not count as a closing tag, so the search runs
    // on into the text that follows.
    if (!chance(6)) link += pick({"</a>", "</a>", "</A>", "</a >"});
    if (chance(4)) {
      link += pick({" (12 KB)", " (3 Byte)", " (10 GB)", " (123456789 MB)",
                    " (12 kb)", " (12 KB", " (x KB)", "(1 Byte)"});
    }
    return link;
  }

  // Puts 2 to 41 anchors before a shared closing tag, so that label after label is renewed at the
  // same spot.
  std::string many_anchors_before_one_close() {
    std::string line = pick({"", "text ", "<p>"});
    size_t count = 2 + below(40);
    for (size_t i = 0; i < count; ++i) {
      line += chance(5) ? link() : opening();
      if (chance(3)) line += pick({" ", "word", "<br>", "<a name=x>"});
    }
    line += pick({"</a>", "</A>"});
    if (chance(2)) line += pick({" (12 KB)", " (3 Byte)", " (1 GB)"});
    if (chance(2)) line += link();
    return line;
  }

  // Each anchor takes the first closing tag behind it, not its own partner, so the further closing
  // tags are there to show that they get no label.
  std::string nested_anchors() {
    std::string line;
    size_t depth = 1 + below(4);
    for (size_t i = 0; i < depth; ++i)
      line += opening() + pick({"a ", "", " "});
    for (size_t i = 0; i < depth; ++i) line += pick({"</a>", "</a> ", "</A>"});
    return line;
  }

  std::mt19937_64 rng_;
};

class ScanModelTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScanModelTest, RandomLinesAgreeWithTheModel) {
  ScanAgainstModel both(GetParam());
  uint64_t seed_base = std::hash<std::string>{}(GetParam()) & 0xffff;
  // Under Wine every page's file calls go through its server and cost
  // milliseconds each: there a fifth of the pages, of the same kinds, is
  // enough, as the scanner is the same code that the other systems run
  // through all of them.
  const uint64_t seeds = testing_support::under_wine() ? 60 : 300;
  int failures = 0;
  for (uint64_t seed = 1; seed <= seeds && failures < 3; ++seed) {
    LineMaker maker(seed * 7919 + seed_base);
    std::vector<std::string> lines;
    // Pages of a few lines each, some without any entry.
    for (int page = 0; page < 12; ++page) {
      lines.clear();
      size_t count = 1 + page % 5;
      for (size_t i = 0; i < count; ++i) lines.push_back(maker.line());
      std::string name = "p" + std::to_string(seed) + "-" +
                         std::to_string(page) +
                         (page % 3 ? ".html" : " A.HTML");
      if (!both.page(name, lines)) {
        ++failures;
        break;
      }
    }
  }
}

// Without a site address, with one in lower case, with capitals (matched
// without regard to case), with a trailing blank, and the bare "/".
INSTANTIATE_TEST_SUITE_P(SiteAddresses, ScanModelTest,
                         ::testing::Values("", "http://www.site.example/",
                                           "http://www.Site.example/",
                                           "http://s.example/ /", "/"));

// The four marks of a link that is no local file, wherever they stand, an
// in-page link, and the near misses that still are entries (letter case
// counts).
TEST(LinkEntries, FourMarksMakeALinkNoEntry) {
  // The targets go straight to is_entry, without a line or the model around them. Only a "#" in
  // first place counts, so "setup#notes" and " #top" are entries.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"setup.zip", true},
      {"?", false},
      {"a?b", false},
      {"setup?", false},
      {"page.htm", false},
      {"page.html", false},
      {".htm", false},
      {"a.htmx", false},
      {"page.HTM", true},
      {"page.ht", true},
      {"a.h.htm", false},
      {"http://host/x", false},
      {"x://", false},
      {"a:/b", true},
      {"a:b//c", true},
      {"::/", true},
      {":://", false},
      {"mailto:a@b.example", false},
      {"xmailto:", false},
      {"mailto", true},
      {"Mailto:a", true},
      {"mmailto:", false},
      {"mailt:o", true},
      {"#top", false},
      {"#", false},
      {"setup#notes", true},
      {" #top", true},
  };
  for (const auto& [target, entry] : cases) {
    EXPECT_EQ(is_entry(target), entry) << target;
  }
}

// Hand-written lines of the kinds the random ones rarely hit exactly.
TEST(ScanModel, ChosenLinesAgreeWithTheModel) {
  const std::vector<std::string> lines = {
      "",
      "<a href=\"setup\">Programm</a>",
      "<a href=\"setup\">Programm</a> (99 KB) rest",
      "<a href=\"setup\">Programm</a> (99 KB) (98 KB)",
      "<a href=\"setup\">A</a><a href=\"x\">B</a>",
      "<a href=\"setup\"><a href=\"x\"><a href=\"f\">three</a>",
      "<a href=\"setup\">a <a href=\"x\">b</a> c</a>",
      "<a name=\"n\"><a href=\"setup\">once</a>",
      "<a name=\"n\"> href=\"setup\"<a href=\"x\">x</a>",
      "<a href=\"x <a y\">t</a>",
      "<a href=x<a y>t</a>",
      "<a href=setup>two words</a>",
      "<a href=setup>one</a>",
      "<a href=\"setup>t</a>\"",
      "<a href=\"setup\"\">t</a>",
      "<a HREF=SETUP\" >t</A>",
      "<a href=\"#top\">up</a>",
      "<a href=\"#Top\">up</a> (1 Byte)",
      "<a href=\"setup\"><img src=\"s.gif\"></a>",
      "<a href=\"setup\"><img\tsrc=\"s.gif\"></a>",
      "<a href=\"empty\">e</a>",
      "<a href=\"big\">b</a> (0 GB)",
      "<a href=\"setup\">no close",
      "<a href=\"setup\">\0</a>\0"s,
      "<a href=\"http://www.site.example/setup\">abs</a>",
      "<a href=\"HTTP://WWW.SITE.EXAMPLE/setup\">abs</a>",
      "<a href=\"www.host.example/file\">w</a> <a href=\"sub/file.zip\">s</a>",
      "<a href=\"../file.zip\">u</a>",
      "<a href=\"\">empty value</a>",
      "<a href=",
      "<a href=\"",
      "<a ",
  };
  for (const std::string site : {"", "http://www.site.example/"}) {
    ScanAgainstModel both(site);
    for (size_t i = 0; i < lines.size(); ++i) {
      // The result is not needed here: page reports its own failure, and the remaining lines are
      // still run.
      both.page("c" + std::to_string(i) + ".html", {lines[i]});
    }
    // All lines again as one page, where the heading comes once and the counts add up from line to
    // line.
    both.page("all.html", lines);
  }
}

}  // namespace
}  // namespace annotate
