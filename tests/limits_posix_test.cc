// What a site's shape may not do to a run: links into thousands of
// subdirectories, a path deeper than the descriptor limit, links that lead
// back to a directory, a tree thousands of directories deep with the
// longest names, a run with few descriptors to spare or started with most
// of them taken, and files planted to be read without end. Every file
// that is there is measured (never taken for a missing one), what the run
// holds open stays within the process's limit, what it holds in memory
// within a bound, and a look-up that the system fails is a failure with
// its line, never MISSING.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "annotate/run.h"
#include "gtest/gtest.h"
#include "os_fake.h"
#include "platform/directory_index.h"
#include "platform/os.h"
#include "reliability_support.h"
#include "support.h"

namespace {

using namespace testing_support;

// The tool run in `dir` with at most `descriptors` open files.
ToolRun run_with_descriptors(const std::string& dir, int descriptors,
                             const std::vector<std::string>& args = {}) {
  std::string command = "ulimit -n " + std::to_string(descriptors) +
                        " && exec '" + std::string(BRELMOST_BINARY) + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  return run_captured(dir, 120, "/bin/sh", false, {"-c", command});
}

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// The tool run in `dir` with at most `kilobytes` of address space.
ToolRun run_with_memory(const std::string& dir, long kilobytes) {
  return run_captured(
      dir, 120, "/bin/sh", false,
      {"-c", "ulimit -v " + std::to_string(kilobytes) + " && exec '" +
                 std::string(BRELMOST_BINARY) + "' -q"});
}

// A page linking f.zip in each of `dirs` subdirectories d1 ... dN.
void lay_out_many_directories(const ScratchSite& site, int dirs) {
  write_file(site / "FILES.FLS", "label: zip\n");
  std::string page;
  for (int i = 1; i <= dirs; ++i) {
    const std::string dir = "d" + std::to_string(i);
    make_directory(site / dir);
    write_file(site / (dir + "/f.zip"), "zip");
    page += "<a href=\"" + dir + "/f.zip\">f</a>\n";
  }
  write_file(site / "a.html", page);
}

// A page linking one file at the end of a path `depth` directories deep.
void lay_out_deep_path(const ScratchSite& site, int depth) {
  write_file(site / "FILES.FLS", "label: zip\n");
  std::string path;
  int dir = open(site.dir.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(dir, "d", 0755), 0);
    const int next = openat(dir, "d", O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = next;
    path += "d/";
  }
  const int file = openat(dir, "f.zip", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(file, "zip", 3), 3);
  close(file);
  close(dir);
  write_file(site / "a.html", "<a href=\"" + path + "f.zip\">f</a>\n");
}

TEST(Limits, EveryFileIsMeasuredWhateverTheShapeOfTheSite) {
  struct Case {
    const char* what;
    void (*lay_out)(const ScratchSite&, int);
    int size;
    int descriptors;
    int labels;
  };
  for (const Case& c : {
           Case{"1,100 subdirectories, the usual limit",
                lay_out_many_directories, 1100, 1024, 1100},
           Case{"a path 1,100 directories deep, the usual limit",
                lay_out_deep_path, 1100, 1024, 1},
           Case{"300 subdirectories, a limit of 32", lay_out_many_directories,
                300, 32, 300},
           Case{"a path 200 directories deep, a limit of 32", lay_out_deep_path,
                200, 32, 1},
       }) {
    SCOPED_TRACE(c.what);
    for (const char* mode : {"", "-c"}) {
      SCOPED_TRACE(mode);
      ScratchSite site;
      c.lay_out(site, c.size);
      const std::vector<std::string> args =
          *mode ? std::vector<std::string>{mode} : std::vector<std::string>{};
      const ToolRun run = run_with_descriptors(site.dir, c.descriptors, args);
      EXPECT_EQ(run.status, 0) << run.errors.substr(0, 2000);
      EXPECT_EQ(run.errors, "") << "no false finding, no failure";
      if (*mode) continue;
      const std::string page = read_file(site / "a.html");
      EXPECT_EQ(count_of(page, "</a> (3 Byte)"), c.labels);
      EXPECT_EQ(read_file(site / "BRELMOST.LOG").find("MISSING"),
                std::string::npos);
    }
  }
}

// Every page gives its descriptor back when the run is done with it,
// whether it is left as it was (no link in it, or every label current) or
// replaced: a directory of many more pages than the run may hold open
// goes through with a limit of 64, in a run, a second run over the same
// pages and a check.
TEST(Limits, EveryPageGivesItsDescriptorBack) {
  constexpr int kPlain = 300, kLinked = 40;
  ScratchSite site;
  for (int i = 0; i < kPlain; ++i) {
    write_file(site / ("p" + std::to_string(i) + ".html"), "<p>plain</p>\n");
  }
  for (int i = 0; i < kLinked; ++i) {
    write_file(site / ("q" + std::to_string(i) + ".html"),
               "<a href=\"setup\">x</a>\n");
  }
  const std::string labelled = "<a href=\"setup\">x</a> (12 Byte)\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{"the first run, labelling", {}},
                        Case{"a second run, every label current", {}},
                        Case{"a check", {"-c"}}}) {
    SCOPED_TRACE(c.what);
    const ToolRun run = run_with_descriptors(site.dir, 64, c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors.substr(0, 2000), "");
    int plain = 0, linked = 0;
    for (int i = 0; i < kPlain; ++i) {
      plain += read_file(site / ("p" + std::to_string(i) + ".html")) ==
               "<p>plain</p>\n";
    }
    for (int i = 0; i < kLinked; ++i) {
      linked +=
          read_file(site / ("q" + std::to_string(i) + ".html")) == labelled;
    }
    EXPECT_EQ(plain, kPlain);
    EXPECT_EQ(linked, kLinked);
  }
}

// With no descriptor to spare for the file to measure, the look-up fails:
// a failure, said, and the page is not saved; never a MISSING file or a
// finding. The limit goes up one at a time from where nothing can be
// opened to where the run has room, past the one where only the link's
// file finds none (which descriptors the process has besides the tool's
// own, a sanitizer's say, is not known here).
TEST(Limits, NoDescriptorLeftIsAFailureNotAMissingFile) {
  for (const char* mode : {"", "-n", "-c"}) {
    SCOPED_TRACE(mode);
    const std::vector<std::string> args =
        *mode ? std::vector<std::string>{mode} : std::vector<std::string>{};
    const std::string page = "<p><a href=\"setup\">Setup</a>\n";
    const std::string saved = *mode ? "" : "not saved: ";
    const std::string failed_link =
        "brelmost: a.html: " + saved +
        "cannot measure setup: " + platform::os::reason_of(EMFILE) + "\n";
    int link_failures = 0;
    bool whole = false;
    for (int descriptors = 4; descriptors <= 24 && !whole; ++descriptors) {
      SCOPED_TRACE(descriptors);
      ScratchSite site;
      write_file(site / "a.html", page);
      const ToolRun run = run_with_descriptors(site.dir, descriptors, args);
      EXPECT_EQ(run.errors.find("missing"), std::string::npos) << run.errors;
      whole = run.status == 0;
      if (whole) {
        EXPECT_EQ(run.errors, "");
        continue;
      }
      EXPECT_EQ(run.status, 1);
      const std::string log = read_file(site / "BRELMOST.LOG");
      EXPECT_EQ(log.find("MISSING"), std::string::npos) << log;
      if (run.errors != failed_link) continue;
      ++link_failures;
      EXPECT_EQ(read_file(site / "a.html"), page);
      if (*mode) continue;
      EXPECT_NE(log.find("PAGE NOT SAVED"), std::string::npos) << log;
    }
    EXPECT_TRUE(whole) << "no limit left room for the run";
    EXPECT_GT(link_failures, 0) << "no limit left the link's file alone "
                                   "without a descriptor";
  }
}

// Memory that runs out outside a page (a site file of one line of 2 GiB,
// the index of a large directory) ends the run with its line and exit
// status 1, never with an abort; pages replaced before stay replaced.
TEST(Limits, MemoryRunningOutEndsTheRunWithItsLine) {
  if (reliability::kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizers reserve more address space than any "
                    "limit here leaves";
  }
  const std::string out_of_memory =
      "brelmost: .: cannot go on: out of memory\n";
  FastScratch scratch;
  for (int i = 0; i < 100000; ++i) {
    const std::string name = scratch / ("f" + std::to_string(i));
    close(open(name.c_str(), O_WRONLY | O_CREAT, 0644));
  }
  write_file(scratch / "a.html", "<a href=\"f1\">x</a>\n");
  int ended = 0, whole = 0;
  for (long kilobytes = 4000; kilobytes <= 40000; kilobytes += 3000) {
    SCOPED_TRACE(kilobytes);
    const ToolRun run = run_with_memory(scratch.path, kilobytes);
    if (run.status == 127) continue;  // the program itself found no room
    if (run.status == 0) {
      ++whole;
      EXPECT_EQ(run.errors, "");
    } else {
      ++ended;
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.errors, out_of_memory);
    }
  }
  EXPECT_GT(ended, 0) << "no limit was tight enough to tell";
  EXPECT_GT(whole, 0) << "no limit left room for the run";
}

// Links that lead back to their own directory ("dl" a link to ".") make
// paths of any depth name one directory: it is listed once, however deep
// the paths and however many of them.
TEST(Limits, ALinkBackToItsDirectoryListsItOnce) {
  ScratchSite site;
  write_file(site / "FILES.FLS", "label: zip\n");
  ASSERT_EQ(symlink(".", (site / "dl").c_str()), 0);
  write_file(site / "x.zip", "zip");
  std::string line, path;
  for (int depth = 0; depth < 300; ++depth) {
    path += "dl/";
    line += "<a href=\"" + path + "x.zip\">x</a>";
  }
  write_file(site / "a.html", line + "\n");
  annotate::RunState run;
  annotate::set_up_run(run, {.quiet = true},
                       platform::os::directory_at(site.dir));
  constexpr int kMany = 1 << 30;
  platform::fake::Fault& listings = platform::fake::faults().listings;
  listings.skip = kMany;
  listings.count = 1;
  const int status = annotate::run_tool(run);
  const int listed = kMany - listings.skip;
  listings = platform::fake::Fault{};
  platform::release_directory(run.io.disk);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listed, 1) << "the directory was listed " << listed << " times";
  EXPECT_EQ(count_of(read_file(site / "a.html"), "</a> (3 Byte)"), 300);
}

// The tool run in `dir` under the shell's limits (each an "ulimit" command;
// an empty one stands for none).
ToolRun run_under(const std::string& dir,
                  const std::vector<std::string>& limits,
                  const std::vector<std::string>& args) {
  std::string command;
  for (const std::string& limit : limits) {
    if (!limit.empty()) command += limit + " && ";
  }
  command += "exec '" + std::string(BRELMOST_BINARY) + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  return run_captured(dir, 120, "/bin/sh", false, {"-c", command});
}

// A limit of `kilobytes` of address space; none under the sanitizers,
// which reserve more of it than any such limit leaves.
std::string memory_limit(long kilobytes) {
  return reliability::kSanitizedBuild
             ? ""
             : "ulimit -v " + std::to_string(kilobytes);
}

constexpr std::string_view kLinked = "<a href=\"setup\">s</a>\n";
constexpr std::string_view kLabelled = "<a href=\"setup\">s</a> (12 Byte)\n";

// Files that someone planted to be read without end, sparse and without a
// line end, cost a walk no memory beyond a bound: a site file of 8 GiB is
// read no further than its first MiB, a page of 1 GiB is left as it is;
// both are said, and the walk labels every other page before and after
// them.
TEST(Limits, FilesPlantedToBeReadWithoutEndCostAWalkNoMemory) {
  FastScratch site;
  write_file(site / "FILES.FLS", "label: zip\n");
  for (const std::string dir : {".", "a", "big", "evil", "z"}) {
    if (dir != ".") make_directory(site / dir);
    write_file(site / (dir + "/setup"), "twelve bytes");
    write_file(site / (dir + "/p.html"), kLinked);
  }
  make_sparse_file(site / "evil/FILES.FLS", uint64_t{8} << 30);
  make_sparse_file(site / "big/huge.html", uint64_t{1} << 30);
  const std::string huge_id = file_identity(site / "big/huge.html");
  const ToolRun run =
      run_under(site.path, {memory_limit(400 * 1024)}, {"-r", "-q"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors,
            "brelmost: ./big/huge.html: line too long\n"
            "brelmost: ./evil/FILES.FLS: too long\n");
  for (const std::string dir : {".", "a", "big", "evil", "z"}) {
    EXPECT_EQ(read_file(site / (dir + "/p.html")), kLabelled) << dir;
  }
  EXPECT_EQ(size_of(site / "big/huge.html"), int64_t{1} << 30);
  EXPECT_EQ(file_identity(site / "big/huge.html"), huge_id);
  std::vector<std::string> names = names_in(site / "big");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"BRELMOST.DAT", "BRELMOST.LOG",
                                             "BRELMOST.TMP", "huge.html",
                                             "p.html", "setup"}));
  const std::string log = read_file(site / "big/BRELMOST.LOG");
  EXPECT_EQ(log.find("huge.html"), std::string::npos) << log;
}

// A page line longer than the longest that is held (256 MiB) leaves its
// page as it is, said, with no line of it handled; the run's other page is
// labelled, whether the long page comes before it or is the last (whose
// new bytes would go through the work copy).
TEST(Limits, APageLineOver256MiBLeavesItsPageAsItIs) {
  for (const std::string name : {"a-long.html", "z-long.html"}) {
    SCOPED_TRACE(name);
    FastScratch site;
    write_file(site / "setup", "twelve bytes");
    write_file(site / "m.html", kLinked);
    constexpr int64_t kLength = (int64_t{256} << 20) + 1;
    make_sparse_file(site / name, kLength);
    const std::string id = file_identity(site / name);
    const ToolRun run = run_under(site.path, {}, {"-q"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "brelmost: " + name + ": line too long\n");
    EXPECT_EQ(size_of(site / name), kLength);
    EXPECT_EQ(file_identity(site / name), id);
    EXPECT_EQ(read_file(site / "m.html"), kLabelled);
    const std::string log = read_file(site / "BRELMOST.LOG");
    EXPECT_EQ(log.find(name), std::string::npos) << log;
    expect_no_scratch_files(site.path);
  }
}

// The bytes of the file `name` in the directory `dir`.
std::string read_in(int dir, const char* name) {
  std::string bytes;
  const int fd = openat(dir, name, O_RDONLY);
  if (fd < 0) return bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
  close(fd);
  return bytes;
}

bool write_in(int dir, const char* name, std::string_view bytes) {
  const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool whole = write(fd, bytes.data(), bytes.size()) ==
                     static_cast<ssize_t>(bytes.size());
  close(fd);
  return whole;
}

// A chain of `depth` directories named `name` in `root`, one below the
// other, made and taken away step by step: the path to its bottom is far
// longer than any path the system takes in one call.
class Chain {
 public:
  Chain(const std::string& root, std::string name, int depth)
      : root_(root), name_(std::move(name)) {
    int dir = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && dir >= 0; ++i) {
      const int next = mkdirat(dir, name_.c_str(), 0755) == 0
                           ? openat(dir, name_.c_str(), O_RDONLY | O_DIRECTORY)
                           : -1;
      close(dir);
      dir = next;
    }
    if (dir >= 0) close(dir);
  }
  ~Chain() {
    if (!take_away()) ADD_FAILURE() << "the chain was not taken away whole";
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  // The directory `depth` steps down (0: the root), opened step by step;
  // -1 when it is not there. The caller closes it.
  int open_at(int depth) const {
    int dir = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && dir >= 0; ++i) {
      const int next = openat(dir, name_.c_str(), O_RDONLY | O_DIRECTORY);
      close(dir);
      dir = next;
    }
    return dir;
  }

  bool put_file(int depth, const char* name, std::string_view bytes) const {
    const int dir = open_at(depth);
    const bool written = dir >= 0 && write_in(dir, name, bytes);
    if (dir >= 0) close(dir);
    return written;
  }

  std::string file(int depth, const char* name) const {
    const int dir = open_at(depth);
    const std::string bytes = dir >= 0 ? read_in(dir, name) : "";
    if (dir >= 0) close(dir);
    return bytes;
  }

 private:
  // From the top down: the files of the first directory go, the rest of
  // the chain moves up in its place, and the emptied directory goes.
  bool take_away() {
    const int root = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    if (root < 0) return false;
    // A short name of its own: the chain's own may be as long as a name
    // can be.
    const std::string next = name_ == "n" ? "m" : "n";
    bool whole = false;
    for (;;) {
      const int top = openat(root, name_.c_str(), O_RDONLY | O_DIRECTORY);
      if (top < 0) break;
      const bool more = renameat(top, name_.c_str(), root, next.c_str()) == 0;
      if (DIR* listing = fdopendir(dup(top))) {
        std::vector<std::string> files;
        while (const dirent* entry = readdir(listing)) {
          const std::string file = entry->d_name;
          if (file != "." && file != "..") files.push_back(file);
        }
        closedir(listing);
        for (const std::string& file : files) unlinkat(top, file.c_str(), 0);
      }
      close(top);
      if (unlinkat(root, name_.c_str(), AT_REMOVEDIR) != 0) break;
      if (!more) {
        whole = true;
        break;
      }
      if (renameat(root, next.c_str(), root, name_.c_str()) != 0) break;
    }
    close(root);
    return whole;
  }

  std::string root_;
  std::string name_;
};

// A walk down a tree 3,000 directories deep, each name 255 bytes long,
// costs memory and descriptors by the depth and the names, never by the
// length of the whole path: the page at the bottom gets its labels for a
// file beside it, one a level up and one at the root, within 500 MB of
// address space, and so with only 32 descriptors.
TEST(Limits, AWalkDownATreeThousandsDeepIsBoundedByItsDepth) {
  constexpr int kDepth = 3000;
  struct Row {
    const char* what;
    std::vector<std::string> limits;
  };
  for (const Row& row : {
           Row{"500 MB of address space", {memory_limit(500 * 1024)}},
           Row{"and only 32 descriptors",
               {"ulimit -n 32", memory_limit(500 * 1024)}},
       }) {
    SCOPED_TRACE(row.what);
    FastScratch site;
    write_file(site / "FILES.FLS",
               "url: http://www.site.example/\nlabel: zip\n");
    write_file(site / "top.zip", "top");
    write_file(site / "index.html", "<a href=\"top.zip\">t</a>\n");
    const Chain chain(site.path, std::string(255, 'd'), kDepth);
    ASSERT_TRUE(chain.put_file(kDepth - 1, "x.zip", "up"));
    ASSERT_TRUE(chain.put_file(kDepth, "x.zip", "down"));
    ASSERT_TRUE(
        chain.put_file(kDepth, "index.html",
                       "<a href=\"x.zip\">a</a> <a href=\"../x.zip\">b</a> "
                       "<a href=\"/top.zip\">c</a>\n"));
    const ToolRun run = run_under(site.path, row.limits, {"-r", "-q"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors.substr(0, 2000), "");
    EXPECT_EQ(read_file(site / "index.html"),
              "<a href=\"top.zip\">t</a> (3 Byte)\n");
    EXPECT_EQ(chain.file(kDepth, "index.html"),
              "<a href=\"x.zip\">a</a> (4 Byte) <a href=\"../x.zip\">b</a> "
              "(2 Byte) <a href=\"/top.zip\">c</a> (3 Byte)\n");
  }
}

// The tool started in `dir` with the descriptors 0 to `inherited` - 1 open
// (none closed on exec, as a careless parent leaves them) under a limit of
// `limit`: its exit status and standard error.
ToolRun run_with_inherited(const std::string& dir, const std::string& errors,
                           int inherited, int limit,
                           const std::vector<std::string>& args) {
  // Everything the child needs is made before fork(): between fork and
  // exec only async-signal-safe calls are allowed.
  const std::string binary = BRELMOST_BINARY;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  const rlim_t most = static_cast<rlim_t>(limit);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int error = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || error < 0) _exit(124);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(error, STDERR_FILENO);
    for (int fd = 3; fd < 65536; ++fd) close(fd);
    const struct rlimit bound = {most, most};
    if (setrlimit(RLIMIT_NOFILE, &bound) != 0) _exit(125);
    // Each open takes the lowest number free: 3, 4, and on.
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY);
      if (fd < 0) _exit(124);
      if (fd >= inherited - 1) break;
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ToolRun run;
  const int status = reliability::wait_for(child, 120);
  run.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.errors = read_file(errors);
  return run;
}

// A tool started with most of the descriptors below its limit taken
// (inherited from its parent) takes its bound from those that are free: a
// walk down a chain deeper than the free ones goes through.
TEST(Limits, DescriptorsInheritedOpenAreNotTheWalks) {
  ScratchDir scratch;
  const std::string site = scratch / "site";
  make_directory(site);
  write_file(site + "/FILES.FLS", "label: zip\n");
  write_file(site + "/top.zip", "top");
  std::string path = site;
  for (int i = 0; i < 300; ++i) {
    path += "/d";
    make_directory(path);
    if (i == 298) write_file(path + "/x.zip", "up");
  }
  write_file(path + "/index.html",
             "<a href=\"../x.zip\">b</a> <a href=\"/top.zip\">c</a>\n");
  const ToolRun run =
      run_with_inherited(site, scratch / "errors.txt", 990, 1024, {"-r", "-q"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors.substr(0, 2000), "");
  EXPECT_EQ(read_file(path + "/index.html"),
            "<a href=\"../x.zip\">b</a> (2 Byte) <a href=\"/top.zip\">c</a> "
            "(3 Byte)\n");
}

}  // namespace
