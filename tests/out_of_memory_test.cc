// Memory that runs out at any allocation of a page's processing leaves the
// page with every byte it had, or with exactly its new bytes, never a cut
// copy; the run goes on and says what failed. The seam is the program's
// own operator new, which fails the n-th allocation once it is armed.
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "annotate/run.h"
#include "annotate/site_walk.h"
#include "gtest/gtest.h"
#include "platform/directory_index.h"
#include "platform/os.h"
#include "support.h"

namespace {

// Allocations left before the one that fails; 0 when nothing is armed.
long allocations_left = 0;
bool failed_one = false;

void* allocate(std::size_t size) {
  if (allocations_left > 0 && --allocations_left == 0) {
    failed_one = true;
    throw std::bad_alloc();
  }
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace {

using namespace testing_support;

// Several lines, each rebuilt, and a line longer than the read buffer, so
// that allocations happen all along the page.
std::string page_bytes() {
  std::string page = "<html><body>\n";
  for (int i = 0; i < 20; ++i) {
    page += "<p><a href=\"setup\">Setup " + std::to_string(i) +
            "</a> <a href=\"gone\">weg</a></p>\r\n";
  }
  page += "<p>" + std::string(70000, 'x') + "<a href=\"setup\">lang</a></p>\n";
  return page + "</body></html>\n";
}

// What a page of `old_page` holds after process_page, with the n-th
// allocation failing (none when n is 0); *failed tells whether the run
// counts a failure.
std::string page_after(const std::string& old_page, long n, bool* failed) {
  ScratchSite site;
  write_file(site / "a.html", old_page);
  annotate::RunState run;
  annotate::set_up_run(run, {}, platform::os::directory_at(site.dir));
  run.page.name = "a.html";
  annotate::ScanRoom edit;
  failed_one = false;
  allocations_left = n;
  annotate::process_page(run, edit);
  annotate::settle_pages(run, true);
  allocations_left = 0;
  textio::close_all(run.io);
  platform::release_directory(run.io.disk);
  *failed = run.failed;
  expect_no_scratch_files(site.dir);
  return read_file(site / "a.html");
}

TEST(OutOfMemory, APageIsWholeAtEveryAllocationThatFails) {
  const std::string old_page = page_bytes();
  bool failed = false;
  // What the page becomes when memory suffices.
  const std::string new_page = page_after(old_page, 0, &failed);
  ASSERT_NE(new_page, old_page);
  ASSERT_FALSE(failed);
  int failures = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    const size_t handles = open_handle_count();
    const std::string page = page_after(old_page, n, &failed);
    EXPECT_EQ(open_handle_count(), handles) << "a handle stayed open";
    EXPECT_TRUE(page == old_page || page == new_page)
        << "a page of " << page.size() << " bytes";
    if (!failed_one) break;  // the whole page went through
    ++failures;
    EXPECT_TRUE(failed || page == new_page) << "a failure went unsaid";
  }
  EXPECT_GT(failures, 20) << "too few allocations were failed to tell";
}

}  // namespace

namespace {

// A whole run, and a walk over a site, with the n-th allocation failing
// wherever it falls (the site file, the index, the page list, a page, the
// run log): the run never aborts, every page is whole, and a failure is
// said. *failed tells whether the run's status was 1.
struct WholeRun {
  bool failed = false;
  std::map<std::string, std::string> pages;
};

WholeRun whole_run_after(long n, bool walk) {
  ScratchSite site;
  write_file(site / "FILES.FLS", "url: http://www.site.example/\nlabel: zip\n");
  make_directory(site / "sub");
  write_file(site / "sub/x.zip", "zip");
  const std::string page =
      "<p><a href=\"setup\">S</a> <a href=\"sub/x.zip\">X</a>\n";
  for (const char* name : {"a.html", "b.html", "sub/c.html"}) {
    write_file(site / name, page);
  }
  int status = 0;
  {
    ConsoleCapture errors(site.scratch / "errors.txt", true);
    // Armed once everything outside the run is made.
    const annotate::RunOptions options{.quiet = true};
    annotate::RunState run;
    annotate::set_up_run(run, options, platform::os::directory_at(site.dir));
    failed_one = false;
    allocations_left = n;
    if (walk) {
      status = annotate::walk_site(options, std::move(run.io.disk));
      run.io.disk = platform::Disk{};
    } else {
      status = annotate::run_tool(run);
    }
    allocations_left = 0;
    platform::release_directory(run.io.disk);
  }
  WholeRun result;
  result.failed = status == 1;
  for (const char* name : {"a.html", "b.html", "sub/c.html"}) {
    result.pages[name] = read_file(site / name);
  }

  expect_no_scratch_files(site.dir);
  return result;
}

// Every allocation of a run (a walk when `walk`) failed in turn.
void expect_whole_at_every_failure(bool walk) {
  const WholeRun clean = whole_run_after(0, walk);
  ASSERT_FALSE(clean.failed);
  int failures = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    const size_t handles = open_handle_count();
    const WholeRun run = whole_run_after(n, walk);
    EXPECT_EQ(open_handle_count(), handles) << "a handle stayed open";
    if (!failed_one) break;  // the whole run went through
    ++failures;
    bool all_new = true;
    for (const auto& [name, bytes] : run.pages) {
      all_new = all_new && bytes == clean.pages.at(name);
      EXPECT_TRUE(bytes == clean.pages.at(name) ||
                  bytes.find("(") == std::string::npos)
          << name << " is neither its old nor its new form: " << bytes
          << " (new: " << clean.pages.at(name) << ")";
    }
    EXPECT_TRUE(run.failed || all_new) << "a failure went unsaid";
  }
  EXPECT_GT(failures, 50) << "too few allocations were failed to tell";
}

// The run and the walk are tests of their own: each takes hundreds of
// runs, which under Wine cost seconds.
TEST(OutOfMemory, AWholeRunNeverAbortsAndSaysWhatFailed) {
  expect_whole_at_every_failure(false);
}

TEST(OutOfMemory, AWalkNeverAbortsAndSaysWhatFailed) {
  expect_whole_at_every_failure(true);
}

}  // namespace
