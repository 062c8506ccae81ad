/*
 * Checks that control characters become one "?" each while other bytes pass unchanged, including
 * accented letters, symbols and bytes that are not valid UTF-8. A C1 control encoded as two UTF-8
 * bytes gives a single "?".
 */
#include "system/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelkora::system {
namespace {

// Some literals are split after a hex escape because a following "b" or "3" would be read as
// another hex digit.
TEST(PrintableText, ReplacesEveryControlCharacterAndKeepsTheRest) {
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrintableText(c.in), c.out);
  }
}

}  // namespace
}  // namespace zelkora::system
