// A replaced page keeps what the file system knows about it besides its
// bytes: its access control list and extended attributes, and its group
// where only that may be set; and it never comes out more open than it
// was, whatever its directory's default access list would give it.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "annotate/run.h"
#include "gtest/gtest.h"
#include "os_fake.h"
#include "platform/directory_index.h"
#include "platform/os.h"
#include "support.h"

namespace {

using namespace testing_support;

constexpr std::string_view kPage = "<p><a href=\"setup\">Setup</a></p>\n";

// The standard output of a shell command, or "" with *ok false.
std::string output_of(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    if (ok) *ok = false;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  if (ok) *ok = status == 0;
  return out;
}

// The page a.html of a site that every user may write into, as a shared
// directory is: a user who runs the tool there may replace another user's
// page.
std::string page_of_another_user(const ScratchSite& site) {
  chmod(site.scratch.path.c_str(), 0755);
  chmod(site.dir.c_str(), 0777);
  const std::string page = site / "a.html";
  write_file(page, kPage);
  return page;
}

bool have_acl_tools() {
  bool ok = false;
  output_of("command -v setfacl getfacl", &ok);
  return ok;
}

// The page's access list as getfacl shows it, without the file name.
std::string acl_of(const std::string& path) {
  return output_of("getfacl --omit-header --absolute-names --numeric '" + path +
                   "'");
}

ino_t inode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether access lists can be set in `dir` (the file system may lack them).
bool acls_work_in(const std::string& dir) {
  const std::string probe = dir + "/probe";
  write_file(probe, "");
  bool ok = false;
  output_of("setfacl -m u:65534:r '" + probe + "'", &ok);
  unlink(probe.c_str());
  return ok;
}

TEST(PageMetadata, TheAccessListAndExtendedAttributesAreKept) {
  if (!have_acl_tools()) GTEST_SKIP() << "setfacl/getfacl are not installed";
  ScratchSite site;
  if (!acls_work_in(site.dir)) GTEST_SKIP() << "no access lists here";
  const std::string page = site / "a.html";
  write_file(page, kPage);
  bool ok = false;
  // The mask is narrower than the named user's entry: the group bits that
  // stand for it must not open the page wider.
  output_of("setfacl -m u:65534:rw-,g::r--,m::r-- '" + page + "'", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(setxattr(page.c_str(), "user.note", "kept", 4, 0), 0);
  const std::string acl_before = acl_of(page);
  const mode_t mode_before = mode_of(page);
  const ino_t inode_before = inode_of(page);
  ASSERT_NE(acl_before.find("user:65534:rw-"), std::string::npos) << acl_before;

  ToolRun run = run_tool_in(site.dir, 30);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(inode_of(page), inode_before) << "the page was not replaced";
  EXPECT_NE(read_file(page).find("(12 Byte)"), std::string::npos);
  EXPECT_EQ(acl_of(page), acl_before);
  EXPECT_EQ(mode_of(page), mode_before);
  char value[16] = {};
  EXPECT_EQ(getxattr(page.c_str(), "user.note", value, sizeof value), 4);
  EXPECT_EQ(std::string(value), "kept");
}

TEST(PageMetadata, AnAccessListInheritedFromTheDirectoryIsTakenAway) {
  if (!have_acl_tools()) GTEST_SKIP() << "setfacl/getfacl are not installed";
  ScratchSite site;
  if (!acls_work_in(site.dir)) GTEST_SKIP() << "no access lists here";
  bool ok = false;
  output_of("setfacl -d -m u:65534:rwx '" + site.dir + "'", &ok);
  ASSERT_TRUE(ok);
  const std::string page = site / "a.html";
  write_file(page, kPage);
  // The private page has no list of its own: every new file of the
  // directory would inherit one that lets "nobody" read it.
  output_of("setfacl -b '" + page + "'", &ok);
  ASSERT_TRUE(ok);
  // Readable by its group: an inherited entry for "nobody" would then be
  // let through by the mask that the group bits stand for.
  ASSERT_EQ(chmod(page.c_str(), 0640), 0);
  ASSERT_EQ(acl_of(page).find("65534"), std::string::npos);

  ToolRun run = run_tool_in(site.dir, 30);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(read_file(page).find("(12 Byte)"), std::string::npos);
  EXPECT_EQ(acl_of(page).find("65534"), std::string::npos) << acl_of(page);
  EXPECT_EQ(mode_of(page), 0640u);
  if (geteuid() == 0) {
    // And the user the inherited list named cannot read the page.
    pid_t child = fork();
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
          setuid(kNobody) != 0) {
        _exit(kCannotBecomeNobody);
      }
      _exit(open(page.c_str(), O_RDONLY) >= 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) != kCannotBecomeNobody) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "nobody may read the private page";
    }
  }
}

// For a user other than root, a page is read-only when the system's own
// access check says so: an access list that lets the runner only read
// another user's page, whose mode bits allow everybody to write, keeps
// the tool from replacing it (and making it the runner's).
TEST(PageMetadata, APageItsAccessListKeepsFromTheRunnerIsNotReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand pages to users";
  if (!have_acl_tools()) GTEST_SKIP() << "setfacl/getfacl are not installed";
  ScratchSite site;
  if (!acls_work_in(site.dir)) GTEST_SKIP() << "no access lists here";
  const std::string page = page_of_another_user(site);
  ASSERT_EQ(chown(page.c_str(), 4321, 4321), 0);
  ASSERT_EQ(chmod(page.c_str(), 0666), 0);
  bool ok = false;
  output_of("setfacl -m u:65534:r-- '" + page + "'", &ok);
  ASSERT_TRUE(ok);
  const ino_t inode_before = inode_of(page);
  ToolRun run = run_tool_as_nobody(site.dir, 30);
  if (run.status == kCannotBecomeNobody) GTEST_SKIP() << "cannot become nobody";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "brelmost: a.html: not saved: the page is read-only\n");
  EXPECT_EQ(inode_of(page), inode_before);
  EXPECT_EQ(read_file(page), kPage);
  struct stat st;
  ASSERT_EQ(stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_NE(read_file(site / "BRELMOST.LOG").find("PAGE NOT SAVED"),
            std::string::npos);
}

// An extended attribute that the system fails to give the new file, for
// another reason than permission or support, keeps the page from being
// replaced without it: not saved, said, exit status 1.
TEST(PageMetadata, AnAttributeThatCannotBeCopiedKeepsThePage) {
  ScratchSite site;
  const std::string page = site / "a.html";
  write_file(page, kPage);
  if (setxattr(page.c_str(), "user.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no extended attributes here";
  }
  annotate::RunState run;
  annotate::set_up_run(run, {.quiet = true},
                       platform::os::directory_at(site.dir));
  std::string errors;
  {
    ConsoleCapture capture(site.scratch / "errors.txt", true);
    platform::fake::faults().attribute_copies.count = 1;
    EXPECT_EQ(annotate::run_tool(run), 1);
    platform::fake::faults().attribute_copies = platform::fake::Fault{};
    errors = capture.finish();
  }
  platform::release_directory(run.io.disk);
  EXPECT_EQ(read_file(page), kPage);
  EXPECT_NE(errors.find("brelmost: a.html: not saved: cannot give its new "
                        "file the page's owner and attributes: "),
            std::string::npos)
      << errors;
  EXPECT_NE(read_file(site / "BRELMOST.LOG").find("PAGE NOT SAVED"),
            std::string::npos);
  expect_no_scratch_files(site.dir);
}

// Runs the tool in `dir` as "nobody" with the given supplementary groups;
// its exit status, or kCannotBecomeNobody.
int run_as_nobody_in_groups(const std::string& dir,
                            const std::vector<gid_t>& groups) {
  ScratchDir bin;
  const std::string tool = tool_for_every_user(bin);
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(kNobody) != 0 ||
        setuid(kNobody) != 0) {
      _exit(kCannotBecomeNobody);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(tool.c_str(), tool.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A user who may write another user's page replaces it by a file of its
// own: the owner cannot be kept, the group can where the user belongs to
// it; where it cannot, the new group gets no more than everybody else.
TEST(PageMetadata, TheGroupAloneWhenOnlyItMayBeSet) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand pages to users";
  struct Case {
    const char* what;
    gid_t page_group;
    mode_t page_mode;
    gid_t group_after;
    mode_t mode_after;
  };
  for (const Case& c : {
           Case{"a group of the runner's", 4444, 0664, 4444, 0664},
           Case{"a group the runner is not in", 5555, 0676, kNobody, 0666},
       }) {
    SCOPED_TRACE(c.what);
    ScratchSite site;
    const std::string page = page_of_another_user(site);
    ASSERT_EQ(chown(page.c_str(), 4321, c.page_group), 0);
    ASSERT_EQ(chmod(page.c_str(), c.page_mode), 0);
    const int status = run_as_nobody_in_groups(site.dir, {4444});
    if (status == kCannotBecomeNobody) GTEST_SKIP() << "cannot become nobody";
    ASSERT_EQ(status, 0);
    struct stat st;
    ASSERT_EQ(stat(page.c_str(), &st), 0);
    EXPECT_NE(read_file(page).find("(12 Byte)"), std::string::npos);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, c.group_after);
    EXPECT_EQ(st.st_mode & 07777, c.mode_after);
  }
}

// The permission bits come out as the page had them, set-id bits too (they
// are given once the bytes are written, as a write would clear them), but
// never a set-id bit whose owner or group the new file could not keep: a
// page that another user made set-user-id would otherwise run as the
// runner.
TEST(PageMetadata, SetIdBitsStayOnlyWithTheirOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand pages to users";
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode_after;
  };
  for (const Case& c : {
           Case{"the runner's own page", kNobody, kNobody, 06777},
           Case{"another user's page in a group of the runner's", 4321, 4444,
                02777},
           Case{"another user's page and group", 4321, 5555, 0777},
       }) {
    SCOPED_TRACE(c.what);
    ScratchSite site;
    const std::string page = page_of_another_user(site);
    ASSERT_EQ(chown(page.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(page.c_str(), 06777), 0);
    const int status = run_as_nobody_in_groups(site.dir, {4444});
    if (status == kCannotBecomeNobody) GTEST_SKIP() << "cannot become nobody";
    ASSERT_EQ(status, 0);
    EXPECT_NE(read_file(page).find("(12 Byte)"), std::string::npos);
    EXPECT_EQ(mode_of(page), c.mode_after);
  }
}

// The names of the extended attributes of `path`, in the order the system
// lists them (which is the order they are read in for the new file).
std::vector<std::string> attribute_names_of(const std::string& path) {
  std::vector<std::string> names;
  std::string list(65536, '\0');
  const ssize_t size = listxattr(path.c_str(), list.data(), list.size());
  for (ssize_t at = 0; at < size;) {
    const std::string name = list.c_str() + at;
    names.push_back(name);
    at += static_cast<ssize_t>(name.size()) + 1;
  }
  return names;
}

// The value of the extended attribute `name` of `path`; *there tells
// whether it has one.
std::string attribute_of(const std::string& path, const std::string& name,
                         bool* there) {
  std::string value(4096, '\0');
  const ssize_t size =
      getxattr(path.c_str(), name.c_str(), value.data(), value.size());
  *there = size >= 0;
  value.resize(size < 0 ? 0 : static_cast<size_t>(size));
  return value;
}

// An attribute of the page that is gone by the time it is read was
// removed meanwhile: the page is saved with every other one,
// its access list among them. Any other failure of that read keeps the
// page as it was, said. The failed read is that of an attribute listed
// before others, so that those behind it show whether the rest were
// copied.
TEST(PageMetadata, AnAttributeGoneWhileItIsReadIsLeftOutAndNoOther) {
  if (!have_acl_tools()) GTEST_SKIP() << "setfacl/getfacl are not installed";
  struct Case {
    const char* what;
    int error;
    bool saved;
  };
  for (const Case& c : {
           Case{"gone when it is read", ENODATA, true},
           Case{"it cannot be read", EIO, false},
       }) {
    SCOPED_TRACE(c.what);
    ScratchSite site;
    if (!acls_work_in(site.dir)) GTEST_SKIP() << "no access lists here";
    const std::string page = site / "a.html";
    write_file(page, kPage);
    bool ok = false;
    output_of("setfacl -m u:65534:rw- '" + page + "'", &ok);
    ASSERT_TRUE(ok);
    for (const char* name : {"user.first", "user.second", "user.third"}) {
      ASSERT_EQ(setxattr(page.c_str(), name, name + 5, strlen(name + 5), 0), 0)
          << name;
    }
    const std::vector<std::string> names = attribute_names_of(page);
    // The first user attribute listed that others follow (the system may
    // list the access list before or after them).
    size_t failed = 0;
    while (failed < names.size() && names[failed].rfind("user.", 0) != 0) {
      ++failed;
    }
    ASSERT_LT(failed + 1, names.size()) << "no attribute listed after it";
    const std::string acl_before = acl_of(page);
    const ino_t inode_before = inode_of(page);

    annotate::RunState run;
    annotate::set_up_run(run, {.quiet = true},
                         platform::os::directory_at(site.dir));
    int status = -1;
    std::string errors;
    {
      ConsoleCapture capture(site.scratch / "errors.txt", true);
      platform::fake::Fault& reads = platform::fake::faults().attribute_reads;
      reads.skip = static_cast<int>(failed);
      reads.count = 1;
      reads.error = c.error;
      status = annotate::run_tool(run);
      reads = platform::fake::Fault{};
      errors = capture.finish();
    }
    platform::release_directory(run.io.disk);
    if (c.saved) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(errors, "");
      EXPECT_NE(inode_of(page), inode_before) << "the page was not replaced";
      EXPECT_NE(read_file(page).find("(12 Byte)"), std::string::npos);
      EXPECT_EQ(acl_of(page), acl_before);
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].rfind("user.", 0) != 0) continue;
        SCOPED_TRACE(names[i]);
        bool there = false;
        const std::string value = attribute_of(page, names[i], &there);
        // The one whose read failed is the one that was gone.
        EXPECT_EQ(there, i != failed);
        if (i != failed) {
          EXPECT_EQ(value, names[i].substr(5));
        }
      }
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(errors,
                "brelmost: a.html: not saved: cannot give its new file the "
                "page's owner and attributes: " +
                    platform::os::reason_of(EIO) + "\n");
      EXPECT_EQ(inode_of(page), inode_before);
      EXPECT_EQ(read_file(page), kPage);
      EXPECT_NE(read_file(site / "BRELMOST.LOG").find("PAGE NOT SAVED"),
                std::string::npos);
      expect_no_scratch_files(site.dir);
    }
  }
}

}  // namespace
