/*
 * Feeds small property texts to the parser, either through a file read by GetProperty or straight
 * into ParseProperties, and compares the keys and values that come out. GetProperty answers with
 * an empty string both for a missing key and for an unreadable file, so tests that must tell the
 * two apart call ParseProperties and look at has_value(). References such as ${a} resolve to other
 * keys of the text or to the MapEnvironment the test passes in. EscapePropertyValue is tested by
 * sending its output back through the same parser.
 */
#include "system/properties.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fake_runner.h"
#include "support/harness.h"

namespace zelkora::system {
namespace {

using test_support::TempDir;
using test_support::WriteFile;

TEST(GetProperty, ReadsValuesByTheFileGrammar) {
  struct Case {
    std::string file, key, value;
  };
  const Case cases[] = {
      {"iso_details = true\n", "iso_details", "true"},
      {"iso_details: true\n", "iso_details", "true"},
      {"iso_details=TRUE\n", "iso_details", "TRUE"},
      {"iso_details=true \n", "iso_details", "true "},
      {"k=first\nk=second\n", "k", "second"},
      {"  \t\fk=v", "k", "v"},
      {"# k=comment\n! k=bang\nk=real", "k", "real"},
      {"!k=bang\n#k=hash\n", "!k", ""},
      {"!k=bang\n#k=hash\n", "#k", ""},
      {"k==v", "k", "=v"},
      {"k:=v", "k", "=v"},
      {"k=a\\\r\n  b\r\nj=c", "k", "ab"},
      {"k=a\\\r\n  b\r\nj=c", "j", "c"},
      {"k=\\${ZC_TEST_PROP_ENV}", "k", "${ZC_TEST_PROP_ENV}"},
      {"a=1\nk=\\u0024{a}", "k", "${a}"},
      {"k\tv", "k", "v"},
      {"k v", "k", "v"},
      {"k", "k", ""},
      {"k=a\\\n    b\\\n  c", "k", "abc"},
      {"k=\\t\\n\\r\\f\\q\\\\", "k", "\t\n\r\fq\\"},
      {"k=\\u00e9\\u20ac", "k", "é€"},
      {"key\\ with\\=sep=v", "key with=sep", "v"},
      {"k=x\r\nj=y\r", "j", "y"},
      {"a=1\nb=${a}-${a}", "b", "1-1"},
      {"b=${c}\nc=${d}\nd=deep", "b", "deep"},
      {"b=${ZC_TEST_PROP_ENV}", "b", "from-env"},
      {"b=${ZC_TEST_PROP_UNSET}x", "b", "x"},
      {"K=v", "k", ""},
      // Unreadable files: everything reads empty.
      {"k=v\nb=${open", "k", ""},
      {"k=v\na=${b}\nb=${a}", "k", ""},
      {"k=\\u12G4", "k", ""},
      {"k=\\u12", "k", ""},
  };
  const MapEnvironment environment = test_support::Variables({{"ZC_TEST_PROP_ENV", "from-env"}});
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(dir / "f.properties", c.file);
    EXPECT_EQ(GetProperty(dir / "f.properties", c.key, environment), c.value);
  }
}

TEST(GetProperty, DeepReferenceChainsCountAsUnreadable) {
  std::string text;
  // Builds k0=${k1} up to k69=${k70}, so k0 reaches "end" only after 70 references. One chain that
  // is too deep makes the whole text unreadable, plain=v included, while the chain of two
  // references below still parses.
  for (int i = 0; i < 70; ++i)
    text += "k" + std::to_string(i) + "=${k" + std::to_string(i + 1) + "}\n";
  text += "k70=end\nplain=v\n";
  EXPECT_FALSE(ParseProperties(text, MapEnvironment()).has_value());
  EXPECT_TRUE(ParseProperties("a=${b}\nb=${c}\nc=end", MapEnvironment()).has_value());
}

TEST(GetProperty, ExpansionIsBoundedPerValueAndPerFile) {
  auto refs = [](const std::string& key, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += "${" + key + "}";
    return text;
  };
  // b expands to 64 x 1024 = 65536 bytes, exactly the largest value accepted; one more byte, as in
  // ${b}x, is refused.
  const std::string base = "a=" + std::string(1024, 'x') + "\nb=" + refs("a", 64) + "\n";
  // Adds `count` keys of 64 KiB each. With 14 the expanded values total 1 + 64 + 14 x 64 = 961
  // KiB, below 1 MiB; with 15 they total 1025 KiB, above it.
  auto copies = [&](int count) {
    std::string text = base;
    for (int i = 0; i < count; ++i) text += "c" + std::to_string(i) + "=${b}\n";
    return text;
  };
  struct Case {
    std::string name, text;
    bool readable;
  };
  const Case cases[] = {
      {"a value of 64 KiB", base, true},
      {"a value past 64 KiB", base + "c=${b}x\n", false},
      {"1 MiB in all", copies(14), true},
      {"past 1 MiB in all", copies(15), false},
      // Three keys of a thousand references each would expand to a gigabyte.
      {"a thousandfold chain",
       "a=" + std::string(1000, 'x') + "\nb=" + refs("a", 1000) + "\nc=" + refs("b", 1000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseProperties(c.text, MapEnvironment());
    EXPECT_EQ(parsed.has_value(), c.readable);
    if (parsed) {
      EXPECT_EQ(parsed->at("b").size(), 64u * 1024);
    }
  }
}

TEST(GetProperty, EachKeyIsExpandedOnce) {
  // Expanded afresh at every reference, this empty result would take billions of steps.
  std::string text = "e=\nx=";
  // x refers 50000 times to an empty value and y 50000 times to x, which is 2.5 billion expansions
  // unless results are kept. The size limits do not stop this, because the output stays empty.
  for (int i = 0; i < 50000; ++i) text += "${e}";
  text += "\ny=";
  for (int i = 0; i < 50000; ++i) text += "${x}";
  auto parsed = ParseProperties(text + "\nz=${y}${x}end\n", MapEnvironment());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->at("z"), "end");
}

TEST(EscapePropertyValue, ReadsBackAsExactlyTheValueAndNoOtherKey) {
  const std::string values[] = {
      "plain",           "x\nINJECTED_KEY=1",
      "a\r\nB=2\rC=3",   " leading blank",
      "\t\ftabs",        "back\\slash\\",
      "trailing\\",      "${HOME}/${ZC_TEST_PROP_ENV}",
      "$ and $x and {}", "p{{.w}} = : # ! \u00e9 \u20ac \U0001F600 \x01\x7f",
      "\xff not UTF-8",  "",
  };
  // Both names are defined, so a reference that escaped badly would be replaced and the comparison
  // would fail.
  const MapEnvironment environment =
      test_support::Variables({{"HOME", "/home/zc"}, {"ZC_TEST_PROP_ENV", "from-env"}});
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    // The value sits between two other lines: a raw line feed in it would add a key, and a
    // trailing backslash left bare would swallow next=n. "[network]" has no separator and so reads
    // as a key with an empty value.
    auto parsed =
        ParseProperties("[network]\nkey=" + EscapePropertyValue(value) + "\nnext=n", environment);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, (std::map<std::string, std::string>{
                           {"[network]", ""}, {"key", value}, {"next", "n"}}));
  }
  EXPECT_EQ(EscapePropertyValue("x\nINJECTED_KEY=1"), "x\\nINJECTED_KEY=1");
  EXPECT_EQ(EscapePropertyValue(" a${b}\u00e9"), "\\ a\\${b}\\u00E9");
}

TEST(GetProperty, MissingFileReadsEmpty) {
  EXPECT_EQ(GetProperty("/nonexistent/zc/info.properties", "iso_details", MapEnvironment()), "");
}

}  // namespace
}  // namespace zelkora::system
