/*
 * Moves bytes to and from a peer over TCP, with or without TLS, and bounds the waits for that peer
 * by the limit the caller gives. ResolveHost turns a name into addresses, SocketStream::Connect
 * opens the first that works, and TlsStream::Open can wrap that stream, or another TLS session,
 * with a context such as the one from ClientTlsContext. Sockets are non-blocking and wait in
 * WaitFor. The TLS engine never touches a socket: it reads and writes two memory buffers, and
 * Drive carries their content to and from the stream below.
 */
#include "cloud/byte_stream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "cloud/http_client.h"
#include "cloud/trust_roots.h"
#include "system/text.h"

namespace zelkora::cloud {

namespace {

// 16384 bytes is the most plaintext one TLS record carries, so a chunk of this size in
// TlsStream::Write fits a single record. An encrypted record is a little longer and may need more
// than one Fill.
constexpr std::size_t kRecordBuffer = 16 * 1024;

std::string ErrnoText(int error) { return std::strerror(error); }

// Waits until `fd` is ready for `events`, or fails with the limit's reason.
Status WaitFor(int fd, short events, const WaitLimit& limit) {
  for (;;) {
    const auto now = SteadyClock::now();
    // The deadline is an absolute time, so going round again after a signal does not extend it;
    // the idle limit starts anew with each round.
    if (now >= limit.deadline) return Fail(limit.deadline_reason);
    long long wait_ms = -1;
    if (limit.deadline != SteadyClock::time_point::max()) {
      // Rounded up, because 0.4 ms left would otherwise become a poll of 0 ms and the loop would
      // spin until the deadline passed.
      wait_ms = std::chrono::ceil<std::chrono::milliseconds>(limit.deadline - now).count();
    }
    bool idle_bound = false;
    // The shorter bound wins and decides the reason. With 10 s to the deadline and 3 s of idle
    // limit, poll waits 3000 ms and a timeout is an idle failure; with 2 s to the deadline it
    // waits 2000 ms, and the check at the top then reports the deadline.
    if (limit.idle.count() > 0 && (wait_ms < 0 || limit.idle.count() < wait_ms)) {
      wait_ms = limit.idle.count();
      idle_bound = true;
    }
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(wait_ms, INT_MAX)));
    // An error or hang-up on the socket also counts as ready; the caller's next call on the socket
    // brings it to light.
    if (rc > 0) return {};
    if (rc == 0) {
      if (idle_bound) return Fail(limit.idle_reason);
      continue;
    }
    if (errno != EINTR) return Fail("waiting for the peer failed: " + ErrnoText(errno));
  }
}

std::vector<SocketAddress> Collect(const addrinfo* list) {
  std::vector<SocketAddress> out;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(a->ai_addr);
    // The address is copied because the callers free the list right after.
    out.push_back({a->ai_family, std::vector<unsigned char>(bytes, bytes + a->ai_addrlen)});
  }
  return out;
}

std::optional<std::vector<SocketAddress>> Numeric(const std::string& host,
                                                  const std::string& service) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // These flags rule out any name or service lookup, so the call does not wait for a resolver, and
  // a host name simply ends in nullopt.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  auto out = Collect(found);
  ::freeaddrinfo(found);
  return out;
}

// A lookup that may outlive the wait for it: the thread keeps the shared state alive.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::vector<SocketAddress> addresses;
};

bool IsIpAddress(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string TimedOutAfter(std::string_view what, std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return std::string(what) + " timed out after " +
         (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

Result<std::vector<SocketAddress>> ResolveHost(const std::string& host, int port,
                                               const std::vector<std::string>& fixed,
                                               const WaitLimit& limit, std::string_view role) {
  const std::string service = std::to_string(port);
  if (auto numeric = Numeric(host, service)) return *numeric;
  for (const std::string& entry : fixed) {
    const auto first = entry.find(':');
    // Only the first two colons separate fields, so an IPv6 address keeps its own:
    // "registry.test:443:::1" gives the address "::1". Without a first colon `second` is npos as
    // well, and the entry is skipped.
    const auto second = first == std::string::npos ? first : entry.find(':', first + 1);
    if (second == std::string::npos) continue;
    if (system::EqualsIgnoringCase(std::string_view(entry).substr(0, first), host) &&
        entry.substr(first + 1, second - first - 1) == service) {
      // A matching entry whose address is not numeric is passed over, and the search goes on to
      // later entries and then to the system's resolver.
      if (auto numeric = Numeric(entry.substr(second + 1), service)) return *numeric;
    }
  }

  const std::string unresolved = "could not resolve " + std::string(role) + " " + host;
  auto pending = std::make_shared<PendingLookup>();
  try {
    // The thread captures by value all it uses, since this call and its arguments may be gone
    // before getaddrinfo returns.
    std::thread([pending, host, service] {
      addrinfo hints{};
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
      addrinfo* found = nullptr;
      std::vector<SocketAddress> addresses;
      if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) {
        addresses = Collect(found);
        ::freeaddrinfo(found);
      }
      // The lock is taken only once the slow lookup is over; held during it, it would keep the
      // waiter from returning at its deadline.
      std::lock_guard lock(pending->mutex);
      pending->addresses = std::move(addresses);
      pending->done = true;
      pending->done_changed.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return Fail(unresolved + ": " + e.what());
  }
  std::unique_lock lock(pending->mutex);
  if (limit.deadline == SteadyClock::time_point::max()) {
    pending->done_changed.wait(lock, [&] { return pending->done; });
  } else if (!pending->done_changed.wait_until(lock, limit.deadline,
                                               [&] { return pending->done; })) {
    return Fail(limit.deadline_reason);
  }
  // A failed lookup and one without IPv4 or IPv6 addresses both arrive here as an empty list.
  if (pending->addresses.empty()) return Fail(unresolved);
  return pending->addresses;
}

Result<std::unique_ptr<SocketStream>> SocketStream::Connect(
    const std::vector<SocketAddress>& addresses, const std::string& peer_name,
    const WaitLimit& limit) {
  std::string why = "no address";
  for (const SocketAddress& address : addresses) {
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      why = ErrnoText(errno);
      continue;
    }
    const int on = 1;
    const int interval = static_cast<int>(kKeepAliveInterval.count());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const auto* peer = reinterpret_cast<const sockaddr*>(address.bytes.data());
    int error = 0;
    if (::connect(fd, peer, static_cast<socklen_t>(address.bytes.size())) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        // A failed wait ends the whole attempt instead of moving on to the next address, because
        // all the addresses share one deadline. A refused connection, by contrast, does move on.
        if (auto ready = WaitFor(fd, POLLOUT, limit); !ready) {
          ::close(fd);
          return std::unexpected(ready.error());
        }
        socklen_t length = sizeof error;
        // The socket turns writable when the attempt fails as well. SO_ERROR tells the two apart
        // and sets `error` to 0 on success.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
    if (error == 0) return std::unique_ptr<SocketStream>(new SocketStream(fd, peer_name));
    why = ErrnoText(error);
    ::close(fd);
  }
  // With several addresses, only the reason of the last one is reported.
  return Fail("could not connect to " + peer_name + ": " + why);
}

SocketStream::~SocketStream() { ::close(fd_); }

Status SocketStream::Write(std::string_view data, const WaitLimit& limit) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would by default end the process. The kernel may take only part of the data, so the loop
    // goes on with the rest.
    const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = WaitFor(fd_, POLLOUT, limit); !ready) return ready;
    } else if (errno != EINTR) {
      return Fail("connection to " + peer_name_ + " lost: " + ErrnoText(errno));
    }
  }
  return {};
}

Result<std::size_t> SocketStream::Read(char* buffer, std::size_t size, const WaitLimit& limit) {
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, size, 0);
    // Zero is passed on as it is: it means the peer has ended its side of the stream.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = WaitFor(fd_, POLLIN, limit); !ready) return std::unexpected(ready.error());
    } else if (errno != EINTR) {
      return Fail("connection to " + peer_name_ + " lost: " + ErrnoText(errno));
    }
  }
}

Result<std::unique_ptr<TlsStream>> TlsStream::Open(std::unique_ptr<ByteStream> below,
                                                   SSL_CTX* context, const std::string& server_name,
                                                   const WaitLimit& limit) {
  SSL* ssl = SSL_new(context);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (ssl == nullptr || in == nullptr || out == nullptr) {
    // Whichever of the three was created is freed here; the OpenSSL free functions accept null for
    // the others.
    SSL_free(ssl);
    BIO_free(in);
    BIO_free(out);
    return Fail("cannot start a TLS session: out of memory");
  }
  SSL_set_bio(ssl, in, out);  // the session owns both from here
  // From here the stream owns the session, so each early return below frees it through the
  // destructor.
  std::unique_ptr<TlsStream> stream(new TlsStream(std::move(below), ssl, in, out, server_name));

  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  bool named = true;
  // The expected name must be set before the handshake, which checks the certificate against it.
  // An IP address is compared with the certificate's address entries and is not sent as SNI, which
  // carries host names only.
  if (IsIpAddress(server_name)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str()) == 1;
  } else {
    // A wildcard must be a whole label: "*.example.com" can match, "w*.example.com" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named = X509_VERIFY_PARAM_set1_host(param, server_name.c_str(), 0) == 1 &&
            SSL_set_tlsext_host_name(ssl, server_name.c_str()) == 1;
  }
  if (!named) return Fail("cannot verify a TLS peer named " + server_name);
  SSL_set_connect_state(ssl);
  if (auto done = stream->Drive([ssl] { return SSL_do_handshake(ssl); }, limit); !done)
    return std::unexpected(done.error());
  stream->handshaking_ = false;
  return stream;
}

// Frees both memory buffers along with the session.
TlsStream::~TlsStream() { SSL_free(ssl_); }

// Repeats one engine call until it completes, moving bytes between rounds as the engine asks. It
// returns the call's positive result, 0 when the peer has closed the session properly, or an
// error. The operation must be repeatable with the same arguments, as OpenSSL requires of a
// retried SSL_write.
template <class Operation>
Result<int> TlsStream::Drive(Operation operation, const WaitLimit& limit) {
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
    // would make a plain request for more data look like a failure.
    ERR_clear_error();
    const int result = operation();
    const int error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
    if (error != SSL_ERROR_NONE && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      // The reason is taken before Flush, because the stream below may be a TlsStream too, and its
      // own Drive clears the same error queue.
      Error failure = Failure(result, error);
      (void)Flush(limit);  // an alert, if the engine made one; the failure is what counts
      return std::unexpected(std::move(failure));
    }
    // Output goes out before any wait for input: the first handshake message lies in `out_`, and a
    // peer that never received it would never answer. After a finished SSL_write, this is what
    // sends the data.
    if (auto sent = Flush(limit); !sent) return std::unexpected(sent.error());
    if (error == SSL_ERROR_NONE) return result;
    if (error == SSL_ERROR_WANT_READ) {
      if (auto filled = Fill(limit); !filled) return std::unexpected(filled.error());
    }
  }
}

Status TlsStream::Flush(const WaitLimit& limit) {
  char buffer[kRecordBuffer];
  while (BIO_ctrl_pending(out_) > 0) {
    const int got = BIO_read(out_, buffer, sizeof buffer);
    if (got <= 0) break;
    if (auto sent = below_->Write(std::string_view(buffer, static_cast<std::size_t>(got)), limit);
        !sent)
      return sent;
  }
  return {};
}

Status TlsStream::Fill(const WaitLimit& limit) {
  // The first end of the stream is left to the engine to judge. If it still asks for more
  // afterwards, failing here keeps Drive from looping forever.
  if (below_ended_) return Fail(name_ + " closed the connection");
  char buffer[kRecordBuffer];
  auto got = below_->Read(buffer, sizeof buffer, limit);
  if (!got) return std::unexpected(got.error());
  if (*got == 0) {
    // From now on the engine reads the end of the stream instead of waiting for more.
    below_ended_ = true;
    BIO_set_mem_eof_return(in_, 0);
    return {};
  }
  // The memory buffer grows as needed, so a read holding several records, or part of one, is
  // stored for the engine to split.
  BIO_write(in_, buffer, static_cast<int>(*got));
  return {};
}

Error TlsStream::Failure(int, int error) const {
  if (handshaking_) {
    // A rejected certificate comes first, since its reason says more than the general handshake
    // error in the queue.
    const long verified = SSL_get_verify_result(ssl_);
    if (verified != X509_V_OK)
      return {"certificate of " + name_ +
              " not accepted: " + X509_verify_cert_error_string(verified)};
    if (below_ended_) return {name_ + " closed the connection during the TLS handshake"};
  }
  const unsigned long code = ERR_get_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  std::string why = reason != nullptr            ? reason
                    : error == SSL_ERROR_SYSCALL ? "unexpected end of the connection"
                                                 : "TLS error " + std::to_string(error);
  // Drops the entries left behind the one just read, so they cannot be taken for the cause of a
  // later failure.
  ERR_clear_error();
  return {(handshaking_ ? "TLS handshake with " : "TLS session with ") + name_ + " failed: " + why};
}

Status TlsStream::Write(std::string_view data, const WaitLimit& limit) {
  while (!data.empty()) {
    // 50000 bytes go out as three chunks of 16384 and one of 848. The cap also keeps the length
    // within the int that SSL_write takes.
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), kRecordBuffer));
    auto written =
        Drive([this, data, chunk] { return SSL_write(ssl_, data.data(), chunk); }, limit);
    if (!written) return std::unexpected(written.error());
    // Drive reports the peer's proper close as 0, which for a write means the remaining data
    // cannot be delivered.
    if (*written <= 0) return Fail(name_ + " closed the connection");
    data.remove_prefix(static_cast<std::size_t>(*written));
  }
  return {};
}

Result<std::size_t> TlsStream::Read(char* buffer, std::size_t size, const WaitLimit& limit) {
  // A larger buffer is simply filled less; callers already have to accept short reads.
  const int wanted = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  auto got = Drive([this, buffer, wanted] { return SSL_read(ssl_, buffer, wanted); }, limit);
  // A peer that closes without ending the session properly has still ended the stream; what
  // was cut short shows in the framing of the answer.
  if (!got && below_ended_) return 0;
  if (!got) return std::unexpected(got.error());
  return static_cast<std::size_t>(*got);
}

Result<std::shared_ptr<SSL_CTX>> ClientTlsContext() {
  static std::mutex mutex;
  static std::shared_ptr<SSL_CTX> kept;
  static std::string kept_for;
  // The newline keeps the two values apart, so moving a path from one variable to the other
  // changes the key.
  const std::string roots = EnvValue(kCertFileVariable) + '\n' + EnvValue(kCertDirVariable);
  std::lock_guard lock(mutex);
  if (kept && kept_for == roots) return kept;
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context) return Fail("cannot create a TLS context");
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  // A failure leaves the kept context and its key untouched, so the next call with these variables
  // tries again.
  if (auto loaded = UseSystemRoots(context.get()); !loaded) return std::unexpected(loaded.error());
  // Replacing the kept context does not disturb callers still holding the old one, as they share
  // its ownership.
  kept = context;
  kept_for = roots;
  return context;
}

}  // namespace zelkora::cloud
