#pragma once

// Real TLS peers on loopback for the network tests: a certificate authority made at test time,
// and a small HTTPS server that records what it receives and answers as a test scripts it.

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace zelkora::test_support {

using std::chrono_literals::operator""ms;

inline constexpr const char* kTestServerNames =
    "DNS:localhost,DNS:gateway.test,IP:127.0.0.1,IP:::1";

// A fresh CA and a server certificate it signed, valid for localhost, gateway.test, 127.0.0.1
// and ::1 unless told other names, written as PEM files into a temporary directory.
class TestCa {
 public:
  // `names`: the server certificate's subjectAltName text (none when empty); `common_name`: its
  // subject's name.
  explicit TestCa(const std::string& names = kTestServerNames,
                  const std::string& common_name = "localhost");
  const std::string& ca_file() const { return ca_file_; }
  const std::string& cert_file() const { return cert_file_; }
  const std::string& key_file() const { return key_file_; }
  std::string dir() const { return dir_.path(); }
  // A server-side TLS context presenting the server certificate.
  std::shared_ptr<SSL_CTX> ServerContext() const;

 private:
  TempDir dir_;
  std::string ca_file_, cert_file_, key_file_;
};

// One accepted connection, plain or TLS, blocking with a bounded wait on every read and write.
class Stream {
 public:
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  long Read(char* buffer, size_t size);  // 0 at the end, -1 on error
  bool Write(std::string_view data);
  // The name the client asked for in its TLS hello (SNI), or "".
  std::string ServerName() const;
  bool Pending() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }
  int fd() const { return fd_; }

 private:
  int fd_;
  SSL* ssl_;
};

// Reads and drops whatever the peer sends until it closes or the listener stops.
void HoldOpen(Stream& stream, const std::atomic<bool>& stopping);

// `address` (IPv4 or IPv6) and `port` as a socket address; false when it is not an address.
bool SocketAddress(const std::string& address, int port, sockaddr_storage& storage,
                   socklen_t& length);
// A socket listening on `address` (IPv4 or IPv6) at `port` (0: a free one), its port in
// `bound_port`; -1, with errno set, when it cannot listen there.
int ListenTcp(const std::string& address, int port, int& bound_port);

// Where a loopback listener listens: by default on 127.0.0.1 and on ::1 at the same port (where
// the machine has IPv6), so a client reaches it at "localhost" however the machine's hosts file
// maps that name and in whichever order its resolver returns the addresses.
enum class LoopbackFamilies { ipv4_and_ipv6, ipv4_only };

// Accepts connections on a free loopback port and runs `serve` for each on its own thread
// (after the TLS handshake when `tls` is set). Stopping closes every connection.
class LoopbackListener {
 public:
  using Serve = std::function<void(Stream&, const std::atomic<bool>& stopping)>;
  LoopbackListener(std::shared_ptr<SSL_CTX> tls, Serve serve,
                   LoopbackFamilies families = LoopbackFamilies::ipv4_and_ipv6);
  ~LoopbackListener();
  int port() const { return port_; }

 private:
  void AcceptLoop();
  std::shared_ptr<SSL_CTX> tls_;
  Serve serve_;
  std::vector<int> listen_fds_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  std::string server_name;  // the TLS hello's server name (SNI)
  // The value of the first header named `name` (case-insensitive), or "".
  std::string Header(const std::string& name) const;
};

// How the server answers one request.
struct HttpReply {
  std::string data;                    // sent first
  std::chrono::milliseconds pause{0};  // then a wait (cut short when the server stops)
  std::string after_pause;             // then this
  std::size_t filler = 0;              // then this many bytes of 'x'
  bool hold_open = false;              // then keep the connection open until stopped
};
// Sends `reply` as its fields say: data, pause, the rest, filler, then holds the connection open
// when asked, each step cut short once `stopping` is set.
void SendReply(Stream& stream, const HttpReply& reply, const std::atomic<bool>& stopping);
// A complete answer with Content-Length and "Connection: close".
HttpReply Respond(int code, const std::string& reason, const std::string& body,
                  const std::string& content_type = "text/xml");

class HttpsServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;
  HttpsServer(const TestCa& ca, Handler handler,
              LoopbackFamilies families = LoopbackFamilies::ipv4_and_ipv6);
  int port() const { return listener_->port(); }
  std::vector<HttpRequest> requests() const;

 private:
  Handler handler_;
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::unique_ptr<LoopbackListener> listener_;
};

}  // namespace zelkora::test_support
