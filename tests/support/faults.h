#pragma once

// Faults for the tests that run the real binary: stand-in programs that die by a signal, flood
// their streams or never end; a run cut short the way an operator's Ctrl-C cuts it; the
// processes a sandbox left behind; certificates that must be refused; TLS peers that reset or
// stall; and a proxy that tunnels to one port and misbehaves for every other.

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

// A valid registration answer of the test cloud, the same for every fault test.
inline const std::string kValidRegistration =
    "<registration><status>valid</status><client_id>c-1</client_id><uuId>u-1</uuId>"
    "<api_server>api.example</api_server><api_key>k-1</api_key><api_secret>s-1</api_secret>"
    "<managed_server>m.example</managed_server></registration>";

// Replaces `program` in the sandbox's bin directory by a shell script that logs its call to
// the sandbox's call log (as the fake does, without escapes) and then runs `body`.
void PlaceScript(Sandbox& box, const std::string& program, const std::string& body);

// Script bodies.
std::string KillsItself(const std::string& signal);  // "KILL", "SEGV", ...
// Writes `mebibytes` MiB to standard output and as much to standard error, then exits with
// `status`.
std::string Floods(std::size_t mebibytes, int status);
// Never ends on its own (a minute at most, should a test fail to stop it).
std::string Hangs();

// Leaves only the sandbox's bin directory on PATH, so that a program missing there is missing
// for the binary too.
void OnlySandboxOnPath(Sandbox& box);

// Runs the binary with `args` and, after `after`, interrupts it as Ctrl-C on a terminal would:
// SIGINT to the binary and every child of its process group. The status is then 128 + 2.
RunResult RunInterrupted(Sandbox& box, const std::vector<std::string>& args,
                         std::chrono::milliseconds after);

// Processes still running with this sandbox's environment: whatever a run left behind.
std::vector<pid_t> ProcessesOf(const Sandbox& box);
void KillProcesses(const std::vector<pid_t>& pids);

// A run and how long it took.
struct TimedRun {
  RunResult run;
  double seconds = 0;
};
TimedRun Timed(const std::function<RunResult()>& run);

// Calls job(0) ... job(count - 1), at most `width` at a time, each on a thread of its own, and
// returns when all have ended. Jobs only run and record; the test judges afterwards, in order.
void RunSideBySide(std::size_t count, const std::function<void(std::size_t)>& job,
                   std::size_t width = 4);

// Every regular file below `root` with its path relative to `root`, links not followed.
std::vector<std::string> RegularFiles(const std::string& root);

// Certificates that a client must refuse, beside one it must accept, all for 127.0.0.1 and
// localhost unless said otherwise, made at test time.
class FaultCa {
 public:
  enum class Leaf { good, expired, wrong_name, unknown_ca };
  FaultCa();
  const std::string& ca_file() const { return ca_file_; }
  // A server context presenting `leaf`: good and expired are signed by this CA, wrong_name too
  // but only for "other.example.test", unknown_ca by a CA nobody trusts.
  std::shared_ptr<SSL_CTX> ServerContext(Leaf leaf) const;

 private:
  TempDir dir_;
  std::string ca_file_;
};

// What a peer does with one accepted connection after it has read one request head (and the
// body its Content-Length announces); the head is "" for a peer that does not read first.
using Answer =
    std::function<void(Stream&, const std::string& head, const std::atomic<bool>& stopping)>;

// Sends `reply` as HttpsServer does: data, pause, after_pause, filler, hold_open.
Answer Send(HttpReply reply);
// Resets the connection (RST) instead of answering; with `after_some_bytes` only once the
// client has sent something (the first bytes of a TLS handshake, for a peer that does not
// read a request first).
Answer Reset(bool after_some_bytes = false);

// A loopback peer that reads one request per connection and answers with `answer`. With
// `read_first` false it answers at once, before any request arrives (for a reset during the
// handshake, or a proxy that closes at once).
class FaultPeer {
 public:
  FaultPeer(std::shared_ptr<SSL_CTX> tls, Answer answer, bool read_first = true);
  int port() const { return listener_->port(); }
  // Request heads received, in order.
  std::vector<std::string> heads() const;

 private:
  Answer answer_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::unique_ptr<LoopbackListener> listener_;
};

// A proxy that tunnels every CONNECT for `tunnel_port` to 127.0.0.1 at that port and answers
// every other CONNECT with `fault`. Records the CONNECT heads.
class SelectiveProxy {
 public:
  SelectiveProxy(int tunnel_port, Answer fault);
  int port() const { return listener_->port(); }
  std::vector<std::string> heads() const;

 private:
  int tunnel_port_;
  Answer fault_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::unique_ptr<LoopbackListener> listener_;
};

}  // namespace zelkora::test_support
