// Builds the benchmark sites, byte for byte the same for the same seed and
// arguments, and copies a built site afresh for every timed run.
//
//   make_site pages DIR [--seed S] [--pages N] [--page-kb K] [--links L]
//   make_site one-line DIR --mb N [--seed S]
//   make_site many-files DIR --files N [--links L] [--pages P] [--seed S]
//   make_site labels DIR [--links L] [--files F] [--links-to present|broken]
//                        [--seed S]
//   make_site link-dense DIR [--pages N] [--links-min L] [--links-max M]
//                            [--files F] [--seed S]
//   make_site real-tree DIR [--from PATH] [--max-mb M] [--seed S]
//   make_site deep-tree DIR --depth D [--name-length L]
//   make_site deep-page DIR --depth D [--name-length L]
//   make_site many-directories DIR --dirs N [--pages P] [--seed S]
//   make_site facts DIR
//   make_site copy FROM TO
//
// Every corpus command prints one line of key=value facts about the site
// (pages, html_bytes, links, longest_line, files) for the benchmark script;
// `facts` prints them for a site that is there already (one that the tool
// has run on), counting as links the "<a " in any letter case.
// `deep-page` prints the page at the bottom of a tree that `deep-tree` made,
// as it is now; the deep trees are built and read one level at a time
// (never by their whole path, which is far longer than PATH_MAX).
// Target files get their sizes by truncate(), so large ones are sparse.
// `copy` copies the pages (*.html) byte for byte and hard-links every other
// file, in subdirectories as well: the tool and the floor program replace
// pages by rename and never write a target file, so the master site stays
// intact.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// splitmix64: the same numbers with every compiler and library, unlike the
// standard distributions.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  uint64_t between(uint64_t low, uint64_t high) {
    return low + next() % (high - low + 1);
  }
  bool chance(unsigned percent) { return next() % 100 < percent; }
};

[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "make_site: %s\n", what.c_str());
  exit(2);
}

struct Options {
  std::map<std::string, std::string> values;
  uint64_t number(const std::string& key, uint64_t fallback) const {
    auto it = values.find(key);
    return it == values.end() ? fallback : std::stoull(it->second);
  }
  std::string text(const std::string& key, const std::string& fallback) const {
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
  }
};

// Facts about a site, printed for the benchmark script.
struct Facts {
  uint64_t pages = 0;
  uint64_t html_bytes = 0;
  uint64_t links = 0;
  uint64_t longest_line = 0;
  uint64_t files = 0;  // target files (not pages)

  void note_lines(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t lf = text.find('\n', start);
      size_t end = lf == std::string_view::npos ? text.size() : lf;
      longest_line = std::max<uint64_t>(longest_line, end - start);
      start = end + 1;
    }
  }
  void print() const {
    printf(
        "pages=%llu html_bytes=%llu links=%llu longest_line=%llu files=%llu\n",
        static_cast<unsigned long long>(pages),
        static_cast<unsigned long long>(html_bytes),
        static_cast<unsigned long long>(links),
        static_cast<unsigned long long>(longest_line),
        static_cast<unsigned long long>(files));
  }
};

void write_whole(const fs::path& path, std::string_view bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) fail("cannot create " + path.string());
  if (fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      fclose(file) != 0) {
    fail("cannot write " + path.string());
  }
}

void make_sized_file(const fs::path& path, uint64_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    fail("cannot create " + path.string());
  }
  close(fd);
}

void write_page(const fs::path& dir, const std::string& name,
                const std::string& bytes, Facts& facts) {
  write_whole(dir / name, bytes);
  ++facts.pages;
  facts.html_bytes += bytes.size();
  facts.note_lines(bytes);
}

const char* const kWords[] = {
    "Die",
    "Seite",
    "zeigt",
    "alle",
    "Programme",
    "zum",
    "Herunterladen",
    "und",
    "erklärt",
    "kurz",
    "wie",
    "man",
    "sie",
    "installiert",
    "Version",
    "neue",
    "Datei",
    "Archiv",
    "Handbuch",
    "Hinweise",
    "for",
    "the",
    "latest",
    "release",
    "notes",
    "download",
    "manual",
    "source",
    "binary",
    "package",
    "<b>wichtig</b>",
    "<em>neu</em>",
    "&nbsp;",
    "&auml;nderungen",
    "(beta)",
    "Windows",
    "Linux",
    "Fassung",
    "Stand",
    "2004",
};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Plain words until the text is about `size` bytes long.
void add_words(Random& random, std::string& out, size_t size) {
  size_t goal = out.size() + size;
  while (out.size() < goal) {
    out += kWords[random.next() % kWordCount];
    out += ' ';
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
}

// One anchor in one of the shapes pages carry in practice.
std::string anchor(Random& random, const std::string& target, bool with_image) {
  std::string text = with_image ? "<img src=\"icon.png\" alt=\"\">" : "";
  text += random.chance(50) ? "Programm" : "Download";
  switch (random.next() % 6) {
    case 0:
      return "<a href=\"" + target + "\">" + text + "</a>";
    case 1:
      return "<a class=\"download\" href=\"" + target +
             "\" title=\"Herunterladen\">" + text + "</a>";
    case 2:
      return "<a href=" + target + ">" + text + "</a>";
    case 3:
      return "<A HREF=\"" + target + "\" TARGET=\"_blank\">" + text + "</A>";
    case 4:
      return "<a id=\"l" + std::to_string(random.next() % 1000) + "\" href=\"" +
             target + "\">" + text + "</a>";
    default:
      return "<a rel=\"nofollow\" href=\"" + target + "\">" + text + "</a>";
  }
}

// ---- corpus "pages" -------------------------------------------------------

uint64_t pick_target_size(Random& random) {
  uint64_t kind = random.next() % 100;
  if (kind < 3) return 0;                                     // empty
  if (kind < 33) return random.between(1, 9999);              // Byte
  if (kind < 73) return random.between(10000, 9999999);       // KB
  if (kind < 95) return random.between(10000000, 999999999);  // MB
  return random.between(10000000000ULL, 12000000000ULL);      // GB, sparse
}

void make_pages(const fs::path& dir, const Options& options) {
  Random random{options.number("seed", 1)};
  uint64_t page_count = options.number("pages", 2000);
  uint64_t page_bytes = options.number("page-kb", 40) * 1024;
  uint64_t links_per_page = options.number("links", 30);
  uint64_t target_count = options.number("targets", 300);
  Facts facts;

  const char* const stems[] = {"setup",   "Manual", "data",    "archiv",
                               "Treiber", "demo",   "QUELLEN", "handbuch"};
  std::vector<std::string> targets;
  for (uint64_t i = 0; i < target_count; ++i) {
    std::string name = stems[i % 8] + std::to_string(i);
    make_sized_file(dir / name, pick_target_size(random));
    targets.push_back(name);
    ++facts.files;
  }
  make_sized_file(dir / "icon.png", 912);
  ++facts.files;

  for (uint64_t p = 0; p < page_count; ++p) {
    char name[32];
    snprintf(name, sizeof name, "page%04llu.html",
             static_cast<unsigned long long>(p));
    bool crlf = random.chance(25);
    const char* eol = crlf ? "\r\n" : "\n";
    // Every twentieth page holds no link at all, so the tool also meets
    // pages that it reads but leaves alone.
    uint64_t links = p % 20 == 19 ? 0 : links_per_page;
    std::vector<std::string> lines;
    lines.push_back("<!DOCTYPE html>");
    lines.push_back("<html lang=\"de\">");
    lines.push_back("<head>");
    lines.push_back("  <meta charset=\"utf-8\">");
    lines.push_back(std::string("  <title>Programme und Dateien, Seite ") +
                    name + "</title>");
    lines.push_back("  <link rel=\"stylesheet\" href=\"style.css\">");
    lines.push_back("</head>");
    lines.push_back("<body>");
    size_t body_from = lines.size();
    size_t total = 0;
    while (total < page_bytes) {
      std::string line = random.chance(30) ? "<p>" : "  ";
      add_words(random, line, random.between(55, 190));
      total += line.size() + strlen(eol);
      lines.push_back(std::move(line));
    }
    // Links go into body lines picked at random; a line may get two.
    for (uint64_t l = 0; l < links; ++l) {
      std::string target;
      uint64_t kind = l % 3;
      if (kind == 0) {
        target = targets[random.next() % targets.size()];
      } else if (kind == 1) {
        target = random.chance(3)
                     ? "#top"
                     : "fehlt" + std::to_string(random.next() % 100000);
      } else {
        switch (random.next() % 4) {
          case 0:
            target =
                "page" + std::to_string(random.next() % page_count) + ".html";
            break;
          case 1:
            target = "http://www.example.com/dl/prog" +
                     std::to_string(random.next() % 100) + ".zip";
            break;
          case 2:
            target = "mailto:info@example.org";
            break;
          default:
            target = "sub/x.zip";
            break;
        }
      }
      size_t at = body_from + random.next() % (lines.size() - body_from);
      std::string& line = lines[at];
      size_t cut = line.find(' ', random.next() % (line.size() / 2 + 1));
      if (cut == std::string::npos) cut = line.size();
      // Built with append, not "literal" + string: GCC 12 warns falsely
      // (-Wrestrict) on that form.
      std::string piece(1, ' ');
      piece += anchor(random, target, random.chance(2));
      line.insert(cut, piece);
    }
    if (random.chance(5)) {
      size_t at = body_from + random.next() % (lines.size() - body_from);
      lines[at] += " </body>";
    }
    lines.push_back("<p class=\"fuss\">Stand: Juni 2004</p>");
    lines.push_back("</body>");
    lines.push_back("</html>");
    std::string bytes;
    for (const std::string& line : lines) bytes += line + eol;
    write_page(dir, name, bytes, facts);
    facts.links += links;
  }
  facts.print();
}

// ---- corpus "one-line" ----------------------------------------------------

void make_one_line(const fs::path& dir, const Options& options) {
  Random random{options.number("seed", 1)};
  uint64_t size = options.number("mb", 1) * 1024 * 1024;
  Facts facts;
  std::vector<std::string> targets;
  for (int i = 0; i < 100; ++i) {
    char name[16];
    snprintf(name, sizeof name, "f%03d", i);
    make_sized_file(dir / name, 1 + random.next() % 50000000);
    targets.push_back(name);
    ++facts.files;
  }
  std::string bytes = "<html><body><p>";
  bytes.reserve(size + 256);
  const std::string end = "</body></html>\n";
  // About every 150 bytes a labelled link.
  while (bytes.size() + end.size() < size) {
    size_t from = bytes.size();
    bytes += "<a href=\"" + targets[random.next() % targets.size()] +
             "\">Datei</a> ";
    ++facts.links;
    add_words(random, bytes, 150 - (bytes.size() - from));
    bytes += ' ';
  }
  bytes.resize(size - end.size(), ' ');
  bytes += end;
  write_page(dir, "one.html", bytes, facts);
  facts.print();
}

// ---- corpus "many-files" --------------------------------------------------

std::string other_case(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  return name;
}

void make_many_files(const fs::path& dir, const Options& options) {
  Random random{options.number("seed", 1)};
  uint64_t file_count = options.number("files", 20000);
  uint64_t link_count = options.number("links", 200000);
  uint64_t page_count = options.number("pages", 100);
  Facts facts;
  std::vector<std::string> targets;
  for (uint64_t i = 0; i < file_count; ++i) {
    char name[32];
    snprintf(name, sizeof name, "Data_%05llu",
             static_cast<unsigned long long>(i));
    make_sized_file(dir / name, 1 + random.next() % 5000000);
    targets.push_back(name);
    ++facts.files;
  }
  uint64_t per_page = link_count / page_count;
  uint64_t link = 0;
  for (uint64_t p = 0; p < page_count; ++p) {
    char name[32];
    snprintf(name, sizeof name, "list%03llu.html",
             static_cast<unsigned long long>(p));
    std::string bytes = "<html><head><title>Liste</title></head><body>\n<ul>\n";
    uint64_t here = p + 1 == page_count ? link_count - link : per_page;
    for (uint64_t l = 0; l < here; ++l, ++link) {
      // Spread over the whole directory; every second link names its file
      // in another letter case, which only the case-blind resolver finds.
      std::string target = targets[(link * 7919) % targets.size()];
      if (link % 2 == 1) target = other_case(target);
      bytes += "<li><a href=\"" + target + "\">" + target + "</a> ";
      add_words(random, bytes, 40);
      bytes += "</li>\n";
    }
    bytes += "</ul>\n</body></html>\n";
    write_page(dir, name, bytes, facts);
  }
  facts.links = link;
  facts.print();
}

// ---- corpus "labels" (check-broken: labels --links-to broken) -------------

// Sizes for files that get labels: never empty, so that every link found
// gets a size; the large ones are sparse.
uint64_t pick_labelled_size(Random& random) {
  uint64_t kind = random.next() % 100;
  if (kind < 30) return random.between(1, 9999);
  if (kind < 75) return random.between(10000, 9999999);
  if (kind < 97) return random.between(10000000, 999999999);
  return random.between(10000000000ULL, 12000000000ULL);
}

// How a name is written in an href: blanks as %20, and now and then a "-"
// as %2D, which the look-up decodes as well.
std::string escaped(Random& random, const std::string& name) {
  std::string out;
  bool escape_dash = random.chance(5);
  for (char c : name) {
    if (c == ' ') {
      out += "%20";
    } else if (c == '-' && escape_dash) {
      out += "%2D";
    } else {
      out += c;
    }
  }
  return out;
}

// The href of a path given as its segments, each escaped, one of them in
// another letter case when `recase` holds.
std::string href_of(Random& random, const std::vector<std::string>& segments,
                    bool recase) {
  size_t changed = recase ? random.next() % segments.size() : segments.size();
  // A segment without letters ("2004") reads the same in any case.
  if (changed < segments.size() &&
      other_case(segments[changed]) == segments[changed]) {
    changed = segments.size() - 1;
  }
  std::string href;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) href += '/';
    href +=
        escaped(random, i == changed ? other_case(segments[i]) : segments[i]);
  }
  return href;
}

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> segments;
  size_t from = 0;
  for (;;) {
    size_t slash = path.find('/', from);
    segments.push_back(path.substr(
        from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) return segments;
    from = slash + 1;
  }
}

// One page of many links to files with the endings of the site file's
// "label:" line, half in the site directory and half in a tree of 40
// directories up to three levels deep. There are a fifth as many files as
// links unless --files says otherwise, each linked about five times, so
// that a site with fewer links is the same site at a smaller scale and
// costs the same per link when the tool is linear. With --links-to broken
// every link is a problem for the check mode instead: half name no file at
// all, half name an existing one in another letter case.
void make_labels(const fs::path& dir, const Options& options) {
  Random random{options.number("seed", 1)};
  uint64_t link_count = options.number("links", 20000);
  uint64_t file_count =
      std::max<uint64_t>(options.number("files", link_count / 5), 2);
  bool broken = options.text("links-to", "present") == "broken";
  if (!broken && options.text("links-to", "present") != "present") {
    fail("--links-to takes present or broken");
  }
  Facts facts;

  write_whole(dir / "FILES.FLS",
              "url: https://www.example.org/~notizblock/\r\n"
              "label: zip pdf tar.gz exe\r\n");
  const char* const tops[] = {"dl", "Archiv", "Handbuecher", "Alte Versionen"};
  const char* const middles[] = {"neu", "2004", "Quellen"};
  const char* const bottoms[] = {"Win32", "linux-x86"};
  std::vector<std::string> dirs;
  for (const char* top : tops) {
    dirs.push_back(top);
    for (const char* middle : middles) {
      dirs.push_back(std::string(top) + "/" + middle);
      for (const char* bottom : bottoms) {
        dirs.push_back(std::string(top) + "/" + middle + "/" + bottom);
      }
    }
  }
  for (const std::string& d : dirs) fs::create_directories(dir / d);

  const char* const stems[] = {"setup",   "tool", "Handbuch", "daten",
                               "Treiber", "demo", "QUELLEN",  "Patch"};
  const char* const endings[] = {".zip", ".pdf", ".tar.gz", ".exe",
                                 ".ZIP", ".Pdf", ".tar.gz", ".zip"};
  std::vector<std::string> top_files, deep_files;
  for (uint64_t i = 0; i < file_count; ++i) {
    std::string name = stems[random.next() % 8];
    name += random.chance(10) ? " Teil " : "-";
    name += std::to_string(i);
    if (random.chance(30)) name += "-1.0";
    name += endings[random.next() % 8];
    std::string path =
        i % 2 == 0 ? name : dirs[(i / 2) % dirs.size()] + "/" + name;
    make_sized_file(dir / path, pick_labelled_size(random));
    (i % 2 == 0 ? top_files : deep_files).push_back(path);
    ++facts.files;
  }
  // Plain names beside them, which get labels without the site file's
  // endings; the broken page names them in another letter case too.
  std::vector<std::string> plain_files;
  for (uint64_t i = 0; i < file_count / 20 + 1; ++i) {
    std::string name = "Liesmich" + std::to_string(i);
    make_sized_file(dir / name, pick_labelled_size(random));
    plain_files.push_back(name);
    ++facts.files;
  }

  std::string bytes =
      "<!DOCTYPE html>\n<html lang=\"de\">\n<head><meta charset=\"utf-8\">"
      "<title>Downloads</title></head>\n<body>\n<h1>Downloads</h1>\n<ul>\n";
  for (uint64_t l = 0; l < link_count; ++l) {
    std::string target;
    if (!broken) {
      // Spread over the files by a stride, so that the first links of the
      // page each name a file of their own; some in another letter case.
      const std::vector<std::string>& pool =
          l % 2 == 0 ? top_files : deep_files;
      const std::string& path = pool[((l / 2) * 7919) % pool.size()];
      target = href_of(random, split_path(path), random.chance(15));
    } else if (l % 2 == 0) {
      // Missing: a plain name, a name with an ending, a path into an
      // existing directory, or one through a directory that is not there.
      std::string n = std::to_string(random.next() % 1000000);
      switch (random.next() % 4) {
        case 0:
          target = "fehlt" + n;
          break;
        case 1:
          target = "fehlt-" + n + ".zip";
          break;
        case 2:
          target = href_of(random,
                           split_path(dirs[random.next() % dirs.size()] +
                                      "/fehlt-" + n + ".pdf"),
                           false);
          break;
        default:
          target = "weg/" + n + "/fehlt.tar.gz";
          break;
      }
    } else {
      // Found only in another letter case: one segment changed.
      uint64_t pick = random.next() % 10;
      const std::vector<std::string>& pool = pick == 0  ? plain_files
                                             : pick < 5 ? top_files
                                                        : deep_files;
      target =
          href_of(random, split_path(pool[random.next() % pool.size()]), true);
    }
    bytes += "<li>" + anchor(random, target, false) + " ";
    add_words(random, bytes, 30);
    bytes += "</li>\n";
    ++facts.links;
  }
  bytes += "</ul>\n</body></html>\n";
  write_page(dir, "downloads.html", bytes, facts);
  facts.print();
}

// ---- corpus "link-dense" --------------------------------------------------

// Pages that are mostly links: every page holds between --links-min and
// --links-max links to files of the site, nine in ten to a file that is
// there and not empty, so that most links get a label; some of those in
// another letter case, some with an image in the link text (which gets no
// label), the rest to missing files. A tenth of the files lie in the
// subdirectory "dl", and a third have an ending of the site file's
// "label:" line, so that every kind of look-up is met.
void make_link_dense(const fs::path& dir, const Options& options) {
  Random random{options.number("seed", 1)};
  uint64_t page_count = options.number("pages", 400);
  uint64_t min_links = options.number("links-min", 50);
  uint64_t max_links = std::max(options.number("links-max", 100), min_links);
  uint64_t file_count = std::max<uint64_t>(options.number("files", 2000), 1);
  Facts facts;

  write_whole(dir / "FILES.FLS", "label: zip pdf exe\r\n");
  fs::create_directories(dir / "dl");
  const char* const stems[] = {"Setup",  "handbuch", "Daten", "treiber",
                               "Quelle", "demo",     "Patch", "liste"};
  const char* const endings[] = {".zip", ".pdf", ".exe", ".ZIP"};
  std::vector<std::string> targets;
  for (uint64_t i = 0; i < file_count; ++i) {
    std::string name = stems[random.next() % 8];
    name += '_';
    name += std::to_string(i);
    uint64_t kind = i % 10;
    if (kind >= 6) name += endings[random.next() % 4];
    if (kind == 9) name = "dl/" + name;
    make_sized_file(dir / name, pick_labelled_size(random));
    targets.push_back(name);
    ++facts.files;
  }
  make_sized_file(dir / "icon.png", 912);
  ++facts.files;

  for (uint64_t p = 0; p < page_count; ++p) {
    char name[32];
    snprintf(name, sizeof name, "dense%03llu.html",
             static_cast<unsigned long long>(p));
    const char* eol = random.chance(25) ? "\r\n" : "\n";
    std::string bytes;
    auto add_line = [&](const std::string& line) {
      bytes += line;
      bytes += eol;
    };
    add_line("<!DOCTYPE html>");
    add_line("<html lang=\"de\">");
    add_line(std::string("<head><meta charset=\"utf-8\"><title>Dateien, ") +
             name + "</title></head>");
    add_line("<body>");
    add_line("<h1>Dateien zum Herunterladen</h1>");
    uint64_t links = random.between(min_links, max_links);
    for (uint64_t l = 0; l < links;) {
      std::string line = random.chance(40) ? "<p>" : "  ";
      add_words(random, line, random.between(20, 80));
      // One link a line, now and then two.
      for (int here = random.chance(30) ? 2 : 1; here > 0 && l < links;
           --here, ++l) {
        std::string target;
        uint64_t kind = random.next() % 100;
        if (kind < 90) {
          target = targets[random.next() % targets.size()];
          if (random.chance(10)) target = other_case(target);
        } else {
          target = "fehlt" + std::to_string(random.next() % 100000);
        }
        line += ' ';
        line += anchor(random, target, kind < 90 && random.chance(3));
        line += ' ';
        add_words(random, line, random.between(10, 50));
      }
      add_line(line);
    }
    add_line("<p class=\"fuss\">Stand: Juni 2004</p>");
    add_line("</body>");
    add_line("</html>");
    write_page(dir, name, bytes, facts);
    facts.links += links;
  }
  facts.print();
}

// ---- corpus "real-tree" ---------------------------------------------------

bool is_html(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return static_cast<char>(tolower(c)); });
  return ext == ".html";
}

// Where a line of download links goes into a real page: in front of its
// last "</body" (any letter case), else at its end.
size_t download_line_at(const std::string& bytes) {
  std::string folded = bytes;
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](char c) { return static_cast<char>(tolower(c)); });
  size_t at = folded.rfind("</body");
  return at == std::string::npos ? bytes.size() : at;
}

// The pages of a real documentation tree, flattened into one directory,
// with a site file whose "label:" line names the endings zip, pdf and
// tar.gz. Every fourth page gets one line of three links that use it, to
// files made for them: a name with an ending, a path below the directory
// ("dl/...") and, on every other such page, a name written in another
// letter case than its file; the rest of every page is as it was.
void make_real_tree(const fs::path& dir, const Options& options) {
  Random random{options.number("seed", 1)};
  fs::path from = options.text("from", "/usr/share/doc");
  uint64_t limit = options.number("max-mb", 64) * 1024 * 1024;
  Facts facts;
  write_whole(dir / "FILES.FLS", "label: zip pdf tar.gz\r\n");
  fs::create_directories(dir / "dl");
  // Directories holding pages, in sorted order so the copy is the same
  // every time.
  std::set<fs::path> page_dirs;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(
           from, fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->is_regular_file(error) && is_html(it->path())) {
      page_dirs.insert(it->path().parent_path());
    }
  }
  std::set<std::string> taken = {other_case("FILES.FLS"), other_case("dl")};
  uint64_t copied = 0;
  uint64_t page_number = 0;
  for (const fs::path& source_dir : page_dirs) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(source_dir, error)) {
      if (entry.is_regular_file(error)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      uint64_t size = fs::file_size(file, error);
      if (error || copied + size > limit) continue;
      // Flattened: the path below the source with "/" turned into "_",
      // numbered when that name is taken already (in any letter case).
      std::string name = fs::relative(file, from).string();
      std::replace(name.begin(), name.end(), '/', '_');
      std::string key = other_case(name);
      for (int n = 2; taken.count(key) > 0; ++n) {
        name = std::to_string(n) + "_" + name;
        key = other_case(name);
      }
      taken.insert(key);
      if (!is_html(file)) {
        if (!fs::copy_file(file, dir / name, error)) continue;
        copied += size;
        ++facts.files;
        continue;
      }
      FILE* in = fopen(file.c_str(), "rb");
      if (in == nullptr) continue;
      std::string bytes(size, '\0');
      size_t got = fread(bytes.data(), 1, size, in);
      fclose(in);
      bytes.resize(got);
      copied += got;
      if (page_number++ % 4 == 0) {
        const std::string n = std::to_string(page_number);
        const std::string archive = "paket-" + n + "-1.0.tar.gz";
        const std::string zip = "dl/quellen-" + n + ".zip";
        const std::string pdf = "Handbuch-" + n + ".pdf";
        for (const std::string& target : {archive, zip, pdf}) {
          make_sized_file(dir / target, pick_labelled_size(random));
          ++facts.files;
        }
        const std::string pdf_href =
            page_number % 8 == 1 ? other_case(pdf) : pdf;
        std::string line = "<p>Downloads: <a href=\"" + archive + "\">" +
                           archive + "</a>, <a href=\"" + zip +
                           "\">Quellen</a>, <a href=\"" + pdf_href +
                           "\">Handbuch</a></p>\n";
        bytes.insert(download_line_at(bytes), line);
      }
      write_whole(dir / name, bytes);
      ++facts.pages;
      facts.html_bytes += bytes.size();
      facts.note_lines(bytes);
      for (size_t at = bytes.find("<a "); at != std::string::npos;
           at = bytes.find("<a ", at + 1)) {
        ++facts.links;
      }
    }
  }
  facts.print();
}

// ---- corpus "deep-tree" ---------------------------------------------------

// The name of every level of a deep tree: --name-length bytes of "d".
std::string deep_name(const Options& options) {
  uint64_t length = options.number("name-length", 1);
  if (length < 1 || length > 255) fail("--name-length takes 1 to 255");
  return std::string(length, 'd');
}

int enter_directory(int parent, const std::string& name) {
  int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) fail("cannot enter " + name + ": " + strerror(errno));
  return fd;
}

void write_whole_at(int dir, const char* name, std::string_view bytes) {
  int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail(std::string("cannot create ") + name);
  if (write(fd, bytes.data(), bytes.size()) !=
          static_cast<ssize_t>(bytes.size()) ||
      close(fd) != 0) {
    fail(std::string("cannot write ") + name);
  }
}

void make_sized_file_at(int dir, const char* name, uint64_t size) {
  int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    fail(std::string("cannot create ") + name);
  }
  close(fd);
}

// A chain of --depth nested directories, each named like the others, below
// a site file with the site's address and a "label:" line. The deepest
// holds one page that links x.zip beside it (1000 bytes) and ../x.zip one
// level up (2000 bytes), so that a run that reaches it gives both labels.
// Made by going down one level at a time from the directory held open.
void make_deep_tree(const fs::path& dir, const Options& options) {
  uint64_t depth = options.number("depth", 0);
  if (depth < 1) fail("--depth takes at least 1");
  const std::string name = deep_name(options);
  Facts facts;
  write_whole(dir / "FILES.FLS", "url: http://www.example.org/\nlabel: zip\n");
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) fail("cannot open " + dir.string());
  for (uint64_t level = 1; level <= depth; ++level) {
    if (level == depth) {
      make_sized_file_at(fd, "x.zip", 2000);
      ++facts.files;
    }
    if (mkdirat(fd, name.c_str(), 0755) != 0) {
      fail("cannot make level " + std::to_string(level) + ": " +
           strerror(errno));
    }
    int child = enter_directory(fd, name);
    close(fd);
    fd = child;
  }
  make_sized_file_at(fd, "x.zip", 1000);
  ++facts.files;
  const std::string page =
      "<html><head><title>Ganz unten</title></head><body>\n"
      "<p><a href=\"x.zip\">Archiv hier</a></p>\n"
      "<p><a href=\"../x.zip\">Archiv eine Ebene hoeher</a></p>\n"
      "</body></html>\n";
  write_whole_at(fd, "index.html", page);
  close(fd);
  ++facts.pages;
  facts.html_bytes = page.size();
  facts.links = 2;
  facts.note_lines(page);
  facts.print();
}

// The deepest page of a tree that make_deep_tree made, on standard output.
void print_deep_page(const fs::path& dir, const Options& options) {
  uint64_t depth = options.number("depth", 0);
  const std::string name = deep_name(options);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) fail("cannot open " + dir.string());
  for (uint64_t level = 1; level <= depth; ++level) {
    int child = enter_directory(fd, name);
    close(fd);
    fd = child;
  }
  int page = openat(fd, "index.html", O_RDONLY);
  if (page < 0) fail("no page at the bottom of " + dir.string());
  char chunk[65536];
  ssize_t got;
  while ((got = read(page, chunk, sizeof chunk)) > 0) {
    fwrite(chunk, 1, static_cast<size_t>(got), stdout);
  }
  close(page);
  close(fd);
}

// ---- corpus "many-directories" --------------------------------------------

// --dirs subdirectories dNNNNN, each with f1.zip to f4.zip (sparse, under
// 10,000 bytes), a site file with "label: zip", and --pages pages in the
// site directory that link every one of those files once, one link a line.
// The links are shuffled over all pages, so that each page links into
// directories in an order that is not the listing's, and most pages link
// into most of the directories.
void make_many_directories(const fs::path& dir, const Options& options) {
  Random random{options.number("seed", 1)};
  uint64_t dir_count = options.number("dirs", 10000);
  uint64_t page_count = std::max<uint64_t>(options.number("pages", 100), 1);
  if (dir_count < 1) fail("--dirs takes at least 1");
  Facts facts;
  write_whole(dir / "FILES.FLS", "label: zip\n");
  const int width =
      std::max<int>(5, static_cast<int>(std::to_string(dir_count - 1).size()));
  std::vector<std::string> targets;
  targets.reserve(dir_count * 4);
  for (uint64_t d = 0; d < dir_count; ++d) {
    std::string name = std::to_string(d);
    name.insert(0,
                static_cast<size_t>(
                    std::max<int>(0, width - static_cast<int>(name.size()))),
                '0');
    name.insert(0, "d");
    fs::create_directory(dir / name);
    for (int f = 1; f <= 4; ++f) {
      const std::string file = "f" + std::to_string(f) + ".zip";
      make_sized_file(dir / name / file, random.between(1, 9999));
      targets.push_back(name + "/" + file);
      ++facts.files;
    }
  }
  // Fisher-Yates with the generator's own numbers, the same everywhere.
  for (size_t i = targets.size() - 1; i > 0; --i) {
    std::swap(targets[i], targets[random.next() % (i + 1)]);
  }
  size_t link = 0;
  for (uint64_t p = 0; p < page_count; ++p) {
    char name[32];
    snprintf(name, sizeof name, "seite%03llu.html",
             static_cast<unsigned long long>(p));
    std::string bytes =
        "<html><head><title>Dateien</title></head><body>\n<p>\n";
    size_t until = targets.size() * (p + 1) / page_count;
    for (; link < until; ++link) {
      bytes += "<a href=\"" + targets[link] + "\">x</a><br>\n";
      ++facts.links;
    }
    bytes += "</p>\n</body></html>\n";
    write_page(dir, name, bytes, facts);
  }
  facts.print();
}

// ---- facts ----------------------------------------------------------------

// The facts of a site as it is now, for one that the tool has run on: its
// lines have grown by their labels.
void print_facts(const fs::path& dir) {
  Facts facts;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    if (!is_html(entry.path())) {
      ++facts.files;
      continue;
    }
    FILE* in = fopen(entry.path().c_str(), "rb");
    if (in == nullptr) fail("cannot read " + entry.path().string());
    std::string bytes;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) {
      bytes.append(chunk, got);
    }
    fclose(in);
    ++facts.pages;
    facts.html_bytes += bytes.size();
    facts.note_lines(bytes);
    std::string folded = other_case(bytes);
    for (size_t at = 0;; ++at) {
      size_t lower = bytes.find("<a ", at), upper = folded.find("<a ", at);
      at = std::min(lower, upper);
      if (at == std::string::npos) break;
      ++facts.links;
    }
  }
  facts.print();
}

// ---- copy -----------------------------------------------------------------

void copy_site(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    if (entry.is_symlink()) {
      fs::copy_symlink(entry.path(), target);
    } else if (entry.is_regular_file() && !is_html(entry.path())) {
      fs::create_hard_link(entry.path(), target);
    } else if (entry.is_directory()) {
      // Subdirectories hold linked files too, some of them sparse and
      // large: linked, not copied, like those of the site directory.
      copy_site(entry.path(), target);
    } else {
      fs::copy(entry.path(), target);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: make_site pages|one-line|many-files|labels|link-dense|"
            "real-tree|deep-tree|many-directories DIR [--key value]...\n"
            "       make_site deep-page DIR --depth D [--name-length L]\n"
            "       make_site facts DIR\n"
            "       make_site copy FROM TO\n");
    return 2;
  }
  std::string corpus = argv[1];
  fs::path dir = argv[2];
  try {
    if (corpus == "copy") {
      if (argc != 4) fail("copy needs FROM and TO");
      copy_site(dir, argv[3]);
      return 0;
    }
    if (corpus == "facts") {
      if (argc != 3) fail("facts needs DIR only");
      print_facts(dir);
      return 0;
    }
    Options options;
    for (int i = 3; i + 1 < argc; i += 2) {
      std::string key = argv[i];
      if (key.rfind("--", 0) != 0) fail("unknown argument " + key);
      options.values[key.substr(2)] = argv[i + 1];
    }
    if (corpus == "deep-page") {
      print_deep_page(dir, options);
      return 0;
    }
    fs::create_directories(dir);
    if (!fs::is_empty(dir)) fail(dir.string() + " is not empty");
    if (corpus == "pages") {
      make_pages(dir, options);
    } else if (corpus == "one-line") {
      make_one_line(dir, options);
    } else if (corpus == "many-files") {
      make_many_files(dir, options);
    } else if (corpus == "labels") {
      make_labels(dir, options);
    } else if (corpus == "link-dense") {
      make_link_dense(dir, options);
    } else if (corpus == "real-tree") {
      make_real_tree(dir, options);
    } else if (corpus == "deep-tree") {
      make_deep_tree(dir, options);
    } else if (corpus == "many-directories") {
      make_many_directories(dir, options);
    } else {
      fail("unknown corpus " + corpus);
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
  return 0;
}
