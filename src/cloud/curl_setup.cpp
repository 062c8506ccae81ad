#include "cloud/curl_setup.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "cloud/curl_library.h"
#include "cloud/trust_roots.h"
#include "crypto/openssl_library.h"
#include "system/text.h"

namespace zelkora::cloud {

using system::AsciiLower;

namespace {

CURLcode OnSslContext(CURL*, void* ssl_ctx, void* roots) {
  // An error code here makes libcurl give up the connection, so it does not go on without the
  // operator's roots.
  return UseOperatorRoots(static_cast<SSL_CTX*>(ssl_ctx), *static_cast<const OperatorRoots*>(roots))
             ? CURLE_OK
             : CURLE_SSL_CERTPROBLEM;
}

int OnSocketOption(void* user, curl_socket_t socket, curlsocktype) {
  auto* sockets = static_cast<OpenSockets*>(user);
  sockets->open.push_back(socket);
  // Counts the sockets ever opened; closing one does not lower it.
  ++sockets->made;
  return CURL_SOCKOPT_OK;
}

bool Connected(curl_socket_t socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

int OnCloseSocket(void* user, curl_socket_t socket) {
  auto* sockets = static_cast<OpenSockets*>(user);
  if (Connected(socket)) sockets->closed_connected = true;
  auto& open = sockets->open;
  open.erase(std::remove(open.begin(), open.end(), socket), open.end());
  return ::close(socket);
}

}  // namespace

Status UseRootsOfTheOperator(CURL* h, const OperatorRoots& roots) {
  if (!roots.Set()) return {};
  // The roots are added with OpenSSL's own calls, from the library libcurl's TLS uses.
  if (auto loaded = crypto::LoadLibssl(); !loaded) return loaded;
  // Clears libcurl's default certificate locations, for the server and an HTTPS proxy alike,
  // leaving the roots to the callback.
  sym_curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  sym_curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  sym_curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
  sym_curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
  sym_curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<OperatorRoots*>(&roots));
  if (sym_curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, OnSslContext) != CURLE_OK)
    return Fail(
        "libcurl.so.4 is not built with OpenSSL: SSL_CERT_FILE and SSL_CERT_DIR cannot "
        "be honoured");
  return {};
}

Status VerifyServer(CURL* h, const OperatorRoots& roots) {
  sym_curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name.
  sym_curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  sym_curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  return UseRootsOfTheOperator(h, roots);
}

void DoNotWaitForTheResolver(CURL* h) { sym_curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L); }

void UseProxyLogin(CURL* h, const std::string& user, const std::string& password,
                   ProxyLogin login) {
  // libcurl sends a login before the proxy's first answer only when it is told exactly one
  // scheme; told several, it waits for the proxy's choice.
  const unsigned long schemes =
      login == ProxyLogin::basic ? CURLAUTH_BASIC : CURLAUTH_ANY & ~CURLAUTH_BASIC;
  sym_curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(schemes));
  sym_curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, user.c_str());
  sym_curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, password.c_str());
}

void ProxyChallenges::Note(std::string_view line) {
  constexpr std::string_view kName = "proxy-authenticate:";
  if (line.size() < kName.size() || AsciiLower(line.substr(0, kName.size())) != kName) return;
  // The value holds one challenge or a list of them; a scheme stands as a word of its own
  // (a quoted parameter that happens to read like one only costs a second attempt).
  const std::string value = AsciiLower(line.substr(kName.size()));
  auto is_separator = [](char c) {
    return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n';
  };
  for (std::string_view scheme : {"digest", "ntlm", "negotiate"}) {
    for (auto at = value.find(scheme); at != std::string::npos; at = value.find(scheme, at + 1)) {
      const auto end = at + scheme.size();
      // Both neighbours must be separators or the ends of the value: "Basic, NTLM" counts, "xntlm"
      // does not. The flag is only ever set, so it adds up over several header lines.
      if ((at == 0 || is_separator(value[at - 1])) &&
          (end == value.size() || is_separator(value[end])))
        other_than_basic = true;
    }
  }
}

bool WantsAnotherLogin(CURL* h, CURLcode rc, const ProxyChallenges& challenges) {
  if (rc == CURLE_OK || !challenges.other_than_basic) return false;
  long tunnel_answer = 0;
  sym_curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel_answer);
  return tunnel_answer == 407;
}

EasyHandle SecondLoginAttempt(CURL* h, const std::string& user, const std::string& password) {
  EasyHandle again(sym_curl_easy_duphandle(h));
  if (again) UseProxyLogin(again.get(), user, password, ProxyLogin::offered);
  return again;
}

bool OpenSockets::AnyConnected() const { return std::any_of(open.begin(), open.end(), Connected); }

bool Append(Slist& list, const std::string& item) {
  curl_slist* grown = sym_curl_slist_append(list.get(), item.c_str());
  if (grown == nullptr) return false;
  // Appending to a list that is not empty returns the same head, so a reset without the release
  // would free the list just grown. On failure the old list stays owned and intact.
  list.release();
  list.reset(grown);
  return true;
}

LateStep ConnectPhases::Check(Clock::time_point now, const OpenSockets& sockets, bool reached) {
  if (!connected_at) {
    // A connection seen for the first time after the limit still counts as made. The handshake is
    // timed from that sighting: with a limit of 10 s and a connection noted at 4 s, it is late
    // after 14 s.
    if (sockets.AnyConnected() && reached)
      connected_at = now;
    else if (now - start > connect_limit)
      return LateStep::connect;
  }
  if (connected_at && now - *connected_at > handshake_limit) return LateStep::handshake;
  return LateStep::none;
}

void TrackSockets(CURL* h, OpenSockets& sockets) {
  sym_curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, OnSocketOption);
  sym_curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &sockets);
  sym_curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
  sym_curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &sockets);
}

}  // namespace zelkora::cloud
