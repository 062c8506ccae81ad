/*
 * Pins the exact output of the quoting helpers: text is judged as UTF-8, a single byte as a code
 * point, and backquoting falls back to double quotes.
 */
#include "cli/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace zelkora::cli {
namespace {

TEST(Quote, QuotesTextLikeTheMessagesOperatorsKnow) {
  // Printable UTF-8 passes through unchanged, but each byte of an invalid sequence is escaped by
  // itself, so a lone C3 becomes \xc3.
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", "\"\""},
      {"k8s", "\"k8s\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"tab\there\nnl\r\x7f\x01", "\"tab\\there\\nnl\\r\\x7f\\x01\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xC3", "\"bad\\xc3\""},
      {"\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate is not text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(QuoteText(c.text), c.quoted);
  }
}

TEST(Quote, QuotesOneByteAsACharacter) {
  EXPECT_EQ(QuoteChar('x'), "'x'");
  EXPECT_EQ(QuoteChar('\''), "'\\''");
  EXPECT_EQ(QuoteChar('\\'), "'\\\\'");
  EXPECT_EQ(QuoteChar('\n'), "'\\n'");
  EXPECT_EQ(QuoteChar(0x1B), "'\\x1b'");
  EXPECT_EQ(QuoteChar(0x85), "'\\u0085'");
  EXPECT_EQ(QuoteChar(0xAD), "'\\u00ad'");
  EXPECT_EQ(QuoteChar(0xE9), "'\xC3\xA9'");
}

TEST(Quote, BackquotesWhatCanStandBetweenBackquotes) {
  EXPECT_EQ(BackquoteText("node"), "`node`");
  EXPECT_EQ(BackquoteText("with\ttab"), "`with\ttab`");
  // A backquote or newline forces the double-quoted form; a tab does not.
  EXPECT_EQ(BackquoteText("a`b"), "\"a`b\"");
  EXPECT_EQ(BackquoteText("line\n"), "\"line\\n\"");
  EXPECT_EQ(BackquoteText("\xEF\xBB\xBFx"), "\"\\ufeffx\"");
  EXPECT_EQ(BackquoteList({}), "[]");
  EXPECT_EQ(BackquoteList({"node", "add"}), "[`node` `add`]");
}

}  // namespace
}  // namespace zelkora::cli
