/*
 * Compares PrintableText with the expected string for each kind of character: controls,
 * bidirectional marks and line separators become one question mark each, and the rest passes
 * unchanged.
 */
#include "system/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelkora::system {
namespace {

TEST(PrintableText, ReplacesEveryControlCharacterAndKeepsTheRest) {
  // Some literals are split because a hex escape takes in every hex digit that follows: \x01
  // directly before b would read as \x1b.
  struct Case {
    std::string name, in, out;
  } cases[] = {
      {"C0",
       "a\x1b[2J\r\n\x07\t\x01"
       "b",
       "a?[2J?????b"},
      {"a NUL", std::string("a\0b", 3), "a?b"},
      {"DEL",
       "a\x7f"
       "b",
       "a?b"},
      {"C1 in UTF-8",
       "a\xc2\x80\xc2\x9b"
       "31m\xc2\x9f"
       "b",
       "a??31m?b"},
      {"C1 as raw bytes",
       "a\x80\x9b"
       "31m\x9f"
       "b",
       "a??31m?b"},
      {"a sequence cut short before a raw C1 byte", "a\xe2\x9b", "a\xe2?"},
      {"characters beyond ASCII", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xc2\xa0 \xf0\x9f\x94\x91",
       "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xc2\xa0 \xf0\x9f\x94\x91"},
      {"a raw byte that is no control", "caf\xe9", "caf\xe9"},
      {"plain", "401 Unauthorized", "401 Unauthorized"},
      {"a right-to-left override that would show another host name", "good\u202etset.lave",
       "good?tset.lave"},
      {"every bidirectional embedding and override", "a\u202a\u202b\u202c\u202d\u202eb", "a?????b"},
      {"every bidirectional isolate", "a\u2066\u2067\u2068\u2069b", "a????b"},
      {"the bidirectional marks", "a\u200e\u200f\u061cb", "a???b"},
      {"the line and paragraph separators", "a\u2028\u2029b", "a??b"},
      // Their neighbours are ordinary characters: zero width space and joiners, the narrow
      // no-break space, the Arabic comma, the word joiner and the first character after them.
      {"the characters around them", "\u200b\u200d\u2027\u202f\u2065\u206a\u061b\u061d",
       "\u200b\u200d\u2027\u202f\u2065\u206a\u061b\u061d"},
  };
  // Question marks count characters, not bytes: the pair c2 80 gives one, and so does a raw 80. In
  // the sequence cut short, e2 stays and 9b is replaced. Tabs and line feeds are replaced too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrintableText(c.in), c.out);
  }
}

}  // namespace
}  // namespace zelkora::system
