// The site file FILES.FLS as entries that only POSIX systems make: a FIFO,
// which must never block the run, and symbolic links, followed or dangling;
// a directory of that name goes with them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "site_address_support.h"
#include "support.h"

namespace annotate {
namespace {

using testing_support::ScratchDir;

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
