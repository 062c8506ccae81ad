// The cloud's registration requirements (JSON), and what may become of their host texts: a
// text taken as a host address is plain ASCII that no program can read as an option, and the
// printable form of any text holds no control character.
#include <cstdint>
#include <string>

#include "cloud/dependencies.h"
#include "fuzz_support.h"
#include "system/printable_text.h"
#include "system/utf8.h"

namespace {

void CheckHostText(const std::string& text) {
  if (zelkora::cloud::IsHostAddress(text)) {
    ZC_FUZZ_CHECK(!text.empty() && text.front() != '-');
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      ZC_FUZZ_CHECK(u > 0x20 && u < 0x7f);
    }
  }
  const std::string shown = zelkora::system::PrintableText(text);
  for (std::size_t i = 0; i < shown.size();) {
    const auto c = static_cast<unsigned char>(shown[i]);
    if (c < 0x80) {
      ZC_FUZZ_CHECK(c >= 0x20 && c != 0x7f);
      ++i;
      continue;
    }
    unsigned code = 0;
    const std::size_t length = zelkora::system::DecodeUtf8(shown, i, code);
    ZC_FUZZ_CHECK(length == 0 ? c > 0x9f : code > 0x9f);
    i += length == 0 ? 1 : length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto response = zelkora::cloud::ParseDependencyResponse(zelkora::fuzz::Text(data, size));
  for (const auto& dependency : response.Dependency) CheckHostText(dependency.Hostname);
  CheckHostText(response.RegistryUrl);
  // Raw input, not only what JSON can carry (which is UTF-8 only).
  CheckHostText(std::string(zelkora::fuzz::Text(data, size)));
  return 0;
}
