#include "cloud/proxy_probe.h"

#include <arpa/inet.h>
#include <openssl/err.h>

#include <algorithm>
#include <cctype>
#include <iostream>

#include "cloud/byte_stream.h"
#include "cloud/http_client.h"
#include "crypto/base64.h"

namespace zelkora::cloud {

namespace {

WaitLimit Within(std::chrono::milliseconds limit) {
  WaitLimit wait;
  wait.deadline = SteadyClock::now() + limit;
  wait.deadline_reason = "timed out";
  return wait;
}

// A connection to the proxy, plain or TLS; nothing when it cannot be opened in time.
std::unique_ptr<ByteStream> ConnectToProxy(const std::string& proxyIp, const std::string& proxyPort,
                                           const std::string& protocol, const ProbeLimits& limits) {
  const bool digits =
      !proxyPort.empty() && proxyPort.size() <= 5 &&
      std::all_of(proxyPort.begin(), proxyPort.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int port = digits ? std::atoi(proxyPort.c_str()) : 0;
  if (port < 1 || port > 65535) return nullptr;
  const WaitLimit connect = Within(limits.connect);
  auto addresses = ResolveHost(proxyIp, port, {}, connect, "proxy");
  if (!addresses) return nullptr;
  auto socket = SocketStream::Connect(*addresses, proxyIp, connect);
  if (!socket) return nullptr;
  if (protocol == "http") return std::move(*socket);
  auto config = getTlsConfig(proxyIp);
  if (!config) return nullptr;
  auto tls = TlsStream::Open(std::move(*socket), config->context.get(), config->serverName,
                             Within(limits.handshake));
  ERR_clear_error();
  if (!tls) return nullptr;
  return std::move(*tls);
}

std::string_view TrimCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// True once `buffer` holds a whole head: a status line and header lines up to an empty line.
bool HeadComplete(std::string_view buffer) {
  size_t start = 0;
  bool first = true;
  for (size_t end; (end = buffer.find('\n', start)) != std::string_view::npos; start = end + 1) {
    if (!first && TrimCr(buffer.substr(start, end - start)).empty()) return true;
    first = false;
  }
  return false;
}

// `url` as the CONNECT target: it keeps the port it names (a registry on 5000, a cloud on 8443),
// and gets 443 otherwise.
std::string ConnectAuthority(const std::string& url) {
  return SplitHostPort(url).port.empty() ? url + ":443" : url;
}

}  // namespace

Result<TlsConfig> getTlsConfig(const std::string& serverName) {
  auto context = ClientTlsContext();
  if (!context) return std::unexpected(context.error());
  return TlsConfig{*context, serverName};
}

bool IsValidProbeTarget(std::string_view url) {
  // The port, when there is one, is already known to be a number in range.
  const std::string port = SplitHostPort(url).port;
  if (!port.empty()) url.remove_suffix(port.size() + 1);
  if (url.empty()) return false;
  if (url.front() == '[') {
    if (url.back() != ']' || url.size() < 3) return false;
    std::string inner(url.substr(1, url.size() - 2));
    unsigned char buffer[16];
    return inet_pton(AF_INET6, inner.c_str(), buffer) == 1;
  }
  return std::all_of(url.begin(), url.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
  });
}

std::string BuildConnectRequest(const std::string& url, const std::string& userName,
                                const std::string& password) {
  const std::string target = ConnectAuthority(url);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\n";
  request += "Host: " + target + "\r\n";
  request += std::string("User-Agent: ") + kUserAgent + "\r\n";
  if (!userName.empty() && !password.empty())
    request +=
        "Proxy-Authorization: Basic " + crypto::Base64Encode(userName + ":" + password) + "\r\n";
  request += "\r\n";
  return request;
}

std::optional<int> ParseProxyAnswer(std::string_view head) {
  if (!HeadComplete(head)) return std::nullopt;
  size_t end = head.find('\n');
  std::string_view status_line = TrimCr(head.substr(0, end));
  auto space = status_line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view version = status_line.substr(0, space);
  if (version.size() != 8 || !version.starts_with("HTTP/") ||
      !std::isdigit(static_cast<unsigned char>(version[5])) || version[6] != '.' ||
      !std::isdigit(static_cast<unsigned char>(version[7])))
    return std::nullopt;
  std::string_view status = status_line.substr(space + 1);
  while (status.starts_with(' ')) status.remove_prefix(1);
  std::string_view code = status.substr(0, status.find(' '));
  if (code.size() != 3 ||
      !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;

  // Header lines: a name of token characters, a colon, a value.
  for (size_t start = end + 1, next; (next = head.find('\n', start)) != std::string_view::npos;
       start = next + 1) {
    std::string_view line = TrimCr(head.substr(start, next - start));
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) ||
                 std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        }))
      return std::nullopt;
  }
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

bool TLSConnectionTest(const std::string& url, const std::string& proxyIp,
                       const std::string& proxyPort, const std::string& protocol,
                       const std::string& userName, const std::string& password,
                       const ProbeLimits& limits) {
  auto connection = ConnectToProxy(proxyIp, proxyPort, protocol, limits);
  if (!connection) {
    std::cout << "Proxy connection error" << std::endl;
    return false;
  }

  const std::string target_url = "https://" + ConnectAuthority(url);
  if (!IsValidProbeTarget(url)) {
    std::cout << "Unable to connect to host " << target_url << std::endl;
    return false;
  }
  const WaitLimit answer = Within(limits.answer);
  if (!connection->Write(BuildConnectRequest(url, userName, password), answer)) {
    std::cout << "Unable to connect to host " << target_url << std::endl;
    return false;
  }

  std::string head;
  char buffer[kProbeReadBuffer];
  while (!HeadComplete(head)) {
    if (head.size() >= kProbeMaxAnswerHead) break;
    auto got = connection->Read(buffer, sizeof buffer, answer);
    if (!got || *got == 0) break;
    head.append(buffer, *got);
  }
  auto code = ParseProxyAnswer(head);
  if (!code) {
    std::cout << "Unable to connect to host " << target_url << std::endl;
    return false;
  }
  if (*code != 200) {
    std::cout << "invalid response from proxy server. code: " << *code << std::endl;
    return false;
  }
  return true;
}

}  // namespace zelkora::cloud
