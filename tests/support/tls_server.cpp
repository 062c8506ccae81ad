/*
 * Serves plain or TLS connections on loopback and supplies the socket, certificate and HTTP
 * helpers around them. The acceptor thread of LoopbackListener polls the listening sockets and
 * gives each connection a worker thread, which wraps it in a Stream and calls the serve function.
 * HttpsServer builds on that: it reads one request, records it under a mutex, asks the handler and
 * sends the reply. Loops that wait check a shared stopping flag at short intervals, so the
 * destructor can end and join the threads.
 */
#include "support/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "support/certificates.h"

namespace zelkora::test_support {

namespace {

// No single read or write of a test peer waits longer than this.
constexpr int kIoTimeoutSeconds = 10;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

// A call that times out fails, which Stream::Read reports as -1 and Write as false, so a stalled
// peer is treated like a broken connection.
void SetTimeouts(int fd) {
  timeval tv{kIoTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast
  // to unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads one request (head and Content-Length body); nothing when the peer gave up first.
std::optional<HttpRequest> ReadRequest(Stream& stream) {
  std::string data;
  char buffer[4096];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    long got = stream.Read(buffer, sizeof buffer);
    // Gives up once more than 1 MiB (1 << 20 bytes) has come in without the end of the head.
    if (got <= 0 || data.size() > (1 << 20)) return std::nullopt;
    data.append(buffer, static_cast<size_t>(got));
  }
  HttpRequest request;
  request.server_name = stream.ServerName();
  std::string head = data.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  // Splits at the first and the last space, so "GET /a b HTTP/1.1" gives the target "/a b". With a
  // single space both searches find the same one, and the request is rejected.
  size_t a = request_line.find(' '), b = request_line.rfind(' ');
  if (a == std::string::npos || b == a) return std::nullopt;
  request.method = request_line.substr(0, a);
  request.target = request_line.substr(a + 1, b - a - 1);
  request.version = request_line.substr(b + 1);
  // A head without header lines contains no line break; starting at its end then skips the loop.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      // For a value of spaces only the search returns npos, and the erase empties the string.
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = end + 2;
  }
  size_t length = 0;
  if (auto cl = request.Header("Content-Length"); !cl.empty()) length = std::stoul(cl);
  // The reads for the head may have brought in the start of the body, so only the remainder is
  // read below.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    long got = stream.Read(buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    request.body.append(buffer, static_cast<size_t>(got));
  }
  return request;
}

void PauseUnlessStopping(std::chrono::milliseconds pause, const std::atomic<bool>& stopping) {
  auto until = std::chrono::steady_clock::now() + pause;
  while (!stopping && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
}

}  // namespace

// The parts go out in a fixed order: data, pause, after_pause, filler, then the hold. A failed
// write ends the reply. Stopping cuts the pause short, but after_pause is still sent.
void SendReply(Stream& stream, const HttpReply& reply, const std::atomic<bool>& stopping) {
  if (!stream.Write(reply.data)) return;
  if (reply.pause.count() > 0) PauseUnlessStopping(reply.pause, stopping);
  if (!reply.after_pause.empty() && !stream.Write(reply.after_pause)) return;
  const std::string chunk(64 * 1024, 'x');
  // The last piece is cut to fit: a filler of 100000 goes out as 65536 and then 34464 bytes.
  for (std::size_t sent = 0; sent < reply.filler && !stopping; sent += chunk.size()) {
    if (!stream.Write(
            std::string_view(chunk).substr(0, std::min(chunk.size(), reply.filler - sent))))
      return;
  }
  if (reply.hold_open) HoldOpen(stream, stopping);
}

// Reads and throws away what arrives, because reading is how a close by the peer is noticed. The
// 50 ms poll bounds how long a stop goes unseen.
void HoldOpen(Stream& stream, const std::atomic<bool>& stopping) {
  char buffer[256];
  while (!stopping) {
    pollfd p{stream.fd(), POLLIN, 0};
    if (!stream.Pending() && ::poll(&p, 1, 50) <= 0) continue;
    if (stream.Read(buffer, sizeof buffer) <= 0) return;
  }
}

// `names` goes to NewCert unchanged, in the place where IssueCertificate passes "DNS:" plus the
// host name, so it has to bring such prefixes itself.
TestCa::TestCa(const std::string& names, const std::string& common_name) {
  KeyPtr ca_key = NewKey();
  CertPtr ca = NewCert("zelkora test CA", ca_key.get(), nullptr, nullptr, 1);
  KeyPtr server_key = NewKey();
  CertPtr server = NewCert(common_name, server_key.get(), ca.get(), ca_key.get(), 2, names);
  ca_file_ = dir_ / "ca.pem";
  cert_file_ = dir_ / "server.pem";
  key_file_ = dir_ / "server-key.pem";
  WritePem(ca_file_, [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
  WritePem(cert_file_, [&](FILE* f) { return PEM_write_X509(f, server.get()); });
  WritePem(key_file_, [&](FILE* f) {
    return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

// Loads the PEM files anew on each call, so they must still exist. The shared_ptr frees the
// context with SSL_CTX_free, also when a Check throws.
std::shared_ptr<SSL_CTX> TestCa::ServerContext() const {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  Check(ctx != nullptr, "server context");
  Check(SSL_CTX_use_certificate_file(ctx.get(), cert_file_.c_str(), SSL_FILETYPE_PEM) == 1,
        "server certificate");
  Check(SSL_CTX_use_PrivateKey_file(ctx.get(), key_file_.c_str(), SSL_FILETYPE_PEM) == 1,
        "server key");
  return ctx;
}

// Owns both the SSL object and the descriptor. SSL_set_fd leaves closing the descriptor to its
// caller, so it is closed here in the TLS case too.
Stream::~Stream() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  ::close(fd_);
}

// Empty for a plain connection and for a TLS client that sent no server name.
std::string Stream::ServerName() const {
  const char* name =
      ssl_ != nullptr ? SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name) : nullptr;
  return name != nullptr ? name : "";
}

long Stream::Read(char* buffer, size_t size) {
  if (ssl_ == nullptr) return ::recv(fd_, buffer, size, 0);
  int rc = SSL_read(ssl_, buffer, static_cast<int>(size));
  if (rc > 0) return rc;
  // Follows recv: 0 when the peer ended the TLS session properly, -1 for anything else, including
  // a timeout.
  return SSL_get_error(ssl_, rc) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

// Loops because a send may take only part of the data. Empty data succeeds without a call.
// MSG_NOSIGNAL covers plain sockets only; for TLS the listener's constructor ignores SIGPIPE.
bool Stream::Write(std::string_view data) {
  while (!data.empty()) {
    long written = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                   : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (written <= 0) return false;
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool SocketAddress(const std::string& address, int port, sockaddr_storage& storage,
                   socklen_t& length) {
  storage = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
    return true;
  }
  if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
    return true;
  }
  return false;
}

// On failure returns -1 with errno naming the cause, which LoopbackListener needs to recognise a
// port that is taken. The caller owns the returned descriptor.
int ListenTcp(const std::string& address, int port, int& bound_port) {
  sockaddr_storage sa{};
  socklen_t length = 0;
  if (!SocketAddress(address, port, sa, length)) {
    errno = EINVAL;
    return -1;
  }
  const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // getsockname overwrites sa with the bound address, which is how the kernel's choice for port 0
  // reaches bound_port.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), length) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
    // close may change errno, so the original cause is kept across it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  bound_port = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
  return fd;
}

// SIGPIPE is ignored for the whole process, since SSL_write has no counterpart to MSG_NOSIGNAL and
// a client that hangs up would otherwise end the test.
LoopbackListener::LoopbackListener(std::shared_ptr<SSL_CTX> tls, Serve serve,
                                   LoopbackFamilies families)
    : tls_(std::move(tls)), serve_(std::move(serve)) {
  ::signal(SIGPIPE, SIG_IGN);
  // A free IPv4 port may be taken on ::1: then another port, a bounded number of times.
  for (int attempt = 0; attempt < 64 && listen_fds_.empty(); ++attempt) {
    // IPv4 gets a free port first and IPv6 then asks for the same number, so one port works
    // whichever address localhost resolves to.
    const int v4 = ListenTcp("127.0.0.1", 0, port_);
    if (v4 < 0) break;
    listen_fds_.push_back(v4);
    if (families == LoopbackFamilies::ipv4_only) break;
    int same_port = 0;
    const int v6 = ListenTcp("::1", port_, same_port);
    if (v6 >= 0) {
      listen_fds_.push_back(v6);
    } else if (errno == EADDRINUSE) {
      ::close(v4);
      listen_fds_.clear();
    }
    // Any other error: this machine has no IPv6 loopback, and localhost means 127.0.0.1 alone.
  }
  if (listen_fds_.empty()) throw std::runtime_error("cannot listen on loopback");
  // Started last, since the acceptor reads listen_fds_ without a lock.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters. Once the acceptor is joined no worker or descriptor can be added. The
// shutdown then wakes workers blocked on their sockets, and the lock is released before the joins
// because workers take it to remove their descriptor.
LoopbackListener::~LoopbackListener() {
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : workers_) worker.join();
  for (int fd : listen_fds_) ::close(fd);
}

void LoopbackListener::AcceptLoop() {
  while (!stopping_) {
    pollfd ready[2] = {};
    const nfds_t count = listen_fds_.size();
    for (nfds_t i = 0; i < count; ++i) ready[i] = {listen_fds_[i], POLLIN, 0};
    if (::poll(ready, count, 50) <= 0) continue;
    // Takes one connection per pass; if both sockets are ready, the next poll reports the other
    // again.
    const auto first =
        std::find_if(ready, ready + count, [](const pollfd& p) { return p.revents; });
    if (first == ready + count) continue;
    int fd = ::accept4(first->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    SetTimeouts(fd);
    std::lock_guard lock(mutex_);
    // Registered before its worker exists, so the destructor can shut the connection down even
    // during the handshake.
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] {
      SSL* ssl = nullptr;
      // The handshake runs on the worker, so a slow or silent client does not hold up the
      // acceptor.
      if (tls_) {
        ssl = SSL_new(tls_.get());
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
          ERR_clear_error();
          SSL_free(ssl);
          ssl = nullptr;
          std::lock_guard inner(mutex_);
          // No Stream owns the descriptor yet, so it is closed by hand. It leaves open_fds_ first,
          // or the destructor could shut down a number that has since been reused.
          open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
          ::close(fd);
          return;
        }
      }
      {
        Stream stream(fd, ssl);
        serve_(stream, stopping_);
        // Declared after stream and so destroyed before it: the descriptor is off the list before
        // the Stream closes it.
        std::lock_guard inner(mutex_);
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
      }
      ERR_clear_error();
    });
  }
}

// Names compare without regard to case and the first match wins. A missing header and an empty one
// both give "".
std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (Lower(key) == Lower(name)) return value;
  return "";
}

// "Connection: close" fits HttpsServer, which serves one request per connection.
HttpReply Respond(int code, const std::string& reason, const std::string& body,
                  const std::string& content_type) {
  HttpReply reply;
  reply.data =
      "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Type: " + content_type +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return reply;
}

HttpsServer::HttpsServer(const TestCa& ca, Handler handler, LoopbackFamilies families)
    : handler_(std::move(handler)) {
  listener_ = std::make_unique<LoopbackListener>(
      ca.ServerContext(),
      [this](Stream& stream, const std::atomic<bool>& stopping) {
        auto request = ReadRequest(stream);
        // A request that is incomplete or malformed gets no reply and is not recorded.
        if (!request) return;
        {
          std::lock_guard lock(mutex_);
          // Recorded before the handler runs, so a client that has its reply will find its request
          // in requests().
          requests_.push_back(*request);
        }
        // The handler is called without mutex_ held, so it may call requests(), but simultaneous
        // connections can run it concurrently.
        SendReply(stream, handler_(*request), stopping);
      },
      families);
}

std::vector<HttpRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace zelkora::test_support
