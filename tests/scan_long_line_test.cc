// Long and odd lines through the link scanner in process. Each line is a
// megabyte or holds tens of thousands of anchors: a scan that went back
// over the line for every anchor would take minutes here (and so show as a
// hang), while a linear one takes a fraction of a second. Each case also
// checks the whole result, so a fast wrong answer fails too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotate/run.h"
#include "scan_support.h"

namespace annotate {
namespace {

using namespace std::string_literals;

std::string repeated(const std::string& text, size_t count) {
  std::string all;
  all.reserve(text.size() * count);
  for (size_t i = 0; i < count; ++i) all += text;
  return all;
}

const std::string kStamp = "##-##-#### ##:##:##";

std::string log_of(const std::vector<std::string>& texts) {
  std::string log;
  for (const std::string& text : texts) log += kStamp + text + "\r\n";
  return log;
}

// The log of one page whose `count` entries all name `target` and each
// get the same further line (none when `after` is empty).
std::string entries_log(size_t count, const std::string& target,
                        const std::string& after) {
  std::string one = kStamp + " Found:  " + target + "\r\n";
  if (!after.empty()) one += kStamp + after + "\r\n";
  return log_of({" File:   long.html"}) + repeated(one, count);
}

struct LongLineCase {
  const char* label;
  std::string line;
  std::string rebuilt;  // the line afterwards
  int64_t entries;
  int64_t labels;
  std::string log;
};

constexpr size_t kLinks = 50000;

std::vector<LongLineCase> long_line_cases() {
  const std::string label = " (11 KB)";  // of "f", 10,752 bytes
  const std::string many_f = repeated("<a href=\"f\">", kLinks);
  std::vector<LongLineCase> cases;
  {
    std::string line = repeated("<a ", 350000);
    cases.push_back(
        {"a megabyte of anchors without href", line, line, 0, 0, ""});
  }
  {
    std::string line = repeated("<a href=x ", 100000);
    cases.push_back(
        {"a megabyte of values without a closing >", line, line, 0, 0, ""});
  }
  {
    std::string line = repeated("<a href=\"setup", 70000);
    cases.push_back(
        {"a megabyte of values without a closing quote", line, line, 0, 0, ""});
  }
  cases.push_back({"many links before one far </a>", many_f + "text</a>",
                   many_f + "text</a>" + label, kLinks, kLinks,
                   entries_log(kLinks, "f", " Size:   11 KB")});
  cases.push_back({"many links before one </a> with an old label behind it",
                   many_f + "</a> (3 Byte) rest",
                   many_f + "</a>" + label + " rest", kLinks, kLinks,
                   entries_log(kLinks, "f", " Size:   11 KB")});
  cases.push_back({"many unquoted links, each with its own </a>",
                   repeated("<a href=f>t</a> ", kLinks),
                   repeated("<a href=\"f\">t</a>" + label + " ", kLinks),
                   kLinks, kLinks, entries_log(kLinks, "f", " Size:   11 KB")});
  {
    std::string anchors = repeated("<a ", 300000);
    cases.push_back({"many anchors before the one href of the line",
                     anchors + " href=\"f\">x</a>",
                     anchors + " href=\"f\">x</a>" + label, 1, 1,
                     entries_log(1, "f", " Size:   11 KB")});
  }
  {
    std::string line = repeated("<a href=\"f\">x", kLinks);
    cases.push_back({"many links and no </a> at all", line, line, kLinks, 0,
                     entries_log(kLinks, "f", " !!!!!!: NOT REF")});
  }
  {
    std::string line =
        repeated("<a href=\"f\"><IMG src=\"i\">", kLinks) + "</a>";
    cases.push_back({"many links whose text holds an image", line, line, kLinks,
                     0, entries_log(kLinks, "f", " !!!!!!: IMAGE AS VALUE")});
  }
  {
    std::string line = many_f + "</a>" + repeated(" ", 1000000) + "<img ";
    cases.push_back({"many links, then a megabyte of blanks", line,
                     many_f + "</a>" + label + repeated(" ", 1000000) + "<img ",
                     kLinks, kLinks,
                     entries_log(kLinks, "f", " Size:   11 KB")});
  }
  {
    std::string line = "<a href=\"" + repeated("x", 1000000) + "\">t</a>";
    cases.push_back(
        {"one value of a megabyte", line, line, 1, 0,
         entries_log(1, repeated("x", 1000000), " !!!!!!: MISSING")});
  }
  {
    // Positions beyond 2^24 are held exactly: each anchor once.
    std::string filler(16777210, 'x');
    std::string links = "<a href=\"f\">t</a><a href=\"f\">u</a>";
    cases.push_back(
        {"links around byte 16,777,216", filler + links,
         filler + "<a href=\"f\">t</a>" + label + "<a href=\"f\">u</a>" + label,
         2, 2, entries_log(2, "f", " Size:   11 KB")});
  }
  {
    std::string line = repeated("<a href=\"page.html\">p</a> ", 40000);
    cases.push_back({"many links to pages", line, line, 0, 0, ""});
  }
  return cases;
}

TEST(ScanLongLines, EachGivesTheWholeResult) {
  for (const LongLineCase& c : long_line_cases()) {
    SCOPED_TRACE(c.label);
    ScanBench bench({{"f", 10752}, {"setup", 12345}});
    std::vector<std::string> lines = {c.line};
    ScanBench::PageOutput output = bench.scan_page("long.html", lines);
    EXPECT_TRUE(lines[0] == c.rebuilt) << "rebuilt line of " << lines[0].size()
                                       << " bytes, wanted " << c.rebuilt.size();
    EXPECT_EQ(bench.run.page.entries, c.entries);
    EXPECT_EQ(bench.run.page.labels, c.labels);
    EXPECT_TRUE(output.log == c.log)
        << "run log of " << output.log.size() << " bytes, wanted "
        << c.log.size() << "; it begins\n"
        << output.log.substr(0, 300);
  }
}

TEST(ScanLongLines, PageOfNulBytesWithoutALineEnd) {
  // One line of a megabyte, NUL bytes between links that all get a label,
  // and no line end at the end of the file: through the whole page loop.
  ScanBench bench({{"f", 10752}});
  const std::string piece = "\0<a href=\"f\">\0</a>\0"s;
  testing_support::write_file(bench.dir / "long.html", repeated(piece, kLinks));
  bench.run.page.name = "long.html";
  textio::open_channel(bench.run.io, "O", kLogChannel, kLogName);
  {
    testing_support::ConsoleCapture capture(bench.dir / "console");
    process_page(bench.run, bench.edit);
    settle_pages(bench.run, true);
    EXPECT_EQ(capture.finish(), "long.html: " + repeated("f ", kLinks));
  }
  textio::close_channel(bench.run.io, kLogChannel);
  EXPECT_EQ(bench.run.page.entries, static_cast<int64_t>(kLinks));
  EXPECT_EQ(bench.run.page.labels, static_cast<int64_t>(kLinks));
  std::string page = testing_support::read_file(bench.dir / "long.html");
  // The last line had no line end, and gets none.
  std::string want = repeated("\0<a href=\"f\">\0</a> (11 KB)\0"s, kLinks);
  EXPECT_TRUE(page == want)
      << "page of " << page.size() << " bytes, wanted " << want.size();
}

}  // namespace
}  // namespace annotate
