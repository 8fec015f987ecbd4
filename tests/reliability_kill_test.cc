// Kills the tool at random moments of its run over a site of a few hundred
// pages, and of a walk over a site of many directories on a disk (whose
// flushes take long enough that pages of several directories are on their
// way at once): every page must then hold exactly its old bytes or exactly
// its new ones, and one complete run afterwards must leave the site as one
// clean run over the untouched site does (labels of an earlier run renewed,
// not stacked).
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "reliability_support.h"
#include "support.h"

namespace {

using namespace testing_support;
using reliability::FastScratch;

constexpr int kPages = 200;

std::string page_name(int i) {
  char name[32];
  // A few names in capitals, so the site is not listed in plain byte order.
  snprintf(name, sizeof name, i % 50 == 7 ? "PAGE%03d.HTML" : "page%03d.html",
           i);
  return name;
}

// Pages of different lengths and line ends, every one with links that get
// labels: quoted and unquoted, a target named in another letter case, and a
// label of an earlier run that must be renewed.
std::string page_content(int i) {
  const char* end = i % 3 == 0 ? "\n" : "\r\n";
  int lines = i % 40 == 0 ? 150 : 3 + (i % 5) * 2;
  std::string page = "<html><head><title>Seite " + std::to_string(i) +
                     "</title></head><body>" + end;
  for (int line = 0; line < lines; ++line) {
    switch ((i + line) % 4) {
      case 0:
        page += "<p>Programm: <a href=\"setup\">Setup</a> holen.</p>";
        break;
      case 1:
        page += "<li><A HREF=liesmich>Lies mich</A> (1 KB) zuerst</li>";
        break;
      case 2:
        page +=
            "<p>Das <a class=\"x\" href=\"archiv\">Archiv</a> und "
            "<a href=\"index.html\">Start</a>.</p>";
        break;
      default:
        page += "<p>Nur Text in Zeile " + std::to_string(line) + ".</p>";
        break;
    }
    page += end;
  }
  page += "</body></html>";
  if (i % 5 != 0) page += end;  // some pages end without a line end
  return page;
}

void build_site(const std::string& dir) {
  reliability::make_sparse_file(dir + "/setup", 12345);
  write_file(dir + "/liesmich", std::string(345, 'l'));
  reliability::make_sparse_file(dir + "/Archiv", 2500000);
  for (int i = 0; i < kPages; ++i) {
    write_file(dir + "/" + page_name(i), page_content(i));
  }
}

// Directories of ten pages below a root whose site file lists an ending:
// the pages also link a download of the root by a "/" path and one of the
// directory next to theirs by "..".
constexpr int kWalkDirectories = 16;
constexpr int kWalkPagesEach = 10;

void build_walked_site(const std::string& dir) {
  write_file(dir + "/FILES.FLS", "label: zip\n");
  mkdir((dir + "/downloads").c_str(), 0777);
  reliability::make_sparse_file(dir + "/downloads/tool.zip", 3000000);
  for (int d = 0; d < kWalkDirectories; ++d) {
    char sub[16];
    snprintf(sub, sizeof sub, "d%02d", d);
    const std::string here = dir + "/" + sub;
    mkdir(here.c_str(), 0777);
    reliability::make_sparse_file(here + "/setup", 1000 + 37 * d);
    reliability::make_sparse_file(here + "/notes.zip", 20000 + d);
    char next[16];
    snprintf(next, sizeof next, "d%02d", (d + 1) % kWalkDirectories);
    for (int i = 0; i < kWalkPagesEach; ++i) {
      std::string page = page_content(d * kWalkPagesEach + i);
      page += "<p><a href=\"/downloads/tool.zip\">T</a> <a href=\"../" +
              std::string(next) + "/notes.zip\">N</a></p>\n";
      write_file(here + "/" + page_name(i), page);
    }
  }
}

// The last part of a path of a snapshot ("d03/page001.html").
std::string base_name(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

bool is_page(const std::string& path) {
  const std::string name = base_name(path);
  return name.size() > 5 &&
         (name.ends_with(".html") || name.ends_with(".HTML"));
}

bool is_scratch_file(const std::string& path) {
  const std::string name = base_name(path);
  return name == "BRELMOST.DAT" || name == "BRELMOST.TMP" ||
         name == "BRELMOST.LOG";
}

bool is_stray(const std::string& path) {
  return base_name(path).starts_with(".brelmost-");
}

double seconds_since(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
}

// What a kill test runs over.
struct KillSite {
  const char* what;
  void (*build)(const std::string& dir);
  int pages;
  std::vector<std::string> args;  // {"-r"} for a walk over the site
  bool on_disk;  // in a directory on a disk, else in memory where there is one
  int rounds, sanitized_rounds;
};

// Runs the tool to its end in `dir`; gives the run's wall-clock seconds.
double timed_run(const std::string& dir, const std::vector<std::string>& args) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int status = reliability::wait_for(
      reliability::start_tool(dir, BRELMOST_BINARY, 0, "", args));
  double took = seconds_since(start);
  EXPECT_TRUE(reliability::exited_with_0(status))
      << "clean run " << reliability::describe_status(status);
  return took;
}

int env_number(const char* name, int fallback) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? atoi(value) : fallback;
}

void kill_at_random_moments(const KillSite& site) {
  SCOPED_TRACE(site.what);
  ScratchDir on_disk;
  FastScratch in_memory;
  const std::string base = site.on_disk ? on_disk.path : in_memory.path;
  std::string original = base + "/original";
  std::string clean = base + "/clean";
  std::string round_dir = base + "/round";
  mkdir(original.c_str(), 0777);
  site.build(original);

  // The fully processed form of every page, from one clean run on a copy;
  // the run is timed a few times to spread the kills over its duration.
  copy_tree(original, clean);
  std::vector<double> durations = {timed_run(clean, site.args)};
  const std::map<std::string, std::string> before = snapshot(original);
  const std::map<std::string, std::string> after_clean = snapshot(clean);
  for (int i = 0; i < 2; ++i) {
    remove_tree(round_dir);
    copy_tree(original, round_dir);
    durations.push_back(timed_run(round_dir, site.args));
  }
  std::sort(durations.begin(), durations.end());
  const double duration = durations[1];

  std::vector<std::string> pages;
  for (const auto& [name, bytes] : before) {
    if (!is_page(name)) continue;
    pages.push_back(name);
    ASSERT_NE(after_clean.at(name), bytes)
        << name << " gets no label, so a kill could not show on it";
  }
  ASSERT_EQ(pages.size(), static_cast<size_t>(site.pages));
  // A second run over the processed site changes nothing: the yardstick
  // for the complete run after every kill.
  timed_run(clean, site.args);
  ASSERT_EQ(describe_differences(after_clean, snapshot(clean)), "");

  const unsigned seed =
      static_cast<unsigned>(env_number("BRELMOST_KILL_SEED", 20040623));
  const int rounds = env_number(
      "BRELMOST_KILL_ROUNDS",
      reliability::kSanitizedBuild ? site.sanitized_rounds : site.rounds);
  std::mt19937 random(seed);
  // Up to a quarter past the measured end, so kills also land after the
  // last page and at the very end of the run.
  std::uniform_real_distribution<double> delay(0.0, duration * 1.25);

  int killed = 0, ended_before_kill = 0, mid_run = 0, none_done = 0,
      all_done = 0;
  std::vector<std::string> strays;
  // A loaded machine stretches the run, and a kill then lands less often
  // among the pages: rounds go on, up to five times as many, until as many
  // kills landed there as the test asks for.
  const int needed = rounds / 5;
  int round = 0;
  for (; round < rounds || (mid_run < needed && round < 5 * rounds); ++round) {
    remove_tree(round_dir);
    copy_tree(original, round_dir);
    double wait = delay(random);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child =
        reliability::start_tool(round_dir, BRELMOST_BINARY, 0, "", site.args);
    timespec at = start;
    long long nanos = static_cast<long long>(wait * 1e9) + start.tv_nsec;
    at.tv_sec += static_cast<time_t>(nanos / 1000000000);
    at.tv_nsec = static_cast<long>(nanos % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) ==
           EINTR) {
    }
    kill(child, SIGKILL);  // harmless on a child that has ended already
    int status = reliability::wait_for(child);
    bool was_killed =
        status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (was_killed) {
      ++killed;
    } else {
      ++ended_before_kill;
      ASSERT_TRUE(reliability::exited_with_0(status))
          << "round " << round << ": " << reliability::describe_status(status);
    }

    int done = 0;
    std::map<std::string, std::string> now = snapshot(round_dir);
    for (const auto& [name, bytes] : now) {
      if (is_page(name)) {
        if (bytes == after_clean.at(name)) {
          ++done;
        } else if (bytes != before.at(name)) {
          ADD_FAILURE() << "round " << round << " (kill after " << wait
                        << " s): page " << name
                        << " is neither its old nor its new form: "
                        << reliability::first_difference(after_clean.at(name),
                                                         bytes);
        }
      } else if (is_stray(name)) {
        strays.push_back("round " + std::to_string(round) + ": " + name + " (" +
                         std::to_string(bytes.size()) + " bytes)");
      } else if (!is_scratch_file(name)) {
        auto it = before.find(name);
        EXPECT_TRUE(it != before.end() && it->second == bytes)
            << "round " << round << ": " << name
            << (it == before.end() ? " appeared" : " changed");
      }
    }
    for (const auto& [name, bytes] : before) {
      EXPECT_TRUE(now.count(name))
          << "round " << round << ": " << name << " is gone";
    }
    if (done == 0) ++none_done;
    if (done == site.pages) ++all_done;
    if (was_killed && done > 0 && done < site.pages) ++mid_run;

    // The complete run afterwards gives what one clean run gives, new
    // files that the killed run left behind removed.
    ToolRun next = run_tool_in(round_dir, 60, BRELMOST_BINARY, site.args);
    ASSERT_EQ(next.status, 0) << "round " << round;
    std::map<std::string, std::string> finished = snapshot(round_dir);
    EXPECT_EQ(describe_differences(after_clean, finished), "")
        << "round " << round << " (kill after " << wait << " s)";
    if (::testing::Test::HasFailure())
      break;  // one round's report is enough to go on
  }

  std::cout << "[ kills    ] seed " << seed << ", " << round
            << " rounds over a run of " << duration * 1000 << " ms: " << killed
            << " killed (" << mid_run << " with some but not all pages "
            << "replaced, " << none_done << " before the first page was "
            << "replaced, " << all_done << " after the last), "
            << ended_before_kill << " ended before the kill\n";
  ::testing::Test::RecordProperty("rounds", round);
  ::testing::Test::RecordProperty("killed_mid_run", mid_run);
  // A kill between naming the new file and renaming it over the page leaves
  // the named scratch file behind until the next run; the page itself is
  // whole either way.
  if (!strays.empty()) {
    std::cout << "[ kills    ] stray scratch files left by kills:\n";
    for (const std::string& stray : strays) std::cout << "  " << stray << "\n";
  } else {
    std::cout << "[ kills    ] no stray scratch files\n";
  }
  ::testing::Test::RecordProperty("stray_scratch_files",
                                  static_cast<int>(strays.size()));
  // Without kills that land among the pages the test would prove nothing.
  EXPECT_GE(mid_run, needed) << "too few kills landed among the pages";
}

TEST(KillAtAnyMoment, EveryPageIsWholeAndTheNextRunFinishesTheJob) {
  kill_at_random_moments({"one directory of 200 pages, in memory",
                          build_site,
                          kPages,
                          {},
                          false,
                          200,
                          40});
}

TEST(KillAtAnyMoment, AWalkWithPagesOfManyDirectoriesUnderWayToo) {
  kill_at_random_moments({"a walk over 16 directories of 10 pages, on disk",
                          build_walked_site,
                          kWalkDirectories * kWalkPagesEach,
                          {"-r"},
                          true,
                          40,
                          12});
}

}  // namespace
