#include "cloud/curl_setup.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "cloud/curl_library.h"
#include "cloud/trust_roots.h"
#include "crypto/openssl_library.h"

namespace zelkora::cloud {

namespace {

CURLcode OnSslContext(CURL*, void* ssl_ctx, void* roots) {
  return UseOperatorRoots(static_cast<SSL_CTX*>(ssl_ctx), *static_cast<const OperatorRoots*>(roots))
             ? CURLE_OK
             : CURLE_SSL_CERTPROBLEM;
}

int OnSocketOption(void* user, curl_socket_t socket, curlsocktype) {
  static_cast<OpenSockets*>(user)->open.push_back(socket);
  return CURL_SOCKOPT_OK;
}

int OnCloseSocket(void* user, curl_socket_t socket) {
  auto& open = static_cast<OpenSockets*>(user)->open;
  open.erase(std::remove(open.begin(), open.end(), socket), open.end());
  return ::close(socket);
}

}  // namespace

Status UseRootsOfTheOperator(CURL* h, const OperatorRoots& roots) {
  if (!roots.Set()) return {};
  // The roots are added with OpenSSL's own calls, from the library libcurl's TLS uses.
  if (auto loaded = crypto::LoadLibssl(); !loaded) return loaded;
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
  sym_curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  sym_curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  return UseRootsOfTheOperator(h, roots);
}

void UseProxyLogin(CURL* h, const std::string& user, const std::string& password) {
  sym_curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
  sym_curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, user.c_str());
  sym_curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, password.c_str());
}

bool OpenSockets::AnyConnected() const {
  for (curl_socket_t socket : open) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) return true;
  }
  return false;
}

void TrackSockets(CURL* h, OpenSockets& sockets) {
  sym_curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, OnSocketOption);
  sym_curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &sockets);
  sym_curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
  sym_curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &sockets);
}

}  // namespace zelkora::cloud
