// The small rules over addresses and versions that operators and peers write: --url
// (CloudHostFromUrl), "host:port" (SplitHostPort) and helm's version (CompareHelmVersion).
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "settings/install_settings.h"
#include "k8s/helm_version.h"
#include "system/host_port.h"

namespace {

bool IsPort(const std::string& port) {
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  const int value = std::stoi(port);
  return value >= 1 && value <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(zelkora::fuzz::Text(data, size));

  // The cloud's host from --url: what it accepts is a bare host[:port], which it takes as is
  // and also in the "https://host/" form an operator may type.
  if (const auto host = zelkora::settings::CloudHostFromUrl(text)) {
    ZC_FUZZ_CHECK(!host->empty());
    ZC_FUZZ_CHECK(host->find_first_of("/?#@ ") == std::string::npos);
    const auto again = zelkora::settings::CloudHostFromUrl(*host);
    ZC_FUZZ_CHECK(again.has_value() && *again == *host);
    const auto typed = zelkora::settings::CloudHostFromUrl("https://" + *host + "/");
    ZC_FUZZ_CHECK(typed.has_value() && *typed == *host);
  }

  const auto split = zelkora::system::SplitHostPort(text);
  if (!split.port.empty()) {
    ZC_FUZZ_CHECK(IsPort(split.port));
    ZC_FUZZ_CHECK(text.ends_with(":" + split.port));
  } else if (!text.starts_with('[')) {
    ZC_FUZZ_CHECK(split.host == text);
  }

  (void)zelkora::k8s::CompareHelmVersion(text);
  // The required version itself and anything above it in its first number pass.
  ZC_FUZZ_CHECK(zelkora::k8s::CompareHelmVersion(zelkora::k8s::kRequiredHelmVersion));
  return 0;
}
