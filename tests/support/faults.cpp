/*
 * Produces failures on demand for tests of the real binary, on the process side and on the network
 * side. Shell scripts placed in a sandbox die, flood or hang, and helpers interrupt, time, find
 * and kill what runs there. FaultCa writes its certificates to files once, and ServerContext loads
 * them back by the same names. The two peers hand each loopback connection to a handler, which
 * reads a request head, records it under a mutex and then runs an Answer or a tunnel.
 */
#include "support/faults.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/certificates.h"

namespace zelkora::test_support {

namespace fs = std::filesystem;

// The script logs its call before the body runs, so a body that dies or hangs still leaves its
// record: the program name, then each argument after a tab. The name stands in single quotes in
// the script and must not contain one itself.
void PlaceScript(Sandbox& box, const std::string& program, const std::string& body) {
  const std::string path = box.bin() + "/" + program;
  std::error_code ignored;
  // The path may be a link made by Sandbox::Fake. Writing through it would overwrite the shared
  // fake program, so the link goes first.
  fs::remove(path, ignored);
  WriteFile(path,
            "#!/bin/sh\n"
            "{ printf '%s' '" +
                program +
                "'; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; echo; } "
                ">>\"$ZC_FAKE_DIR/calls.log\"\n" +
                body);
  // WriteFile creates the file with mode 0644, which the shell could not execute by name.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

std::string KillsItself(const std::string& signal) {
  // $$ is the shell's own process id. The sleep keeps the script from ending normally should the
  // signal not have ended it yet.
  return "echo 'about to die' >&2\nkill -" + signal + " $$\nsleep 5\n";
}

std::string Floods(std::size_t mebibytes, int status) {
  const std::string count = std::to_string(mebibytes) + "M";
  // The streams are filled one after the other, so a reader must drain standard output before the
  // first byte of standard error comes. Floods(2, 3) writes 2 MiB of "o", then 2 MiB of "e", and
  // exits with 3.
  return "head -c " + count + " /dev/zero | tr '\\0' o\nhead -c " + count +
         " /dev/zero | tr '\\0' e >&2\nexit " + std::to_string(status) + "\n";
}

// With exec the sleep takes the shell's place, so a signal to the script ends the sleep too and
// leaves no orphan.
std::string Hangs() { return "exec sleep 60\n"; }

void OnlySandboxOnPath(Sandbox& box) {
  // The sandbox's own set-up runs mount by name.
  std::error_code ignored;
  // A second call finds the link already there, and that error is ignored.
  fs::create_symlink("/usr/bin/mount", box.bin() + "/mount", ignored);
  box.env()["PATH"] = box.bin();
}

RunResult RunInterrupted(Sandbox& box, const std::vector<std::string>& args,
                         std::chrono::milliseconds after) {
  // timeout puts itself and the binary in a process group of their own and, when the time is
  // up, signals the whole group, as a terminal does for Ctrl-C; it reports the binary's own
  // status. Anything still alive two seconds later is killed.
  char seconds[32];
  // timeout takes seconds with a fraction: 1500 ms becomes "1.500".
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(after.count()) / 1000.0);
  std::vector<std::string> argv = {
      "/usr/bin/timeout", "-s", "INT", "--preserve-status", "-k", "2", seconds, ZC_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return box.Exec(argv);
}

std::vector<pid_t> ProcessesOf(const Sandbox& box) {
  // The Sandbox constructor puts this variable in the environment, and children inherit it, so it
  // marks even processes that have left their parent.
  const std::string mark = "ZC_FAKE_DIR=" + box.path();
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that has just ended, or whose environment may not be read, gives an empty string
    // and is passed over.
    const std::string environment = ReadFile(entry.path() / "environ");
    size_t start = 0;
    while (start < environment.size()) {
      size_t end = environment.find('\0', start);
      if (end == std::string::npos) end = environment.size();
      // Entries end with a NUL and are compared whole, so a sandbox whose path merely begins with
      // this one does not match.
      if (environment.compare(start, end - start, mark) == 0) {
        pids.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      start = end + 1;
    }
  }
  return pids;
}

void KillProcesses(const std::vector<pid_t>& pids) {
  // SIGKILL cannot be caught. The call does not wait, so the processes may still be listed for a
  // moment afterwards.
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
}

TimedRun Timed(const std::function<RunResult()>& run) {
  const auto start = std::chrono::steady_clock::now();
  TimedRun timed{run()};
  timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return timed;
}

// Starts min(width, count) workers that share one counter; a worker takes further jobs until the
// counter passes the end. With 5 jobs and width 2, two threads run indexes 0 to 4, each index
// once. A job must not throw, since an exception leaving a thread ends the whole process.
void RunSideBySide(std::size_t count, const std::function<void(std::size_t)>& job,
                   std::size_t width) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < std::min(width, count); ++w)
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++) job(i);
    });
  for (auto& worker : workers) worker.join();
}

std::vector<std::string> RegularFiles(const std::string& root) {
  std::vector<std::string> files;
  std::error_code error;
  // symlink_status does not follow a link, so a root that is itself a link gives an empty list, as
  // does a missing one.
  if (!fs::is_directory(fs::symlink_status(root, error))) return files;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // is_regular_file follows links, hence the second test. The order of the result is that of the
    // directory walk, which is not sorted.
    if (it->is_regular_file(error) && !it->is_symlink(error))
      files.push_back(fs::relative(it->path(), root).string());
  }
  return files;
}

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fault CA: ") + what);
}

// The name is the stem of the leaf's files, shared by the constructor that writes them and
// ServerContext that reads them.
const char* LeafName(FaultCa::Leaf leaf) {
  switch (leaf) {
    case FaultCa::Leaf::good:
      return "good";
    case FaultCa::Leaf::expired:
      return "expired";
    case FaultCa::Leaf::wrong_name:
      return "wrong-name";
    case FaultCa::Leaf::unknown_ca:
      return "unknown-ca";
  }
  return "";
}

constexpr const char* kLocalNames = "DNS:localhost,IP:127.0.0.1";
constexpr long kDay = 24 * 3600;

}  // namespace

FaultCa::FaultCa() {
  KeyPtr ca_key = NewKey();
  CertPtr ca =
      NewCert("zelkora fault CA", ca_key.get(), nullptr, nullptr, 1, "", {-kDay, 30 * kDay});
  // The stranger bears the same name as the real CA but has another key, so a client cannot tell
  // them apart by name. Only the real one is written to ca.pem.
  KeyPtr stranger_key = NewKey();
  CertPtr stranger =
      NewCert("zelkora fault CA", stranger_key.get(), nullptr, nullptr, 1, "", {-kDay, 30 * kDay});
  ca_file_ = dir_ / "ca.pem";
  WritePem(ca_file_, [&](FILE* f) { return PEM_write_X509(f, ca.get()); });

  struct Made {
    Leaf leaf;
    X509* issuer;
    EVP_PKEY* issuer_key;
    std::string names;
    CertValidity validity;
  };
  // Each bad leaf differs from the good one in a single respect: its dates, its names or its
  // issuer. A refusal therefore points to that one cause. The expired leaf ended a day ago.
  const Made leaves[] = {
      {Leaf::good, ca.get(), ca_key.get(), kLocalNames, {-kDay, kDay}},
      {Leaf::expired, ca.get(), ca_key.get(), kLocalNames, {-3 * kDay, -kDay}},
      {Leaf::wrong_name, ca.get(), ca_key.get(), "DNS:other.example.test", {-kDay, kDay}},
      {Leaf::unknown_ca, stranger.get(), stranger_key.get(), kLocalNames, {-kDay, kDay}},
  };
  // Both CAs use serial 1, so the leaves take 2 to 5 in table order.
  long serial = 2;
  for (const auto& made : leaves) {
    KeyPtr key = NewKey();
    CertPtr cert = NewCert("fault server", key.get(), made.issuer, made.issuer_key, serial++,
                           made.names, made.validity);
    const std::string name = LeafName(made.leaf);
    WritePem(dir_ / (name + ".pem"), [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    WritePem(dir_ / (name + "-key.pem"), [&](FILE* f) {
      // No cipher and no password: the key is stored in the clear, so loading it never prompts.
      return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
  }
}

std::shared_ptr<SSL_CTX> FaultCa::ServerContext(Leaf leaf) const {
  const std::string name = LeafName(leaf);
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  Check(ctx != nullptr, "server context");
  Check(SSL_CTX_use_certificate_file(ctx.get(), (dir_ / (name + ".pem")).c_str(),
                                     SSL_FILETYPE_PEM) == 1,
        "server certificate");
  // The key comes after the certificate because OpenSSL then checks that the two belong together.
  Check(SSL_CTX_use_PrivateKey_file(ctx.get(), (dir_ / (name + "-key.pem")).c_str(),
                                    SSL_FILETYPE_PEM) == 1,
        "server key");
  return ctx;
}

namespace {

// Reads one request head and the body its Content-Length announces; "" when the peer gave up.
std::string ReadRequestHead(Stream& stream) {
  std::string data;
  char buffer[4096];
  size_t end;
  // The head may arrive in several pieces, so the search runs again after each read. A head still
  // unfinished past 1 MiB counts as a peer that gave up.
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    const long got = stream.Read(buffer, sizeof buffer);
    if (got <= 0 || data.size() > (1 << 20)) return "";
    data.append(buffer, static_cast<size_t>(got));
  }
  std::string head = data.substr(0, end + 4);
  // Header names may come in any case. The lowered copy has the same length, so a position found
  // in it also holds in head; 17 is the length of the text searched for.
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t length = 0;
  if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
    length = std::stoul(head.substr(at + 17));
  // Part of the body may have come with the head. With 120 bytes read, a head of 100 and a length
  // of 50, 20 are here and 30 are still to be read. The body is dropped, and one cut short still
  // returns its head.
  size_t have = data.size() - head.size();
  while (have < length) {
    const long got = stream.Read(buffer, sizeof buffer);
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  return head;
}

// Connects to the loopback address only. The caller owns the returned descriptor and must close
// it; -1 means failure.
int ConnectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

void Tunnel(Stream& client, int upstream, const std::atomic<bool>& stopping) {
  char buffer[16384];
  while (!stopping) {
    pollfd fds[2] = {{client.fd(), POLLIN, 0}, {upstream, POLLIN, 0}};
    // The short timeout lets the loop notice stopping while both sides are idle. Bytes the stream
    // already holds would not wake poll, so Pending is asked first.
    if (!client.Pending() && ::poll(fds, 2, 50) <= 0) continue;
    if (client.Pending() || fds[0].revents != 0) {
      // An end or error on either side ends both directions. MSG_NOSIGNAL keeps a vanished
      // upstream from killing the test process with SIGPIPE.
      const long got = client.Read(buffer, sizeof buffer);
      if (got <= 0 || ::send(upstream, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got)
        return;
    }
    if (fds[1].revents != 0) {
      const long got = ::recv(upstream, buffer, sizeof buffer, 0);
      if (got <= 0 || !client.Write(std::string_view(buffer, static_cast<size_t>(got)))) return;
    }
  }
}

}  // namespace

Answer Send(HttpReply reply) {
  // The reply is captured by value, so the answer may outlive the caller's object.
  return [reply](Stream& stream, const std::string&, const std::atomic<bool>& stopping) {
    SendReply(stream, reply, stopping);
  };
}

Answer Reset(bool after_some_bytes) {
  return [after_some_bytes](Stream& stream, const std::string&, const std::atomic<bool>&) {
    if (after_some_bytes) {
      char buffer[4096];
      // The result does not matter: a client that has already gone gets the same treatment.
      stream.Read(buffer, sizeof buffer);
    }
    // Closing with a zero linger time sends RST instead of FIN.
    linger abort{1, 0};
    ::setsockopt(stream.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  };
}

FaultPeer::FaultPeer(std::shared_ptr<SSL_CTX> tls, Answer answer, bool read_first)
    : answer_(std::move(answer)) {
  // The listener is made last because its handler uses the answer, the mutex and the heads. It is
  // also declared last, so it is destroyed before them.
  listener_ = std::make_unique<LoopbackListener>(
      std::move(tls), [this, read_first](Stream& stream, const std::atomic<bool>& stopping) {
        std::string head;
        if (read_first) {
          head = ReadRequestHead(stream);
          if (head.empty()) return;
          // The lock ends with this block, so a slow answer does not hold up heads().
          std::lock_guard lock(mutex_);
          heads_.push_back(head);
        }
        answer_(stream, head, stopping);
      });
}

std::vector<std::string> FaultPeer::heads() const {
  // Returns a copy, since a handler may append while the test looks at the result.
  std::lock_guard lock(mutex_);
  return heads_;
}

SelectiveProxy::SelectiveProxy(int tunnel_port, Answer fault)
    : tunnel_port_(tunnel_port), fault_(std::move(fault)) {
  // The null context means the client speaks to the proxy without TLS.
  listener_ = std::make_unique<LoopbackListener>(
      nullptr, [this](Stream& client, const std::atomic<bool>& stopping) {
        std::string head = ReadRequestHead(client);
        if (head.empty()) return;
        {
          std::lock_guard lock(mutex_);
          heads_.push_back(head);
        }
        // "CONNECT host:port HTTP/1.1"
        const std::string target = head.substr(8, head.find(' ', 8) - 8);
        const int port = std::atoi(target.substr(target.rfind(':') + 1).c_str());
        if (port != tunnel_port_) {
          fault_(client, head, stopping);
          return;
        }
        const int upstream = ConnectTo(port);
        // With nothing listening upstream, the client gets no reply at all.
        if (upstream < 0) return;
        if (client.Write("HTTP/1.1 200 Connection established\r\n\r\n"))
          Tunnel(client, upstream, stopping);
        ::close(upstream);
      });
}

std::vector<std::string> SelectiveProxy::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

}  // namespace zelkora::test_support
