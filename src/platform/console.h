// What the tool writes to standard output and standard error: the bytes
// as given into a file or a pipe, and on a terminal with every control
// character shown as "?", so that a file name cannot send control
// sequences to the terminal.
//
// Calling sequence: os::prepare_process() once at the start; then
// write_console() and write_error() as often as needed.
//
// Error handling: none is reported (a closed pipe drops what goes to it).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text as a terminal is to show it: every control byte but TAB, CR
// and LF, and DEL, as "?", and so each C1 control (U+0080 to U+009F,
// whose two UTF-8 bytes become one "?", and a byte 0x80 to 0x9F that is
// no part of a valid UTF-8 sequence, which some terminals take as a C1
// control of its own). Every other byte stays as it is.
std::string terminal_text(std::string_view text);
// Writes to standard output at once; on a terminal as terminal_text()
// gives it.
void write_console(std::string_view text);
// The same for standard error.
void write_error(std::string_view text);

}  // namespace platform
