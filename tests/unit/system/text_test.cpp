#include "system/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkora::system {
namespace {

using Lines = std::vector<std::string>;

// A final "\n" must not add an empty line that a caller would take for an answer, and a "\r"
// stays for the caller that keeps it.
TEST(Join, PutsTheSeparatorBetweenEachTwoPartsEmptyOnesIncluded) {
  struct Case {
    std::vector<std::string> parts;
    std::string separator, joined;
  } cases[] = {
      {{}, ", ", ""},
      {{"a"}, ", ", "a"},
      {{"a", "b c"}, ", ", "a, b c"},
      {{"", "b"}, " ", " b"},
      {{"a", "", "c"}, "; ", "a; ; c"},
      {{"a", "b"}, "", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(Join(c.parts, c.separator), c.joined) << c.joined;
}

TEST(SplitLines, EndsLinesAtLineFeedsOnly) {
  const struct {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a\r", "b\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitLines(c.text), c.lines);
  }
}

TEST(HexDigitValue, EitherCaseAndNothingElse) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(HexDigitValue(c), -1) << c;
}

}  // namespace
}  // namespace zelkora::system
