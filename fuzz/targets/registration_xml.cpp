// The cloud's registration answer (XML), and the escaping of the values the request carries.
#include <cstdint>
#include <string>

#include "cloud/registration.h"
#include "fuzz_support.h"

using zelkora::cloud::ParseRegistrationResponse;
using zelkora::cloud::XmlEscape;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zelkora::fuzz::Text(data, size);
  const auto parsed = ParseRegistrationResponse(text);
  if (parsed.error) {
    // Nothing of a refused answer is trusted.
    ZC_FUZZ_CHECK(parsed.response.RootElement.empty() && parsed.response.Status.empty() &&
                  parsed.response.ApiKey.empty() && parsed.response.ApiSecret.empty());
  } else {
    ZC_FUZZ_CHECK(parsed.response.RootElement == "registration");
  }

  // Any value escaped keeps the document well-formed and, when nothing had to be replaced,
  // reads back unchanged.
  const std::string escaped = XmlEscape(text);
  const auto back =
      ParseRegistrationResponse("<registration><status>" + escaped + "</status></registration>");
  ZC_FUZZ_CHECK(!back.error);
  if (escaped.find("\xEF\xBF\xBD") == std::string::npos) {
    ZC_FUZZ_CHECK(back.response.Status == text);
  }
  return 0;
}
