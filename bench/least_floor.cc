// The least-work floor: the file work that a run of the tool cannot do
// without, and nothing else, so that its time is a true lower bound for
// the tool's. Run in the site's directory, it lists the directory once,
// writes the page list (BRELMOST.DAT) and opens the run log
// (BRELMOST.LOG), reads every page in the tool's listing order, and for
// every page whose bytes change writes the page's new content once into a
// new file beside it (unnamed where the file system allows, as the tool
// makes it), gives it the page's permission bits, flushes it, names it and
// renames it over the page; then it writes the run log's bytes, the last
// page's work copy (BRELMOST.TMP) once and, when a page was replaced,
// flushes the directory once. The page list, the log and the work copy
// are each created or emptied once, written in a few large writes and not
// flushed, as the tool leaves them. It copies no owner, access control
// list or other attribute.
//
//   least_floor [--overlap] [--entries FILE] [--new DIR] [--prep-fd N]
//
//   --overlap        the overlapped least-work floor: the same work, but
//                    the new files are made in batches of 64 in page order,
//                    the files of a batch flushed by 8 threads at once and
//                    then renamed over their pages in page order, so that
//                    the disk has many flushes in flight; every new file is
//                    still flushed before its own rename
//   --entries FILE   the pages whose bytes change, one name a line (the
//                    benchmark script lists the pages that the tool's own
//                    run changed)
//   --new DIR        where the new content lies: DIR/PAGE for every page
//                    of FILE, and DIR/BRELMOST.TMP, DIR/BRELMOST.LOG and
//                    DIR/BRELMOST.DAT for the work copy, the run log and
//                    the page list, all as the tool's own run left them, so
//                    that the bytes written are exactly the tool's; a file
//                    of the three that is not there is not written
//   --prep-fd N      writes "wall user sys" (seconds) of mapping the new
//                    content to descriptor N, for bench_measure --deduct:
//                    the content is ready before the work begins, as the
//                    tool's is once it has scanned a page, and making it
//                    ready is no part of the time
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t kChunk = 1 << 17;
constexpr const char* kWorkCopy = "BRELMOST.TMP";
constexpr const char* kLog = "BRELMOST.LOG";
constexpr const char* kPageList = "BRELMOST.DAT";
// The overlapped floor's batches: as many new files made before their
// flushes, and as many flushes in flight at once.
constexpr size_t kBatch = 64;
constexpr size_t kFlushThreads = 8;

char fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool ends_in_html(std::string_view name) {
  static constexpr std::string_view kTail = ".HTML";
  if (name.size() < kTail.size()) return false;
  std::string_view tail = name.substr(name.size() - kTail.size());
  for (size_t i = 0; i < kTail.size(); ++i) {
    if (fold(tail[i]) != kTail[i]) return false;
  }
  return true;
}

// The tool's listing order: letters compared without regard to case, a
// shorter name before a longer one it begins, bytes as the last word.
bool listed_before(std::string_view a, std::string_view b) {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    unsigned char fa = fold(a[i]), fb = fold(b[i]);
    if (fa != fb) return fa < fb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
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

// Bytes that are ready in memory before the work begins.
struct Ready {
  const char* data = nullptr;
  size_t size = 0;
};

// A file mapped with its pages in place, for new content: the page cache
// that holds it is written from directly, so that the work needs no fresh
// memory of its own (allocating it was seen to cost more than the write
// itself on a virtual machine).
bool map_whole(const std::string& path, Ready* ready) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  ready->size = ok ? static_cast<size_t>(st.st_size) : 0;
  ready->data = nullptr;
  if (ok && ready->size > 0) {
    void* at = mmap(nullptr, ready->size, PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                    fd, 0);
    ok = at != MAP_FAILED;
    if (ok) ready->data = static_cast<const char*>(at);
  }
  close(fd);
  return ok;
}

// The whole of a file, or false when it cannot be read.
bool load(const std::string& path, std::string* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok) bytes->resize(static_cast<size_t>(st.st_size));
  size_t have = 0;
  while (ok && have < bytes->size()) {
    ssize_t got = read(fd, bytes->data() + have, bytes->size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) ok = false;
    if (got > 0) have += static_cast<size_t>(got);
  }
  close(fd);
  return ok;
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct Moment {
  std::chrono::steady_clock::time_point wall;
  rusage usage;
};

Moment now() {
  Moment m;
  m.wall = std::chrono::steady_clock::now();
  getrusage(RUSAGE_SELF, &m.usage);
  return m;
}

// The name of the new file in place `slot` of a batch (always 0 for the
// plain floor): only a named new file is ever seen under it, and only
// between its naming and its rename.
std::string new_name(size_t slot) {
  return ".least-floor-new." + std::to_string(slot) + ".tmp";
}

// A new file in the directory for the page's new content: unnamed where
// the file system makes such files, else under `name`, exclusively.
int make_new_file(int dir, const std::string& name, bool* unnamed) {
  static bool try_unnamed = true;  // until the file system refuses once
#ifdef O_TMPFILE
  if (try_unnamed) {
    int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *unnamed = true;
      return fd;
    }
    try_unnamed = false;
  }
#else
  try_unnamed = false;
#endif
  *unnamed = false;
  return openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                0600);
}

// Names an unnamed file `name`: through its descriptor where the kernel
// allows it, else through /proc.
bool name_new_file(int fd, int dir, const std::string& name) {
#ifdef AT_EMPTY_PATH
  static bool direct = true;  // until the kernel refuses once
  if (direct) {
    if (linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    direct = false;
  }
#endif
  char proc_path[64];
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc_path, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A page's new file on its way: written and given its mode, still to be
// flushed, named and renamed over the page.
struct Pending {
  const std::string* page = nullptr;
  std::string name;  // its name in the directory once named
  int fd = -1;
  bool unnamed = false;
  bool ok = false;  // written, given its mode and (once it is) flushed
};

Pending make_pending(int dir, const std::string& page, size_t slot, mode_t mode,
                     const Ready& bytes) {
  Pending made;
  made.page = &page;
  made.name = new_name(slot);
  made.fd = make_new_file(dir, made.name, &made.unnamed);
  // The mode after the bytes, as a write clears set-id bits.
  made.ok = made.fd >= 0 && write_all(made.fd, bytes.data, bytes.size) &&
            fchmod(made.fd, mode & 07777) == 0;
  return made;
}

// Names a flushed new file and renames it over its page; false when any
// step of its way failed.
bool commit_pending(int dir, Pending& pending) {
  if (pending.fd < 0) return false;
  bool named = pending.ok && (!pending.unnamed ||
                              name_new_file(pending.fd, dir, pending.name));
  bool ok = named && renameat(dir, pending.name.c_str(), dir,
                              pending.page->c_str()) == 0;
  if (!ok && (named || !pending.unnamed)) {
    unlinkat(dir, pending.name.c_str(), 0);
  }
  return close(pending.fd) == 0 && ok;
}

// The batch's new files flushed by up to kFlushThreads threads at once,
// each taking the next file not yet taken.
void flush_batch(std::vector<Pending>& batch) {
  std::atomic<size_t> next{0};
  auto flush_some = [&batch, &next] {
    for (size_t i = next++; i < batch.size(); i = next++) {
      Pending& pending = batch[i];
      if (pending.ok) pending.ok = fsync(pending.fd) == 0;
    }
  };
  std::vector<std::thread> threads;
  size_t count = std::min(kFlushThreads, batch.size());
  for (size_t t = 0; t < count; ++t) threads.emplace_back(flush_some);
  for (std::thread& thread : threads) thread.join();
}

// One of the tool's own files, created or emptied and written whole; it is
// not flushed, as the tool does not flush them.
bool write_own_file(int dir, const char* name, mode_t mode,
                    const Ready& bytes) {
  int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes.data, bytes.size);
  return close(fd) == 0 && ok;
}

[[noreturn]] void usage() {
  fprintf(stderr,
          "usage: least_floor [--overlap] [--entries FILE] [--new DIR] "
          "[--prep-fd N]\n");
  exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const Moment start = now();
  std::string entries_file, new_dir;
  int prep_fd = -1;
  bool overlap = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--overlap") {
      overlap = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    if (option == "--entries") {
      entries_file = argv[i + 1];
    } else if (option == "--new") {
      new_dir = argv[i + 1];
    } else if (option == "--prep-fd") {
      prep_fd = atoi(argv[i + 1]);
    } else {
      usage();
    }
    ++i;
  }
  if (!entries_file.empty() && new_dir.empty()) usage();

  // ---- before the work: the new content mapped ----
  std::unordered_map<std::string, Ready> fresh;
  Ready work_copy, log, page_list;
  bool has_work_copy = false, has_log = false, has_page_list = false;
  if (!entries_file.empty()) {
    std::string list;
    if (!load(entries_file, &list)) {
      perror(entries_file.c_str());
      return 2;
    }
    size_t at = 0;
    while (at < list.size()) {
      size_t lf = list.find('\n', at);
      if (lf == std::string::npos) lf = list.size();
      std::string name = list.substr(at, lf - at);
      at = lf + 1;
      if (!name.empty() && name.back() == '\r') name.pop_back();
      if (name.empty()) continue;
      if (!map_whole(new_dir + "/" + name, &fresh[name])) {
        perror((new_dir + "/" + name).c_str());
        return 2;
      }
    }
  }
  if (!new_dir.empty()) {
    has_work_copy = map_whole(new_dir + "/" + kWorkCopy, &work_copy);
    has_log = map_whole(new_dir + "/" + kLog, &log);
    has_page_list = map_whole(new_dir + "/" + kPageList, &page_list);
  }
  if (prep_fd >= 0) {
    const Moment ready = now();
    double wall =
        std::chrono::duration<double>(ready.wall - start.wall).count();
    char line[128];
    int length =
        snprintf(line, sizeof line, "%.6f %.6f %.6f\n", wall,
                 seconds(ready.usage.ru_utime) - seconds(start.usage.ru_utime),
                 seconds(ready.usage.ru_stime) - seconds(start.usage.ru_stime));
    if (!write_all(prep_fd, line, static_cast<size_t>(length))) return 2;
    close(prep_fd);
  }

  // ---- the work ----
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 1;
  std::vector<std::string> pages;
  {
    DIR* listing = fdopendir(dup(dir));
    if (listing == nullptr) return 1;
    while (dirent* entry = readdir(listing)) {
      std::string_view name(entry->d_name);
      // The tool passes over a name that could not stand in its page list.
      if (!ends_in_html(name) || name.find_first_of("\r\n") != name.npos) {
        continue;
      }
      pages.emplace_back(name);
    }
    closedir(listing);
  }
  std::sort(pages.begin(), pages.end(), listed_before);
  bool failed = false;
  // The page list right after the listing, and the log opened next, as
  // the run writes them; the log's lines are complete only at the end.
  if (has_page_list && !write_own_file(dir, kPageList, 0666, page_list)) {
    fprintf(stderr, "least_floor: cannot write %s\n", kPageList);
    failed = true;
  }
  int log_fd = -1;
  if (has_log) {
    log_fd = openat(dir, kLog, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log_fd < 0) {
      fprintf(stderr, "least_floor: cannot write %s\n", kLog);
      failed = true;
    }
  }

  static char buffer[kChunk];
  size_t replaced = 0;
  std::vector<Pending> batch;
  auto commit_all = [&] {
    if (overlap) flush_batch(batch);
    for (Pending& pending : batch) {
      if (!overlap && pending.ok) pending.ok = fsync(pending.fd) == 0;
      if (commit_pending(dir, pending)) {
        ++replaced;
      } else {
        fprintf(stderr, "least_floor: cannot replace %s: %s\n",
                pending.page->c_str(), strerror(errno));
        failed = true;
      }
    }
    batch.clear();
  };
  for (const std::string& page : pages) {
    int in = openat(dir, page.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) continue;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(in);
      continue;
    }
    // Up to the size that fstat gave: the read that would say "end of
    // file" is spared.
    off_t left = st.st_size;
    while (left > 0) {
      ssize_t got = read(in, buffer, kChunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      left -= got;
    }
    close(in);
    auto it = fresh.find(page);
    if (it == fresh.end()) continue;
    batch.push_back(
        make_pending(dir, page, batch.size(), st.st_mode, it->second));
    // The plain floor takes each page's new file all the way before the
    // next page is read.
    if (!overlap || batch.size() == kBatch) commit_all();
  }
  commit_all();
  if (log_fd >= 0) {
    bool written = write_all(log_fd, log.data, log.size);
    if (close(log_fd) != 0 || !written) {
      fprintf(stderr, "least_floor: cannot write %s\n", kLog);
      failed = true;
    }
  }
  if (has_work_copy && !write_own_file(dir, kWorkCopy, 0600, work_copy)) {
    fprintf(stderr, "least_floor: cannot write %s\n", kWorkCopy);
    failed = true;
  }
  // Once, after the last rename, so that the renames survive a power loss;
  // a run that renamed nothing has nothing to flush.
  if (replaced > 0 && fsync(dir) != 0) failed = true;
  close(dir);
  fprintf(stderr, "least_floor: %zu pages read, %zu replaced\n", pages.size(),
          replaced);
  return failed ? 1 : 0;
}
