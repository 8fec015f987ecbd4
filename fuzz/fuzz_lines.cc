// libFuzzer target: every input is a page, written to a scratch directory
// and read back through the tool's own channels line by line, each line
// going through the link scanner, the size label and the footer check as a
// run does, with or without a "label: zip pdf" line and with the tool's
// own note, the site's own or none (the input's second byte chooses).
// Beyond "no crash", it aborts when
//  - a line is read other than the page's bytes cut at its line ends, line
//    by line or with whole lines of the buffer passed a block at a time;
//  - a line without an inserted label comes back changed (the footer apart);
//  - the note appears anywhere but in place of the first "</body>", or at
//    all where there is none;
//  - a byte of the line is lost or changed outside the href values of
//    labelled links and the one label of the tool's form behind a "</a>",
//    or a label appears anywhere but directly behind a "</a>";
//  - scanning the rebuilt line again labels fewer links, other targets or
//    with other labels, or, labelling the same links, changes the line
//    (labels are renewed, not stacked; an href in normal form reads back
//    as the same target);
//  - the run log gets other lines than one found line per entry and one
//    size line per label, or a file appears in the directory.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "annotate/line_edit.h"
#include "annotate/link_scanner.h"
#include "annotate/page_footer.h"
#include "annotate/run_state.h"
#include "platform/directory_index.h"
#include "platform/file_io.h"
#include "platform/os.h"
#include "textio/channels.h"

namespace {

using textio::Text;

constexpr const char* kPage = "fuzz.html";
constexpr std::string_view kSite = "http://www.Example.net/dir/";
constexpr std::string_view kLog = "BRELMOST.LOG";
constexpr std::string_view kAgainLog = "again.log";
constexpr std::string_view kCopy = "copy.tmp";
constexpr int kCopyChannel = 8;

[[noreturn]] void fail(const char* what, const std::string& line,
                       const std::string& got) {
  fprintf(stderr, "PROPERTY BROKEN: %s\n  line: [%s]\n  got:  [%s]\n", what,
          line.c_str(), got.c_str());
  abort();
}

std::string directory_listing(const std::string& dir) {
  std::string names;
  std::set<std::string> sorted;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) sorted.insert(e->d_name);
    closedir(d);
  }
  for (const std::string& name : sorted) names += name + "/";
  return names;
}

// The directory the pages live in, made once: link targets of every kind
// the size label meets (a file, an empty one, a huge sparse one, one in
// other letter case, a directory, a FIFO, a dangling link).
struct World {
  World() {
    // The scanner writes its console texts to standard output.
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) abort();
    close(null);
    // In memory where possible: a disk file system writes back every page
    // that is emptied and rewritten, which would slow each input down.
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::string pattern = std::string(base) + "/brelmost-fuzz-XXXXXX";
      if (mkdtemp(pattern.data()) != nullptr) {
        dir = pattern;
        break;
      }
    }
    if (dir.empty()) abort();
    auto sized = [&](const char* name, off_t size) {
      int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0 || ftruncate(fd, size) != 0) abort();
      close(fd);
    };
    sized("setup", 12345);
    sized("empty", 0);
    sized("x", 1);
    sized("Gross", 10000000000LL);
    sized("liesmich", 9999);
    sized("x.zip", 4096);
    sized("my setup", 77);
    mkdir((dir + "/sub").c_str(), 0755);
    sized("sub/b.pdf", 20000);
    mkfifo((dir + "/pipe").c_str(), 0644);
    if (symlink("nowhere", (dir + "/dangling").c_str()) != 0) abort();
    sized(kPage, 0);
    sized("BRELMOST.LOG", 0);
    sized("again.log", 0);
    sized("copy.tmp", 0);
    listing = directory_listing(dir);
  }
  ~World() {
    // Everything in it was made above; "sub" is the only directory.
    unlink((dir + "/sub/b.pdf").c_str());
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") {
          unlinkat(dirfd(d), name.c_str(), name == "sub" ? AT_REMOVEDIR : 0);
        }
      }
      closedir(d);
    }
    rmdir(dir.c_str());
  }
  static World& instance() {
    static World world;
    return world;
  }
  std::string dir;
  std::string listing;
};

// The page's lines as the tool must read them: cut at every LF, with one
// or two CRs before it dropped; a last piece without LF is a line too, less
// a CR that is the file's last byte.
std::vector<std::string> expected_lines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at < bytes.size()) {
    size_t lf = bytes.find('\n', at);
    if (lf == std::string::npos) {
      std::string last = bytes.substr(at);
      if (last.back() == '\r') last.pop_back();
      lines.push_back(last);
      break;
    }
    std::string line = bytes.substr(at, lf - at);
    for (int i = 0; i < 2 && !line.empty() && line.back() == '\r'; ++i) {
      line.pop_back();
    }
    lines.push_back(line);
    at = lf + 1;
  }
  return lines;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool at_ci(const std::string& s, size_t at, std::string_view pattern) {
  if (at + pattern.size() > s.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (lower(s[at + i]) != pattern[i]) return false;
  }
  return true;
}

// Length of a label of the tool's form (" (", digits, a blank, a unit,
// ")") at `at`, or 0.
size_t label_at(const std::string& s, size_t at) {
  size_t i = at;
  if (s.compare(i, 2, " (") != 0) return 0;
  i += 2;
  size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digits || i >= s.size() || s[i] != ' ') return 0;
  ++i;
  for (std::string_view unit : {"Byte)", "KB)", "MB)", "GB)"}) {
    if (s.compare(i, unit.size(), unit) == 0) return i + unit.size() - at;
  }
  return 0;
}

// Tokens: bytes 0-255; kLabel for a label of the tool's form behind a
// "</a>"; kValue for an href value.
constexpr int kLabel = 256;
constexpr int kValue = 257;

constexpr std::string_view kHref = " href=";

bool is_href_at(const std::vector<int>& tokens, size_t at) {
  if (at + kHref.size() > tokens.size()) return false;
  for (size_t k = 0; k < kHref.size(); ++k) {
    int token = tokens[at + k];
    if (token >= 256 || lower(static_cast<char>(token)) != kHref[k]) {
      return false;
    }
  }
  return true;
}

// The line with what a labelling may change erased: first every label
// behind a "</a>" becomes one kLabel token, then every href value (quoted,
// in double or single quotes: up to a closing quote, a ">" or the next
// " href="; unquoted: up to a blank or a ">"),
// labels inside it included, becomes one kValue token behind the lowered
// " href=". The two forms of a line must agree but for kLabel tokens that
// the labelling added.
std::vector<int> canonical(const std::string& s,
                           std::vector<std::string>* labels = nullptr) {
  std::vector<int> first;
  for (size_t i = 0; i < s.size();) {
    if (at_ci(s, i, "</a>")) {
      for (int k = 0; k < 4; ++k) first.push_back(lower(s[i + k]));
      i += 4;
      // Labels one behind the other are one token: where a stale one
      // goes, the next one stands behind the "</a>".
      if (size_t n = label_at(s, i)) {
        first.push_back(kLabel);
        if (labels != nullptr) labels->push_back(s.substr(i, n));
        i += n;
        while (size_t more = label_at(s, i)) i += more;
      }
      continue;
    }
    // The two quotes are one byte here: a rebuild writes every value
    // between double quotes, and where the model cuts a value at an
    // " href=" inside it (which the run may read as a value of its own),
    // the quote that the rebuild changed can fall outside the values.
    first.push_back(s[i] == '\'' ? '"' : static_cast<unsigned char>(s[i]));
    ++i;
  }
  std::vector<int> out;
  for (size_t i = 0; i < first.size();) {
    if (!is_href_at(first, i)) {
      out.push_back(first[i]);
      ++i;
      continue;
    }
    for (char c : kHref) out.push_back(c);
    i += kHref.size();
    const bool quoted =
        i < first.size() && (first[i] == '"' || first[i] == '\'');
    if (quoted) ++i;
    // A quoted value also ends where the next " href=" begins: that one
    // may have been rewritten, and it is compared on its own. Else it ends
    // at a quote of either kind that a blank, a ">" or the line's end
    // follows: a rebuild writes single quotes as double ones, an unquoted
    // x' or x'/y as "x'" or "x'/y", and a value cut at a later quote (one
    // that a rebuild changed) must come out the same in both forms.
    const auto closes = [&](size_t at) {
      if (first[at] != '"' && first[at] != '\'') return false;
      return at + 1 == first.size() || first[at + 1] == ' ' ||
             first[at + 1] == '\t' || first[at + 1] == '>';
    };
    while (i < first.size() && first[i] != '>' &&
           !(quoted ? closes(i) : first[i] == ' ') &&
           !(quoted && first[i] == ' ' && is_href_at(first, i))) {
      ++i;
    }
    if (quoted && i < first.size() && closes(i)) ++i;
    out.push_back(kValue);
  }
  return out;
}

// The lines of a run log, each checked for its stamp and form; `labelled`
// gets the target and label of every labelled link, in order.
struct LogCount {
  int64_t found = 0, sizes = 0;
  std::vector<std::pair<std::string, std::string>> labelled;
};

std::string read_whole(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY);
  char buffer[65536];
  ssize_t got;
  while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<size_t>(got));
  }
  if (fd >= 0) close(fd);
  return bytes;
}

LogCount read_log(const std::string& path) {
  const std::string bytes = read_whole(path);
  LogCount count;
  std::string target;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) fail("log line without CR LF", "", bytes);
    std::string line = bytes.substr(at, end - at);
    at = end + 2;
    // "MM-DD-YYYY HH:MM:SS" then the text.
    if (line.size() < 19 || line[2] != '-' || line[5] != '-' ||
        line[10] != ' ' || line[13] != ':' || line[16] != ':') {
      fail("log line without stamp", "", line);
    }
    std::string text = line.substr(19);
    if (text.starts_with(" Found:  ")) {
      ++count.found;
      target = text.substr(9);
    } else if (text.starts_with(" Size:   ")) {
      ++count.sizes;
      count.labelled.push_back({target, text.substr(9)});
    } else if (text != " File:   fuzz.html" && text != " !!!!!!: MISSING" &&
               text != " !!!!!!: EMPTY" && text != " !!!!!!: NOT REF" &&
               text != " !!!!!!: IMAGE AS VALUE" &&
               text != " !!!!!!: URL without ://") {
      fail("unknown log line", "", line);
    }
  }
  return count;
}

// Every link labelled in the first scan is labelled again, with the same
// target and label, in the same order.
bool contains_in_order(
    const std::vector<std::pair<std::string, std::string>>& all,
    const std::vector<std::pair<std::string, std::string>>& part) {
  size_t i = 0;
  for (const auto& item : all) {
    if (i < part.size() && item == part[i]) ++i;
  }
  return i == part.size();
}

// The line with every label of the tool's own form behind a "</a>" cut
// out.
std::string without_labels(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (at_ci(s, i, "</a>")) {
      out.append(s, i, 4);
      i += 4;
      while (size_t n = label_at(s, i)) i += n;
      continue;
    }
    out += s[i++];
  }
  return out;
}

// A line changes by the labels its links get (each a new one or the
// renewal of an earlier run's) and by the labels that it loses where a
// link's file is missing or empty now; nothing else of it changes, and a
// line without a label loses nothing but such stale labels, its href
// values staying as written.
void check_line(const std::string& before, const std::string& after,
                int64_t labels) {
  std::vector<std::string> added;
  std::vector<int> was = canonical(before);
  std::vector<int> now = canonical(after, &added);
  size_t i = 0, extra = 0;
  for (int token : now) {
    // An earlier run's label that went.
    while (i < was.size() && was[i] == kLabel && token != kLabel) ++i;
    if (i < was.size() && was[i] == token) {
      ++i;
    } else if (token == kLabel) {
      ++extra;
    } else {
      fail("a byte outside the href values and labels changed", before, after);
    }
  }
  while (i < was.size() && was[i] == kLabel) ++i;
  if (i != was.size()) fail("bytes of the line were lost", before, after);
  if (labels == 0) {
    if (extra > 0) fail("a label without a labelled link", before, after);
    // Without a label the href values stay as written: only stale labels
    // may have gone.
    if (without_labels(after) != without_labels(before)) {
      fail("changed without a label", before, after);
    }
    return;
  }
  if (extra > static_cast<size_t>(labels)) {
    fail("more labels than labelled links", before, after);
  }
  for (const std::string& label : added) {
    if (label_at(label, 0) != label.size()) fail("odd label", before, after);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = World::instance();
  std::string page_path = world.dir + "/" + kPage;
  int fd = open(page_path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0 ||
      !platform::write_all(fd, reinterpret_cast<const char*>(data), size)) {
    abort();
  }
  close(fd);

  // The input's second byte chooses what the site file would say: a
  // "label: " line or none (downloads with a query and paths get labels
  // only with one), and the tool's own note, the site's, or none.
  const uint8_t rules = size > 1 ? data[1] : 0;
  const std::vector<Text> endings = {"zip", "pdf"};
  const Text notes[] = {annotate::footer_note(), "<p>Sizes: brelmost</p>", "",
                        "<b>\xff\xfe</b> <a href=\"page.html\">p</a>"};
  const Text& note = notes[(rules >> 1) % 4];
  auto make_run = [&](annotate::RunState& run, std::string_view log) {
    run.io.disk = platform::os::directory_at(world.dir);
    run.site_address = Text(kSite);
    run.page.name = kPage;
    if (rules & 1) run.label_endings = endings;
    run.footer = note;
    textio::open_channel(run.io, "O", annotate::kLogChannel, log);
  };
  annotate::RunState run, again;  // `again` rescans the rebuilt lines
  make_run(run, kLog);
  make_run(again, kAgainLog);
  textio::open_channel(run.io, "I", annotate::kPageChannel, kPage);

  std::vector<std::string> want = expected_lines(data, size);
  annotate::ScanRoom edit, edit_again;
  size_t count = 0;
  while (!textio::end_of_file(run.io, annotate::kPageChannel)) {
    Text line;
    textio::read_line(run.io, annotate::kPageChannel, line);
    if (count >= want.size()) fail("a line too many", "", line);
    if (line != want[count]) fail("line read wrongly", want[count], line);
    ++count;

    const Text before = line;
    int64_t labels = run.page.labels;
    annotate::scan_links(line, run, edit);
    int64_t new_labels = run.page.labels - labels;
    check_line(before, line, new_labels);

    if (new_labels > 0) {
      // A link that lacked its closing quote can be handled in the second
      // scan, when a label behind it added quotes to the line; otherwise
      // the second scan must label the same links and change nothing.
      Text rescanned = line;
      int64_t labels_again = again.page.labels;
      annotate::scan_links(rescanned, again, edit_again);
      labels_again = again.page.labels - labels_again;
      if (labels_again < new_labels) {
        fail("a labelled link is no link in the second scan", line, rescanned);
      }
      if (labels_again == new_labels && rescanned != line) {
        fail("a second scan changed the line", line, rescanned);
      }
    }

    const Text scanned = line;
    annotate::add_footer_note(line, run.page.labels, note);
    Text lowered = textio::lower_of(scanned);
    size_t body = lowered.find("</body>");
    if (run.page.labels > 0 && body != std::string::npos && !note.empty()) {
      Text want_line =
          scanned.substr(0, body) + note + scanned.substr(body + 7);
      if (line != want_line) fail("footer misplaced", scanned, line);
    } else if (line != scanned) {
      fail("footer where none belongs", scanned, line);
    }
  }
  if (count != want.size()) fail("lines missing", "", std::to_string(count));
  textio::close_channel(run.io, annotate::kPageChannel);

  // The page loop's block shape gives the same lines: whole lines of the
  // read buffer pass in front of an offset that the input chooses, the
  // next line is read as a view.
  textio::open_channel(run.io, "I", annotate::kPageChannel, kPage);
  textio::open_channel(run.io, "O", kCopyChannel, kCopy,
                       textio::kScratchBuffer);
  const size_t cut = size > 0 ? data[0] % 64 : 0;
  Text spill;
  while (!textio::end_of_file(run.io, annotate::kPageChannel)) {
    const std::string_view lines =
        textio::buffered_lines(run.io, annotate::kPageChannel);
    if (!lines.empty()) {
      const size_t before = cut == 0 ? std::string_view::npos : cut;
      const size_t taken = textio::pass_lines(run.io, annotate::kPageChannel,
                                              kCopyChannel, before);
      if (taken > lines.size() || (taken > 0 && lines[taken - 1] != '\n')) {
        fail("a block ended inside a line", std::string(lines),
             std::to_string(taken));
      }
      if (cut == 0) continue;
    }
    // The offset may lie behind every line that was left.
    if (textio::end_of_file(run.io, annotate::kPageChannel)) break;
    const std::string_view line =
        textio::read_line_view(run.io, annotate::kPageChannel, spill);
    textio::write_line_ending(run.io, kCopyChannel, line,
                              textio::line_end(run.io, annotate::kPageChannel));
  }
  textio::close_channel(run.io, kCopyChannel);
  // Every line goes back with its own line end: the copy is the page.
  const std::string page(reinterpret_cast<const char*>(data), size);
  const std::string copy = read_whole(world.dir + "/" + std::string(kCopy));
  if (copy != page) fail("the block loop gave other bytes", page, copy);
  textio::close_all(run.io);
  textio::close_all(again.io);
  platform::release_directory(run.io.disk);
  platform::release_directory(again.io.disk);

  LogCount first = read_log(world.dir + "/" + std::string(kLog));
  LogCount second = read_log(world.dir + "/" + std::string(kAgainLog));
  if (first.found != run.page.entries || first.sizes != run.page.labels) {
    fail("log lines do not match the entries and labels", "", "");
  }
  if (!contains_in_order(second.labelled, first.labelled)) {
    fail("a labelled target reads back as another one", "", "");
  }
  if (directory_listing(world.dir) != world.listing) {
    fail("the directory changed", world.listing, directory_listing(world.dir));
  }
  return 0;
}
