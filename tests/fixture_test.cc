// Runs the tool over every fixture directory under tests/e2e: each holds
// `before/` (the site as it is given to the tool; may be absent for an
// empty site; a file `site` instead names a site of the repository, such
// as examples/site, by its path from the repository's top), `after/` (the
// whole directory as it must be afterwards, run log stamps masked as
// ##-##-#### ##:##:##) and `console.txt` (what the console shows below
// the banner). Optional: `args` (the tool's arguments, one a line),
// `errors.txt` (what standard error must show; nothing when absent) and
// `status` (the exit status; 0 when absent). "@HOME_PAGE@" in expected
// files stands for the home page address of the build.
//
// Each site is also run twice over one copy, and the second run must
// leave and show what the first one did.
//
// BRELMOST_UPDATE_FIXTURES=1 writes what the tool did into after/ and
// console.txt instead of comparing: for writing a new fixture, whose every
// expected byte must then be checked by hand before it is committed.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "build_settings.h"
#include "gtest/gtest.h"
#include "platform/directory_index.h"
#include "platform/os.h"
#include "support.h"

namespace {

using namespace testing_support;

constexpr std::string_view kPlaceholder = "@HOME_PAGE@";

std::string replace_all(std::string text, std::string_view from,
                        std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const std::string& name : names_in(BRELMOST_FIXTURES)) {
    const std::string path = std::string(BRELMOST_FIXTURES) + "/" + name;
    if (name[0] != '.' && std::filesystem::is_directory(fs_path(path))) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

void update_fixture(const std::string& fixture, const std::string& site,
                    const std::string& console) {
  std::string after = fixture + "/after";
  remove_tree(after);
  make_directory(after);
  for (const auto& [path, bytes] : snapshot(site)) {
    if (bytes == "<dir>") {
      make_directory(after + "/" + path);
    } else if (bytes != "<fifo>" && bytes != "<special>" &&
               bytes != "<unreadable>" && bytes.rfind("<symlink to ", 0) != 0) {
      write_file(after + "/" + path,
                 replace_all(bytes, kHomePageAddress, kPlaceholder));
    }
  }
  write_file(fixture + "/console.txt", console);
}

void update_errors(const std::string& fixture, const ToolRun& run) {
  if (!run.errors.empty()) write_file(fixture + "/errors.txt", run.errors);
  if (run.status != 0) {
    write_file(fixture + "/status", std::to_string(run.status) + "\n");
  }
}

// Where a fixture's site comes from: its `before/`, or the site of the
// repository that its file "site" names.
std::string site_source(const std::string& fixture) {
  const std::string named = fixture + "/site";
  if (!exists(named)) return fixture + "/before";
  std::string path = read_file(named);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) {
    path.pop_back();
  }
  return std::string(BRELMOST_FIXTURES) + "/../../" + path;
}

// Names that differ only in letter case cannot both stand in a directory
// of a system that matches names without it: such a site cannot be made.
std::string name_clash_here(const std::string& source) {
  if (!platform::os::matches_any_case()) return "";
  std::set<std::string> folded;
  for (const auto& [path, bytes] : snapshot(source)) {
    if (!folded.insert(platform::folded_name(path)).second) return path;
  }
  return "";
}

void copy_site(const std::string& source, const std::string& site) {
  if (exists(source)) {
    copy_tree(source, site);
  } else {
    make_directory(site);
  }
}

std::vector<std::string> arguments_of(const std::string& fixture) {
  std::vector<std::string> args;
  if (exists(fixture + "/args")) {
    const std::string text = read_file(fixture + "/args");
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      if (end > at) args.push_back(text.substr(at, end - at));
      at = end + 1;
    }
  }
  return args;
}

class FixtureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureTest, DirectoryAndConsoleAsExpected) {
  std::string fixture = std::string(BRELMOST_FIXTURES) + "/" + GetParam();
  ScratchDir scratch;
  std::string site = scratch / "site";
  const std::string source = site_source(fixture);
  const std::string clash = name_clash_here(source);
  if (!clash.empty()) {
    GTEST_SKIP() << "names that differ only in letter case: " << clash;
  }
  copy_site(source, site);
  const std::vector<std::string> args = arguments_of(fixture);
  const int status = exists(fixture + "/status")
                         ? std::stoi(read_file(fixture + "/status"))
                         : 0;
  ToolRun run = run_tool_in(site, 60, BRELMOST_BINARY, args);
  bool banner_ok = false;
  std::string console = console_after_banner(run.console, &banner_ok);
  EXPECT_TRUE(banner_ok) << run.console;
  const char* update = getenv("BRELMOST_UPDATE_FIXTURES");
  if (update != nullptr && std::string(update) == "1") {
    update_fixture(fixture, site, console);
    update_errors(fixture, run);
    GTEST_SKIP() << "fixture written: check every byte before committing";
  }
  ASSERT_EQ(run.status, status) << "the tool must end in time\n" << run.errors;
  EXPECT_EQ(run.errors, exists(fixture + "/errors.txt")
                            ? read_file(fixture + "/errors.txt")
                            : std::string());
  std::map<std::string, std::string> want = snapshot(fixture + "/after");
  for (auto& [path, bytes] : want) {
    bytes = replace_all(bytes, kPlaceholder, kHomePageAddress);
  }
  EXPECT_EQ(describe_differences(want, snapshot(site)), "");
  EXPECT_EQ(console, replace_all(read_file(fixture + "/console.txt"),
                                 kPlaceholder, kHomePageAddress));
}

// A second run over what the first one left changes nothing: labels are
// renewed in place, links the first run passed over are passed over again,
// and a note brings nothing that a later run would label. The run shows
// the same again, too.
TEST_P(FixtureTest, ASecondRunChangesNothing) {
  // A line that holds two "</body>" gives one of them to the note in every
  // run that labels its page: the second run notes the other one, and
  // then nothing is left to change.
  const std::map<std::string, std::string> noted_again = {
      {"footer_site_note", "index.html"}};
  std::string fixture = std::string(BRELMOST_FIXTURES) + "/" + GetParam();
  const std::string source = site_source(fixture);
  const std::string clash = name_clash_here(source);
  if (!clash.empty()) {
    GTEST_SKIP() << "names that differ only in letter case: " << clash;
  }
  ScratchDir scratch;
  const std::string site = scratch / "site";
  copy_site(source, site);
  const std::vector<std::string> args = arguments_of(fixture);
  const ToolRun first = run_tool_in(site, 60, BRELMOST_BINARY, args);
  ASSERT_NE(first.status, -1) << "the tool must end in time";
  std::map<std::string, std::string> after_first = snapshot(site);
  const ToolRun second = run_tool_in(site, 60, BRELMOST_BINARY, args);
  std::map<std::string, std::string> after_second = snapshot(site);
  EXPECT_EQ(second.status, first.status);
  EXPECT_EQ(second.errors, first.errors);
  EXPECT_EQ(second.console, first.console);
  const auto again = noted_again.find(GetParam());
  if (again != noted_again.end()) {
    const std::string& page = again->second;
    const std::string noted = read_file(site + "/" + page);
    EXPECT_NE(noted, after_first[page]);
    run_tool_in(site, 60, BRELMOST_BINARY, args);
    EXPECT_EQ(read_file(site + "/" + page), noted) << "a third run changed it";
    after_first.erase(page);
    after_second.erase(page);
  }
  EXPECT_EQ(describe_differences(after_first, after_second), "");
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Sites, FixtureTest,
                         ::testing::ValuesIn(fixture_names()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FixtureTest);

}  // namespace
