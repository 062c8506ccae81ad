// The properties reader (regInfo, proxyInfo, the appliance information file, the values the
// cloud sends back) and its writer's escapes.
#include "system/properties.h"

#include <cstdint>
#include <string>

#include "fuzz_support.h"

using zelkora::system::EscapePropertyValue;
using zelkora::system::ParseProperties;

namespace {
// References outside the text resolve to nothing, whatever the fuzzer's own environment holds.
const zelkora::system::MapEnvironment kNoVariables;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zelkora::fuzz::Text(data, size);
  (void)ParseProperties(text, kNoVariables);

  // Whatever a value holds, written with the escapes after "key=" it reads back as exactly that
  // value and adds no key (below the reader's bound on a value's size).
  if (text.size() <= 32 * 1024) {
    const std::string file = "key=" + EscapePropertyValue(text) + "\nnext=1\n";
    const auto back = ParseProperties(file, kNoVariables);
    ZC_FUZZ_CHECK(back.has_value());
    ZC_FUZZ_CHECK(back->size() == 2);
    ZC_FUZZ_CHECK(back->count("key") == 1 && back->at("key") == text);
    ZC_FUZZ_CHECK(back->count("next") == 1 && back->at("next") == "1");
  }
  return 0;
}
