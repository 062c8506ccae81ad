// Proxy addresses (--proxy-*, HTTPS_PROXY) and the NO_PROXY rules. Parts: the proxy address,
// the NO_PROXY list, the host asked for and its port (decimal).
#include <cctype>
#include <cstdint>
#include <string>

#include "cloud/proxy_url.h"
#include "fuzz_support.h"

using zelkora::cloud::EnvironmentProxyFor;
using zelkora::cloud::ParseProxyUrl;
using zelkora::cloud::ProxyUrl;

namespace {

int PortOf(const std::string& text) {
  int port = 0;
  for (char c : text.substr(0, 6)) {
    if (c < '0' || c > '9') break;
    port = port * 10 + (c - '0');
  }
  return port;
}

// A parsed address is usable as it stands: a host, a port in range, a lower-case scheme, and
// the credential-free form the HTTP client is given reads back as the same proxy.
void CheckUsable(const ProxyUrl& url) {
  ZC_FUZZ_CHECK(!url.scheme.empty() && !url.host.empty());
  ZC_FUZZ_CHECK(url.port >= 0 && url.port <= 65535);
  for (char c : url.scheme) ZC_FUZZ_CHECK(!std::isupper(static_cast<unsigned char>(c)));
  const std::string address = url.Address();
  ZC_FUZZ_CHECK(address.find('@') == std::string::npos);
  const auto again = ParseProxyUrl(address);
  ZC_FUZZ_CHECK(again.has_value());
  ZC_FUZZ_CHECK(again->scheme == url.scheme && again->host == url.host && again->port == url.port &&
                again->userinfo.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = zelkora::fuzz::Parts(data, size, 4);
  if (const auto url = ParseProxyUrl(parts[0])) CheckUsable(*url);

  const int port = PortOf(parts[3]);
  const auto proxy = EnvironmentProxyFor({parts[0], parts[1]}, parts[2], port);
  if (proxy && *proxy) CheckUsable(**proxy);
  // localhost always goes direct, whatever the variables say.
  const auto local = EnvironmentProxyFor({parts[0], parts[1]}, "localhost", port);
  ZC_FUZZ_CHECK(local.has_value() && !local->has_value());
  // So does every host when NO_PROXY is "*".
  const auto star = EnvironmentProxyFor({parts[0], "*"}, parts[2], port);
  ZC_FUZZ_CHECK(star.has_value() && !star->has_value());
  return 0;
}
