#include "system/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zelkora::system {
namespace {

// The edges of well-formed UTF-8: the smallest and largest code point of each length, the
// overlong forms just below them, the surrogates, the end of Unicode, and bytes that cannot lead.
TEST(Utf8, TakesWellFormedSequencesUpToEachEdgeAndNothingPast) {
  struct Case {
    std::string name, text;
    unsigned code;  // 0: not well-formed
  } cases[] = {
      {"U+0080, the first of two bytes", "\xc2\x80", 0x80},
      {"U+07FF, the last of two bytes", "\xdf\xbf", 0x7ff},
      {"an overlong NUL", std::string("\xc0\x80"), 0},
      {"an overlong U+007F", "\xc1\xbf", 0},
      {"U+0800, the first of three bytes", "\xe0\xa0\x80", 0x800},
      {"an overlong U+07FF in three bytes", "\xe0\x9f\xbf", 0},
      {"U+D7FF, before the surrogates", "\xed\x9f\xbf", 0xd7ff},
      {"U+D800, the first surrogate", "\xed\xa0\x80", 0},
      {"U+DFFF, the last surrogate", "\xed\xbf\xbf", 0},
      {"U+E000, after the surrogates", "\xee\x80\x80", 0xe000},
      {"U+FFFF, the last of three bytes", "\xef\xbf\xbf", 0xffff},
      {"U+10000, the first of four bytes", "\xf0\x90\x80\x80", 0x10000},
      {"an overlong U+FFFF in four bytes", "\xf0\x8f\xbf\xbf", 0},
      {"U+10FFFF, the last code point", "\xf4\x8f\xbf\xbf", 0x10ffff},
      {"U+110000, past the last code point", "\xf4\x90\x80\x80", 0},
      {"a lead byte past U+10FFFF", "\xf5\x80\x80\x80", 0},
      {"a five-byte lead", "\xf8\x88\x80\x80\x80", 0},
      {"0xFF", "\xff", 0},
      {"the first continuation byte as lead", "\x80", 0},
      {"the last continuation byte as lead", "\xbf\x80", 0},
      {"a sequence cut short", "\xe2\x82", 0},
      {"a four-byte sequence cut short", "\xf0\x9f\x94", 0},
      {"an ASCII byte where a continuation belongs", "\xc3(", 0},
      {"a lead byte where a continuation belongs", "\xe2\xc3\xa9", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned code = 0;
    const std::size_t length = DecodeUtf8(c.text, 0, code);
    if (c.code == 0) {
      EXPECT_EQ(length, 0u);
    } else {
      EXPECT_EQ(length, c.text.size());
      EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(IsUtf8(c.text), c.code != 0);
    // The same bytes after ASCII text, and before it.
    EXPECT_EQ(IsUtf8("ab" + c.text), c.code != 0);
    EXPECT_EQ(IsUtf8(c.text + "ab"), c.code != 0);
  }
}

TEST(Utf8, EveryAsciiCharacterIsText) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  EXPECT_TRUE(IsUtf8(ascii));
  EXPECT_TRUE(IsUtf8("\x7f"));  // DEL
  EXPECT_TRUE(IsUtf8(""));
  unsigned code = 0;
  EXPECT_EQ(DecodeUtf8("\x7f", 0, code), 0u);  // ASCII is no multi-byte sequence
}

}  // namespace
}  // namespace zelkora::system
