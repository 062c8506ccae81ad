#include "support/proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace zelkora::test_support {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kStopLimit{5000};

// Turns ListenTcp's negative result into an exception, so callers use the descriptor without a
// check. The caller owns it; bound_port receives the real port, which matters when port is 0.
int ListenOn(const std::string& address, int port, int& bound_port) {
  const int fd = ListenTcp(address, port, bound_port);
  if (fd < 0) throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
  return fd;
}

// Returns a connected descriptor that the caller must close, or -1 when the address does not parse
// or the socket or the connection fails.
int Connect(const std::string& address, int port) {
  sockaddr_storage sa{};
  socklen_t length = 0;
  if (!SocketAddress(address, port, sa, length)) return -1;
  int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int ConnectLoopback(int port) { return Connect("127.0.0.1", port); }

// Starts `argv` in the foreground with its output in `out` (a server of StartServer's: it dies
// with the test), and waits until it accepts on `port`. Throws when it ends or does not listen
// within ten seconds.
pid_t StartListening(const std::vector<std::string>& argv, const std::string& out, int port,
                     const std::function<std::string()>& log,
                     std::optional<UserAndGroup> as = std::nullopt) {
  const pid_t pid = StartServer(argv, nullptr, out, as);
  if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);

  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!AcceptsTcp("127.0.0.1", port)) {
    int status = 0;
    // WNOHANG makes this a check and not a wait: it returns pid once the child has ended, so a
    // rejected config fails at once instead of after ten seconds.
    if (::waitpid(pid, &status, WNOHANG) == pid || Clock::now() > deadline) {
      // The callers are constructors, and one that throws gets no destructor call, so a child that
      // is still running has to be stopped here.
      if (Clock::now() > deadline) StopChild(pid, kStopLimit);
      throw std::runtime_error(argv[0] + " did not start: " + ReadFile(out) + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pid;
}

// Copies bytes both ways until either side closes or the proxy stops.
void Pump(Stream& client, int upstream, const std::atomic<bool>& stopping) {
  char buffer[16384];
  while (!stopping) {
    // The 50 ms timeout below is what lets the loop notice stopping while both sides are quiet.
    pollfd fds[2] = {{client.fd(), POLLIN, 0}, {upstream, POLLIN, 0}};
    // Bytes already held in the TLS layer no longer show up in poll, so Pending() skips the wait.
    // The revents then stay 0 and this pass serves the client side only.
    if (!client.Pending() && ::poll(fds, 2, 50) <= 0) continue;
    // Any event counts, not only POLLIN: after a hangup or an error the read returns 0 or less,
    // which ends the tunnel.
    if (client.Pending() || fds[0].revents != 0) {
      long got = client.Read(buffer, sizeof buffer);
      // MSG_NOSIGNAL turns a send to a closed upstream into an error instead of a SIGPIPE. A short
      // send ends the tunnel as well.
      if (got <= 0 || ::send(upstream, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got)
        return;
    }
    if (fds[1].revents != 0) {
      long got = ::recv(upstream, buffer, sizeof buffer, 0);
      if (got <= 0 || !client.Write(std::string_view(buffer, static_cast<size_t>(got)))) return;
    }
  }
}

}  // namespace

// Port 0 lets the kernel choose. The socket is closed again before the return, so the number is
// not reserved and the caller should bind it soon.
int FreeLoopbackPort() {
  int port = 0;
  int fd = ListenOn("127.0.0.1", 0, port);
  ::close(fd);
  return port;
}

Tinyproxy::Tinyproxy(const std::string& user, const std::string& password,
                     const std::vector<int>& connect_ports) {
  port_ = FreeLoopbackPort();
  std::string config = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nTimeout 10\nMaxClients 16\nLogLevel Info\n"
                       "LogFile \"" +
                       (dir_ / "tinyproxy.log") +
                       "\"\n"
                       "BasicAuth " +
                       user + " " + password + "\nAllow 127.0.0.1\n";
  // One line per port: {8443, 9443} gives "ConnectPort 8443" and "ConnectPort 9443".
  for (int p : connect_ports) config += "ConnectPort " + std::to_string(p) + "\n";
  WriteFile(dir_ / "tinyproxy.conf", config);

  const std::string conf = dir_ / "tinyproxy.conf";
  // With -d tinyproxy stays in the foreground, so pid_ is the proxy itself and not a launcher that
  // has already ended.
  pid_ = StartListening({"tinyproxy", "-d", "-c", conf}, dir_ / "stdout", port_,
                        [this] { return Log(); });
}

Tinyproxy::~Tinyproxy() { StopChild(pid_, kStopLimit); }

Squid::Squid(const std::string& user, const std::string& password,
             const std::vector<int>& connect_ports) {
  port_ = FreeLoopbackPort();
  const std::string dir = dir_.path();
  // digest_file_auth accepts plain "user:password" lines and works out the digest hash itself.
  WriteFile(dir_ / "passwd", user + ":" + password + "\n");
  std::string ports;
  // Each port brings its own leading space: {443, 8443} makes the line "acl tunnel_ports port 443
  // 8443".
  for (int p : connect_ports) ports += " " + std::to_string(p);
  // squid applies the first http_access rule that matches, so their order counts: a CONNECT to
  // another port is denied before a login matters, then a valid login is allowed, then the rest is
  // denied. The zero shutdown_lifetime keeps squid from waiting for open clients when it is
  // stopped.
  WriteFile(dir_ / "squid.conf",
            "http_port 127.0.0.1:" + std::to_string(port_) + "\n" +  //
                "pid_filename " + dir + "/squid.pid\n" +             //
                "access_log stdio:" + dir + "/access.log\n" +        //
                "cache_log " + dir + "/cache.log\n" +                //
                "coredump_dir " + dir + "\n" +                       //
                "cache_store_log none\ncache deny all\nvisible_hostname squid.test\n"
                "shutdown_lifetime 0 seconds\nmemory_cache_shared off\n"
                "auth_param digest program /usr/lib/squid/digest_file_auth " +
                dir + "/passwd\n" +
                "auth_param digest children 1 startup=1 idle=1\n"
                "auth_param digest realm zelkora test\n"
                "acl login proxy_auth REQUIRED\n"
                "acl tunnel_ports port" +
                ports +
                "\n"
                "http_access deny CONNECT !tunnel_ports\n"
                "http_access allow login\n"
                "http_access deny all\n");
  // Under root, squid runs as its own user from the start (it would change to it by itself,
  // which would unbind it from the test's life), and that user writes the logs and pid file.
  std::optional<UserAndGroup> as;
  // Only root can hand files over and change user; otherwise `as` stays empty and squid runs as
  // the test's own user. The chown has to follow the writes above and precede the start.
  if (const passwd* account = ::getpwnam("proxy"); ::getuid() == 0 && account != nullptr) {
    for (const char* entry : {"", "/passwd", "/squid.conf"})
      if (::chown((dir + entry).c_str(), account->pw_uid, account->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + dir + " to squid's user");
    as = UserAndGroup{account->pw_uid, account->pw_gid};
  }
  pid_ = StartListening(
      {"squid", "-N", "-f", dir + "/squid.conf"}, dir_ / "stdout", port_, [this] { return Log(); },
      as);
}

Squid::~Squid() { StopChild(pid_, kStopLimit); }

// The whole configuration is on the command line, so dir_ holds just the captured output, and the
// log callback has nothing to add to it.
Microsocks::Microsocks(const std::string& user, const std::string& password) {
  port_ = FreeLoopbackPort();
  pid_ = StartListening(
      {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_), "-u", user, "-P", password},
      dir_ / "stdout", port_, [] { return std::string(); });
}

Microsocks::~Microsocks() { StopChild(pid_, kStopLimit); }

// The handler runs on a thread per connection, hence the mutex around heads_ and the atomic flags.
// listener_ is the last member, so it is destroyed first and joins those threads while the other
// members still exist.
RecordingProxy::RecordingProxy(std::string answer, const TestCa* tls) : answer_(std::move(answer)) {
  listener_ = std::make_unique<LoopbackListener>(
      tls != nullptr ? tls->ServerContext() : nullptr,
      [this](Stream& client, const std::atomic<bool>& stopping) {
        std::string received, head;
        char buffer[4096];
        // Heads without credentials get a Basic challenge on the same connection when asked.
        for (;;) {
          // Searched before reading, because an earlier read may already have brought the next
          // head.
          while (received.find("\r\n\r\n") == std::string::npos) {
            long got = client.Read(buffer, sizeof buffer);
            if (got <= 0 || received.size() > 65536) return;
            received.append(buffer, static_cast<size_t>(got));
          }
          // The 4 keeps the closing blank line in the recorded head; bytes after it stay in
          // received for the next round.
          head = received.substr(0, received.find("\r\n\r\n") + 4);
          received.erase(0, head.size());
          {
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
          }
          const bool anonymous = head.find("\r\nProxy-Authorization: ") == std::string::npos;
          // Tested before the challenge, so with both modes on an anonymous head gets the 403.
          if (anonymous && refuse_anonymous_) {
            client.Write(
                "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
          }
          // Only the presence of credentials ends the challenge; their value is not compared with
          // anything.
          if (!demand_basic_ || !anonymous) break;
          if (!client.Write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                            "Proxy-Authenticate: Basic realm=\"test\"\r\n"
                            "Content-Length: 0\r\n\r\n"))
            return;
        }
        if (!answer_.empty()) {
          client.Write(answer_);
          return;
        }
        // "CONNECT host:port HTTP/1.1": any host means this machine.
        std::string target = head.substr(8, head.find(' ', 8) - 8);
        int port = std::atoi(target.substr(target.rfind(':') + 1).c_str());
        int upstream = ConnectLoopback(port);
        if (upstream < 0) {
          client.Write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
          return;
        }
        // The 200 is sent only once the upstream is connected, so a refused port reaches the
        // client as a 502.
        if (client.Write("HTTP/1.1 200 Connection established\r\n\r\n"))
          Pump(client, upstream, stopping);
        ::close(upstream);
      });
}

// Returns a copy made under the lock, since connection threads may still be appending.
std::vector<std::string> RecordingProxy::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

// The script runs on the connection's own thread without mutex_ held, so it may call heads(), but
// simultaneous connections can run it concurrently.
ScriptedProxy::ScriptedProxy(std::function<ProxyStep(const std::string& head)> script)
    : script_(std::move(script)) {
  listener_ = std::make_unique<LoopbackListener>(
      nullptr, [this](Stream& client, const std::atomic<bool>& stopping) {
        std::string received;
        char buffer[4096];
        for (;;) {
          while (received.find("\r\n\r\n") == std::string::npos) {
            long got = client.Read(buffer, sizeof buffer);
            if (got <= 0 || received.size() > 65536) return;
            received.append(buffer, static_cast<size_t>(got));
          }
          const std::string head = received.substr(0, received.find("\r\n\r\n") + 4);
          received.erase(0, head.size());
          {
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
          }
          const ProxyStep step = script_(head);
          // Waits in 20 ms slices, so stopping the proxy does not have to sit out a long delay.
          for (const auto until = Clock::now() + step.delay; !stopping && Clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (stopping) return;
          // Tested before keep_reading, which therefore has no effect on a silent step.
          if (step.answer.empty() && !step.tunnel) {
            HoldOpen(client, stopping);
            return;
          }
          if (!step.answer.empty() && !client.Write(step.answer)) return;
          if (step.tunnel) {
            const std::string target = head.substr(8, head.find(' ', 8) - 8);
            const int upstream =
                ConnectLoopback(std::atoi(target.substr(target.rfind(':') + 1).c_str()));
            // No 502 here, since the scripted answer may already have been sent.
            if (upstream < 0) return;
            Pump(client, upstream, stopping);
            ::close(upstream);
            return;
          }
          if (!step.keep_reading) return;
        }
      });
}

std::vector<std::string> ScriptedProxy::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

SilentListener::SilentListener(const std::string& address, int port) : address_(address) {
  fd_ = ListenOn(address, port, port_);
}

// Linux still queues one connection with a backlog of 0, so a single filler is enough. Its
// descriptor stays open until the destructor.
void SilentListener::FillBacklog() {
  ::listen(fd_, 0);
  int fd = Connect(address_, port_);
  if (fd < 0) throw std::runtime_error("cannot fill the accept queue");
  fillers_.push_back(fd);
}

SilentListener::~SilentListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(fd_);
}

}  // namespace zelkora::test_support
