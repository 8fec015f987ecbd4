// Replacing a page where only POSIX systems go: the page's permission bits,
// owner and group kept, symbolic links kept as links, read-only pages
// refused even for root, a directory that cannot be written, a full disk
// of its own, a page swapped under the run, and names planted where the
// new file would go.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "os_fake.h"
#include "platform/new_file.h"
#include "platform/opening.h"
#include "platform/os.h"
#include "replace_support.h"
#include "support.h"

namespace {

using namespace testing_support;
using namespace replace_pages;

TEST(ReplacePage, CompletedWorkCopyReplacesThePageAndKeepsItsMode) {
  for (mode_t mode : {0640, 0604, 0600, 0666, 0750, 0620}) {
    SCOPED_TRACE(mode);
    Site site;
    ASSERT_EQ(chmod((site.dir / "page.html").c_str(), mode), 0);
    EXPECT_TRUE(site.replace());
    EXPECT_EQ(site.page(), kNew);
    EXPECT_EQ(site.mode("page.html"), mode);
    EXPECT_EQ(read_file(site.dir / "BRELMOST.TMP"), kNew);
    expect_no_scratch_files(site.dir.path);
  }
}

TEST(ReplacePage, KeepsTheOwnerWhereTheProcessMaySetIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  Site site;
  std::string page = site.dir / "page.html";
  ASSERT_EQ(chown(page.c_str(), 4321, 8765), 0);
  ASSERT_EQ(chmod(page.c_str(), 0646), 0);  // root falls in class "other"
  ASSERT_TRUE(site.replace());
  struct stat st;
  ASSERT_EQ(stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 0646u);
  EXPECT_EQ(site.page(), kNew);
}

// In a set-group-ID directory a new file takes the directory's group; the
// page's own group must come back, or its group bits would open it to the
// directory's group.
TEST(ReplacePage, KeepsItsGroupInASetGroupIdDirectory) {
  Site site;
  const gid_t own_group = getegid();
  const gid_t other_group = own_group == 100 ? 101 : 100;
  if (chown(site.dir.path.c_str(), static_cast<uid_t>(-1), other_group) != 0 ||
      chmod(site.dir.path.c_str(), 02775) != 0) {
    GTEST_SKIP() << "cannot give the directory another group";
  }
  std::string page = site.dir / "page.html";
  ASSERT_EQ(chown(page.c_str(), static_cast<uid_t>(-1), own_group), 0);
  ASSERT_EQ(chmod(page.c_str(), 0640), 0);
  ASSERT_TRUE(site.replace());
  struct stat st;
  ASSERT_EQ(stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, own_group);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(site.page(), kNew);
}

TEST(ReplacePage, AReadOnlyPageStaysEvenForRoot) {
  for (mode_t mode : {0444, 0400, 0000, 0466}) {
    SCOPED_TRACE(mode);
    Site site;
    ASSERT_EQ(chmod((site.dir / "page.html").c_str(), mode), 0);
    EXPECT_FALSE(site.replace());
    EXPECT_EQ(site.mode("page.html"), mode);
    chmod((site.dir / "page.html").c_str(), 0644);
    EXPECT_EQ(site.page(), kOld);
    expect_no_scratch_files(site.dir.path);
  }
}

TEST(ReplacePage, ASymlinkedPageStaysALinkAndItsTargetChanges) {
  for (const char* target : {"real.html", "sub/real.html"}) {
    SCOPED_TRACE(target);
    Site site;
    mkdir((site.dir / "sub").c_str(), 0777);
    write_file(site.dir / target, kOld);
    chmod((site.dir / target).c_str(), 0604);
    unlink((site.dir / "page.html").c_str());
    ASSERT_EQ(symlink(target, (site.dir / "page.html").c_str()), 0);
    EXPECT_TRUE(site.replace());
    char link[256];
    ssize_t n = readlink((site.dir / "page.html").c_str(), link, sizeof link);
    EXPECT_EQ(std::string(link, n > 0 ? static_cast<size_t>(n) : 0), target);
    EXPECT_EQ(read_file(site.dir / target), kNew);
    EXPECT_EQ(site.mode(target), 0604u);
    expect_no_scratch_files(site.dir.path);
    expect_no_scratch_files(site.dir / "sub");
  }
}

TEST(ReplacePage, ADanglingOrOddPageFails) {
  Site site;
  unlink((site.dir / "page.html").c_str());
  ASSERT_EQ(symlink("nowhere.html", (site.dir / "page.html").c_str()), 0);
  EXPECT_FALSE(site.replace());
  EXPECT_FALSE(exists(site.dir / "nowhere.html"));
  mkdir((site.dir / "dir.html").c_str(), 0777);
  EXPECT_FALSE(site.replace("dir.html"));
  mkfifo((site.dir / "pipe.html").c_str(), 0666);
  EXPECT_FALSE(site.replace("pipe.html"));
  EXPECT_FALSE(site.replace("missing.html"));
  EXPECT_FALSE(exists(site.dir / "missing.html"));
  expect_no_scratch_files(site.dir.path);
}

// Runs `body` in a child process in which `dir` cannot be written: a
// read-only bind mount in a mount namespace of its own for root (who may
// write any directory), the write bits taken away for everyone else. Gives
// the child's exit status; 77 when no such setting could be made.
template <typename Body>
int in_unwritable_dir(const std::string& dir, Body body) {
  pid_t child = fork();
  if (child == 0) {
    alarm(20);
    if (geteuid() == 0) {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                nullptr) != 0) {
        _exit(77);
      }
    } else if (chmod(dir.c_str(), 0555) != 0) {
      _exit(77);
    }
    int probe = open((dir + "/probe").c_str(), O_WRONLY | O_CREAT, 0666);
    if (probe >= 0) _exit(77);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(dir.c_str(), 0755);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ReplacePage, APageInADirectoryThatCannotBeWrittenStays) {
  Site site;
  int status = in_unwritable_dir(site.dir.path, [&] {
    platform::Disk disk = platform::os::directory_at(site.dir.path);
    bool replaced = replace_named(disk, "page.html", "BRELMOST.TMP",
                                  static_cast<int64_t>(kNew.size()));
    return replaced ? 1 : 0;
  });
  if (status == 77) {
    GTEST_SKIP() << "no way here to make a directory unwritable";
  }
  EXPECT_EQ(status, 0) << "1: replaced in a directory that cannot be written";
  EXPECT_EQ(site.page(), kOld);
  expect_no_scratch_files(site.dir.path);
}

// A disk too full for the new content: the page keeps every old byte and
// nothing is left behind. Root only, on a small file system of its own in
// a mount namespace of the child.
TEST(ReplacePage, AFullDiskLeavesThePageWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a small file system";
  ScratchDir scratch;
  std::string dir = scratch / "small";
  mkdir(dir.c_str(), 0777);
  pid_t child = fork();
  if (child == 0) {
    alarm(20);
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0) {
      _exit(77);
    }
    std::string old_page(40000, 'o');
    write_file(dir + "/page.html", old_page);
    std::string work(160000, 'n');
    write_file(dir + "/BRELMOST.TMP", work);
    platform::Disk disk = platform::os::directory_at(dir);
    if (replace_named(disk, "page.html", "BRELMOST.TMP",
                      static_cast<int64_t>(work.size()))) {
      _exit(1);
    }
    if (read_file(dir + "/page.html") != old_page) _exit(2);
    for (const std::string& name : names_in(dir)) {
      if (name.rfind(".brelmost-", 0) == 0) _exit(3);
    }
    if (names_in(dir).size() != 2) _exit(4);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: replaced though the disk is full; 2: page changed; 3, 4: files "
         "left behind";
}

// What another program may do to a page between the run's reading it and
// its replacement, done at that very moment: the page is then not the
// file that was read, and nothing is replaced (least of all the file that
// a link swapped in leads to).
TEST(ReplacePage, APageChangedOrSwappedSinceItWasReadIsNotReplaced) {
  struct Case {
    const char* what;
    std::function<void(const Site&, const std::string& outside)> meddle;
  };
  const std::vector<Case> cases = {
      {"swapped for a symlink to a file elsewhere",
       [](const Site& site, const std::string& outside) {
         const std::string page = site.dir / "page.html";
         const std::string swap = site.dir / "swap";
         ASSERT_EQ(symlink(outside.c_str(), swap.c_str()), 0);
         ASSERT_EQ(rename(swap.c_str(), page.c_str()), 0);
       }},
      {"swapped for another file",
       [](const Site& site, const std::string&) {
         write_file(site.dir / "other", "<p>another page\n");
         ASSERT_EQ(rename((site.dir / "other").c_str(),
                          (site.dir / "page.html").c_str()),
                   0);
       }},
      {"written to in place",
       [](const Site& site, const std::string&) {
         int fd = open((site.dir / "page.html").c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "+", 1), 1);
         close(fd);
       }},
      {"rewritten in place to the same length, its time put back",
       [](const Site& site, const std::string&) {
         const std::string page = site.dir / "page.html";
         struct stat before;
         ASSERT_EQ(stat(page.c_str(), &before), 0);
         int fd = open(page.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, "<P>", 3, 0), 3);
         close(fd);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, page.c_str(), times, 0), 0);
       }},
      {"removed", [](const Site& site, const std::string&) {
         ASSERT_EQ(unlink((site.dir / "page.html").c_str()), 0);
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site site;
    ScratchDir elsewhere;
    const std::string outside = elsewhere / "precious";
    write_file(outside, "not a page of the site\n");
    platform::Source source;
    std::string problem;
    ASSERT_EQ(platform::open_source(site.disk, "page.html", &source, &problem),
              platform::Opened::kOpen);
    c.meddle(site, outside);
    const std::string page_meddled = read_file(site.dir / "page.html");
    EXPECT_FALSE(replace_from_file(site.disk, source, "BRELMOST.TMP",
                                   static_cast<int64_t>(kNew.size()),
                                   &problem));
    platform::close_source(source);
    EXPECT_EQ(problem,
              "not saved: the page was changed or replaced during the run");
    EXPECT_EQ(read_file(outside), "not a page of the site\n");
    EXPECT_EQ(read_file(site.dir / "page.html"), page_meddled);
    expect_no_scratch_files(site.dir.path);
  }
}

// Where the file system makes no unnamed files, the new file gets a name
// of its own at once: a file or a symbolic link that someone put at the
// names it will try is never opened, let alone emptied or followed.
TEST(ReplacePage, TheNamedNewFileTakesNoNameThatIsTaken) {
  Site site;
  ScratchDir elsewhere;
  const std::string outside = elsewhere / "precious";
  write_file(outside, "precious\n");
  const long long pid = getpid();
  // The number in the name the run takes next: one past the name taken
  // here (".brelmost-<process>-<n>-<time>.tmp").
  const std::string taken = platform::next_scratch_name();
  const size_t n_at = taken.find('-', taken.find('-') + 1) + 1;
  const unsigned next =
      static_cast<unsigned>(std::stoul(taken.substr(n_at))) + 1;
  const long long now = static_cast<long long>(time(nullptr));
  std::vector<std::string> planted;
  for (unsigned n = next; n < next + 3; ++n) {
    for (long long t = now; t <= now + 2; ++t) {
      const std::string name = platform::scratch_name_for(pid, n, t);
      const std::string path = site.dir / name;
      if (n % 2 == 0) {
        write_file(path, "planted\n");
      } else {
        ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
      }
      planted.push_back(name);
    }
  }
  platform::fake::faults().no_unnamed_files = true;
  const bool replaced = site.replace();
  platform::fake::faults().no_unnamed_files = false;
  EXPECT_TRUE(replaced);
  EXPECT_EQ(site.page(), kNew);
  EXPECT_EQ(read_file(outside), "precious\n");
  for (const std::string& name : planted) {
    struct stat st;
    ASSERT_EQ(lstat((site.dir / name).c_str(), &st), 0) << name;
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(read_file(site.dir / name), "planted\n") << name;
    } else {
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
  }
}

}  // namespace
