// The command line: the options users expect, read as C1 of the house
// rules says, and a usage error that touches nothing.
#include "annotate/command_line.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/os.h"
#include "support.h"

namespace {

using namespace testing_support;
using annotate::Options;

// The parser gets the arguments in the shape main() has them, so a program name goes in front and
// counts towards the size. No null pointer follows the last argument: the count alone says where
// the list ends.
Options parsed(std::vector<const char*> args) {
  args.insert(args.begin(), "brelmost");
  return annotate::parse_command_line(static_cast<int>(args.size()),
                                      args.data());
}

// The first argument that settles the action wins, and nothing after it is looked at. So "--help
// --bogus" is help, while "-x -h" is a usage error; inside a cluster the letters go the same way,
// "-Vx" giving the version and "-xV" an error.
TEST(CommandLine, ReadsLeftToRightAndStopsWhereItMust) {
  using Action = Options::Action;
  // Which of -n, -c, -q and -r a run got, as letters.
  const auto flags = [](const Options& options) {
    // The letters come out in this fixed order, not in that of the command line: "-rcq" reads back
    // as "ncqr", and "-nc" and "-cn" both as "nc". The n in "ncqr" is there because a check sets
    // dry_run too.
    std::string shown;
    if (options.run.dry_run) shown += 'n';
    if (options.run.check) shown += 'c';
    if (options.run.quiet) shown += 'q';
    if (options.recursive) shown += 'r';
    return shown;
  };
  struct Case {
    std::vector<const char*> args;
    Action action;
    const char* flags;
    const char* dir;  // nullptr: none
  };
  // A second directory is an error at the point where it is read: "a b -h" fails at b, though
  // "nodir -h" still reaches the help. After "--" everything is a directory name, even "-n" or
  // "--help", and a lone "-" is one without it.
  const std::vector<Case> cases = {
      {{}, Action::kRun, "", nullptr},
      {{"site"}, Action::kRun, "", "site"},
      {{"-n"}, Action::kRun, "n", nullptr},
      {{"--dry-run", "site"}, Action::kRun, "n", "site"},
      {{"site", "-n"}, Action::kRun, "n", "site"},
      {{"-c"}, Action::kRun, "nc", nullptr},
      {{"--check", "site"}, Action::kRun, "nc", "site"},
      {{"-q", "--quiet"}, Action::kRun, "q", nullptr},
      {{"-r", "site"}, Action::kRun, "r", "site"},
      {{"--recursive"}, Action::kRun, "r", nullptr},
      {{"-nc"}, Action::kRun, "nc", nullptr},
      {{"-cn"}, Action::kRun, "nc", nullptr},
      {{"-rcq", "site"}, Action::kRun, "ncqr", "site"},
      {{"-h"}, Action::kHelp, "", nullptr},
      {{"--help", "--bogus"}, Action::kHelp, "", nullptr},
      {{"nodir", "-h"}, Action::kHelp, "", nullptr},
      {{"-rh"}, Action::kHelp, "", nullptr},
      {{"-V"}, Action::kVersion, "", nullptr},
      {{"--version", "a", "b"}, Action::kVersion, "", nullptr},
      {{"-nV"}, Action::kVersion, "", nullptr},
      {{"-qV"}, Action::kVersion, "", nullptr},
      {{"-Vx"}, Action::kVersion, "", nullptr},
      {{"--", "-n"}, Action::kRun, "", "-n"},
      {{"-n", "--", "--help"}, Action::kRun, "n", "--help"},
      {{"-"}, Action::kRun, "", "-"},
      {{"-x"}, Action::kUsageError, "", nullptr},
      {{"-nx"}, Action::kUsageError, "", nullptr},
      {{"-xV"}, Action::kUsageError, "", nullptr},
      {{"--dry"}, Action::kUsageError, "", nullptr},
      {{"--check=yes"}, Action::kUsageError, "", nullptr},
      {{"--nc"}, Action::kUsageError, "", nullptr},
      {{"a", "b"}, Action::kUsageError, "", nullptr},
      {{"a", "b", "-h"}, Action::kUsageError, "", nullptr},
      {{"-x", "-h"}, Action::kUsageError, "", nullptr},
      {{"--", "a", "b"}, Action::kUsageError, "", nullptr},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* arg : c.args) shown += std::string(arg) + " ";
    SCOPED_TRACE(shown);
    const Options options = parsed(c.args);
    EXPECT_EQ(options.action, c.action);
    // Flags and directory are compared for a run only; in the other rows those two columns are
    // just filled in, so "-nV" can list no flags although an n was read.
    if (c.action != Action::kRun) continue;
    EXPECT_EQ(flags(options), c.flags);
    EXPECT_EQ(options.has_dir, c.dir != nullptr);
    if (c.dir != nullptr) {
      EXPECT_EQ(options.run.dir, c.dir);
    }
  }
  const std::string help = annotate::help_text();
  for (const char* part : {"-c, --check", "-q, --quiet", "-r, --recursive",
                           "-nc", "brelmost -c -r site"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

// A site with one labelled link, whose files the runs below compare.
struct Site {
  ScratchSite site;
  Site() { write_file(site / "a.html", "<p><a href=\"setup\">Setup</a>\n"); }
  std::string dir() const { return site.dir; }
};

TEST(CommandLine, HelpAndVersionTouchNothing) {
  for (const char* arg : {"-h", "--help", "-V", "--version"}) {
    SCOPED_TRACE(arg);
    Site s;
    const auto before = snapshot(s.dir());
    ToolRun run = run_tool_in(s.dir(), 30, BRELMOST_BINARY, {arg});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    // The second character tells "-h" and the third "--help". For "-V" the third is the string's
    // closing null, so the look-up stays inside the argument.
    const bool help = arg[1] == 'h' || arg[2] == 'h';
    EXPECT_EQ(run.console,
              help ? annotate::help_text() : annotate::version_text());
    EXPECT_EQ(describe_differences(before, snapshot(s.dir())), "");
  }
  EXPECT_EQ(annotate::version_text(), "brelmost 1.15\r\n");
  const std::string help = annotate::help_text();
  for (const char* part :
       {"-n, --dry-run", "-h, --help", "-V, --version", "BRELMOST.LOG",
        "BRELMOST.DAT", "BRELMOST.TMP", "Exit status: 0", "1 when", "2 for"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

TEST(CommandLine, AUsageErrorSaysSoAndTouchesNothing) {
  Site s;
  // The file has to exist, so that its cases get the "not a directory" message and not the one
  // "nowhere" gets.
  write_file(s.site / "plain.txt", "not a directory");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // From a cluster the message names the one bad letter, "-x" for "-nx", but a long option is
  // quoted whole, with its "=yes". The reason "nowhere" cannot be entered is the system's own
  // wording, so it is asked for and not spelled out.
  const std::vector<Case> cases = {
      {{"-x"},
       "brelmost: unknown option -x (brelmost --help lists the "
       "options)\n"},
      {{"-nx"},
       "brelmost: unknown option -x (brelmost --help lists the "
       "options)\n"},
      {{"--check=yes"},
       "brelmost: unknown option --check=yes (brelmost --help lists the "
       "options)\n"},
      {{"-r", "plain.txt"}, "brelmost: plain.txt: not a directory\n"},
      {{"a", "b"},
       "brelmost: one directory at a time: b is one too many "
       "(brelmost --help lists the options)\n"},
      {{"plain.txt"}, "brelmost: plain.txt: not a directory\n"},
      {{"nowhere"},
       "brelmost: nowhere: cannot enter: " + platform::os::no_such_file() +
           "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // All cases share one site, so the snapshot is taken anew for each, and a change is put down
    // to the case that made it.
    const auto before = snapshot(s.dir());
    ToolRun run = run_tool_in(s.dir(), 30, BRELMOST_BINARY, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errors, c.error);
    EXPECT_EQ(run.console, "") << "no banner";
    EXPECT_EQ(describe_differences(before, snapshot(s.dir())), "");
  }
}

// DIR runs exactly as if the tool had been started in DIR: the same
// directory afterwards, the same console, with no directory prefix.
TEST(CommandLine, ADirectoryRunsAsIfStartedThere) {
  Site here, there;
  ScratchDir elsewhere;
  ToolRun in_place = run_tool_in(here.dir(), 30);
  ToolRun from_afar =
      run_tool_in(elsewhere.path, 30, BRELMOST_BINARY, {there.dir()});
  // Two runs that failed alike would also match in console and files, so both must succeed before
  // they are compared.
  ASSERT_EQ(in_place.status, 0);
  ASSERT_EQ(from_afar.status, 0);
  EXPECT_EQ(from_afar.console, in_place.console);
  EXPECT_EQ(describe_differences(snapshot(here.dir()), snapshot(there.dir())),
            "");
  EXPECT_TRUE(names_in(elsewhere.path).empty()) << "wrote where it started";
  // The label proves that the run did its work: two sites left alone would have compared equal as
  // well.
  EXPECT_NE(read_file(there.site / "a.html").find("(12 Byte)"),
            std::string::npos);
}

// A dry run writes the tool's own files and shows what a run would do, and
// replaces no page; a page it could not save is no failure.
TEST(CommandLine, ADryRunReplacesNoPage) {
  Site dry, real;
  write_file(dry.site / "ro.html", "<p><a href=\"setup\">x</a>\n");
  write_file(real.site / "ro.html", "<p><a href=\"setup\">x</a>\n");
  // The read-only page sets the two runs apart: the real one cannot save it and exits 1, the dry
  // one never tries and exits 0, yet both must show the same console.
  make_read_only(dry.site / "ro.html");
  make_read_only(real.site / "ro.html");
  const auto pages_before = snapshot(dry.dir());
  const std::string before = file_identity(dry.site / "a.html");
  // An empty identity would equal another empty one later, and the comparison after the run would
  // then prove nothing.
  ASSERT_NE(before, "");
  ToolRun dry_run = run_tool_in(dry.dir(), 30, BRELMOST_BINARY, {"-n"});
  ToolRun real_run = run_tool_in(real.dir(), 30);
  EXPECT_EQ(dry_run.status, 0);
  EXPECT_EQ(dry_run.errors, "");
  EXPECT_EQ(real_run.status, 1);
  EXPECT_EQ(dry_run.console, real_run.console);
  EXPECT_EQ(file_identity(dry.site / "a.html"), before);
  EXPECT_EQ(read_file(dry.site / "a.html"), pages_before.at("a.html"));
  EXPECT_EQ(read_file(dry.site / "ro.html"), pages_before.at("ro.html"));
  // The log shows the labels a run would write, and no page not saved.
  const std::string log = read_file(dry.site / "BRELMOST.LOG");
  EXPECT_NE(log.find("Size:   12 Byte"), std::string::npos);
  EXPECT_EQ(log.find("PAGE NOT SAVED"), std::string::npos);
  EXPECT_EQ(read_file(dry.site / "BRELMOST.TMP"),
            read_file(real.site / "BRELMOST.TMP"));
}

}  // namespace
