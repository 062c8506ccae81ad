#include "cloud/proxy_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iostream>

#include "cloud/http_client.h"
#include "cloud/trust_roots.h"
#include "crypto/base64.h"

namespace zelkora::cloud {

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    int left = MillisecondsLeft(deadline);
    if (left == 0) return false;
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, left);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool IsIpAddress(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// One connection to the proxy, plain or TLS, non-blocking underneath so that every step
// honours a deadline.
class ProxyConnection {
 public:
  ProxyConnection() = default;
  ProxyConnection(const ProxyConnection&) = delete;
  ProxyConnection& operator=(const ProxyConnection&) = delete;
  ~ProxyConnection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }

  bool Connect(const std::string& host, const std::string& port, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      int fd =
          ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ||
          (errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline) && SocketError(fd) == 0)) {
        fd_ = fd;
        return true;
      }
      ::close(fd);
      if (MillisecondsLeft(deadline) == 0) return false;
    }
    return false;
  }

  bool StartTls(const TlsConfig& config, Clock::time_point deadline) {
    ssl_ = SSL_new(config.context.get());
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    if (IsIpAddress(config.serverName)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(param, config.serverName.c_str()) != 1) return false;
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (X509_VERIFY_PARAM_set1_host(param, config.serverName.c_str(), 0) != 1) return false;
      if (SSL_set_tlsext_host_name(ssl_, config.serverName.c_str()) != 1) return false;
    }
    for (;;) {
      int rc = SSL_connect(ssl_);
      if (rc == 1) return SSL_get_verify_result(ssl_) == X509_V_OK;
      if (!WaitForSsl(rc, deadline)) return false;
    }
  }

  bool WriteAll(std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
      long written;
      if (ssl_ != nullptr) {
        int rc = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
        if (rc <= 0) {
          if (!WaitForSsl(rc, deadline)) return false;
          continue;
        }
        written = rc;
      } else {
        written = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (written < 0) {
          if ((errno != EAGAIN && errno != EINTR) || !WaitFor(fd_, POLLOUT, deadline)) return false;
          continue;
        }
      }
      data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
  }

  // Up to `size` bytes; 0 at the end of the stream; -1 on an error or at the deadline.
  long Read(char* buffer, size_t size, Clock::time_point deadline) {
    for (;;) {
      if (ssl_ != nullptr) {
        int rc = SSL_read(ssl_, buffer, static_cast<int>(size));
        if (rc > 0) return rc;
        if (SSL_get_error(ssl_, rc) == SSL_ERROR_ZERO_RETURN) return 0;
        if (!WaitForSsl(rc, deadline)) return -1;
      } else {
        long rc = ::recv(fd_, buffer, size, 0);
        if (rc >= 0) return rc;
        if ((errno != EAGAIN && errno != EINTR) || !WaitFor(fd_, POLLIN, deadline)) return -1;
      }
    }
  }

 private:
  static int SocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }

  bool WaitForSsl(int rc, Clock::time_point deadline) {
    switch (SSL_get_error(ssl_, rc)) {
      case SSL_ERROR_WANT_READ:
        return WaitFor(fd_, POLLIN, deadline);
      case SSL_ERROR_WANT_WRITE:
        return WaitFor(fd_, POLLOUT, deadline);
      default:
        return false;
    }
  }

  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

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
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context) return Fail("cannot create a TLS context");
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  if (auto roots = UseSystemRoots(context.get()); !roots) return std::unexpected(roots.error());
  return TlsConfig{context, serverName};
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
  // A proxy that drops the connection must not end the program.
  ::signal(SIGPIPE, SIG_IGN);

  ProxyConnection connection;
  bool connected = connection.Connect(proxyIp, proxyPort, Clock::now() + limits.connect);
  if (connected && protocol != "http") {
    auto config = getTlsConfig(proxyIp);
    connected = config && connection.StartTls(*config, Clock::now() + limits.handshake);
    ERR_clear_error();
  }
  if (!connected) {
    std::cout << "Proxy connection error" << std::endl;
    return false;
  }

  const std::string target_url = "https://" + ConnectAuthority(url);
  if (!IsValidProbeTarget(url)) {
    std::cout << "Unable to connect to host " << target_url << std::endl;
    return false;
  }
  const auto answer_deadline = Clock::now() + limits.answer;
  if (!connection.WriteAll(BuildConnectRequest(url, userName, password), answer_deadline)) {
    std::cout << "Unable to connect to host " << target_url << std::endl;
    return false;
  }

  std::string head;
  char buffer[kProbeReadBuffer];
  while (!HeadComplete(head)) {
    long got = head.size() < kProbeMaxAnswerHead
                   ? connection.Read(buffer, sizeof buffer, answer_deadline)
                   : -1;
    if (got <= 0) break;
    head.append(buffer, static_cast<size_t>(got));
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
