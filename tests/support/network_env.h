#pragma once

#include <optional>
#include <string>

#include "support/harness.h"
#include "support/tls_server.h"

namespace zelkora::test_support {

// The process environment of a network test: the test CA trusted through SSL_CERT_FILE, no
// SSL_CERT_DIR, and no proxy variables, all restored when the object dies. The variables that
// other clients read but an HTTPS request must not (http_proxy, ALL_PROXY) point at a closed
// port, so a request that still reached them would fail.
class NetworkEnv {
 public:
  explicit NetworkEnv(const TestCa& ca)
      : cert_file_("SSL_CERT_FILE", ca.ca_file()),
        cert_dir_("SSL_CERT_DIR", std::nullopt),
        https_upper_("HTTPS_PROXY", std::nullopt),
        https_lower_("https_proxy", std::nullopt),
        no_upper_("NO_PROXY", std::nullopt),
        no_lower_("no_proxy", std::nullopt),
        all_upper_("ALL_PROXY", "http://127.0.0.1:1"),
        all_lower_("all_proxy", "http://127.0.0.1:1"),
        http_lower_("http_proxy", "http://127.0.0.1:1") {}

 private:
  ScopedEnv cert_file_, cert_dir_, https_upper_, https_lower_, no_upper_, no_lower_, all_upper_,
      all_lower_, http_lower_;
};

}  // namespace zelkora::test_support
