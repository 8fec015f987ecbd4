// The site file's "label: " line: how it is split into endings, and how a
// %XX-escaped path segment is decoded for the look-up, never into a name
// outside the directory. The whole runs over such a site are in
// label_endings_posix_test.cc.
#include <string>
#include <vector>

#include "annotate/target_lookup.h"
#include "gtest/gtest.h"

namespace {

TEST(LabelEndings, TheLineIsSplitAtBlanksAndTabsOnly) {
  using annotate::label_endings_of;
  EXPECT_EQ(label_endings_of("zip pdf exe tar.gz"),
            (std::vector<std::string>{"zip", "pdf", "exe", "tar.gz"}));
  EXPECT_EQ(label_endings_of("  ZIP\t.Pdf  . ..x "),
            (std::vector<std::string>{"zip", "pdf", ".x"}));
  EXPECT_EQ(label_endings_of("zip\r"), (std::vector<std::string>{"zip\r"}));
  EXPECT_TRUE(label_endings_of("").empty());
  EXPECT_TRUE(label_endings_of(" \t ").empty());
  EXPECT_EQ(label_endings_of(std::string(100000, 'z')).front().size(), 100000u);
}

TEST(LabelEndings, DecodingNamesNoFileOutsideTheDirectory) {
  struct Case {
    const char* segment;
    const char* name;
    bool names_a_file;
  };
  for (const Case& c : {
           Case{"Tool%201.zip", "Tool 1.zip", true},
           Case{"a%2bb%2B", "a+b+", true},
           Case{"100%", "100%", true},
           Case{"%zz%4", "%zz%4", true},
           Case{"%2e%2E", "..", false},
           Case{"%2e", ".", false},
           Case{"a%2Fb", "a/b", false},
           Case{"a%00b", "", false},
           Case{"", "", false},
       }) {
    SCOPED_TRACE(c.segment);
    std::string name;
    EXPECT_EQ(annotate::decoded_segment(c.segment, &name), c.names_a_file);
    if (c.names_a_file) {
      EXPECT_EQ(name, c.name);
    }
  }
}

}  // namespace
