#include "system/properties.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/harness.h"

namespace zelkora::system {
namespace {

using testing::TempDir;
using testing::WriteFile;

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
  setenv("ZC_TEST_PROP_ENV", "from-env", 1);
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(dir / "f.properties", c.file);
    EXPECT_EQ(GetProperty(dir / "f.properties", c.key), c.value);
  }
  unsetenv("ZC_TEST_PROP_ENV");
}

TEST(GetProperty, DeepReferenceChainsCountAsUnreadable) {
  std::string text;
  for (int i = 0; i < 70; ++i)
    text += "k" + std::to_string(i) + "=${k" + std::to_string(i + 1) + "}\n";
  text += "k70=end\nplain=v\n";
  EXPECT_FALSE(ParseProperties(text).has_value());
  EXPECT_TRUE(ParseProperties("a=${b}\nb=${c}\nc=end").has_value());
}

TEST(GetProperty, MissingFileReadsEmpty) {
  EXPECT_EQ(GetProperty("/nonexistent/zc/info.properties", "iso_details"), "");
}

}  // namespace
}  // namespace zelkora::system
