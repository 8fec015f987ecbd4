// Reading the command line, and the help and version texts.
#include "annotate/command_line.h"

#include <string_view>

#include "build_settings.h"

namespace annotate {

namespace {

// Turns the argument list into one Options value and builds the help and version texts.
// parse_command_line walks the arguments once, left to right, and hands each option name to
// take_option, which writes into the shared Options and reports whether reading goes on, ends or
// failed. Nothing is printed and no directory is touched here: the outcome, a usage error
// included, travels back in the returned value.
constexpr std::string_view kSeeHelp = " (brelmost --help lists the options)";

}  // namespace

namespace {

// What one option does to `options`; false for an unknown one. Help and
// version end the reading of the command line.
enum class Met { kOption, kEnds, kUnknown };
// The name arrives with one leading dash removed, so "-h" comes as "h" and "--help" as "-help".
// That keeps the two spellings apart: "-help" with a single dash is read as a group, and its "h"
// already ends the reading.
Met take_option(std::string_view option, Options& options) {
  if (option == "h" || option == "-help") {
    options.action = Options::Action::kHelp;
    return Met::kEnds;
  }
  if (option == "V" || option == "-version") {
    options.action = Options::Action::kVersion;
    return Met::kEnds;
  }
  if (option == "n" || option == "-dry-run") {
    options.run.dry_run = true;
  } else if (option == "c" || option == "-check") {
    // A check sets dry_run too, so code that tests only dry_run also covers it. No option sets a
    // flag back to false, so repeats and the order of -n and -c make no difference.
    options.run.check = true;
    options.run.dry_run = true;
  } else if (option == "q" || option == "-quiet") {
    options.run.quiet = true;
  } else if (option == "r" || option == "-recursive") {
    options.recursive = true;
  } else {
    return Met::kUnknown;
  }
  return Met::kOption;
}

}  // namespace

// With no arguments the loop is skipped and the defaults stand, which means action kRun and
// has_dir false. On an early return the flags met so far stay set, so action has to be looked at
// first.
Options parse_command_line(int argc, const char* const* argv) {
  Options options;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" or an empty argument is taken as DIR, as is everything after "--". The size test
    // also keeps arg[1] and the count below in range.
    const bool is_option = !options_ended && arg.size() > 1 && arg[0] == '-';
    if (is_option) {
      // This has to come before the split into options, where "--" would be looked up as "-" and
      // rejected. A second "--" is a DIR.
      if (arg == "--") {
        options_ended = true;
        continue;
      }
      // "--name" is one long option; "-abc" is "-a -b -c", each acting
      // where it is met.
      const bool is_long = arg[1] == '-';
      // For "-nc" the count is 2 and the passes take "n" and "c"; for "--check" it is 1 and the
      // single pass takes "-check".
      const size_t count = is_long ? 1 : arg.size() - 1;
      for (size_t k = 0; k < count; ++k) {
        const std::string_view option =
            is_long ? arg.substr(1) : arg.substr(1 + k, 1);
        switch (take_option(option, options)) {
          case Met::kOption:
            break;
          case Met::kEnds:
            // take_option has already set the action. Later arguments stay unread, so "-h -x"
            // gives help while "-x -h" gives a usage error.
            return options;
          case Met::kUnknown:
            options.action = Options::Action::kUsageError;
            // The dash put back here restores what was typed: "--foo" is reported whole, and "-nx"
            // as "-x".
            options.error = "unknown option -" + std::string(option) +
                            std::string(kSeeHelp);
            return options;
        }
      }
      continue;
    }
    // has_dir is tested rather than the directory's text, so an empty argument counts as the one
    // DIR as well.
    if (options.has_dir) {
      options.action = Options::Action::kUsageError;
      options.error = "one directory at a time: " + std::string(arg) +
                      " is one too many" + std::string(kSeeHelp);
      return options;
    }
    options.has_dir = true;
    options.run.dir = arg;
  }
  return options;
}

// Each array entry is one output line and holds no line end of its own; an empty entry gives a
// blank line. Neighbouring literals without a comma between them join into one entry, as with
// "(312 " and "KB).".
textio::Text help_text() {
  static constexpr std::string_view kLines[] = {
      "Usage: brelmost [-n] [-c] [-q] [-r] [DIR]",
      "Writes the size of every linked local file behind its link in the",
      "*.html pages of DIR (the current directory when none is given):",
      "<a href=\"setup\">Setup</a> becomes <a href=\"setup\">Setup</a> (312 "
      "KB).",
      "",
      "  -n, --dry-run    replace no page; the run log and the console show",
      "                   what a run would find and write",
      "  -c, --check      a dry run that writes no file at all and checks",
      "                   every local link (pages, files, directories): one",
      "                   line per broken one to standard error, as",
      "                   PAGE:LINE: TARGET: missing (or: empty, or: letter",
      "                   case differs from NAME); exits 1 when it wrote any",
      "  -q, --quiet      no console texts on standard output",
      "  -r, --recursive  DIR and every directory below it that holds a page,",
      "                   each its own run; a directory without a FILES.FLS",
      "                   uses the nearest one above it, and links may begin",
      "                   at DIR (/downloads/x.zip) or climb (../x.zip)",
      "  -h, --help       show this text",
      "  -V, --version    show the version",
      "  --               end of the options",
      "Short options may be grouped: -nc is -n -c. For a CI step:",
      "brelmost -c -r site",
      "",
      "Written in each directory with a page (never with -c): the pages that",
      "get a size label or a renewed one (each with the line ends it had),",
      "BRELMOST.LOG (the run log), BRELMOST.DAT (the page list) and",
      "BRELMOST.TMP (the last page's work copy). Nothing else is changed.",
      "",
      "Read in DIR: FILES.FLS, where a line \"url: ADDRESS\" gives the site's",
      "own address, a line \"label: zip pdf tar.gz\" lets links to files",
      "with these endings (also in subdirectories) get a size label, and a",
      "line \"note: HTML\" gives the note that labelled pages get in place of",
      "their </body> (\"note:\" alone: none).",
      "",
      "Exit status: 0 when the whole job was done; 1 when a page could not be",
      "read or saved, a file could not be looked up, the site file could not",
      "be read, the run log or page list could not be written, or another",
      "run was at work in the directory (each failure has a line on standard",
      "error; with -c, also when a link target has a problem); 2 for a",
      "command-line error.",
  };
  textio::Text text;
  for (std::string_view line : kLines) {
    text.append(line);
    text += "\r\n";
  }
  return text;
}

// The line end is part of the result, as in help_text.
textio::Text version_text() {
  return "brelmost " + textio::Text(kVersionText) + "\r\n";
}

}  // namespace annotate
