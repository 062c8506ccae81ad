// The cloud's registration answer (XML), and the escaping of the values the request carries.
#include <cstdint>
#include <string>

#include "cloud/registration.h"
#include "fuzz_support.h"

using zelkora::cloud::ParseRegistrationResponse;
using zelkora::cloud::XmlEscape;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zelkora::fuzz::Text(data, size);
  // A refused answer carries nothing but its error.
  const auto parsed = ParseRegistrationResponse(text);
  if (parsed) ZC_FUZZ_CHECK(parsed->RootElement == "registration");

  // Any value escaped keeps the document well-formed and, when nothing had to be replaced,
  // reads back unchanged.
  const std::string escaped = XmlEscape(text);
  const auto back =
      ParseRegistrationResponse("<registration><status>" + escaped + "</status></registration>");
  ZC_FUZZ_CHECK(back.has_value());
  if (escaped.find("\xEF\xBF\xBD") == std::string::npos) {
    ZC_FUZZ_CHECK(back->Status == text);
  }
  return 0;
}
