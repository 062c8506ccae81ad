#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "system/error.h"

namespace zelkora::cloud {

using SteadyClock = std::chrono::steady_clock;

// How long one step of an exchange may wait, and what it says when it gives up: a deadline for
// the step as a whole, and an idle limit on each single wait for the peer.
struct WaitLimit {
  SteadyClock::time_point deadline = SteadyClock::time_point::max();
  std::string deadline_reason;
  std::chrono::milliseconds idle{0};  // 0: no idle limit
  std::string idle_reason;
};

// "connection timed out after 30 s": whole seconds where the limit has them.
std::string TimedOutAfter(std::string_view what, std::chrono::milliseconds limit);

// A connection's bytes in both directions, each wait bounded by a WaitLimit.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual Status Write(std::string_view data, const WaitLimit& limit) = 0;
  // Up to `size` bytes, at least one; 0 once the peer has ended the stream.
  virtual Result<std::size_t> Read(char* buffer, std::size_t size, const WaitLimit& limit) = 0;
};

// The addresses of `host` at `port`. An IP address is taken as it stands; a name is first looked
// up in `fixed` ("host:port:address" entries, for tests), then in the system's resolver, on a
// thread of its own so that the deadline holds even when the resolver does not answer.
struct SocketAddress {
  int family = 0;
  std::vector<unsigned char> bytes;  // a sockaddr of `family`
};
Result<std::vector<SocketAddress>> ResolveHost(const std::string& host, int port,
                                               const std::vector<std::string>& fixed,
                                               const WaitLimit& limit, std::string_view role);

// A TCP connection with keep-alive probes, opened to the first of `addresses` that answers.
class SocketStream : public ByteStream {
 public:
  static Result<std::unique_ptr<SocketStream>> Connect(const std::vector<SocketAddress>& addresses,
                                                       const std::string& peer_name,
                                                       const WaitLimit& limit);
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  Status Write(std::string_view data, const WaitLimit& limit) override;
  Result<std::size_t> Read(char* buffer, std::size_t size, const WaitLimit& limit) override;

 private:
  SocketStream(int fd, std::string peer_name) : fd_(fd), peer_name_(std::move(peer_name)) {}
  int fd_;
  std::string peer_name_;
};

// A TLS client session over any other stream (a socket, or the TLS session to an HTTPS proxy
// that tunnels it), its peer verified for `server_name`: a host name (also sent as SNI) or an IP
// address. The context must verify peers.
class TlsStream : public ByteStream {
 public:
  static Result<std::unique_ptr<TlsStream>> Open(std::unique_ptr<ByteStream> below,
                                                 SSL_CTX* context, const std::string& server_name,
                                                 const WaitLimit& limit);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  Status Write(std::string_view data, const WaitLimit& limit) override;
  Result<std::size_t> Read(char* buffer, std::size_t size, const WaitLimit& limit) override;

 private:
  TlsStream(std::unique_ptr<ByteStream> below, SSL* ssl, BIO* in, BIO* out, std::string name)
      : below_(std::move(below)), ssl_(ssl), in_(in), out_(out), name_(std::move(name)) {}
  template <class Operation>
  Result<int> Drive(Operation operation, const WaitLimit& limit);
  Status Flush(const WaitLimit& limit);
  Status Fill(const WaitLimit& limit);
  Error Failure(int result, int error) const;

  std::unique_ptr<ByteStream> below_;
  SSL* ssl_;
  BIO* in_;   // records from the peer, for the engine
  BIO* out_;  // records from the engine, for the peer
  std::string name_;
  bool below_ended_ = false;
  bool handshaking_ = true;
};

// The TLS client context of this process for the system's roots as the environment names them
// (see trust_roots.h): TLS 1.2 or later, peers verified. Built once and kept while the
// certificate variables stay as they were.
Result<std::shared_ptr<SSL_CTX>> ClientTlsContext();

}  // namespace zelkora::cloud
