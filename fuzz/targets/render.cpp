// The template renderer: the built-in templates are fixed, the values come from operators and
// the cloud. Parts: the template text, then the values of .A and .B.
#include "templates/render.h"

#include <cstdint>
#include <string>

#include "fuzz_support.h"

using zelkora::templates::Values;
using zelkora::templates::Render;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = zelkora::fuzz::Parts(data, size, 3);
  const Values context = {{"A", parts[1]}, {"B", parts[2]}, {"Name", "gateway"}, {"Empty", ""}};

  const auto rendered = Render("fuzz.tpl", parts[0], context);
  if (parts[0].find("{{") == std::string::npos) {
    ZC_FUZZ_CHECK(rendered.has_value() && *rendered == parts[0]);
  }

  // Values are inserted literally, never read as template text.
  const auto filled = Render("fill.tpl", "<{{ .A }}|{{$.B}}>{{if eq .A \"x\"}}X{{end}}", context);
  ZC_FUZZ_CHECK(filled.has_value());
  ZC_FUZZ_CHECK(*filled == "<" + parts[1] + "|" + parts[2] + ">" + (parts[1] == "x" ? "X" : ""));
  return 0;
}
