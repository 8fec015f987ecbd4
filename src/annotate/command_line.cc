/*
 * Turns the program's arguments into an Options value and builds the help and version texts. The
 * parser makes one pass over the arguments and returns early on help, version or an error. It
 * prints nothing and opens no directory: the outcome travels in the action and error fields for
 * the caller to act on.
 */
#include "annotate/command_line.h"

#include <string_view>

#include "build_settings.h"

namespace annotate {

namespace {

// Begins with a blank because it is appended directly to the error messages.
constexpr std::string_view kSeeHelp = " (brelmost --help lists the options)";

}  // namespace

Options parse_command_line(int argc, const char* const* argv) {
  Options options;
  // Once "--" sets this, a leading dash no longer matters: "-- -n" gives the directory "-n" and
  // leaves dry_run false.
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The size test comes first so that arg[0] is not read from an empty argument; it also makes a
    // lone "-" a directory. Options are compared whole, so "-nc" is an unknown option, not -n with
    // -c.
    const bool is_option = !options_ended && arg.size() > 1 && arg[0] == '-';
    if (is_option) {
      if (arg == "--") {
        options_ended = true;
      } else if (arg == "-h" || arg == "--help") {
        options.action = Options::Action::kHelp;
        // Later arguments stay unread: "-h --bogus" yields help, while "--bogus -h" yields the
        // usage error.
        return options;
      } else if (arg == "-V" || arg == "--version") {
        options.action = Options::Action::kVersion;
        return options;
      } else if (arg == "-n" || arg == "--dry-run") {
        options.dry_run = true;
      } else if (arg == "-c" || arg == "--check") {
        options.check = true;
        options.dry_run = true;
      } else {
        options.action = Options::Action::kUsageError;
        options.error =
            "unknown option " + std::string(arg) + std::string(kSeeHelp);
        return options;
      }
      continue;
    }
    // Tests the flag rather than dir.empty(), since an empty argument also counts as the one
    // directory.
    if (options.has_dir) {
      options.action = Options::Action::kUsageError;
      options.error = "one directory at a time: " + std::string(arg) +
                      " is one too many" + std::string(kSeeHelp);
      return options;
    }
    options.has_dir = true;
    options.dir = arg;
  }
  return options;
}

textio::Text help_text() {
  // Each entry becomes one output line; adjacent literals with no comma between them join into a
  // single entry, as with "(312 " and "KB).".
  static constexpr std::string_view kLines[] = {
      "Usage: brelmost [-n] [-c] [DIR]",
      "Writes the size of every linked local file behind its link in the",
      "*.html pages of DIR (the current directory when none is given):",
      "<a href=\"setup\">Setup</a> becomes <a href=\"setup\">Setup</a> (312 "
      "KB).",
      "",
      "  -n, --dry-run  replace no page; the run log and the console show",
      "                 what a run would find and write",
      "  -c, --check    a dry run that also writes one line per missing, empty",
      "                 or wrongly cased link target to standard error, as",
      "                 PAGE:LINE: TARGET: missing (or: empty, or: letter case",
      "                 differs from NAME), and exits 1 when it wrote any",
      "  -h, --help     show this text",
      "  -V, --version  show the version",
      "  --             end of the options",
      "",
      "Written in DIR: the pages that get a size label or a renewed one",
      "(each with the line ends it had), BRELMOST.LOG (the run log),",
      "BRELMOST.DAT (the page list) and BRELMOST.TMP (the last page's work",
      "copy). Nothing else is changed.",
      "",
      "Read in DIR: FILES.FLS, where a line \"url: ADDRESS\" gives the site's",
      "own address and a line \"label: zip pdf tar.gz\" lets links to files",
      "with these endings (also in subdirectories) get a size label.",
      "",
      "Exit status: 0 when the whole job was done; 1 when a page could not be",
      "read or saved, the site file could not be read, or the run log or",
      "page list could not be written (each failure has a line on standard",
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

textio::Text version_text() {
  return "brelmost " + textio::Text(kVersionText) + "\r\n";
}

}  // namespace annotate
