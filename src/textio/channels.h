// Numbered text channels: 0 is the console, 1 to 254 are files opened in
// mode "I" (input), "O" (output) or "R" (read-write).
//
// Calling sequence: open_channel, then read_line / write_line and the
// like, then close_channel (close_all at the end of a run).
//
// Error handling: the reads and writes themselves report nothing: a
// failure shows in what they give back (an empty line, a length of 0, an
// end of file at once, a dropped write), and the channel keeps its first
// one, which channel_problem() says ("cannot write: <reason>"). An open
// that fails gives false and leaves why in Channels::problem; a close that
// finds the file not written whole gives false.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "textio/text.h"

namespace textio {

inline constexpr int kConsole = 0;
inline constexpr int kLastChannel = 254;
// Written bytes gather in a buffer of this size: at most that much of a
// file being written is missing from it at any moment.
inline constexpr size_t kChannelBuffer = 8192;
// A scratch file that nobody reads before it is closed may gather this
// much instead: a page's work copy then costs a write or two, not one
// every 8 KB.
inline constexpr size_t kScratchBuffer = 65536;
// Reading fills a larger buffer: what a reader takes in at once is seen by
// nobody, and a page then costs a few reads instead of one every 8 KB.
inline constexpr size_t kReadBuffer = 65536;
// The bytes a kept file's failed writes may leave waiting for room.
inline constexpr size_t kHeldBytes = size_t{1} << 20;

struct Channel {
  bool open = false;
  char mode = 0;  // 'I', 'O' or 'R'
  platform::Handle handle = platform::kNoHandle;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;         // writing: bytes the buffer gathers
  size_t start = 0;            // reading: unread bytes are buffer[start, end)
  size_t end = 0;              // writing: pending bytes are buffer[0, end)
  int64_t length_at_open = 0;  // mode "I"
  // mode "I": buffer[0, lines_end) ends with the last LF of the buffer that
  // lies within the file's length at the open (0: none)
  size_t lines_end = 0;
  int64_t consumed = 0;  // mode "I": bytes of the file taken so far
  // mode "I": the bytes that ended the line read last ("", "\n", "\r\n",
  // "\r\r\n", or "\r" for a CR that was the file's last byte)
  std::string_view line_end;
  bool end_flag = false;  // mode "I": a read met the end of the file
  bool faulted = false;   // a read, write or flush went wrong
  int error = 0;          // the system's reason for the first fault
  int64_t written = 0;    // bytes the file accepted
  // A kept file (the run log, the page list) is never holed: bytes that it
  // did not take wait here, in their order, and are tried again at the
  // next write and at the close, where a file that still lacks some is
  // cut behind its last whole line. Past kHeldBytes nothing more waits
  // and nothing later is written.
  bool retries = false;
  std::string held;
  bool overflowed = false;
  int64_t line_end_written = 0;  // just behind the last LF the file took
  // Bytes kept back on the caller's word, in order, until it lets them go
  // (the run log while a page's replacement is still under way).
  bool holding = false;
  KeptBytes kept_back;
  platform::Source source;  // mode "I": the file read, where it lies
  bool borrowed = false;    // the handle is the caller's (attach_channel)
  // The buffer of the channel's last file, kept for the next one of the
  // same buffer size (see take_buffer in channels.cc).
  std::unique_ptr<char[]> kept;
  size_t kept_capacity = 0;
};

// The channel table of a run and the directory its file names live in.
struct Channels {
  platform::Disk disk;
  std::array<Channel, kLastChannel + 1> table;
  // Why the last open that failed did, in a few words; how the last open
  // of mode "I" went.
  std::string problem;
  platform::Opened last_input = platform::Opened::kNoFile;
  // Console texts not written yet (see flush_console).
  std::string console;
  // Console texts are dropped (the run was asked to be quiet).
  bool quiet = false;
};

// Opens `name` on `channel` in mode "I", "O" or "R" (either letter case).
// An open channel, a channel outside 1-254 and an unknown mode do nothing.
// Mode "O" opens one of the tool's own files (see open_own_file), as
// `kind` says. Written bytes gather in `write_buffer` bytes
// (kChannelBuffer or kScratchBuffer). True when the channel is open now
// with the file; otherwise io.problem says why.
// For mode "I", `listed` tells that `name` is a page of the directory's
// listing (see open_source).
bool open_channel(Channels& io, std::string_view mode, int channel,
                  std::string_view name, size_t write_buffer = kChannelBuffer,
                  platform::OwnFile kind = platform::OwnFile::kKept,
                  bool listed = false);
// Puts `handle`, a file open for writing, on `channel` in mode "O" (a
// page's new file): written bytes gather in `write_buffer` bytes. The
// handle stays the caller's: closing the channel writes out what waits
// and leaves the handle open. False for a channel that is open or out of
// range.
bool attach_channel(Channels& io, int channel, platform::Handle handle,
                    size_t write_buffer);
// The next line of an "I" channel without its line end: LF, CR LF and
// CR CR LF end a line, a CR that is the file's last byte is dropped, and
// every other byte (lone CR, NUL, Ctrl-Z) stays. After the end: the empty
// text. A channel that is not open leaves `line` as it was.
void read_line(Channels& io, int channel, Text& line);
// The same, for a file that someone else may have made to be read without
// end: at most `keep` bytes of the line are kept (the rest of a longer
// line is read past), and no byte at or past offset `stop_at` of the file
// is read (a line that reaches it ends there).
void read_line_within(Channels& io, int channel, Text& line, size_t keep,
                      int64_t stop_at);
// The same line as a view, valid until the channel is read again or
// closed: into the channel's buffer when the line lies wholly in it (the
// common case, which copies nothing), else gathered in `spill`. A channel
// that is not open for input gives the empty view.
std::string_view read_line_view(Channels& io, int channel, Text& spill);
// Whether the file of an "I" channel, up to its length at the open, holds
// a line whose text is longer than `bound` bytes. Asked without moving
// the channel's position; only a file longer than `bound` is read for it.
bool holds_line_longer_than(const Channels& io, int channel, int64_t bound);
// The bytes that ended the line that read_line or read_line_view gave
// last, so that a line can go back with the very line end it had: LF,
// CR LF or CR CR LF, a CR that was the file's last byte, or nothing for a
// last line without one.
std::string_view line_end(const Channels& io, int channel);
// The whole lines that lie in the read buffer from the next unread byte
// on, as one view that ends with an LF: empty when the next line reaches
// past the buffer or the file's end, or when the channel is not open for
// input. Nothing is consumed; an empty buffer is filled first. Valid until
// the channel is read again.
std::string_view buffered_lines(Channels& io, int channel);
// Takes from `from` the whole lines of buffered_lines() whose LF lies
// before offset `before` and writes their bytes, line ends and all, to
// `to` unchanged (dropped when `to` is not open for writing). Gives the
// bytes taken; a page's plain lines pass this way a block at a time.
size_t pass_lines(Channels& io, int from, int to, size_t before);
// True when an "I" channel has no more data, and for every channel that is
// not open for input.
bool end_of_file(Channels& io, int channel);
void write_text(Channels& io, int channel, std::string_view text);
// The text, then CR LF.
void write_line(Channels& io, int channel, std::string_view text);
// The text, then `end`: a page line goes back with the line end it had.
void write_line_ending(Channels& io, int channel, std::string_view text,
                       std::string_view end);
// The file's current length (pending bytes written out first); 0 when the
// channel is not open.
int64_t file_length(Channels& io, int channel);
bool channel_open(const Channels& io, int channel);
// Bytes of an "I" channel's file taken so far (where the next line begins).
int64_t bytes_consumed(const Channels& io, int channel);
// The bytes [from, to) of an "I" channel's file where they still lie in its
// read buffer, else the empty view.
std::string_view buffered_bytes(const Channels& io, int channel, int64_t from,
                                int64_t to);
// The line ends (LF) among the bytes of an "I" channel's file from *from
// up to `to`: from its read buffer where they lie there, else from the
// file itself (its position stays). *from moves to where the count got:
// `to`, or short of it where the file ended or could not be read.
int64_t count_line_ends(const Channels& io, int channel, int64_t* from,
                        int64_t to);
// Bytes of the channel's file accepted so far.
int64_t bytes_written(const Channels& io, int channel);
// The file an "I" channel reads, where it lies and how it was when opened.
const platform::Source& channel_source(const Channels& io, int channel);
// The same, for replacing the page it reads (which may close its handle).
platform::Source& channel_source(Channels& io, int channel);
// Takes the file an "I" channel reads away from it, handle and all, for a
// replacement that outlasts the channel; the channel reads nothing more.
platform::Source take_channel_source(Channels& io, int channel);
// Why a read or write of the channel failed ("cannot write: <reason>"), or
// the empty text when none did.
std::string channel_problem(const Channels& io, int channel);
// Writes out what the channel gathered (a kept file's refused bytes keep
// waiting).
void flush_channel(Channels& io, int channel);
// Keeps what is written to the channel back from now on (or writes it
// through again); what was kept back stays until release_kept_back.
void keep_back(Channels& io, int channel, bool on);
// How many bytes the channel keeps back.
size_t kept_back_size(const Channels& io, int channel);
// Lets the first `count` bytes kept back go on to the file, in order.
void release_kept_back(Channels& io, int channel, size_t count);
// Whether bytes that the channel's file refused wait to be tried again.
bool channel_waiting(const Channels& io, int channel);
// Writes out the buffer and closes. True when the channel was open and
// every read, write and the close itself went without error (for a kept
// file: when it took every byte in the end); otherwise io.problem says
// what failed.
bool close_channel(Channels& io, int channel);
void close_all(Channels& io);
// Removes the named file; a missing file or a directory is left alone.
void delete_file(Channels& io, std::string_view name);
// Writes out the console texts gathered so far. They go out at the latest
// when 64 KiB wait, when the caller says a page ended, and before the
// process ends.
void flush_console(Channels& io);
// Drops every console text from now on (or shows them again).
void set_console_quiet(Channels& io, bool quiet);
// Closes every channel and ends the process.
[[noreturn]] void end_program(Channels& io, int status);

}  // namespace textio
