#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "cloud/trust_roots.h"
#include "system/error.h"

namespace zelkora::cloud {

// What the HTTPS client and the proxy probe set on a libcurl handle alike.

// Without SSL_CERT_FILE or SSL_CERT_DIR libcurl's own default bundle and directory serve; with
// either, they are switched off and every TLS context libcurl makes (for the server and for an
// HTTPS proxy) gets the operator's roots. An error when this libcurl cannot hand over its TLS
// contexts (it is not built with OpenSSL): verification would then fail for want of roots.
// `roots` must outlive the handle's transfers.
Status UseRootsOfTheOperator(CURL* h, const OperatorRoots& roots);

// The server's certificate and name are verified, over TLS 1.2 or later, against the system's
// roots or the operator's (UseRootsOfTheOperator, whose error it returns).
Status VerifyServer(CURL* h, const OperatorRoots& roots);

// The proxy login: whatever the proxy asks for (Basic, Digest, NTLM, Negotiate) with `user` and
// `password`; libcurl learns which from the proxy's first answer. Both must outlive the handle's
// transfer.
void UseProxyLogin(CURL* h, const std::string& user, const std::string& password);

// The sockets libcurl has open on a handle, so that a limit can tell whether a TCP connection
// stands yet (libcurl reports the connect and the handshake as one span).
struct OpenSockets {
  std::vector<curl_socket_t> open;
  // True when one of them is connected to its peer.
  bool AnyConnected() const;
};

// Keeps `sockets` up to date for `h`; `sockets` must outlive the handle, whose cleanup still
// closes sockets through it.
void TrackSockets(CURL* h, OpenSockets& sockets);

}  // namespace zelkora::cloud
