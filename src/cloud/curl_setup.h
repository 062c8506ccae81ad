#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/curl_library.h"
#include "cloud/trust_roots.h"
#include "system/error.h"

namespace zelkora::cloud {

// What the HTTPS client and the proxy probe set on a libcurl handle alike.

// libcurl's objects, each freed by its own cleanup.
struct EasyCleanup {
  void operator()(CURL* handle) const { sym_curl_easy_cleanup(handle); }
};
struct UrlCleanup {
  void operator()(CURLU* url) const { sym_curl_url_cleanup(url); }
};
struct SlistCleanup {
  void operator()(curl_slist* list) const { sym_curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;
using Slist = std::unique_ptr<curl_slist, SlistCleanup>;

// Adds `item` to `list`; false when memory ran out (the list is then unchanged).
bool Append(Slist& list, const std::string& item);

// Without SSL_CERT_FILE or SSL_CERT_DIR libcurl's own default bundle and directory serve; with
// either, they are switched off and every TLS context libcurl makes (for the server and for an
// HTTPS proxy) gets the operator's roots. An error when this libcurl cannot hand over its TLS
// contexts (it is not built with OpenSSL): verification would then fail for want of roots.
// `roots` must outlive the handle's transfers.
Status UseRootsOfTheOperator(CURL* h, const OperatorRoots& roots);

// The server's certificate and name are verified, over TLS 1.2 or later, against the system's
// roots or the operator's (UseRootsOfTheOperator, whose error it returns).
Status VerifyServer(CURL* h, const OperatorRoots& roots);

// A transfer that gives up (a limit ran out) ends at once even while libcurl's resolver thread
// still waits for a name service that does not answer; the thread is left to finish alone
// instead of being waited for. Needs libcurl 7.87.0.
void DoNotWaitForTheResolver(CURL* h);

// How the proxy login of `user` and `password` goes.
enum class ProxyLogin {
  // Basic credentials on the first CONNECT, before the proxy asks.
  basic,
  // Whichever other scheme the proxy offers (Digest, NTLM, Negotiate), learnt from its first
  // answer: for a proxy that refused the Basic login with a 407 naming another scheme.
  offered,
};
// Both strings must outlive the handle's transfer.
void UseProxyLogin(CURL* h, const std::string& user, const std::string& password, ProxyLogin login);

// Reads the proxy's "Proxy-Authenticate" header lines as they arrive: whether the proxy offers
// a login other than Basic that libcurl can answer.
struct ProxyChallenges {
  bool other_than_basic = false;
  void Note(std::string_view header_line);
};

// The one second attempt of a proxy login, for the HTTPS client and the proxy probe alike.
// Whether the transfer on `h`, ended with `rc`, is to be tried again: the proxy answered its
// CONNECT with a 407 whose `challenges` offer Digest, NTLM or Negotiate.
bool WantsAnotherLogin(CURL* h, CURLcode rc, const ProxyChallenges& challenges);
// A copy of `h` that logs in to the proxy as `user` with `password` in the scheme the proxy
// offers (ProxyLogin::offered): libcurl keeps the first attempt's choice of scheme on a handle,
// so the second attempt runs on a copy, which replaces it. Null when libcurl cannot copy it. The
// strings must outlive the copy's transfer; its limits are the caller's to set.
EasyHandle SecondLoginAttempt(CURL* h, const std::string& user, const std::string& password);

// The sockets libcurl has open on a handle, so that a limit can tell whether a TCP connection
// stands yet (libcurl reports the connect and the handshake as one span).
struct OpenSockets {
  std::vector<curl_socket_t> open;
  // How many were ever made: none while the first name lookup still runs.
  std::size_t made = 0;
  // Whether one that is closed by now had been connected to its peer.
  bool closed_connected = false;
  // True when one of them is connected to its peer.
  bool AnyConnected() const;
  // True when one of them is, or was until it was closed, connected to its peer: after a
  // transfer, whose end may close them, whether the peer had been reached.
  bool EverConnected() const { return closed_connected || AnyConnected(); }
};

// Keeps `sockets` up to date for `h`; `sockets` must outlive the handle, whose cleanup still
// closes sockets through it.
void TrackSockets(CURL* h, OpenSockets& sockets);

// Which limit of reaching the peer ran out.
enum class LateStep { none, connect, handshake };

// The limit of reaching the peer (from the start until a TCP connection to it stands) and the
// limit of the TLS handshake after that, kept apart where libcurl's own connect limit spans
// both. Checked from the progress callback.
struct ConnectPhases {
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds connect_limit{};
  std::chrono::milliseconds handshake_limit{};
  Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> connected_at;

  // Notes the moment the peer is reached, once one of `sockets` is connected and `reached`
  // says so too (through an HTTP proxy: once the proxy answered the CONNECT), and says which
  // limit ran out by `now`.
  LateStep Check(Clock::time_point now, const OpenSockets& sockets, bool reached = true);
};

}  // namespace zelkora::cloud
