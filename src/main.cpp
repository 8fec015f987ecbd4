// brelmost: writes the size of every linked local file behind its link in
// the HTML pages of a directory.
#include <cstdlib>
#include <string>
#include <vector>

#include "annotate/command_line.h"
#include "annotate/run.h"
#include "annotate/site_walk.h"
#include "platform/console.h"
#include "platform/directory_index.h"
#include "platform/os.h"

namespace {

// A usage error touches nothing: one line, status 2.
[[noreturn]] void usage_error(const std::string& what) {
  platform::write_error("brelmost: " + what + "\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  platform::os::prepare_process();
  // The arguments as the tool's texts are: UTF-8 on every system.
  const std::vector<std::string> args =
      platform::os::command_arguments(argc, argv);
  std::vector<const char*> arg_texts;
  for (const std::string& arg : args) arg_texts.push_back(arg.c_str());
  const annotate::Options options = annotate::parse_command_line(
      static_cast<int>(arg_texts.size()), arg_texts.data());
  switch (options.action) {
    case annotate::Options::Action::kHelp:
      platform::write_console(annotate::help_text());
      return 0;
    case annotate::Options::Action::kVersion:
      platform::write_console(annotate::version_text());
      return 0;
    case annotate::Options::Action::kUsageError:
      usage_error(options.error);
    case annotate::Options::Action::kRun:
      break;
  }
  std::string problem;
  if (options.has_dir &&
      !platform::os::enter_directory(options.run.dir, &problem)) {
    usage_error(options.run.dir + ": " + problem);
  }
  if (options.recursive) {
    return annotate::walk_site(options.run, platform::current_directory());
  }
  annotate::RunState run;
  annotate::set_up_run(run, options.run, platform::current_directory());
  const int status = annotate::run_tool(run);
  platform::release_directory(run.io.disk);
  textio::end_program(run.io, status);
}
