// Replacing a page by its work copy: all new bytes or all old ones, a new
// file in the page's place, wrong-sized work copies and failed flushes
// refused, and no scratch file left.
#include "os_fake.h"
#include "platform/opening.h"
#include "platform/os.h"

#include <string>

#include "gtest/gtest.h"
#include "replace_support.h"
#include "support.h"

namespace {

using namespace testing_support;
using namespace replace_pages;

TEST(ReplacePage, ThePageIsANewFileNeverRewrittenInPlace) {
  if (under_wine()) {
    GTEST_SKIP() << "under Wine no rename replaces a file that another "
                    "handle holds open: it has no POSIX rename";
  }
  Site site;
  // The page held open as a reader holds it, who may go on reading it.
  platform::Source old;
  std::string problem;
  ASSERT_EQ(platform::open_source(site.disk, "page.html", &old, &problem),
            platform::Opened::kOpen)
      << problem;
  const std::string before = file_identity(site.dir / "page.html");
  ASSERT_NE(before, "");
  ASSERT_TRUE(site.replace());
  EXPECT_NE(file_identity(site.dir / "page.html"), before);
  // The old file, still open, was neither emptied nor overwritten.
  char bytes[64];
  const int64_t got = platform::os::read_at(old.handle, bytes, sizeof bytes, 0);
  platform::close_source(old);
  EXPECT_EQ(std::string(bytes, got > 0 ? static_cast<size_t>(got) : 0), kOld);
}

TEST(ReplacePage, AWorkCopyOfAnotherSizeLeavesThePage) {
  for (int64_t delta : {-1, 1, 1000}) {
    SCOPED_TRACE(delta);
    Site site;
    EXPECT_FALSE(replace_named(site.disk, "page.html", "BRELMOST.TMP",
                               static_cast<int64_t>(kNew.size()) + delta));
    EXPECT_EQ(site.page(), kOld);
    expect_no_scratch_files(site.dir.path);
  }
  Site site;
  remove_file(site.dir / "BRELMOST.TMP");
  EXPECT_FALSE(site.replace());
  EXPECT_EQ(site.page(), kOld);
}

// Given as the handle that wrote it, the work copy is not looked at before
// the copy: the copy itself must find exactly the expected bytes, wherever
// the handle stands.
TEST(ReplacePage, ThroughItsDescriptorTheWorkCopyMustHoldTheExpectedBytes) {
  for (int64_t delta : {0, -1, 1, 1000}) {
    SCOPED_TRACE(delta);
    Site site;
    const platform::Handle work =
        platform::open_for_update(site.disk, "BRELMOST.TMP");
    ASSERT_NE(work, platform::kNoHandle);
    // Read to its end, where writing it left the handle.
    char bytes[256];
    int64_t at_end = 0;
    for (int64_t got;
         (got = platform::os::read_some(work, bytes, sizeof bytes)) > 0;)
      at_end += got;
    ASSERT_EQ(at_end, static_cast<int64_t>(kNew.size()));
    const bool replaced =
        replace_named_from(site.disk, "page.html", work,
                           static_cast<int64_t>(kNew.size()) + delta);
    platform::os::close_handle(work);
    EXPECT_EQ(replaced, delta == 0);
    EXPECT_EQ(site.page(), delta == 0 ? kNew : kOld);
    expect_no_scratch_files(site.dir.path);
  }
  Site site;
  EXPECT_FALSE(replace_named_from(site.disk, "page.html", platform::kNoHandle,
                                  static_cast<int64_t>(kNew.size())));
  EXPECT_EQ(site.page(), kOld);
}

// A flush that fails leaves the page whole and no new file behind.
TEST(ReplacePage, AFailedFlushLeavesThePageWhole) {
  Site site;
  platform::fake::faults().flushes.count = 1;
  EXPECT_FALSE(site.replace());
  EXPECT_EQ(platform::fake::faults().flushes.count, 0)
      << "the new file was never flushed";
  EXPECT_EQ(site.page(), kOld);
  expect_no_scratch_files(site.dir.path);
}

}  // namespace
