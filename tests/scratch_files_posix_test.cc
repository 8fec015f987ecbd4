// The clean-up after a killed run removes regular files only: the tool
// makes nothing but regular files under its scratch names, so an entry of
// such a name that is anything else was put there by someone else (a user
// who owns the directory, or one who may write it), and it stays, as a
// link's target does.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"

namespace {

using namespace testing_support;

enum class Kind {
  kFile,
  kDirectory,
  kLinkToFile,
  kLinkToDirectory,
  kLinkToNothing,
  kFifo,
  kSocket
};

// A socket bound at `path` and closed again: its entry stays.
bool make_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address),
                          sizeof address) == 0;
  close(fd);
  return bound;
}

TEST(StaleScratchFiles, ARunRemovesNothingButRegularFiles) {
  struct Case {
    const char* what;
    Kind kind;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"a regular file", Kind::kFile, true},
      {"a directory", Kind::kDirectory, false},
      {"a symbolic link to a file", Kind::kLinkToFile, false},
      {"a symbolic link to a directory", Kind::kLinkToDirectory, false},
      {"a symbolic link to nothing", Kind::kLinkToNothing, false},
      {"a FIFO", Kind::kFifo, false},
      {"a socket", Kind::kSocket, false},
  };
  ScratchSite site;
  write_file(site / "a.html", "<a href=\"setup\">x</a>\n");
  ScratchDir elsewhere;
  write_file(elsewhere / "precious", "not the tool's\n");
  make_directory(elsewhere / "dir");
  write_file(elsewhere / "dir/inside", "not the tool's either\n");
  std::vector<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Names of a run that has ended, each of its own.
    const std::string name = ".brelmost-" + std::to_string(kNoProcessId) + "-" +
                             std::to_string(names.size() + 1) +
                             "-1797945029.tmp";
    const std::string path = site / name;
    names.push_back(name);
    switch (c.kind) {
      case Kind::kFile:
        write_file(path, "<a href=\"setup\">x</a> (12 Byte)\r\n");
        break;
      case Kind::kDirectory:
        make_directory(path);
        break;
      case Kind::kLinkToFile:
        ASSERT_EQ(symlink((elsewhere / "precious").c_str(), path.c_str()), 0);
        break;
      case Kind::kLinkToDirectory:
        ASSERT_EQ(symlink((elsewhere / "dir").c_str(), path.c_str()), 0);
        break;
      case Kind::kLinkToNothing:
        ASSERT_EQ(symlink((elsewhere / "nothing").c_str(), path.c_str()), 0);
        break;
      case Kind::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
      case Kind::kSocket:
        ASSERT_TRUE(make_socket(path)) << path << ": " << strerror(errno);
        break;
    }
  }
  const std::map<std::string, std::string> before = snapshot(site.dir);
  const std::map<std::string, std::string> outside = snapshot(elsewhere.path);

  // A FIFO that the run opened would hold it up: the timeout tells.
  ASSERT_EQ(run_tool_in(site.dir, 30).status, 0);

  const std::map<std::string, std::string> after = snapshot(site.dir);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto is = after.find(names[i]);
    if (c.removed) {
      EXPECT_TRUE(is == after.end()) << c.what << " stayed";
    } else if (is == after.end()) {
      ADD_FAILURE() << c.what << " was removed";
    } else {
      EXPECT_EQ(is->second, before.at(names[i])) << c.what;
    }
  }
  EXPECT_EQ(read_file(site / "a.html"), "<a href=\"setup\">x</a> (12 Byte)\n");
  EXPECT_EQ(describe_differences(outside, snapshot(elsewhere.path)), "");
}

}  // namespace
