#pragma once

// Proxies for the network tests, all on loopback: Debian's tinyproxy run with a config of the
// test's own and its microsocks, a small recording proxy (plain or TLS) that can tunnel or answer
// as told, and a listener that accepts connections and never says a word.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/tls_server.h"

namespace zelkora::test_support {

// A free TCP port on 127.0.0.1 at the time of the call.
int FreeLoopbackPort();

// tinyproxy in the foreground with Basic authentication, CONNECT allowed to `connect_ports`
// only. Throws when it does not start listening in time.
class Tinyproxy {
 public:
  Tinyproxy(const std::string& user, const std::string& password,
            const std::vector<int>& connect_ports);
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;
  int port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::string Log() const { return ReadFile(dir_ / "tinyproxy.log"); }

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Debian's squid, run in the foreground with a config, logs and pid file of the test's own,
// wanting a Digest login from its clients (never Basic), CONNECT allowed to `connect_ports` only.
// Throws when it does not start listening in time.
class Squid {
 public:
  Squid(const std::string& user, const std::string& password,
        const std::vector<int>& connect_ports);
  ~Squid();
  Squid(const Squid&) = delete;
  Squid& operator=(const Squid&) = delete;
  int port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::string Log() const { return ReadFile(dir_ / "cache.log") + ReadFile(dir_ / "access.log"); }

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Debian's microsocks, a SOCKS5 proxy that wants a user name and password.
class Microsocks {
 public:
  Microsocks(const std::string& user, const std::string& password);
  ~Microsocks();
  Microsocks(const Microsocks&) = delete;
  Microsocks& operator=(const Microsocks&) = delete;
  int port() const { return port_; }

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Reads one CONNECT head per connection and records it. With an empty `answer` it tunnels to
// 127.0.0.1 at the requested port, whatever host was named (so a test can use any host name);
// otherwise it sends `answer` and closes. With `tls` it speaks TLS to its clients.
class RecordingProxy {
 public:
  explicit RecordingProxy(std::string answer = "", const TestCa* tls = nullptr);
  int port() const { return listener_->port(); }
  std::string Url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port()) + "/";
  }
  std::vector<std::string> heads() const;
  // From now on a head without "Proxy-Authorization" is answered with a Basic challenge (407)
  // on the same connection, and recorded like every other.
  void DemandBasic() { demand_basic_ = true; }
  // From now on a head without "Proxy-Authorization" is refused with a 403, without any
  // challenge, and the connection closed; heads with one are served as before.
  void RefuseAnonymous() { refuse_anonymous_ = true; }

 private:
  std::string answer_;
  std::atomic<bool> demand_basic_{false};
  std::atomic<bool> refuse_anonymous_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::unique_ptr<LoopbackListener> listener_;
};

// What a scripted proxy does with one CONNECT head: it waits `delay` (ended early when the proxy
// stops), then sends `answer`; with `tunnel` it then tunnels to 127.0.0.1 at the requested port as
// RecordingProxy does, otherwise it closes the connection, or with `keep_reading` reads the next
// head on it. An empty `answer` without `tunnel` keeps the connection open and silent.
struct ProxyStep {
  std::chrono::milliseconds delay{};
  std::string answer;
  bool tunnel = false;
  bool keep_reading = false;
};

// A plain proxy whose answer to each CONNECT head the test scripts, for exchanges that a real
// proxy cannot be made to play: a late challenge, a late answer to the second attempt.
class ScriptedProxy {
 public:
  explicit ScriptedProxy(std::function<ProxyStep(const std::string& head)> script);
  int port() const { return listener_->port(); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }
  std::vector<std::string> heads() const;

 private:
  std::function<ProxyStep(const std::string&)> script_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::unique_ptr<LoopbackListener> listener_;
};

// Listens on a loopback address (IPv4 or IPv6) and port (a free port by default) and never
// accepts: the kernel completes the TCP handshake, after which nothing ever arrives. Throws when
// the address cannot be bound.
class SilentListener {
 public:
  explicit SilentListener(const std::string& address = "127.0.0.1", int port = 0);
  // Fills the accept queue, after which the kernel drops new connection requests: a connect
  // to this port then hangs instead of completing.
  void FillBacklog();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  std::string address_;
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace zelkora::test_support
