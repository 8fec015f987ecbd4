// What a terminal is shown of the tool's texts.
#include "platform/console.h"

#include <string>
#include <string_view>

#include "platform/file_io.h"
#include "platform/os.h"

namespace platform {

namespace {

bool shows_as_is(unsigned char c) {
  return (c >= 32 && c != 127) || c == '\t' || c == '\r' || c == '\n';
}

// The length of the valid UTF-8 sequence that begins at text[at] (no
// overlong form, no surrogate, nothing past U+10FFFF), or 0.
size_t utf8_sequence_at(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const unsigned lead = byte(0);
  const auto tail = [&](size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return tail(1, low, high) && tail(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return tail(1, low, high) && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string terminal_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      shown += shows_as_is(c) ? static_cast<char>(c) : '?';
      ++at;
      continue;
    }
    const size_t length = utf8_sequence_at(text, at);
    if (length == 0) {
      shown += c <= 0x9F ? '?' : static_cast<char>(c);
      ++at;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      shown += '?';
      at += length;
    } else {
      shown.append(text.substr(at, length));
      at += length;
    }
  }
  return shown;
}

namespace {

// Standard output or standard error: the bytes as they are into a file or
// a pipe; on a terminal as terminal_text() gives them, in the form the
// terminal takes.
void write_standard(bool errors, std::string_view text) {
  const Handle stream = os::standard_stream(errors);
  if (stream == kNoHandle) return;
  if (!os::standard_is_terminal(errors)) {
    write_all(stream, text.data(), text.size());
    return;
  }
  const std::string shown = terminal_text(text);
  if (!os::write_terminal(stream, shown)) {
    write_all(stream, shown.data(), shown.size());
  }
}

}  // namespace

void write_console(std::string_view text) { write_standard(false, text); }

void write_error(std::string_view text) { write_standard(true, text); }

}  // namespace platform
