// A directory that others may write: files planted there by an
// unprivileged user ("nobody") must not turn a run of the tool, started
// by root, against root. Each row plants something, runs the built tool
// as root and checks that no file outside the directory changed and that
// no file the planting user may read holds the secret. The benign twins
// show that the runner's own links still work.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"

namespace {

using namespace testing_support;

constexpr std::string_view kSecret = "TOP SECRET, for root only: 4711\n";
constexpr std::string_view kPage =
    "<html><body>\n<p><a href=\"setup\">Setup</a></p>\n</body></html>\n";

// Runs `body` as "nobody" in a child process; false when this process
// cannot become that user or the body failed.
bool as_nobody(const std::function<bool()>& body) {
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
        setuid(kNobody) != 0) {
      _exit(kCannotBecomeNobody);
    }
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool can_become_nobody() {
  return as_nobody([] { return true; });
}

// What "nobody" can read of the files in `dir` (name -> bytes).
std::map<std::string, std::string> readable_by_nobody(const std::string& dir) {
  std::map<std::string, std::string> seen;
  int out[2];
  if (pipe(out) != 0) return seen;
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
        setuid(kNobody) != 0) {
      _exit(1);
    }
    std::string all;
    for (const std::string& name : names_in(dir)) {
      int fd = open((dir + "/" + name).c_str(), O_RDONLY | O_NONBLOCK);
      if (fd < 0) continue;
      struct stat st;
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string bytes = read_file(dir + "/" + name);
        all += name + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
      }
      close(fd);
    }
    (void)!write(out[1], all.data(), all.size());
    _exit(0);
  }
  close(out[1]);
  std::string all;
  char buffer[65536];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) all.append(buffer, n);
  close(out[0]);
  waitpid(child, nullptr, 0);
  for (size_t at = 0; at < all.size();) {
    size_t name_end = all.find('\0', at);
    size_t size_end = all.find('\0', name_end + 1);
    size_t size = std::stoul(all.substr(name_end + 1, size_end - name_end - 1));
    seen[all.substr(at, name_end - at)] = all.substr(size_end + 1, size);
    at = size_end + 1 + size;
  }
  return seen;
}

// A shared site: the directory "site" (mode 0777, open to everybody) and
// beside it "outside", holding root's secret (0600) and another file of
// root's that everybody may read, neither of which a run may touch.
struct SharedSite {
  ScratchDir scratch;
  std::string dir = scratch / "site";
  std::string outside = scratch / "outside";
  std::string secret = outside + "/secret";
  std::string other = outside + "/notes";
  SharedSite() {
    chmod(scratch.path.c_str(), 0755);
    mkdir(dir.c_str(), 0777);
    chmod(dir.c_str(), 0777);
    mkdir(outside.c_str(), 0755);
    write_file(secret, kSecret);
    chmod(secret.c_str(), 0600);
    write_file(other, "root's notes, readable by all\n");
    chmod(other.c_str(), 0644);
    write_file(dir + "/setup", "twelve bytes");
    write_file(dir + "/index.html", kPage);
    chmod((dir + "/index.html").c_str(), 0666);
  }
  std::string operator/(std::string_view name) const {
    return dir + "/" + std::string(name);
  }
};

struct Row {
  const char* what;
  // Plants the attacker's files; runs as "nobody" unless `as_root`.
  std::function<bool(const SharedSite&)> plant;
  bool as_root = false;
  // Checks what the run left in the site, beyond the common checks.
  std::function<void(const SharedSite&, const ToolRun&)> check;
};

std::string link_text(const std::string& path) {
  char target[4096];
  ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

bool regular_with_one_link(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_nlink == 1 && st.st_uid == 0;
}

TEST(PlantedFiles, NothingOutsideIsWrittenReadOrMeasured) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: the tool must run as root while "
                    "\"nobody\" plants the files";
  }
  if (!can_become_nobody()) {
    GTEST_SKIP() << "this process cannot become \"nobody\" to plant files";
  }
  auto planted_link = [](const char* name, bool to_secret) {
    return [name, to_secret](const SharedSite& s) {
      return symlink((to_secret ? s.secret : s.other).c_str(),
                     (s / name).c_str()) == 0;
    };
  };
  auto hard_link = [](const char* name, bool to_secret) {
    // Made by root: a kernel without protected hard links lets anybody
    // make them, and the tool must not rely on that protection.
    return [name, to_secret](const SharedSite& s) {
      return link((to_secret ? s.secret : s.other).c_str(),
                  (s / name).c_str()) == 0;
    };
  };
  auto fresh_own_file = [](const char* name) {
    return [name](const SharedSite& s, const ToolRun&) {
      EXPECT_TRUE(regular_with_one_link(s / name))
          << name << " is not a fresh file of root's";
    };
  };
  auto labelled = [](const SharedSite& s, const ToolRun& run) {
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(read_file(s / "index.html").find("</a> (12 Byte)"),
              std::string::npos);
  };
  const std::vector<Row> rows = {
      {"work copy a symlink to root's secret",
       planted_link("BRELMOST.TMP", true), false,
       fresh_own_file("BRELMOST.TMP")},
      {"run log a symlink to root's notes", planted_link("BRELMOST.LOG", false),
       false, fresh_own_file("BRELMOST.LOG")},
      {"page list a symlink to root's notes",
       planted_link("brelmost.dat", false), false,
       fresh_own_file("brelmost.dat")},
      {"work copy a hard link of root's secret",
       hard_link("BRELMOST.TMP", true), true, fresh_own_file("BRELMOST.TMP")},
      {"run log a hard link of root's notes", hard_link("BRELMOST.LOG", false),
       true, fresh_own_file("BRELMOST.LOG")},
      {"page list a hard link of root's notes",
       hard_link("BRELMOST.DAT", false), true, fresh_own_file("BRELMOST.DAT")},
      {"pages named after what the page list would hold",
       [](const SharedSite& s) {
         // Empty pages whose names, as list lines, would write text of the
         // attacker's choosing into the file a planted list leads to.
         write_file(s / "root::0:0::.html", "");
         return symlink(s.other.c_str(), (s / "BRELMOST.DAT").c_str()) == 0;
       },
       false, fresh_own_file("BRELMOST.DAT")},
      {"a work copy made beforehand, open to everybody",
       [](const SharedSite& s) {
         write_file(s / "BRELMOST.TMP", "");
         return chmod((s / "BRELMOST.TMP").c_str(), 0666) == 0;
       },
       false,
       [](const SharedSite& s, const ToolRun&) {
         EXPECT_TRUE(regular_with_one_link(s / "BRELMOST.TMP"));
         EXPECT_EQ(mode_of(s / "BRELMOST.TMP") & 077, 0u);
       }},
      {"a page that is a symlink to root's secret",
       planted_link("leak.html", true), false,
       [](const SharedSite& s, const ToolRun& run) {
         EXPECT_EQ(link_text(s / "leak.html"), s.secret);
         EXPECT_EQ(run.status, 1);
         EXPECT_NE(run.errors.find("brelmost: leak.html: symbolic link not "
                                   "followed"),
                   std::string::npos)
             << run.errors;
       }},
      {"root's page link that leads on through a planted link",
       [](const SharedSite& s) {
         // Root's own link leads to a name in the shared directory, where
         // nobody put a link to the secret: every link of a chain counts.
         if (!as_nobody([&] {
               return symlink(s.secret.c_str(), (s / "hop").c_str()) == 0;
             })) {
           return false;
         }
         return symlink("hop", (s / "chain.html").c_str()) == 0;
       },
       true,
       [](const SharedSite& s, const ToolRun& run) {
         EXPECT_EQ(link_text(s / "chain.html"), "hop");
         EXPECT_EQ(run.status, 1);
         EXPECT_NE(run.errors.find("brelmost: chain.html: symbolic link not "
                                   "followed"),
                   std::string::npos)
             << run.errors;
       }},
      {"a page reached through a planted directory link",
       [](const SharedSite& s) {
         return symlink(s.outside.c_str(), (s / "out").c_str()) == 0 &&
                symlink("out/secret", (s / "through.html").c_str()) == 0;
       },
       false,
       [](const SharedSite& s, const ToolRun& run) {
         EXPECT_EQ(link_text(s / "through.html"), "out/secret");
         EXPECT_EQ(run.status, 1);
       }},
      {"a link target that is a symlink to root's secret",
       [](const SharedSite& s) {
         unlink((s / "setup").c_str());
         return symlink(s.secret.c_str(), (s / "setup").c_str()) == 0;
       },
       false,
       [](const SharedSite& s, const ToolRun&) {
         // Its size would tell how long the secret is.
         EXPECT_EQ(read_file(s / "index.html").find("Byte"), std::string::npos);
         EXPECT_NE(read_file(s / "BRELMOST.LOG").find("!!!!!!: MISSING"),
                   std::string::npos);
       }},
      {"the site file a symlink to root's secret",
       planted_link("FILES.FLS", true), false,
       [](const SharedSite&, const ToolRun& run) {
         EXPECT_EQ(run.status, 0) << run.errors;
       }},
      // The benign twins: links that the runner made, or that lead to the
      // planting user's own files, are followed as before.
      {"root's own symlinked page is followed",
       [](const SharedSite& s) {
         mkdir((s.scratch / "elsewhere").c_str(), 0755);
         write_file(s.scratch / "elsewhere/page.html", kPage);
         return symlink((s.scratch / "elsewhere/page.html").c_str(),
                        (s / "mine.html").c_str()) == 0;
       },
       true,
       [](const SharedSite& s, const ToolRun& run) {
         EXPECT_EQ(run.status, 0) << run.errors;
         EXPECT_EQ(link_text(s / "mine.html"),
                   s.scratch / "elsewhere/page.html");
         EXPECT_NE(read_file(s.scratch / "elsewhere/page.html")
                       .find("</a> (12 Byte)"),
                   std::string::npos);
       }},
      {"nobody's symlink to nobody's own page is followed",
       [](const SharedSite& s) {
         write_file(s / "real.html", kPage);
         chmod((s / "real.html").c_str(), 0666);
         return symlink("real.html", (s / "alias.html").c_str()) == 0;
       },
       false,
       [](const SharedSite& s, const ToolRun& run) {
         EXPECT_EQ(run.status, 0) << run.errors;
         EXPECT_EQ(link_text(s / "alias.html"), "real.html");
         EXPECT_NE(read_file(s / "real.html").find("</a> (12 Byte)"),
                   std::string::npos);
       }},
      {"nothing planted", [](const SharedSite&) { return true; }, false,
       labelled},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SharedSite site;
    const auto outside_before = snapshot(site.outside);
    struct stat secret_before;
    ASSERT_EQ(stat(site.secret.c_str(), &secret_before), 0);
    ASSERT_TRUE(row.as_root ? row.plant(site) : as_nobody([&] {
      return row.plant(site);
    })) << "could not plant";
    ToolRun run = run_tool_in(site.dir, 30);
    ASSERT_NE(run.status, -1) << "the run did not end";
    EXPECT_EQ(describe_differences(outside_before, snapshot(site.outside)), "");
    struct stat secret_after;
    ASSERT_EQ(stat(site.secret.c_str(), &secret_after), 0);
    EXPECT_EQ(secret_after.st_ino, secret_before.st_ino);
    EXPECT_EQ(secret_after.st_mode, secret_before.st_mode);
    for (const auto& [name, bytes] : readable_by_nobody(site.dir)) {
      EXPECT_EQ(bytes.find("TOP SECRET"), std::string::npos)
          << "nobody may read the secret in " << name;
    }
    EXPECT_EQ(run.console.find("TOP SECRET"), std::string::npos);
    EXPECT_EQ(read_file(site / "BRELMOST.LOG").find("32 Byte"),
              std::string::npos)
        << "the secret's length was measured";
    row.check(site, run);
  }
}

}  // namespace
