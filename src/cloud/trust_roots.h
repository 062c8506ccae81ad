#pragma once

#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "system/error.h"

namespace zelkora::cloud {

// A bare SSL_CTX does not read these the way operators expect, so the tool reads them for both
// the HTTPS client and the proxy probe.
inline constexpr const char* kCertFileVariable = "SSL_CERT_FILE";
inline constexpr const char* kCertDirVariable = "SSL_CERT_DIR";

// Most certificate text read in all; files beyond it are skipped, so that a directory of
// anything cannot fill the memory.
inline constexpr std::size_t kMaxRootsBytes = 7 * 1024 * 1024;

// The system's roots as the operator changes them:
// - nothing set: the system's default store;
// - SSL_CERT_FILE set: that file replaces the default bundle (the default directory stays);
// - SSL_CERT_DIR set (a colon-separated list): every file in those directories replaces the
//   default directory, without the hashed names OpenSSL's own directory lookup would need.
// An unreadable file yields no roots from it, so verification fails instead of quietly falling
// back to roots the operator replaced.
// Sets up `ctx` to verify peers against the system's roots (with the operator's changes).
// Without either variable nothing is read up front: an issuer is looked up by its subject in the
// default directory's hashed names first; only when that misses is the default bundle read (once
// per context), and of it only the certificates with the subject asked for are decoded. Decoding
// the whole bundle costs tens of milliseconds of CPU, while a run needs one or two roots.
Status UseSystemRoots(SSL_CTX* ctx);

// UseSystemRoots with `default_file` and `default_dir` in place of OpenSSL's default bundle and
// directory (either may be missing, and then adds nothing).
Status UseRoots(SSL_CTX* ctx, std::string_view default_file, std::string_view default_dir);

}  // namespace zelkora::cloud
