#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <string>

#include "system/environment.h"
#include "system/error.h"

namespace zelkora::cloud {

// The HTTPS client library reads neither of these by itself, so the tool does, for the HTTPS
// client and the proxy probe alike.
inline constexpr const char* kCertFileVariable = "SSL_CERT_FILE";
inline constexpr const char* kCertDirVariable = "SSL_CERT_DIR";

// The roots the operator chose with those variables.
struct OperatorRoots {
  std::string file;         // SSL_CERT_FILE
  std::string directories;  // SSL_CERT_DIR
  // True when the operator changed the roots with either variable. The client library's own
  // default bundle and directory must then be switched off, and every TLS context is given the
  // roots by UseOperatorRoots instead.
  bool Set() const { return !file.empty() || !directories.empty(); }
};
OperatorRoots ReadOperatorRoots(const system::Environment& environment);

// Most certificate text read in all; files beyond it are skipped, so that a directory of
// anything cannot fill the memory.
inline constexpr std::size_t kMaxRootsBytes = 7 * 1024 * 1024;

// Adds the roots the operator chose to `ctx`:
// - SSL_CERT_FILE replaces the default bundle (the default hashed directory stays);
// - SSL_CERT_DIR (a colon-separated list) replaces the default directory: every regular file in
//   those directories is read, without the hashed names a directory lookup would need.
// Each file is read on its own: a damaged, missing or unreadable one adds nothing and costs no
// other file's roots. Verification then fails rather than fall back to roots the operator
// replaced. An error only when OpenSSL cannot be loaded (crypto::LoadLibssl's).
Status UseOperatorRoots(SSL_CTX* ctx, const OperatorRoots& roots);

}  // namespace zelkora::cloud
