// Measures the file a link names and writes its size behind the link's
// "</a>", such as " (312 KB)", with the href in normal form.
#pragma once

#include "annotate/line_edit.h"
#include "annotate/link_scanner.h"
#include "annotate/run_state.h"

namespace annotate {

// Labels one link whose target gets a label (a plain name, a name with a
// listed ending, or a path: LookUp, target_kind.h), or writes the one
// problem line that says why not; in a check, says what a reader of the
// page would miss.
void label_link(RunState& run, LineEdit& edit, const LinkPieces& link);

// "312 KB": below 10,000 bytes in Byte, then KB, MB and GB at the decimal
// limits 10^4, 10^7 and 10^10, divided by powers of 1024, rounded half up.
Text size_label_of(double file_length);

// The length of a label of the tool's own form (" (", digits, a blank, a
// unit, ")") standing at `at` in the rest, or 0 when there is none.
size_t own_label_length(const LineEdit& edit, size_t at);

}  // namespace annotate
