// The numbered text channels over the system's files: buffered reads of
// whole lines up to the length a file had at its open, buffered writes
// that a kept file never loses to a full disk, and output kept back on
// the caller's word (channels.h).
#include "textio/channels.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/opening.h"
#include "platform/os.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace textio {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

Channel* file_channel(Channels& io, int channel) {
  if (channel < 1 || channel > kLastChannel) return nullptr;
  Channel& entry = io.table[static_cast<size_t>(channel)];
  return entry.open ? &entry : nullptr;
}

// Pending output goes to the file; a refusal loses it, as a full disk does.
void fault(Channel& ch) {
  if (!ch.faulted) ch.error = platform::os::last_error();
  ch.faulted = true;
}

// Counts bytes the file took, and where its last whole line ends.
void note_written(Channel& ch, std::string_view bytes) {
  const size_t lf = bytes.rfind('\n');
  if (lf != std::string_view::npos) {
    ch.line_end_written = ch.written + static_cast<int64_t>(lf) + 1;
  }
  ch.written += static_cast<int64_t>(bytes.size());
}

// Tries the bytes that wait for room again.
void retry_held(Channel& ch) {
  if (ch.held.empty()) return;
  const size_t done =
      platform::write_accepted(ch.handle, ch.held.data(), ch.held.size());
  note_written(ch, std::string_view(ch.held).substr(0, done));
  ch.held.erase(0, done);
  if (!ch.held.empty() && ch.error == 0) ch.error = platform::os::last_error();
}

// Bytes for the file: written, or, for a kept file, left waiting behind
// those that wait already, so that the file never gets a later byte
// before an earlier one.
void emit(Channel& ch, std::string_view bytes) {
  if (!ch.retries) {
    if (platform::write_all(ch.handle, bytes.data(), bytes.size())) {
      ch.written += static_cast<int64_t>(bytes.size());
    } else {
      fault(ch);
    }
    return;
  }
  retry_held(ch);
  // Bytes were let go once more waited than may: nothing after them may
  // reach the file, which ends, at its close, before the first of them.
  if (ch.overflowed) return;
  size_t done = 0;
  if (ch.held.empty()) {
    done = platform::write_accepted(ch.handle, bytes.data(), bytes.size());
    note_written(ch, bytes.substr(0, done));
    if (done < bytes.size() && ch.error == 0)
      ch.error = platform::os::last_error();
  }
  bytes.remove_prefix(done);
  if (bytes.empty()) return;
  if (ch.held.size() + bytes.size() > kHeldBytes) {
    ch.overflowed = true;
    return;
  }
  ch.held.append(bytes);
}

void flush(Channel& ch) {
  if (ch.mode == 'I' || ch.end == 0) return;
  emit(ch, std::string_view(ch.buffer.get(), ch.end));
  ch.end = 0;
}

// At the close of a kept file: the bytes that wait are tried a last time;
// a file that still lacks some ends behind its last whole line, so that it
// holds the beginning of what it was to hold, and counts as faulted.
void finish_kept(Channel& ch) {
  retry_held(ch);
  if (ch.held.empty() && !ch.overflowed) return;
  if (!platform::os::truncate_file(ch.handle, ch.line_end_written) &&
      ch.error == 0) {
    ch.error = platform::os::last_error();
  }
  ch.faulted = true;
}

void put(Channel& ch, std::string_view bytes) {
  if (ch.mode == 'I' || bytes.empty()) return;
  if (ch.holding) {
    keep_bytes(ch.kept_back, bytes);
    return;
  }
  if (ch.end + bytes.size() <= ch.capacity) {
    memcpy(ch.buffer.get() + ch.end, bytes.data(), bytes.size());
    ch.end += bytes.size();
    if (ch.end == ch.capacity) flush(ch);
    return;
  }
  flush(ch);
  if (bytes.size() < ch.capacity) {
    memcpy(ch.buffer.get(), bytes.data(), bytes.size());
    ch.end = bytes.size();
    return;
  }
  // A long line goes out directly instead of in buffer-sized steps.
  emit(ch, bytes);
}

// The text and its line end into an output buffer.
void append_line(Channel& ch, std::string_view text,
                 std::string_view end = kLineEnd) {
  if (!ch.holding && ch.end + text.size() + end.size() < ch.capacity) {
    // The common case, a line that fits: one copy and the few bytes.
    char* at = ch.buffer.get() + ch.end;
    if (!text.empty()) memcpy(at, text.data(), text.size());
    if (!end.empty()) memcpy(at + text.size(), end.data(), end.size());
    ch.end += text.size() + end.size();
    return;
  }
  put(ch, text);
  put(ch, end);
}

// A buffer of `capacity` bytes for the file the channel opens next: the
// one its last file had, where the size is the same. A run opens a page
// channel and a new file for every page; a fresh 64 KiB each time would
// cost an allocation and the kernel's zeroing of new memory per page.
std::unique_ptr<char[]> take_buffer(Channel& ch, size_t capacity) {
  if (ch.kept != nullptr && ch.kept_capacity == capacity) {
    ch.kept_capacity = 0;
    return std::move(ch.kept);
  }
  return std::make_unique_for_overwrite<char[]>(capacity);
}

// Empties the channel, keeping its buffer for the next file.
void reset(Channel& ch) {
  std::unique_ptr<char[]> buffer = std::move(ch.buffer);
  const size_t capacity = ch.capacity;
  ch = Channel{};
  ch.kept = std::move(buffer);
  ch.kept_capacity = ch.kept != nullptr ? capacity : 0;
}

// Refills the read buffer; false at the end of the file or on an error.
bool refill(Channel& ch) {
  ch.start = 0;
  ch.end = 0;
  ch.lines_end = 0;
  // A file is read up to the length it had when it was opened: bytes that
  // another program appends meanwhile are no part of it.
  const int64_t left_to_read = ch.length_at_open - ch.consumed;
  const int64_t got =
      left_to_read <= 0
          ? 0
          : platform::os::read_some(
                ch.handle, ch.buffer.get(),
                static_cast<size_t>(std::min<int64_t>(
                    left_to_read, static_cast<int64_t>(kReadBuffer))));
  if (got > 0) {
    ch.end = static_cast<size_t>(got);
    // Found once per fill, so that asking for the buffer's whole lines
    // costs nothing however often it is asked. Bytes beyond the length at
    // the open are no part of the page's lines.
    const int64_t left = ch.length_at_open - ch.consumed;
    size_t cut = left <= 0 ? 0 : std::min(ch.end, static_cast<size_t>(left));
    const char* bytes = ch.buffer.get();
    while (cut > 0 && bytes[cut - 1] != '\n') --cut;
    ch.lines_end = cut;
    return true;
  }
  if (got < 0) fault(ch);
  ch.end_flag = true;
  return false;
}

// A line end is LF with up to two CRs of the line right before it.
size_t without_line_end_crs(const char* line, size_t size) {
  for (int i = 0; i < 2 && size > 0 && line[size - 1] == '\r'; ++i) --size;
  return size;
}

// The line end that an LF with `crs` line-end CRs before it makes.
std::string_view end_of(size_t crs) {
  static constexpr std::string_view kEnds[] = {"\n", "\r\n", "\r\r\n"};
  return kEnds[crs];
}

void drop_line_end_crs(Channel& ch, Text& line) {
  const size_t kept = without_line_end_crs(line.data(), line.size());
  ch.line_end = end_of(line.size() - kept);
  line.resize(kept);
}

// The next line gathered into `line` from wherever it lies: in the rest
// of the buffer, across refills, or cut short by the end of the file.
void gather_line(Channel& ch, Text& line) {
  line.clear();
  ch.line_end = {};
  if (ch.end_flag) return;
  for (;;) {
    if (ch.start == ch.end && !refill(ch)) {
      // The end of the file ends the line; a CR as the last byte goes.
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
        ch.line_end = "\r";
      }
      return;
    }
    const char* from = ch.buffer.get() + ch.start;
    size_t available = ch.end - ch.start;
    const void* lf = memchr(from, '\n', available);
    size_t take =
        lf ? static_cast<size_t>(static_cast<const char*>(lf) - from) + 1
           : available;
    line.append(from, lf ? take - 1 : take);
    ch.start += take;
    ch.consumed += static_cast<int64_t>(take);
    if (lf) {
      drop_line_end_crs(ch, line);
      return;
    }
  }
}

// gather_line for a reader that must not be made to hold or read without
// bound: at most `keep` bytes of the line are kept (the rest of a longer
// line is read past), and nothing at or past offset `stop_at` is read (a
// line that reaches it ends there, as at the end of the file).
void gather_line_within(Channel& ch, Text& line, size_t keep, int64_t stop_at) {
  line.clear();
  ch.line_end = {};
  if (ch.end_flag) return;
  // Two bytes more than kept: the CRs of a line end are dropped from what
  // was gathered.
  const size_t room = keep + 2;
  for (;;) {
    // The bound and the end of the file end a line alike: a CR as its last
    // byte goes.
    if (ch.consumed >= stop_at || (ch.start == ch.end && !refill(ch))) {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
        ch.line_end = "\r";
      }
      break;
    }
    const char* from = ch.buffer.get() + ch.start;
    const size_t available = static_cast<size_t>(std::min<int64_t>(
        static_cast<int64_t>(ch.end - ch.start), stop_at - ch.consumed));
    const void* lf = memchr(from, '\n', available);
    const size_t take =
        lf ? static_cast<size_t>(static_cast<const char*>(lf) - from) + 1
           : available;
    const size_t bytes = lf ? take - 1 : take;
    if (line.size() < room) {
      line.append(from, std::min(bytes, room - line.size()));
    }
    ch.start += take;
    ch.consumed += static_cast<int64_t>(take);
    if (lf) {
      drop_line_end_crs(ch, line);
      break;
    }
  }
  if (line.size() > keep) line.resize(keep);
}

}  // namespace

bool open_channel(Channels& io, std::string_view mode, int channel,
                  std::string_view name, size_t write_buffer,
                  platform::OwnFile kind, bool listed) {
  if (channel < 1 || channel > kLastChannel || mode.size() != 1) return false;
  Channel& ch = io.table[static_cast<size_t>(channel)];
  if (ch.open) return false;
  char letter = static_cast<char>(mode[0] & ~0x20);  // upper case
  if (letter != 'I' && letter != 'O' && letter != 'R') return false;
  // The buffer comes first: running out of memory after the open would
  // leave the channel bound to the file with no buffer, and its descriptor
  // open.
  const size_t capacity = letter == 'I' ? kReadBuffer : write_buffer;
  if (capacity == 0) return false;
  std::unique_ptr<char[]> buffer = take_buffer(ch, capacity);
  platform::Handle handle = platform::kNoHandle;
  platform::Source source;
  io.problem.clear();
  switch (letter) {
    case 'I':
      io.last_input =
          platform::open_source(io.disk, name, &source, &io.problem, listed);
      handle = source.handle;
      break;
    case 'O':
      handle = platform::open_own_file(io.disk, name, kind, &io.problem);
      break;
    default:  // 'R'
      handle = platform::open_for_update(io.disk, name);
      if (handle == platform::kNoHandle) io.problem = "cannot open";
      break;
  }
  if (handle == platform::kNoHandle) {
    ch.kept = std::move(buffer);
    ch.kept_capacity = capacity;
    return false;
  }
  ch = Channel{};
  ch.open = true;
  ch.mode = letter;
  ch.handle = handle;
  ch.buffer = std::move(buffer);
  ch.capacity = capacity;
  if (letter == 'I') ch.length_at_open = source.opened.size;
  ch.retries = letter == 'O' && kind == platform::OwnFile::kKept;
  ch.source = std::move(source);
  return true;
}

bool attach_channel(Channels& io, int channel, platform::Handle handle,
                    size_t write_buffer) {
  if (channel < 1 || channel > kLastChannel || write_buffer == 0) return false;
  Channel& ch = io.table[static_cast<size_t>(channel)];
  if (ch.open) return false;
  std::unique_ptr<char[]> buffer = take_buffer(ch, write_buffer);
  ch = Channel{};
  ch.open = true;
  ch.mode = 'O';
  ch.handle = handle;
  ch.buffer = std::move(buffer);
  ch.capacity = write_buffer;
  ch.borrowed = true;
  return true;
}

void read_line(Channels& io, int channel, Text& line) {
  Channel* ch = file_channel(io, channel);
  if (ch == nullptr || ch->mode != 'I') return;
  gather_line(*ch, line);
}

void read_line_within(Channels& io, int channel, Text& line, size_t keep,
                      int64_t stop_at) {
  Channel* ch = file_channel(io, channel);
  if (ch == nullptr || ch->mode != 'I') return;
  gather_line_within(*ch, line, keep, stop_at);
}

std::string_view read_line_view(Channels& io, int channel, Text& spill) {
  Channel* ch = file_channel(io, channel);
  if (ch == nullptr || ch->mode != 'I') return {};
  const char* from = ch->buffer.get() + ch->start;
  const size_t available = ch->end - ch->start;
  const void* lf = available > 0 ? memchr(from, '\n', available) : nullptr;
  if (lf == nullptr) {
    // Cut by the buffer's end or the file's: gathered the careful way.
    gather_line(*ch, spill);
    return spill;
  }
  const size_t take =
      static_cast<size_t>(static_cast<const char*>(lf) - from) + 1;
  ch->start += take;
  ch->consumed += static_cast<int64_t>(take);
  const size_t kept = without_line_end_crs(from, take - 1);
  ch->line_end = end_of(take - 1 - kept);
  return std::string_view(from, kept);
}

bool holds_line_longer_than(const Channels& io, int channel, int64_t bound) {
  if (!channel_open(io, channel)) return false;
  const Channel& ch = io.table[static_cast<size_t>(channel)];
  if (ch.mode != 'I' || ch.length_at_open <= bound) return false;
  // Read past the channel's own position, which stays where it is.
  std::unique_ptr<char[]> buffer =
      std::make_unique_for_overwrite<char[]>(kReadBuffer);
  int64_t line = 0;  // bytes of the line so far, CRs included
  // How many of its last bytes are CRs (up to two, which a line end
  // would take), so that its text is known at its LF.
  int crs = 0;
  for (int64_t at = 0; at < ch.length_at_open;) {
    const int64_t want = std::min<int64_t>(kReadBuffer, ch.length_at_open - at);
    const int64_t got = platform::os::read_at(ch.handle, buffer.get(),
                                              static_cast<size_t>(want), at);
    if (got <= 0) return false;  // the read itself will say what failed
    for (const char* p = buffer.get(); p < buffer.get() + got;) {
      const char* const end = buffer.get() + got;
      const void* lf = memchr(p, '\n', static_cast<size_t>(end - p));
      const char* const stop = lf ? static_cast<const char*>(lf) : end;
      if (stop > p) {
        int trailing = 0;
        for (const char* q = stop; q > p && trailing < 2 && q[-1] == '\r';
             --q) {
          ++trailing;
        }
        // Bytes that are all CRs add to those the line ended in so far.
        crs = trailing == stop - p ? std::min(2, crs + trailing) : trailing;
      }
      line += stop - p;
      if (lf == nullptr) break;
      if (line - crs > bound) return true;
      line = 0;
      crs = 0;
      p = stop + 1;
    }
    at += got;
  }
  // The last line, without a line end; a CR as the file's last byte goes.
  return line - (crs > 0 ? 1 : 0) > bound;
}

std::string_view line_end(const Channels& io, int channel) {
  if (!channel_open(io, channel)) return {};
  return io.table[static_cast<size_t>(channel)].line_end;
}

std::string_view buffered_lines(Channels& io, int channel) {
  Channel* ch = file_channel(io, channel);
  if (ch == nullptr || ch->mode != 'I') return {};
  if (ch->start == ch->end && !ch->end_flag &&
      ch->consumed < ch->length_at_open) {
    refill(*ch);
  }
  if (ch->lines_end <= ch->start) return {};
  return std::string_view(ch->buffer.get() + ch->start,
                          ch->lines_end - ch->start);
}

size_t pass_lines(Channels& io, int from, int to, size_t before) {
  Channel* in = file_channel(io, from);
  if (in == nullptr || in->mode != 'I' || in->lines_end <= in->start) {
    return 0;
  }
  const char* const lines = in->buffer.get() + in->start;
  const size_t whole = in->lines_end - in->start;  // ends with an LF
  // The lines in front of `before` end at the last LF before it.
  size_t at = std::min(before, whole);
  while (at > 0 && lines[at - 1] != '\n') --at;
  if (at == 0) return 0;
  // Every line goes back with its own line end: the block is its bytes.
  // They are taken even when `to` takes nothing, as write_line drops what
  // a channel that is not open for writing is given.
  Channel* out = file_channel(io, to);
  if (out != nullptr && out->mode != 'I') put(*out, {lines, at});
  in->start += at;
  in->consumed += static_cast<int64_t>(at);
  size_t crs = 0;
  while (crs < 2 && at >= crs + 2 && lines[at - 2 - crs] == '\r') ++crs;
  in->line_end = end_of(crs);
  return at;
}

bool end_of_file(Channels& io, int channel) {
  Channel* ch = file_channel(io, channel);
  // Only input channels have data, so a loop that reads until the end
  // ends on every channel.
  if (ch == nullptr || ch->mode != 'I') return true;
  return ch->end_flag || ch->consumed >= ch->length_at_open;
}

// Console texts gather and go out when this much waits, when a page ends
// and before the run ends: a write per target word would cost a system
// call per link.
constexpr size_t kConsoleBuffer = 65536;

void to_console(Channels& io, std::string_view text, std::string_view end) {
  if (io.quiet) return;
  io.console.append(text);
  io.console.append(end);
  if (io.console.size() >= kConsoleBuffer) flush_console(io);
}

void write_text(Channels& io, int channel, std::string_view text) {
  if (channel == kConsole) {
    to_console(io, text, {});
    return;
  }
  if (Channel* ch = file_channel(io, channel)) put(*ch, text);
}

void write_line(Channels& io, int channel, std::string_view text) {
  if (channel == kConsole) {
    to_console(io, text, kLineEnd);
    return;
  }
  Channel* ch = file_channel(io, channel);
  if (ch == nullptr || ch->mode == 'I') return;
  append_line(*ch, text);
}

void write_line_ending(Channels& io, int channel, std::string_view text,
                       std::string_view end) {
  Channel* ch = file_channel(io, channel);
  if (ch == nullptr || ch->mode == 'I') return;
  append_line(*ch, text, end);
}

int64_t file_length(Channels& io, int channel) {
  Channel* ch = file_channel(io, channel);
  if (ch == nullptr) return 0;
  flush(*ch);
  const int64_t length = platform::os::length_of_file(ch->handle);
  return length < 0 ? 0 : length;
}

bool channel_open(const Channels& io, int channel) {
  if (channel < 1 || channel > kLastChannel) return false;
  return io.table[static_cast<size_t>(channel)].open;
}

int64_t bytes_consumed(const Channels& io, int channel) {
  if (!channel_open(io, channel)) return 0;
  return io.table[static_cast<size_t>(channel)].consumed;
}

std::string_view buffered_bytes(const Channels& io, int channel, int64_t from,
                                int64_t to) {
  if (!channel_open(io, channel) || from >= to) return {};
  const Channel& ch = io.table[static_cast<size_t>(channel)];
  if (ch.mode != 'I') return {};
  // buffer[0] holds the byte at this offset of the file.
  const int64_t base = ch.consumed - static_cast<int64_t>(ch.start);
  if (from < base || to > base + static_cast<int64_t>(ch.end)) return {};
  return std::string_view(ch.buffer.get() + (from - base),
                          static_cast<size_t>(to - from));
}

int64_t count_line_ends(const Channels& io, int channel, int64_t* from,
                        int64_t to) {
  // Line ends close together lie in the read buffer still.
  const std::string_view held = buffered_bytes(io, channel, *from, to);
  if (!held.empty()) {
    *from = to;
    return std::count(held.begin(), held.end(), '\n');
  }
  const platform::Handle file = channel_source(io, channel).handle;
  int64_t count = 0;
  char buffer[65536];
  while (file != platform::kNoHandle && *from < to) {
    const int64_t want =
        std::min<int64_t>(static_cast<int64_t>(sizeof buffer), to - *from);
    const int64_t got =
        platform::os::read_at(file, buffer, static_cast<size_t>(want), *from);
    if (got <= 0) break;
    count += std::count(buffer, buffer + got, '\n');
    *from += got;
  }
  return count;
}

int64_t bytes_written(const Channels& io, int channel) {
  if (!channel_open(io, channel)) return 0;
  const Channel& ch = io.table[static_cast<size_t>(channel)];
  return ch.written + static_cast<int64_t>(ch.mode == 'I' ? 0 : ch.end);
}

const platform::Source& channel_source(const Channels& io, int channel) {
  static const platform::Source kNone;
  if (!channel_open(io, channel)) return kNone;
  return io.table[static_cast<size_t>(channel)].source;
}

platform::Source& channel_source(Channels& io, int channel) {
  static platform::Source none;
  if (!channel_open(io, channel)) {
    none = platform::Source{};
    return none;
  }
  return io.table[static_cast<size_t>(channel)].source;
}

platform::Source take_channel_source(Channels& io, int channel) {
  Channel* ch = file_channel(io, channel);
  if (ch == nullptr || ch->mode != 'I') return platform::Source{};
  platform::Source source = std::move(ch->source);
  ch->source = platform::Source{};
  ch->handle = platform::kNoHandle;
  ch->end_flag = true;
  return source;
}

std::string channel_problem(const Channels& io, int channel) {
  if (!channel_open(io, channel)) return {};
  const Channel& ch = io.table[static_cast<size_t>(channel)];
  if (!ch.faulted) return {};
  return (ch.mode == 'I' ? "cannot read: " : "cannot write: ") +
         platform::os::reason_of(ch.error);
}

void keep_back(Channels& io, int channel, bool on) {
  if (Channel* ch = file_channel(io, channel)) ch->holding = on;
}

size_t kept_back_size(const Channels& io, int channel) {
  if (!channel_open(io, channel)) return 0;
  const Channel& ch = io.table[static_cast<size_t>(channel)];
  return kept_size(ch.kept_back);
}

void release_kept_back(Channels& io, int channel, size_t count) {
  Channel* ch = file_channel(io, channel);
  if (ch == nullptr) return;
  const bool holding = std::exchange(ch->holding, false);
  put(*ch, kept_front(ch->kept_back, count));
  ch->holding = holding;
  let_go_kept(ch->kept_back, count);
}

void flush_channel(Channels& io, int channel) {
  if (Channel* ch = file_channel(io, channel)) flush(*ch);
}

bool channel_waiting(const Channels& io, int channel) {
  if (!channel_open(io, channel)) return false;
  const Channel& ch = io.table[static_cast<size_t>(channel)];
  return !ch.held.empty() || ch.overflowed;
}

bool close_channel(Channels& io, int channel) {
  Channel* ch = file_channel(io, channel);
  if (ch == nullptr) return false;
  // Nothing kept back is lost at the close.
  ch->holding = false;
  put(*ch, kept_front(ch->kept_back, SIZE_MAX));
  ch->kept_back = KeptBytes{};
  flush(*ch);
  if (ch->retries) finish_kept(*ch);
  if (ch->mode == 'I') {
    // The handle is the source's: closed with it (unless the replacement
    // of its page closed it already).
    ch->handle = platform::kNoHandle;
    platform::close_source(ch->source);
  }
  bool closed = ch->handle == platform::kNoHandle || ch->borrowed ||
                platform::os::close_handle(ch->handle);
  if (!closed) fault(*ch);
  bool ok = closed && !ch->faulted;
  if (!ok) io.problem = channel_problem(io, channel);
  reset(*ch);
  return ok;
}

void close_all(Channels& io) {
  for (int channel = 1; channel <= kLastChannel; ++channel) {
    close_channel(io, channel);
  }
}

void delete_file(Channels& io, std::string_view name) {
  platform::remove_file(io.disk, name);
}

void flush_console(Channels& io) {
  if (io.console.empty()) return;
  platform::write_console(io.console);
  io.console.clear();
}

void set_console_quiet(Channels& io, bool quiet) { io.quiet = quiet; }

void end_program(Channels& io, int status) {
  flush_console(io);
  close_all(io);
  std::exit(status);
}

}  // namespace textio
