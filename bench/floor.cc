// The floor: exactly the file work that the tool must do for a site, with
// no scanning, written as plain as C++ and POSIX allow. Run in the site's
// directory, it reads every *.html page once, writes its bytes to the work
// copy (one file, made anew for every page), and for a page with entries
// puts the work copy into a new file beside the page, flushes it to disk,
// gives it the page's permission bits and renames it over the page.
//
//   floor                   a page has entries when it holds "href=" in any
//                           letter case (a cheap test that overshoots on
//                           pages whose links are all pages or addresses)
//   floor --entries FILE    the pages with entries are the names listed in
//                           FILE, one a line (the benchmark script lists
//                           the pages whose bytes the tool's own run
//                           changed), so that the floor replaces exactly
//                           the pages the tool does
//   floor --targets         no pages: looks up every other regular file of
//                           the directory once and asks whether it may be
//                           read, the two system calls the tool needs for
//                           each file that a link names (the benchmark
//                           script sets this against the many-files sites)
//
// Line ends are not touched (the tool writes CR LF), so the work copy has
// the page's own size.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kChunk = 1 << 16;

bool ends_in_html(std::string_view name) {
  if (name.size() < 5) return false;
  std::string tail(name.substr(name.size() - 5));
  for (char& c : tail) c = static_cast<char>(tolower(c));
  return tail == ".html";
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

// Whether "href=" (any letter case) occurs in the chunk; `tail` holds the
// last four bytes of the chunks before, so a match across two chunks
// counts. Only the bytes in front of each "=" are looked at.
bool holds_href(char tail[4], const char* data, size_t size) {
  static constexpr char kName[] = "href";
  bool found = false;
  const char* end = data + size;
  for (const char* p = data; !found && p < end;) {
    const char* eq = static_cast<const char*>(memchr(p, '=', end - p));
    if (eq == nullptr) break;
    found = true;
    for (std::ptrdiff_t k = 1; k <= 4 && found; ++k) {
      std::ptrdiff_t at = (eq - data) - k;
      char c = at >= 0 ? data[at] : tail[4 + at];
      found = (c | 0x20) == kName[4 - k];
    }
    p = eq + 1;
  }
  for (const char* p = size >= 4 ? end - 4 : data; p < end; ++p) {
    memmove(tail, tail + 1, 3);
    tail[3] = *p;
  }
  return found;
}

// Copies `size` bytes from the start of `from` to `to`, in the kernel
// where it can, as a careful replacement does.
bool copy_all(int from, int to, off_t size) {
  if (lseek(from, 0, SEEK_SET) != 0) return false;
  off_t left = size;
  while (left > 0) {
    ssize_t done = copy_file_range(from, nullptr, to, nullptr,
                                   static_cast<size_t>(left), 0);
    if (done > 0) {
      left -= done;
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    break;
  }
  static char buffer[kChunk];
  while (left > 0) {
    ssize_t got = read(from, buffer, kChunk);
    if (got <= 0 || !write_all(to, buffer, static_cast<size_t>(got))) {
      return false;
    }
    left -= got;
  }
  return true;
}

// The names of the current directory that are pages (or, with `pages`
// false, every other entry), sorted; false when it cannot be read.
bool list_entries(bool pages, std::vector<std::string>* names) {
  DIR* dir = opendir(".");
  if (dir == nullptr) return false;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == ".." || ends_in_html(name) != pages) continue;
    names->emplace_back(name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}

// Every entry that is no page, looked up and checked for reading once, as
// the tool does for each file that its links name.
int measure_targets() {
  std::vector<std::string> names;
  if (!list_entries(false, &names)) return 1;
  size_t measured = 0;
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(AT_FDCWD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) &&
        faccessat(AT_FDCWD, name.c_str(), R_OK, AT_EACCESS) == 0) {
      ++measured;
    }
  }
  fprintf(stderr, "floor: %zu files measured\n", measured);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--targets") {
    return measure_targets();
  }
  bool listed = false;
  std::set<std::string> with_entries;
  if (argc == 3 && std::string_view(argv[1]) == "--entries") {
    listed = true;
    FILE* list = fopen(argv[2], "r");
    if (list == nullptr) {
      perror(argv[2]);
      return 2;
    }
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t got;
    while ((got = getline(&line, &capacity, list)) > 0) {
      std::string name(line, static_cast<size_t>(got));
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
        name.pop_back();
      }
      with_entries.insert(name);
    }
    free(line);
    fclose(list);
  } else if (argc != 1) {
    fprintf(stderr, "usage: floor [--entries FILE | --targets]\n");
    return 2;
  }

  std::vector<std::string> pages;
  if (!list_entries(true, &pages)) return 1;

  static char buffer[kChunk];
  int replaced = 0;
  for (const std::string& page : pages) {
    int in = open(page.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) continue;
    struct stat page_st;
    if (fstat(in, &page_st) != 0 || !S_ISREG(page_st.st_mode)) {
      close(in);
      continue;
    }
    // Removed and created, as the tool does: emptying a file that holds
    // data makes ext4 write it out at its close, which a fresh file is
    // spared.
    unlink("BRELMOST.TMP");
    int work =
        open("BRELMOST.TMP", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (work < 0) return 1;
    bool href = false;
    char tail[4] = {0, 0, 0, 0};
    off_t size = 0;
    bool ok = true;
    for (;;) {
      ssize_t got = read(in, buffer, kChunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      if (!listed && !href) {
        href = holds_href(tail, buffer, static_cast<size_t>(got));
      }
      if (!write_all(work, buffer, static_cast<size_t>(got))) ok = false;
      size += got;
    }
    close(in);
    bool entries = listed ? with_entries.count(page) > 0 : href;
    if (ok && entries) {
      const char* fresh = ".floor-new.tmp";
      int out = open(fresh, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (out >= 0) {
        bool done = fchmod(out, page_st.st_mode & 07777) == 0 &&
                    copy_all(work, out, size) && fsync(out) == 0;
        done = close(out) == 0 && done;
        if (done && rename(fresh, page.c_str()) == 0) {
          ++replaced;
        } else {
          unlink(fresh);
        }
      }
    }
    close(work);
  }
  fprintf(stderr, "floor: %zu pages read, %d replaced\n", pages.size(),
          replaced);
  return 0;
}
