// Memory that runs out at any allocation of a page's processing leaves the
// page with every byte it had, or with exactly its new bytes, never a cut
// copy; the run goes on and says what failed. The seam is the program's
// own operator new, which fails the n-th allocation once it is armed.
#include <cstdlib>
#include <new>
#include <string>

#include "annotate/run.h"
#include "gtest/gtest.h"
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

TEST(OutOfMemory, APageIsWholeAtEveryAllocationThatFails) {
  const std::string old_page = page_bytes();
  // What the page becomes when memory suffices.
  std::string new_page;
  {
    ScratchSite site;
    write_file(site / "a.html", old_page);
    annotate::RunState run;
    run.io.disk = textio::directory_at(site.dir);
    run.page_name = "a.html";
    annotate::LineEdit edit;
    annotate::process_page(run, edit);
    textio::close_all(run.io);
    textio::release_directory(run.io.disk);
    new_page = read_file(site / "a.html");
    ASSERT_NE(new_page, old_page);
  }
  int failures = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    ScratchSite site;
    write_file(site / "a.html", old_page);
    annotate::RunState run;
    run.io.disk = textio::directory_at(site.dir);
    run.page_name = "a.html";
    annotate::LineEdit edit;
    failed_one = false;
    allocations_left = n;
    annotate::process_page(run, edit);
    allocations_left = 0;
    textio::close_all(run.io);
    textio::release_directory(run.io.disk);
    const std::string page = read_file(site / "a.html");
    EXPECT_TRUE(page == old_page || page == new_page)
        << "a page of " << page.size() << " bytes";
    expect_no_scratch_files(site.dir);
    if (!failed_one) break;  // the whole page went through
    ++failures;
    EXPECT_TRUE(run.failed || page == new_page) << "a failure went unsaid";
  }
  EXPECT_GT(failures, 20) << "too few allocations were failed to tell";
}

}  // namespace
