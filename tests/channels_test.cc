// The numbered channels over a scratch directory: how a file is cut into
// lines, what every write puts on disk, what each mode does to an existing
// or missing file, and that a closed or refused channel only ever gives
// empty results.
#include "textio/channels.h"
#include "os_fake.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/os.h"
#include "support.h"

namespace {

using namespace testing_support;
using textio::Channels;
using textio::Text;
using Site = ChannelSite;

// More lines than any case holds: a reading loop that gets past it would
// never end.
constexpr size_t kMaxLines = 100000;

std::vector<Text> lines_while_not_at_end(Channels& io, int channel) {
  std::vector<Text> lines;
  while (!textio::end_of_file(io, channel)) {
    Text line = "stale";
    textio::read_line(io, channel, line);
    lines.push_back(line);
    if (lines.size() > kMaxLines) break;  // a loop that never ends fails
  }
  return lines;
}

// The same loop through the view that the page loop reads with.
std::vector<Text> lines_by_view(Channels& io, int channel) {
  std::vector<Text> lines;
  Text spill = "stale";
  while (!textio::end_of_file(io, channel)) {
    lines.emplace_back(textio::read_line_view(io, channel, spill));
    if (lines.size() > kMaxLines) break;
  }
  return lines;
}

// How many of the buffer's whole lines the page loop lets pass at once.
enum class Pass { kAll, kNone, kHalf };

// The page loop's shape: the buffer's whole lines in front of some offset
// pass as a block, the next line is read as a view and written, and so on.
void copied_by_blocks(Channels& io, int in, int out, Pass pass) {
  Text spill;
  size_t turns = 0;
  while (!textio::end_of_file(io, in) && ++turns <= kMaxLines) {
    const std::string_view lines = textio::buffered_lines(io, in);
    if (!lines.empty()) {
      const size_t before = pass == Pass::kAll    ? std::string_view::npos
                            : pass == Pass::kNone ? 0
                                                  : lines.size() / 2;
      const size_t taken = textio::pass_lines(io, in, out, before);
      EXPECT_LE(taken, lines.size());
      EXPECT_TRUE(taken == 0 || lines[taken - 1] == '\n');
      if (pass == Pass::kAll) continue;
    }
    const std::string_view line = textio::read_line_view(io, in, spill);
    textio::write_line_ending(io, out, line, textio::line_end(io, in));
  }
  textio::close_channel(io, out);
}

// The lines of read_line, each followed by the line end it had: every
// byte of the file, in order.
std::string with_their_ends(Channels& io, int channel) {
  std::string bytes;
  size_t turns = 0;
  while (!textio::end_of_file(io, channel) && ++turns <= kMaxLines) {
    Text line;
    textio::read_line(io, channel, line);
    bytes += line;
    bytes += textio::line_end(io, channel);
  }
  return bytes;
}

// The other reading shape: read first, stop when the end shows after it.
std::vector<Text> lines_until_at_end(Channels& io, int channel) {
  std::vector<Text> lines;
  do {
    Text line = "stale";
    textio::read_line(io, channel, line);
    lines.push_back(line);
  } while (!textio::end_of_file(io, channel) && lines.size() <= kMaxLines);
  return lines;
}

std::string shown(const std::vector<Text>& lines) {
  std::string text;
  for (const Text& line : lines) {
    text += "[";
    for (unsigned char c : line.substr(0, 60)) {
      if (c < 32 || c >= 127) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        text += hex;
      } else {
        text += static_cast<char>(c);
      }
    }
    if (line.size() > 60) text += "...(" + std::to_string(line.size()) + ")";
    text += "]";
  }
  return text;
}

struct LineCase {
  std::string name;
  std::string bytes;
  std::vector<Text> lines;
};

std::string x(size_t n) { return std::string(n, 'x'); }

std::vector<LineCase> line_cases() {
  using namespace std::string_literals;
  constexpr size_t kRead = textio::kReadBuffer;
  return {
      {"empty file", "", {}},
      {"LF", "a\nb\n", {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"mixed ends", "a\r\nb\nc\r\n", {"a", "b", "c"}},
      {"CR CR LF", "a\r\r\nb\r\r\n", {"a", "b"}},
      {"CR CR CR LF keeps one CR", "a\r\r\r\nb", {"a\r", "b"}},
      {"lone CR inside stays", "a\rb\r\nc\rd", {"a\rb", "c\rd"}},
      {"only lone CRs: one line", "a\rb\rc", {"a\rb\rc"}},
      {"CR as the last byte goes", "a\r\nb\r", {"a", "b"}},
      {"a file of one CR", "\r", {""}},
      {"two CRs at the end: one goes", "a\r\r", {"a\r"}},
      {"CR last byte after LF", "a\n\r", {"a", ""}},
      {"no line end at the end", "a\nb", {"a", "b"}},
      {"a file of one LF", "\n", {""}},
      {"empty lines in the middle", "a\r\n\r\n\nb\n", {"a", "", "", "b"}},
      {"NUL and Ctrl-Z stay",
       "a\0b\x1a\n\x1a\n\0\n\0"s,
       {"a\0b\x1a"s, "\x1a", "\0"s, "\0"s}},
      {"CR before NUL is no line end", "a\r\0\nb"s, {"a\r\0"s, "b"}},
      {"Ctrl-Z does not end the file", "a\x1a\r\nb\r\n", {"a\x1a", "b"}},
      {"byte order mark kept",
       "\xEF\xBB\xBF"
       "a\r\nb",
       {"\xEF\xBB\xBF"
        "a",
        "b"}},
      {"line of 600 bytes", x(600) + "\r\n" + "y", {x(600), "y"}},
      {"CR at byte 511 stays", x(510) + "\ryy\r\n", {x(510) + "\ryy"}},
      {"CR at byte 512 stays", x(511) + "\ryy\r\n", {x(511) + "\ryy"}},
      {"CR at byte 1022 stays", x(1021) + "\ryy", {x(1021) + "\ryy"}},
      {"CR ends the first buffer, stays",
       x(8191) + "\ryy\n",
       {x(8191) + "\ryy"}},
      {"CR opens the second buffer, stays",
       x(8192) + "\ryy\n",
       {x(8192) + "\ryy"}},
      {"CR LF split by the buffer end", x(8191) + "\r\nz", {x(8191), "z"}},
      {"CR CR LF, both CRs in the first buffer",
       x(8190) + "\r\r\nz",
       {x(8190), "z"}},
      {"CR CR LF split after the first CR",
       x(8191) + "\r\r\nz",
       {x(8191), "z"}},
      {"LF ends the first buffer", x(8191) + "\nz", {x(8191), "z"}},
      {"last byte CR ends the first buffer", x(8191) + "\r", {x(8191)}},
      {"line over three buffers", x(20000) + "\r\n\r\n", {x(20000), ""}},
      // The same places at the end of the larger read buffer.
      {"CR LF split by the read buffer's end",
       x(kRead - 1) + "\r\nz",
       {x(kRead - 1), "z"}},
      {"CR CR LF split after the first CR of the read buffer",
       x(kRead - 1) + "\r\r\nz",
       {x(kRead - 1), "z"}},
      {"LF ends the read buffer", x(kRead - 1) + "\nz\n", {x(kRead - 1), "z"}},
      {"LF opens the second read buffer", x(kRead) + "\nz", {x(kRead), "z"}},
      {"short lines up to the read buffer's end, one across it",
       std::string(kRead / 2, '\n') + x(kRead / 2 - 2) + "ab\r\ncd\r\n",
       [] {
         std::vector<Text> lines(kRead / 2, "");
         lines.push_back(x(kRead / 2 - 2) + "ab");
         lines.push_back("cd");
         return lines;
       }()},
      {"CR LF lines fill the read buffer, then other ends",
       [] {
         std::string bytes;
         for (size_t i = 0; i < kRead / 4; ++i) bytes += "ab\r\n";
         return bytes + "c\r\r\nd\r\ne\n\r\n";
       }(),
       [] {
         std::vector<Text> lines(kRead / 4, "ab");
         for (const char* line : {"c", "d", "e", ""}) lines.push_back(line);
         return lines;
       }()},
      {"last byte CR ends the read buffer",
       x(kRead - 1) + "\r",
       {x(kRead - 1)}},
  };
}

TEST(ChannelLines, EachFileYieldsExactlyItsLines) {
  for (const LineCase& c : line_cases()) {
    SCOPED_TRACE(c.name);
    Site site;
    write_file(site.path("page.txt"), c.bytes);
    textio::open_channel(site.io, "I", 3, "page.txt");
    ASSERT_TRUE(textio::channel_open(site.io, 3));
    std::vector<Text> lines = lines_while_not_at_end(site.io, 3);
    EXPECT_EQ(shown(lines), shown(c.lines));
    EXPECT_TRUE(lines == c.lines);
    // After the end: the empty text every time, and the end stays.
    for (int i = 0; i < 2; ++i) {
      Text line = "stale";
      textio::read_line(site.io, 3, line);
      EXPECT_EQ(line, "");
      EXPECT_TRUE(textio::end_of_file(site.io, 3));
    }
    textio::close_channel(site.io, 3);
    // Read as views: the same lines, wherever they lie in the buffer.
    textio::open_channel(site.io, "I", 3, "page.txt");
    EXPECT_EQ(shown(lines_by_view(site.io, 3)), shown(c.lines));
    textio::close_channel(site.io, 3);
    if (c.bytes.empty()) continue;
    // Every line with the line end it had is every byte of the file.
    textio::open_channel(site.io, "I", 3, "page.txt");
    EXPECT_TRUE(with_their_ends(site.io, 3) == c.bytes);
    textio::close_channel(site.io, 3);
    // Passed a block at a time, however the blocks are cut: the same bytes.
    for (Pass pass : {Pass::kAll, Pass::kNone, Pass::kHalf}) {
      SCOPED_TRACE(static_cast<int>(pass));
      textio::open_channel(site.io, "I", 3, "page.txt");
      textio::open_channel(site.io, "O", 4, "copy.txt", textio::kScratchBuffer);
      copied_by_blocks(site.io, 3, 4, pass);
      textio::close_channel(site.io, 3);
      EXPECT_TRUE(read_file(site.path("copy.txt")) == c.bytes);
    }
    // A file known to be non-empty, read first and tested after each read,
    // yields the same lines.
    textio::open_channel(site.io, "I", 1, "page.txt");
    EXPECT_EQ(shown(lines_until_at_end(site.io, 1)), shown(c.lines));
  }
}

// Whether a file holds a line longer than a bound counts a line's text as
// read_line gives it (without its LF, CR LF or CR CR LF, a CR as the
// file's last byte dropped, every other CR kept), at every bound around
// its longest line, wherever the CRs fall against the read buffer; the
// question moves nothing that is read next.
TEST(ChannelLines, ALineLongerThanABoundIsCountedAsItIsRead) {
  constexpr size_t kRead = textio::kReadBuffer;
  std::vector<LineCase> cases = line_cases();
  const std::vector<LineCase> more = {
      {"CR CR CR LF across the read buffer's end",
       x(kRead - 1) + "\r\r\r\nz",
       {x(kRead - 1) + "\r", "z"}},
      {"two CRs end the read buffer, LF opens the next",
       x(kRead - 2) + "\r\r\nz",
       {x(kRead - 2), "z"}},
      {"CR CR LF opens the second read buffer",
       x(kRead) + "\r\r\n",
       {x(kRead)}},
      {"CR ends the read buffer inside a line",
       x(kRead - 1) + "\rb\n",
       {x(kRead - 1) + "\rb"}},
      {"three CRs across the read buffer's end, no LF",
       x(kRead - 1) + "\r\r\r",
       {x(kRead - 1) + "\r\r"}},
      {"the longest line first",
       x(70000) + "\n" + x(10) + "\r\n",
       {x(70000), x(10)}},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t longest = 0;
    for (const Text& line : c.lines) {
      longest = std::max<int64_t>(longest, static_cast<int64_t>(line.size()));
    }
    std::vector<int64_t> bounds;
    if (c.bytes.size() <= 64) {
      for (int64_t bound = 0; bound <= static_cast<int64_t>(c.bytes.size()) + 1;
           ++bound) {
        bounds.push_back(bound);
      }
    } else {
      bounds = {0, longest - 1, longest, longest + 1};
    }
    Site site;
    write_file(site.path("page.txt"), c.bytes);
    textio::open_channel(site.io, "I", 3, "page.txt");
    ASSERT_TRUE(textio::channel_open(site.io, 3));
    for (int64_t bound : bounds) {
      EXPECT_EQ(textio::holds_line_longer_than(site.io, 3, bound),
                longest > bound)
          << "bound " << bound << ", longest line " << longest;
    }
    EXPECT_EQ(shown(lines_while_not_at_end(site.io, 3)), shown(c.lines));
  }
}

// Bytes added while the file is read are no part of it: it is read up to
// the length it had when it was opened, so its last line ends there (with
// no line end, or a lone CR as the file's last byte), and a block passes
// no line that begins behind it.
TEST(ChannelLines, BytesAddedAfterTheOpenAreNotRead) {
  struct GrowCase {
    std::string before, added;
    std::vector<Text> lines;
    std::string copy;  // the lines with their ends
  };
  const std::vector<GrowCase> cases = {
      {"a\nb\n", "c\nd\n", {"a", "b"}, "a\nb\n"},
      {"a\nb", "c\nd\n", {"a", "b"}, "a\nb"},
      {"a\r", "\nb\n", {"a"}, "a\r"},
      {x(100) + "\n", x(70000) + "\n", {x(100)}, x(100) + "\n"},
      {x(70000), x(70000) + "\n", {x(70000)}, x(70000)},
  };
  for (const GrowCase& c : cases) {
    SCOPED_TRACE(c.before);
    for (Pass pass : {Pass::kAll, Pass::kHalf}) {
      Site site;
      write_file(site.path("page.txt"), c.before);
      textio::open_channel(site.io, "I", 3, "page.txt");
      write_file(site.path("page.txt"), c.before + c.added);
      textio::open_channel(site.io, "O", 4, "copy.txt");
      copied_by_blocks(site.io, 3, 4, pass);
      EXPECT_EQ(read_file(site.path("copy.txt")), c.copy);
    }
    Site site;
    write_file(site.path("page.txt"), c.before);
    textio::open_channel(site.io, "I", 3, "page.txt");
    write_file(site.path("page.txt"), c.before + c.added);
    EXPECT_EQ(shown(lines_while_not_at_end(site.io, 3)), shown(c.lines));
  }
}

// Lines pass on when the output channel could not be opened, as the
// lines written to it are dropped: a loop over the page still ends.
TEST(ChannelLines, BlocksPassWithoutAnOpenOutput) {
  Site site;
  write_file(site.path("page.txt"), "a\nb\nc");
  textio::open_channel(site.io, "I", 3, "page.txt");
  EXPECT_EQ(textio::buffered_lines(site.io, 3), "a\nb\n");
  EXPECT_EQ(textio::pass_lines(site.io, 3, 4, std::string_view::npos), 4u);
  EXPECT_EQ(textio::buffered_lines(site.io, 3), "");
  Text spill;
  EXPECT_EQ(textio::read_line_view(site.io, 3, spill), "c");
  EXPECT_TRUE(textio::end_of_file(site.io, 3));
  // Not an input channel: nothing to give, nothing taken.
  textio::open_channel(site.io, "O", 5, "out.txt");
  EXPECT_EQ(textio::buffered_lines(site.io, 5), "");
  EXPECT_EQ(textio::pass_lines(site.io, 5, 4, std::string_view::npos), 0u);
}

TEST(ChannelLines, EndShowsRightAfterTheLastLine) {
  Site site;
  write_file(site.path("a"), "a\r\nb\r\n");
  textio::open_channel(site.io, "I", 3, "a");
  Text line;
  EXPECT_FALSE(textio::end_of_file(site.io, 3));
  textio::read_line(site.io, 3, line);
  EXPECT_EQ(line, "a");
  EXPECT_FALSE(textio::end_of_file(site.io, 3));
  textio::read_line(site.io, 3, line);
  EXPECT_EQ(line, "b");
  EXPECT_TRUE(textio::end_of_file(site.io, 3));
}

TEST(ChannelWrites, BytesReachTheFileUnchangedWithCrLfEnds) {
  using namespace std::string_literals;
  for (size_t buffer : {textio::kChannelBuffer, textio::kScratchBuffer}) {
    SCOPED_TRACE(buffer);
    Site site;
    textio::open_channel(site.io, "O", 8, "out", buffer);
    textio::write_line(site.io, 8, "abc");
    textio::write_line(site.io, 8, "");
    textio::write_text(site.io, 8, "");
    textio::write_text(site.io, 8, "in\rside\nNUL\0Z\x1a"s);
    textio::write_line(site.io, 8, "tail");
    // Writes that cross the buffer size, and one longer than the buffer.
    std::string big(buffer * 5 / 8, 'b'), huge(buffer * 5 / 2, 'h');
    textio::write_text(site.io, 8, big);
    textio::write_text(site.io, 8, big);
    textio::write_line(site.io, 8, huge);
    // Lines into an empty buffer whose line end stops short of the
    // buffer's end, meets it, or is cut by it.
    std::string lines;
    for (size_t size : {buffer - 3, buffer - 2, buffer - 1, buffer + 1}) {
      textio::file_length(site.io, 8);  // empties the buffer
      const std::string line(size, 'l');
      textio::write_line(site.io, 8, line);
      lines += line + "\r\n";
    }
    std::string want =
        "abc\r\n\r\nin\rside\nNUL\0Z\x1a"
        "tail\r\n"s +
        big + big + huge + "\r\n" + lines;
    EXPECT_EQ(textio::bytes_written(site.io, 8),
              static_cast<int64_t>(want.size()));
    EXPECT_TRUE(textio::close_channel(site.io, 8));
    EXPECT_EQ(read_file(site.path("out")), want);
  }
}

// What a reader of a file being written sees: the bytes arrive a whole
// buffer at a time, so at most a buffer's worth is missing.
TEST(ChannelWrites, TheFileLagsByLessThanOneBuffer) {
  for (size_t buffer : {textio::kChannelBuffer, textio::kScratchBuffer}) {
    SCOPED_TRACE(buffer);
    Site site;
    textio::open_channel(site.io, "O", 8, "out", buffer);
    textio::write_text(site.io, 8, std::string(buffer - 1, 'a'));
    EXPECT_EQ(read_file(site.path("out")).size(), 0u);
    textio::write_text(site.io, 8, "b");
    EXPECT_EQ(read_file(site.path("out")).size(), buffer);
    textio::write_line(site.io, 8, std::string(buffer - 3, 'c'));
    EXPECT_EQ(read_file(site.path("out")).size(), buffer);
    textio::write_text(site.io, 8, "d");
    EXPECT_EQ(read_file(site.path("out")).size(), 2 * buffer);
  }
}

TEST(ChannelWrites, LengthWritesPendingBytesOutFirst) {
  Site site;
  textio::open_channel(site.io, "O", 8, "out");
  textio::write_text(site.io, 8, "0123456789");
  EXPECT_EQ(textio::file_length(site.io, 8), 10);
  EXPECT_EQ(read_file(site.path("out")), "0123456789");
  textio::write_line(site.io, 8, "ab");
  EXPECT_EQ(textio::file_length(site.io, 8), 14);
}

TEST(ChannelModes, OutputEmptiesAnExistingFileAtOnce) {
  Site site;
  write_file(site.path("log"), "old content\r\n");
  textio::open_channel(site.io, "O", 9, "log");
  ASSERT_TRUE(textio::channel_open(site.io, 9));
  EXPECT_EQ(read_file(site.path("log")), "");
  EXPECT_EQ(textio::file_length(site.io, 9), 0);
}

TEST(ChannelModes, OutputCreatesAMissingFile) {
  Site site;
  textio::open_channel(site.io, "O", 9, "new.log");
  ASSERT_TRUE(textio::channel_open(site.io, 9));
  textio::close_channel(site.io, 9);
  EXPECT_TRUE(exists(site.path("new.log")));
  EXPECT_EQ(read_file(site.path("new.log")), "");
}

// A file whose write bit is clear is read-only for everyone, root too, as
// the read-only mark of the platform the tool was made for is.
TEST(ChannelModes, OutputLeavesAReadOnlyFileAlone) {
  Site site;
  write_file(site.path("log"), "keep me");
  make_read_only(site.path("log"));
  textio::open_channel(site.io, "O", 9, "log");
  EXPECT_FALSE(textio::channel_open(site.io, 9));
  EXPECT_EQ(read_file(site.path("log")), "keep me");
}

TEST(ChannelModes, ReadWriteCreatesAMissingFileThatStays) {
  Site site;
  textio::open_channel(site.io, "R", 4, "probe");
  ASSERT_TRUE(textio::channel_open(site.io, 4));
  EXPECT_EQ(textio::file_length(site.io, 4), 0);
  textio::close_channel(site.io, 4);
  EXPECT_TRUE(exists(site.path("probe")));
  textio::delete_file(site.io, "probe");
  EXPECT_FALSE(exists(site.path("probe")));
}

TEST(ChannelModes, ReadWriteOpensAReadOnlyFileWithItsLength) {
  Site site;
  write_file(site.path("ro"), "twelve bytes");
  make_read_only(site.path("ro"));
  const uint32_t read_only = permissions_of(site.path("ro"));
  textio::open_channel(site.io, "R", 5, "ro");
  ASSERT_TRUE(textio::channel_open(site.io, 5));
  EXPECT_EQ(textio::file_length(site.io, 5), 12);
  textio::close_channel(site.io, 5);
  EXPECT_EQ(read_file(site.path("ro")), "twelve bytes");
  EXPECT_EQ(permissions_of(site.path("ro")), read_only);
}

TEST(ChannelModes, ReadWriteLeavesAnExistingFileUnchanged) {
  Site site;
  write_file(site.path("f"), "abc\r\n");
  textio::open_channel(site.io, "R", 5, "f");
  EXPECT_EQ(textio::file_length(site.io, 5), 5);
  textio::close_channel(site.io, 5);
  EXPECT_EQ(read_file(site.path("f")), "abc\r\n");
}

TEST(ChannelModes, LengthOfASparseFileBeyond4GiB) {
  Site site;
  make_sparse_file(site.path("big"), 5368709120);
  for (const char* mode : {"R", "I"}) {
    SCOPED_TRACE(mode);
    textio::open_channel(site.io, mode, 5, "big");
    EXPECT_EQ(textio::file_length(site.io, 5), 5368709120);
    textio::close_channel(site.io, 5);
  }
}

TEST(ChannelModes, ModeLettersInEitherCase) {
  Site site;
  write_file(site.path("in"), "line\n");
  textio::open_channel(site.io, "i", 3, "in");
  Text line;
  textio::read_line(site.io, 3, line);
  EXPECT_EQ(line, "line");
  textio::open_channel(site.io, "o", 8, "out");
  textio::write_text(site.io, 8, "w");
  textio::close_channel(site.io, 8);
  EXPECT_EQ(read_file(site.path("out")), "w");
  textio::open_channel(site.io, "r", 4, "made");
  EXPECT_TRUE(textio::channel_open(site.io, 4));
  EXPECT_TRUE(exists(site.path("made")));
}

TEST(ChannelModes, UnknownModesDoNothing) {
  Site site;
  for (const char* mode : {"X", "", "IO", "A", "B", "\xC9", "\x09"}) {
    SCOPED_TRACE(mode);
    textio::open_channel(site.io, mode, 8, "never");
    EXPECT_FALSE(textio::channel_open(site.io, 8));
    EXPECT_FALSE(exists(site.path("never")));
  }
}

TEST(ClosedChannels, NumbersOutsideTheFileRangeAreIgnored) {
  Site site;
  for (int channel : {0, 255, 256, -1, 1000}) {
    SCOPED_TRACE(channel);
    textio::open_channel(site.io, "O", channel, "never");
    textio::open_channel(site.io, "R", channel, "never");
    EXPECT_FALSE(textio::channel_open(site.io, channel));
    EXPECT_FALSE(exists(site.path("never")));
    if (channel == textio::kConsole) continue;  // writes go to the console
    textio::write_line(site.io, channel, "dropped");
    EXPECT_TRUE(textio::end_of_file(site.io, channel));
    EXPECT_EQ(textio::file_length(site.io, channel), 0);
    Text line = "kept";
    textio::read_line(site.io, channel, line);
    EXPECT_EQ(line, "kept");
    EXPECT_FALSE(textio::close_channel(site.io, channel));
  }
}

TEST(ClosedChannels, GiveOnlyEmptyResults) {
  Site site;
  // Never opened, and opened on a missing file: the same closed channel.
  textio::open_channel(site.io, "I", 3, "missing.html");
  EXPECT_FALSE(exists(site.path("missing.html")));
  for (int channel : {3, 7, 254}) {
    SCOPED_TRACE(channel);
    EXPECT_FALSE(textio::channel_open(site.io, channel));
    EXPECT_TRUE(textio::end_of_file(site.io, channel));
    EXPECT_EQ(textio::file_length(site.io, channel), 0);
    Text line = "kept";
    textio::read_line(site.io, channel, line);
    EXPECT_EQ(line, "kept");
    textio::write_text(site.io, channel, "dropped");
    textio::write_line(site.io, channel, "dropped");
    EXPECT_EQ(textio::bytes_written(site.io, channel), 0);
    EXPECT_FALSE(textio::close_channel(site.io, channel));
  }
}

TEST(ClosedChannels, AClosedChannelForgetsItsFile) {
  Site site;
  textio::open_channel(site.io, "O", 8, "out");
  textio::write_text(site.io, 8, "abc");
  textio::close_channel(site.io, 8);
  textio::write_text(site.io, 8, "dropped");
  EXPECT_EQ(read_file(site.path("out")), "abc");
  // The number is free again.
  textio::open_channel(site.io, "O", 8, "second");
  EXPECT_TRUE(textio::channel_open(site.io, 8));
}

TEST(OpenChannels, OpeningAgainKeepsTheFirstFile) {
  Site site;
  write_file(site.path("first"), "one\ntwo\n");
  write_file(site.path("second"), "precious");
  textio::open_channel(site.io, "I", 3, "first");
  textio::open_channel(site.io, "O", 3, "second");
  textio::open_channel(site.io, "O", 3, "third");
  EXPECT_EQ(read_file(site.path("second")), "precious");
  EXPECT_FALSE(exists(site.path("third")));
  Text line;
  textio::read_line(site.io, 3, line);
  EXPECT_EQ(line, "one");

  textio::open_channel(site.io, "O", 8, "out");
  textio::write_text(site.io, 8, "a");
  textio::open_channel(site.io, "O", 8, "second");
  textio::write_text(site.io, 8, "b");
  textio::close_channel(site.io, 8);
  EXPECT_EQ(read_file(site.path("out")), "ab");
  EXPECT_EQ(read_file(site.path("second")), "precious");
}

// Reading is only for channels opened for input: a loop that reads while
// the end has not come must end on any channel.
TEST(OpenChannels, OnlyInputChannelsHaveData) {
  Site site;
  write_file(site.path("f"), "abc\n");
  textio::open_channel(site.io, "O", 8, "out");
  textio::open_channel(site.io, "R", 4, "f");
  for (int channel : {8, 4}) {
    SCOPED_TRACE(channel);
    EXPECT_TRUE(textio::end_of_file(site.io, channel));
    Text line = "kept";
    textio::read_line(site.io, channel, line);
    EXPECT_EQ(line, "kept");
  }
}

TEST(OpenChannels, DeleteRemovesOnlyFiles) {
  Site site;
  write_file(site.path("gone"), "x");
  make_directory(site.path("dir"));
  textio::delete_file(site.io, "gone");
  textio::delete_file(site.io, "dir");
  textio::delete_file(site.io, "never-there");
  EXPECT_FALSE(exists(site.path("gone")));
  EXPECT_TRUE(exists(site.path("dir")));
}

}  // namespace

namespace {

// A write that a signal interrupts before it wrote anything is tried
// again, not taken for a finished one: every byte reaches the file.
TEST(ChannelWrites, AnInterruptedWriteIsTriedAgain) {
  Site site;
  textio::open_channel(site.io, "O", 8, "out");
  const std::string line(3 * textio::kChannelBuffer, 'x');
  platform::fake::faults().interrupted_writes = 2;
  textio::write_line(site.io, 8, line);
  EXPECT_TRUE(textio::close_channel(site.io, 8));
  EXPECT_EQ(platform::fake::faults().interrupted_writes, 0);
  platform::fake::faults().interrupted_writes = 0;
  EXPECT_EQ(read_file(site.path("out")), line + "\r\n");
}

}  // namespace

namespace {

// A kept file (the run log, the page list) on a disk that refuses writes
// for a while is never holed: what it refused waits and goes in before
// anything later, at the next write or at the close. A file that stays
// short of room holds the beginning of what it was to hold, cut behind its
// last whole line, and its close says it failed.
TEST(ChannelWrites, AKeptFileIsNeverHoled) {
  struct Case {
    const char* what;
    int let_through;  // writes that succeed before the refusals
    int refused;      // writes refused then (-1: every one from then on)
    size_t lines;
    bool whole;
  };
  for (const Case& c : {
           Case{"room again at the next write", 3, 2, 1000, true},
           Case{"room again only at the close", 3, 400, 1000, true},
           Case{"never room again", 3, -1, 1000, false},
           Case{"more refused than may wait", 1, 1000000, 30000, false},
           Case{"more refused than may wait, then room again", 1, 200, 60000,
                false},
       }) {
    SCOPED_TRACE(c.what);
    Site site;
    ASSERT_TRUE(textio::open_channel(site.io, "O", 9, "BRELMOST.LOG"));
    std::string all;
    platform::fake::Fault& writes = platform::fake::faults().writes;
    writes.skip = c.let_through;
    writes.count = c.refused < 0 ? 1 << 30 : c.refused;
    for (size_t i = 0; i < c.lines; ++i) {
      const std::string line =
          "line " + std::to_string(i) + std::string(i % 50, '.');
      textio::write_line(site.io, 9, line);
      all += line + "\r\n";
    }
    if (c.refused >= 0 && c.whole) writes.count = std::min(writes.count, 1);
    const bool closed = textio::close_channel(site.io, 9);
    writes = platform::fake::Fault{};
    const std::string got = read_file(site.path("BRELMOST.LOG"));
    EXPECT_EQ(closed, c.whole) << site.io.problem;
    if (c.whole) {
      EXPECT_EQ(got, all);
    } else {
      EXPECT_LT(got.size(), all.size());
      EXPECT_TRUE(all.starts_with(got)) << "a hole or a torn line";
      EXPECT_TRUE(got.empty() || got.ends_with("\r\n"));
      EXPECT_NE(site.io.problem.find("cannot write: "), std::string::npos);
    }
  }
}

}  // namespace
