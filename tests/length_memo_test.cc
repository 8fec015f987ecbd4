// The lengths a run remembers: by directory and the name as the links
// give it, with the name the directory holds; many entries and long names
// go into blocks of their own, and every one stays as remembered.
#include "annotate/length_memo.h"

#include <string>

#include "gtest/gtest.h"

namespace {

const platform::FileId kHere{1, 10};
const platform::FileId kThere{1, 11};

struct Recalled {
  bool found = false;
  int64_t length = 0;
  std::string name;
};

Recalled recall(annotate::LengthMemo& memo, const platform::FileId& dir,
                const std::string& name) {
  Recalled recalled;
  std::string_view found;
  recalled.found =
      annotate::recall_length(memo, dir, name, &recalled.length, &found);
  if (recalled.found) recalled.name = std::string(found);
  return recalled;
}

TEST(LengthMemo, RecallsByDirectoryAndNameAsWritten) {
  annotate::LengthMemo memo;
  EXPECT_FALSE(recall(memo, kHere, "a.zip").found);
  annotate::remember_length(memo, kHere, "a.zip", "a.zip", 5);
  annotate::remember_length(memo, kThere, "a.zip", "a.zip", 7);
  annotate::remember_length(memo, kHere, "B.PDF", "b.pdf", 0);
  annotate::remember_length(memo, kHere, "gone", "gone", -1);
  struct Case {
    platform::FileId dir;
    const char* asked;
    bool found;
    int64_t length;
    const char* name;
  };
  for (const Case& c : {
           Case{kHere, "a.zip", true, 5, "a.zip"},
           Case{kThere, "a.zip", true, 7, "a.zip"},
           Case{kHere, "B.PDF", true, 0, "b.pdf"},
           Case{kHere, "b.pdf", false, 0, ""},  // another spelling
           Case{kHere, "gone", true, -1, "gone"},
           Case{kThere, "gone", false, 0, ""},
           Case{platform::FileId{2, 10}, "a.zip", false, 0, ""},
       }) {
    SCOPED_TRACE(c.asked);
    const Recalled r = recall(memo, c.dir, c.asked);
    EXPECT_EQ(r.found, c.found);
    if (!c.found) continue;
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.name, c.name);
  }
  // Remembered again: the new length, the same entry.
  annotate::remember_length(memo, kHere, "a.zip", "a.zip", 9);
  EXPECT_EQ(recall(memo, kHere, "a.zip").length, 9);
  annotate::forget_lengths(memo);
  EXPECT_FALSE(recall(memo, kHere, "a.zip").found);
}

// Far more entries than one block holds and names that fill several name
// blocks, with names of the longest length kept: each is recalled whole.
TEST(LengthMemo, ManyEntriesAndLongNamesAreRecalledWhole) {
  annotate::LengthMemo memo;
  const auto name_of = [](int i) {
    // Every hundredth name is long: 1000 bytes, ending in its number.
    std::string name = "file_" + std::to_string(i);
    if (i % 100 == 0) name = std::string(1000 - name.size(), 'x') + name;
    return name;
  };
  const auto found_of = [&](int i) {
    std::string found = name_of(i);
    if (i % 3 == 0) found[0] = found[0] == 'x' ? 'X' : 'F';
    return found;
  };
  constexpr int kCount = 20000;
  for (int i = 0; i < kCount; ++i) {
    annotate::remember_length(memo, i % 2 ? kHere : kThere, name_of(i),
                              found_of(i), i);
  }
  for (int i = 0; i < kCount; ++i) {
    const Recalled r = recall(memo, i % 2 ? kHere : kThere, name_of(i));
    ASSERT_TRUE(r.found) << i;
    EXPECT_EQ(r.length, i);
    EXPECT_EQ(r.name, found_of(i));
    EXPECT_FALSE(recall(memo, i % 2 ? kThere : kHere, name_of(i)).found);
  }
  // A name no system gives is not remembered, and harms nothing.
  const std::string huge(70000, 'h');
  annotate::remember_length(memo, kHere, "h", huge, 1);
  EXPECT_FALSE(recall(memo, kHere, "h").found);
  EXPECT_EQ(recall(memo, kHere, name_of(1)).length, 1);
}

}  // namespace
