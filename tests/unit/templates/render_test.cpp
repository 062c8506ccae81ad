/*
 * Renders short templates against a map of values and compares the output or the error message.
 * BakeFile adds the step of writing the result to a file, and GetVersionInfo reads a list of names
 * and versions. Both can take a Tree, a map from template path to text, which lets the tests
 * supply their own; without one, GetVersionInfo uses the built-in list.
 */
#include "templates/render.h"

#include <gtest/gtest.h>

#include "support/harness.h"
#include "templates/template_tree.h"

namespace zelkora::templates {
namespace {

TEST(Render, SubstitutesFieldsAndConditionals) {
  const Values values = {{"A", "x"}, {"SQUID", "enable"}, {"Empty", ""}};
  struct Case {
    std::string tpl, out;
  };
  // Comparison is case-sensitive, so "Enable" does not match "enable". Text around an action keeps
  // its blanks and line feeds. In the last case the inner condition holds but the outer one does
  // not, so both "in" and "out" are dropped and "end" remains.
  const Case cases[] = {
      {"plain {text} } {", "plain {text} } {"},
      {"a={{ .A}} b={{.A}} c={{$.A}} d={{  $.A  }}", "a=x b=x c=x d=x"},
      {"[{{.Empty}}]", "[]"},
      {"s:\n  {{if eq .SQUID \"enable\" }}\n  on\n  {{end}}", "s:\n  \n  on\n  "},
      {"{{if eq .SQUID \"Enable\"}}on{{end}}off", "off"},
      {"{{if eq .A \"x\"}}{{if eq .SQUID \"no\"}}in{{end}}out{{end}}", "out"},
      {"{{if eq .A \"no\"}}{{if eq .SQUID \"enable\"}}in{{end}}out{{end}}end", "end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tpl);
    auto r = Render("t", c.tpl, values);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.out);
  }
}

TEST(Render, InsertsValuesLiterally) {
  // The value looks like template text and names a field that does not exist, so rendering the
  // output a second time would fail or change it.
  auto r = Render("t", "v={{.V}}", {{"V", "{{.Other}} {{end}} $HOME `x`"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "v={{.Other}} {{end}} $HOME `x`");
}

TEST(Render, ReportsErrors) {
  struct Case {
    std::string tpl, error;
  };
  // The number after the template name is the line, hence t:2 for a field on the second line. An
  // {{if}} left open is noticed only at the end of the text and is reported without a line.
  const Case cases[] = {
      {"line1\n{{ .Missing }}", "template: t:2: can't evaluate field Missing"},
      {"{{if eq .Missing \"x\"}}{{end}}", "template: t:1: can't evaluate field Missing"},
      {"{{ .A", "template: t:1: unclosed action"},
      {"{{ range .A }}", "template: t:1: unsupported action {{ range .A }}"},
      {"{{end}}", "template: t:1: unexpected {{end}}"},
      {"{{if eq .A \"x\"}}", "template: t: unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tpl);
    auto r = Render("t", c.tpl, {{"A", "x"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.substr(0, c.error.size()), c.error);
  }
}

TEST(BakeFile, WritesRenderedTemplateOrLeavesDestinationUntouched) {
  static const std::string text = "KEY={{ .Value }}";
  static const Tree tree = {{"tpl/t.conf", text}};
  test_support::TempDir dir;
  test_support::WriteFile(dir / "out", "old");
  // Rendering fails before the destination is touched, so "old" survives. The message names the
  // template by its file name, without the directory.
  auto failed = BakeFile("tpl/t.conf", {{"Other", "1"}}, dir / "out", tree);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "template: t.conf:1: can't evaluate field Value");
  EXPECT_EQ(test_support::ReadFile(dir / "out"), "old");

  EXPECT_TRUE(BakeFile("tpl/t.conf", {{"Value", "new"}}, dir / "out", tree));
  EXPECT_EQ(test_support::ReadFile(dir / "out"), "KEY=new");
  // The missing parent directory is not created, so opening the destination fails.
  auto unwritable = BakeFile("tpl/t.conf", {{"Value", "v"}}, dir / "no-dir/out", tree);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().message.rfind("open ", 0), 0u);
}

TEST(GetVersionInfo, ReadsTheBuiltInList) {
  auto versions = GetVersionInfo().value();
  EXPECT_EQ(versions["solvane-gw-chart"], "1.7.0");
  EXPECT_EQ(versions["appliance"], "17.0.0");
  EXPECT_EQ(versions["webprobe"], "17.0.0");
  // Uses count because operator[] would insert the absent name and upset the size checked next.
  EXPECT_EQ(versions.count("mngr"), 0u);
  EXPECT_EQ(versions.size(), 7u);
}

TEST(GetVersionInfo, SplitsAtEveryEqualsSignAndReportsAMissingList) {
  static const Tree tree = {{"tpl/versionInfo", "a=1=2\n\nb=\nc\na=3"}};
  auto versions = GetVersionInfo(tree).value();
  // The later line for a replaces the first, the blank line adds no entry, and a name reads as
  // empty both with and without a trailing equals sign.
  EXPECT_EQ(versions, (std::map<std::string, std::string>{{"a", "3"}, {"b", ""}, {"c", ""}}));
  static const Tree empty;
  auto missing = GetVersionInfo(empty);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open tpl/versionInfo: file does not exist");
}

}  // namespace
}  // namespace zelkora::templates
