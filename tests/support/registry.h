#pragma once

// A real image registry for the tests that drive a real registry client: Debian's
// docker-registry serving TLS with a certificate from a CA made at test time, and htpasswd
// Basic authentication for one account. It listens on whatever address the test gives it, so a
// test that wants a name other than loopback runs it inside a network namespace of its own.

#include <sys/types.h>

#include <string>

namespace zelkora::test_support {

struct IssuedCertificate {
  std::string ca_file;    // the CA to trust
  std::string cert_file;  // the server certificate, valid for the one name
  std::string key_file;   // its private key
};

// A fresh CA and a server certificate it signed for `dns_name` alone, as PEM files in `dir`.
IssuedCertificate IssueCertificate(const std::string& dir, const std::string& dns_name);

class TestRegistry {
 public:
  // Debian's docker-registry and, from apache2-utils, the tool that writes its bcrypt
  // password file.
  static constexpr const char* kProgram = "/usr/bin/docker-registry";
  static constexpr const char* kHtpasswd = "/usr/bin/htpasswd";

  // Why a registry cannot run on this machine, or "".
  static std::string Unavailable();

  // Starts the registry on `address`:`port` presenting `certificate`, accepting only `user`
  // with `password`, with its configuration, storage and log in `dir`, and waits (bounded) until
  // it accepts connections. When it does not, it is stopped and error() says why.
  TestRegistry(const std::string& dir, const std::string& address, int port,
               const IssuedCertificate& certificate, const std::string& user,
               const std::string& password);
  // Stops the registry and waits for it.
  ~TestRegistry();
  TestRegistry(const TestRegistry&) = delete;
  TestRegistry& operator=(const TestRegistry&) = delete;

  bool running() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // What the registry wrote to its standard streams so far.
  std::string Log() const;

 private:
  void Stop();

  std::string dir_;
  std::string error_;
  pid_t pid_ = -1;
};

}  // namespace zelkora::test_support
