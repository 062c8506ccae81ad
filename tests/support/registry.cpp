/*
 * Runs a real docker-registry over TLS as a child process that lives no longer than its
 * TestRegistry. IssueCertificate comes first, since the constructor needs the paths of the files
 * it writes. The constructor then checks for the programs, hashes the password, writes the config,
 * starts the server and polls until it accepts connections. A program that is missing, fails or
 * does not listen is reported through error_ and not thrown, so a test should look at running()
 * before it connects.
 */
#include "support/registry.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/certificates.h"
#include "support/harness.h"

namespace zelkora::test_support {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

// The registry answers within a fraction of a second; these only bound a broken start or stop.
constexpr milliseconds kStartLimit{10000};
constexpr milliseconds kStopLimit{5000};
constexpr milliseconds kPollInterval{50};
// Debian's own directories only, and nothing else from the caller's environment: the registry
// reads REGISTRY_* variables as configuration overrides.
constexpr const char* kDebianPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// True when something accepts TCP connections on `address`:`port`.
// Single quotes keep YAML from reading anything in a path.
std::string Quoted(const std::string& text) {
  // YAML writes a quote inside single quotes as two, so /tmp/it's becomes '/tmp/it''s'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// The CA's private key is never written out and is gone on return, so nothing more can be signed
// under ca.pem.
IssuedCertificate IssueCertificate(const std::string& dir, const std::string& dns_name) {
  KeyPtr ca_key = NewKey();
  CertPtr ca = NewCert("zelkora registry test CA", ca_key.get(), nullptr, nullptr, 1);
  KeyPtr server_key = NewKey();
  CertPtr server =
      NewCert(dns_name, server_key.get(), ca.get(), ca_key.get(), 2, "DNS:" + dns_name);
  IssuedCertificate issued{dir + "/ca.pem", dir + "/server.pem", dir + "/server-key.pem"};
  WritePem(issued.ca_file, [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
  WritePem(issued.cert_file, [&](FILE* f) { return PEM_write_X509(f, server.get()); });
  WritePem(issued.key_file, [&](FILE* f) {
    return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return issued;
}

std::string TestRegistry::Unavailable() {
  // Stops at the first program that is missing, so the message names one even when both are.
  for (const char* program : {kProgram, kHtpasswd}) {
    if (::access(program, X_OK) != 0)
      return std::string("no ") + program +
             " on this machine (Debian's docker-registry and apache2-utils)";
  }
  return "";
}

TestRegistry::TestRegistry(const std::string& dir, const std::string& address, int port,
                           const IssuedCertificate& certificate, const std::string& user,
                           const std::string& password)
    : dir_(dir) {
  // running() is nothing more than an empty error_, so the early returns below set error_ first.
  error_ = Unavailable();
  if (!error_.empty()) return;
  fs::create_directories(dir_ + "/storage");

  // The password reaches htpasswd on its standard input, never on its command line.
  const RunResult hashed =
      Run({kHtpasswd, "-B", "-i", "-n", user}, {{"PATH", kDebianPath}}, password);
  // With -n htpasswd prints "user:hash" instead of changing a file, and "$2" begins a bcrypt hash.
  // The match has to be at position 0, so other output is not taken for a password file.
  if (hashed.status != 0 || hashed.out.find(user + ":$2") != 0) {
    error_ = "htpasswd failed: " + hashed.err;
    return;
  }
  WriteFile(dir_ + "/htpasswd", hashed.out);
  const std::string config = dir_ + "/config.yml";
  WriteFile(config,
            "version: 0.1\n"
            "log:\n"
            "  level: warn\n"
            "storage:\n"
            "  filesystem:\n"
            "    rootdirectory: " +
                Quoted(dir_ + "/storage") +
                "\n"
                "http:\n"
                "  addr: " +
                Quoted(address + ":" + std::to_string(port)) +
                "\n"
                "  secret: zelkora-test-secret\n"
                "  tls:\n"
                "    certificate: " +
                Quoted(certificate.cert_file) +
                "\n"
                "    key: " +
                Quoted(certificate.key_file) +
                "\n"
                "auth:\n"
                "  htpasswd:\n"
                "    realm: zelkora-test\n"
                "    path: " +
                Quoted(dir_ + "/htpasswd") + "\n");

  // A server of StartServer's: it dies with the test process.
  const std::vector<std::string> env = {std::string("PATH=") + kDebianPath};
  pid_ = StartServer({kProgram, "serve", config}, &env, dir_ + "/registry.log");
  // Any negative result is stored as -1, the value pid_ has when there is no child.
  if (pid_ < 0) {
    pid_ = -1;
    error_ = std::string("cannot start ") + kProgram;
    return;
  }

  const auto deadline = Clock::now() + kStartLimit;
  while (!AcceptsTcp(address, port)) {
    int status = 0;
    // waitpid has reaped the child here, so the system may give its number to another process.
    // Clearing pid_ keeps Stop() from acting on that one.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "docker-registry ended at start:\n" + Log();
      return;
    }
    if (Clock::now() >= deadline) {
      // The log is read before Stop(), so the message shows the state at the time limit without
      // any shutdown output.
      error_ = "docker-registry did not listen on " + address + ":" + std::to_string(port) +
               " in time:\n" + Log();
      Stop();
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

TestRegistry::~TestRegistry() { Stop(); }

// Runs twice after a start that timed out, from the constructor and again from the destructor,
// which by then passes -1 and not a stale pid.
void TestRegistry::Stop() {
  StopChild(pid_, kStopLimit);
  pid_ = -1;
}

// Reads the file afresh on each call, so it also works once the server has ended.
std::string TestRegistry::Log() const { return ReadFile(dir_ + "/registry.log"); }

}  // namespace zelkora::test_support
