#pragma once

// Keys and certificates made at test time for the tests' own TLS peers.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace zelkora::test_support {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// A fresh P-256 key. Throws when it cannot be made, as every function here does on failure.
KeyPtr NewKey();

// Seconds from now.
struct CertValidity {
  long not_before = -3600;
  long not_after = 24 * 3600;
};

// A certificate for `key` named `common_name`: a self-signed CA when `issuer` is null, else a
// server certificate for `names` (subjectAltName text, "DNS:host,IP:127.0.0.1"; none when empty,
// so that clients read the name from `common_name`) signed by `issuer` with `issuer_key`.
CertPtr NewCert(const std::string& common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                long serial, const std::string& names = "", CertValidity validity = {});

// Creates `path` and lets `write` put a PEM object into it.
void WritePem(const std::string& path, const std::function<int(FILE*)>& write);

}  // namespace zelkora::test_support
