#include "annotate/site_address.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "annotate/run_state.h"
#include "support.h"

namespace annotate {
namespace {

using namespace std::string_literals;
using testing_support::ScratchDir;

bool send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// The entries of a directory (names only), to see that nothing was left
// behind or taken away.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names = testing_support::names_in(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the site address of `dir` as a run does, in a child process, so
// that a read that blocks or loops fails the test instead of hanging it.
Text site_address_of(const std::string& dir, bool* channel_left_open) {
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "no pipe";
    return "";
  }
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    RunState run;
    run.io.disk = textio::directory_at(dir);
    Text reply = read_site_address(run);
    reply.insert(reply.begin(),
                 textio::channel_open(run.io, kSiteFileChannel) ? '1' : '0');
    textio::close_all(run.io);
    bool sent = send_all(out[1], reply);
    _exit(sent ? 0 : 1);
  }
  close(out[1]);
  std::string reply;
  bool timed_out = false;
  for (;;) {
    pollfd wait_for{out[0], POLLIN, 0};
    if (poll(&wait_for, 1, 10000) <= 0) {
      timed_out = true;
      break;
    }
    char chunk[4096];
    ssize_t got = read(out[0], chunk, sizeof chunk);
    if (got <= 0) break;
    reply.append(chunk, static_cast<size_t>(got));
  }
  close(out[0]);
  if (timed_out) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (timed_out) {
    ADD_FAILURE() << "reading the site address blocked";
    return "";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.empty()) {
    ADD_FAILURE() << "reading the site address failed";
    return "";
  }
  *channel_left_open = reply[0] == '1';
  return reply.substr(1);
}

Text site_address_of(const std::string& dir) {
  bool left_open = false;
  Text address = site_address_of(dir, &left_open);
  EXPECT_FALSE(left_open) << "the site file's channel must end closed";
  return address;
}

struct SiteFileCase {
  const char* label;
  std::string contents;
  std::string address;
};

TEST(ReadSiteAddress, TakesTheFirstUrlLineAsWritten) {
  const std::vector<SiteFileCase> cases = {
      {"key in lower case", "url: http://x.example/a\r\n",
       "http://x.example/a/"},
      {"key in capitals", "URL: http://x.example/a\r\n", "http://x.example/a/"},
      {"key in mixed case", "Url: http://x.example/a\r\n",
       "http://x.example/a/"},
      {"no blank after the colon", "url:http://x.example/a\r\n", ""},
      {"a tab instead of the blank", "url:\thttp://x.example/a\r\n", ""},
      {"a blank before the key", " url: http://x.example/a\r\n", ""},
      {"a byte-order mark before the key",
       "\xEF\xBB\xBFurl: http://x.example/a\r\n", ""},
      {"only the first url line counts",
       "url: http://first.example/\r\nurl: http://second.example/\r\n",
       "http://first.example/"},
      {"lines before the url line are skipped",
       "name: my site\r\n\r\nurl:missing-blank\r\nURL: http://x.example/\r\n",
       "http://x.example/"},
      {"an address ending in a slash gets no second",
       "url: http://x.example/a/\r\n", "http://x.example/a/"},
      {"nothing behind the key gives a lone slash", "url: \r\n", "/"},
      {"nothing behind the key at the end of the file", "url: ", "/"},
      {"a trailing blank is kept", "url: http://x.example/a \r\n",
       "http://x.example/a /"},
      {"capitals in the address are kept", "url: HTTP://X.Example/Dir\r\n",
       "HTTP://X.Example/Dir/"},
      {"lines ended by LF", "title\nurl: http://x.example/a\nmore\n",
       "http://x.example/a/"},
      {"lines ended by CR LF", "title\r\nurl: http://x.example/a\r\nmore\r\n",
       "http://x.example/a/"},
      {"a line ended by CR CR LF", "url: http://x.example/a\r\r\n",
       "http://x.example/a/"},
      {"the url line as the last line without a line end",
       "title\r\nurl: http://x.example/a", "http://x.example/a/"},
      {"a lone CR does not start a new line",
       "title\rurl: http://x.example/a\r\n", ""},
      {"no url line", "title\r\naddress: http://x.example/\r\n", ""},
      {"a file of one empty line", "\r\n", ""},
      {"a NUL byte behind the key is part of the address", "url: a\0b\r\n"s,
       "a\0b/"s},
  };
  for (const SiteFileCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    testing_support::write_file(dir / "FILES.FLS", c.contents);
    EXPECT_EQ(site_address_of(dir.path), c.address);
    EXPECT_EQ(testing_support::read_file(dir / "FILES.FLS"), c.contents)
        << "the site file must stay as it was";
  }
}

TEST(ReadSiteAddress, WithoutASiteFileLeavesNoneBehind) {
  ScratchDir dir;
  testing_support::write_file(dir / "index.html", "<p>x</p>\r\n");
  EXPECT_EQ(site_address_of(dir.path), "");
  EXPECT_EQ(entries_of(dir.path), std::vector<std::string>{"index.html"});
}

TEST(ReadSiteAddress, AnEmptySiteFileStaysTheSameFile) {
  ScratchDir dir;
  testing_support::write_file(dir / "FILES.FLS", "");
  struct stat before;
  ASSERT_EQ(stat((dir / "FILES.FLS").c_str(), &before), 0);
  EXPECT_EQ(site_address_of(dir.path), "");
  struct stat after;
  ASSERT_EQ(stat((dir / "FILES.FLS").c_str(), &after), 0)
      << "an empty site file must stay in place";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, 0);
}

TEST(ReadSiteAddress, FindsTheSiteFileInAnyLetterCase) {
  for (const char* name : {"files.fls", "Files.Fls"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    testing_support::write_file(dir / name, "url: http://x.example\r\n");
    EXPECT_EQ(site_address_of(dir.path), "http://x.example/");
    EXPECT_EQ(entries_of(dir.path), std::vector<std::string>{name})
        << "no second site file in capitals may appear";
  }
}

TEST(ReadSiteAddress, AnEmptySiteFileInOtherLetterCaseStays) {
  ScratchDir dir;
  testing_support::write_file(dir / "files.fls", "");
  EXPECT_EQ(site_address_of(dir.path), "");
  EXPECT_EQ(entries_of(dir.path), std::vector<std::string>{"files.fls"});
}

TEST(ReadSiteAddress, ANonRegularSiteFileIsNoneAndNeverBlocks) {
  {
    SCOPED_TRACE("a directory");
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "FILES.FLS").c_str(), 0777), 0);
    testing_support::write_file(dir / "FILES.FLS/url", "url: http://x/\r\n");
    EXPECT_EQ(site_address_of(dir.path), "");
    struct stat st;
    ASSERT_EQ(stat((dir / "FILES.FLS").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
  {
    SCOPED_TRACE("a FIFO");
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "FILES.FLS").c_str(), 0666), 0);
    EXPECT_EQ(site_address_of(dir.path), "");
    struct stat st;
    ASSERT_EQ(lstat((dir / "FILES.FLS").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  {
    SCOPED_TRACE("a dangling symbolic link");
    ScratchDir dir;
    ASSERT_EQ(symlink("nowhere", (dir / "FILES.FLS").c_str()), 0);
    EXPECT_EQ(site_address_of(dir.path), "");
    EXPECT_FALSE(testing_support::exists(dir / "nowhere"))
        << "looking for the site file must create nothing";
  }
}

TEST(ReadSiteAddress, FollowsASymbolicLinkToTheSiteFile) {
  ScratchDir dir;
  testing_support::write_file(dir / "site.txt", "url: http://x.example/\r\n");
  ASSERT_EQ(symlink("site.txt", (dir / "FILES.FLS").c_str()), 0);
  EXPECT_EQ(site_address_of(dir.path), "http://x.example/");
}

}  // namespace
}  // namespace annotate
