// brelmost: writes the size of every linked local file behind its link in
// the HTML pages of the current directory. Takes no arguments.
#include "annotate/run.h"
#include "textio/platform.h"

int main() {
  textio::prepare_process();
  annotate::RunState run;
  run.io.disk = textio::current_directory();
  annotate::run_tool(run);
  textio::end_program(run.io, 0);
}
