// brelmost: writes the size of every linked local file behind its link in
// the HTML pages of the current directory.
#include "annotate/run.h"
#include "textio/platform.h"

int main() {
  textio::prepare_process();
  annotate::RunState run;
  run.io.disk = textio::current_directory();
  const int status = annotate::run_tool(run);
  textio::release_directory(run.io.disk);
  textio::end_program(run.io, status);
}
