/*
 * Checks what a client context set up by UseRoots trusts, by shaking hands with TLS servers on
 * loopback. Each test puts CA certificates into a temporary hashed directory, a bundle file or
 * both, builds a context over them with Client and takes the verdict from Handshake. StoreNames
 * shows which roots were loaded into the context's store, and OpenWatch how often the bundle was
 * opened to find them. The watch has to start after the bundle is written and before the client is
 * built, so that it counts the opens of the lookups alone.
 */
#include "cloud/trust_roots.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/certificates.h"
#include "support/harness.h"
#include "support/tls_server.h"

namespace zelkora::cloud {
namespace {

namespace fs = std::filesystem;
using testing::CertPtr;
using testing::KeyPtr;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::WriteFile;

using ContextPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// The result is null both when the file cannot be opened and when it holds no PEM certificate, so
// a caller that needs the certificate has to check.
CertPtr ReadCert(const std::string& path) {
  CertPtr cert(nullptr, X509_free);
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    cert.reset(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
  }
  return cert;
}

std::string Pem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating zero. The text is
  // therefore copied by its size, before the BIO is freed on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// Puts `pem` into `dir` as `file_name` with the hashed name OpenSSL's directory lookup
// opens pointing at it, as the system keeps its own certificate directory.
void AddHashed(const std::string& dir, const std::string& file_name, const std::string& pem) {
  WriteFile(dir + "/" + file_name, pem);
  // A length of -1 makes OpenSSL measure the text with strlen. The BIO reads the caller's buffer
  // in place, so `pem` must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), -1), BIO_free);
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  // A failed ASSERT leaves only this helper: the calling test runs on, without the link.
  ASSERT_NE(cert, nullptr) << file_name;
  char link[16];
  // Eight hexadecimal digits, ".0" and the terminator take 11 of the 16 bytes. The suffix is fixed
  // at 0, so two certificates with the same subject in one directory would collide, and
  // create_symlink would throw on the second.
  std::snprintf(link, sizeof link, "%08lx.0", X509_NAME_hash(X509_get_subject_name(cert.get())));
  // The target is the bare file name, which the system resolves relative to the directory that
  // holds the link.
  fs::create_symlink(file_name, dir + "/" + link);
}

// A client context that verifies peers against roots set up by UseRoots.
ContextPtr Client(const std::string& file, const std::string& dir) {
  ContextPtr ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  // By default a client carries on after a failed verification. With this mode SSL_connect itself
  // fails when no root vouches for the server.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  auto status = UseRoots(ctx.get(), file, dir);
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
  // the context is still returned.
  EXPECT_TRUE(status.has_value()) << (status ? "" : status.error().message);
  return ctx;
}

// Connects to the loopback `port` and shakes hands with the server named "localhost". A trusted
// peer must leave nothing on OpenSSL's error queue.
bool Handshake(SSL_CTX* ctx, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Ten seconds for each blocking read or write, so a server that stops answering fails the test
  // instead of hanging it.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool trusted = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // Makes the host name part of the verification: a certificate for another name is refused even
    // if its issuer is trusted.
    SSL_set1_host(ssl, "localhost");
    trusted = SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
    // A refused handshake queues its own errors, so the queue is only checked after a successful
    // one.
    if (trusted) {
      EXPECT_EQ(ERR_peek_error(), 0u);
    }
    // SSL_set_fd leaves the descriptor with the caller. Freeing the SSL object does not close the
    // socket, which is why it is closed separately below.
    SSL_free(ssl);
  }
  // The error queue belongs to the thread and not to the connection. What a refused handshake
  // leaves would otherwise fail the check in the next successful one.
  ERR_clear_error();
  ::close(fd);
  return trusted;
}

// The common names of the certificates the context's store holds.
std::vector<std::string> StoreNames(SSL_CTX* ctx) {
  std::vector<std::string> names;
  // The stack still belongs to the store and must not be freed here.
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx));
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    // A store can hold revocation lists too, and for those the certificate is null.
    if (cert == nullptr) continue;
    char name[256];
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    names.push_back(name);
  }
  // Sorted so that the expected lists do not depend on the order in which the store keeps its
  // objects.
  std::sort(names.begin(), names.end());
  return names;
}

// Counts the times a file is opened, from the kernel's notifications. Read after each step:
// the kernel folds identical notifications that are still unread into one.
class OpenWatch {
 public:
  // Without IN_NONBLOCK the read in NewOpens would wait for the next event once the queue is
  // empty, instead of returning an error that ends the loop.
  explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    // The watch is set on an existing file, so the path must have been written before this object
    // is made.
    EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0) << path;
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // Reading takes the events off the queue, so each call counts only the opens since the call
  // before it.
  int NewOpens() {
    int opens = 0;
    // The events are used in place through a cast pointer, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        // The kernel can queue events that were not asked for, such as the end of the watch when
        // the file is removed.
        if ((event->mask & IN_OPEN) != 0) ++opens;
        // Events vary in size: `len` bytes of name follow the fixed header, and the next event
        // starts after them.
        p += sizeof(inotify_event) + event->len;
      }
    }
    return opens;
  }

 private:
  int fd_;
};

// The tests judge the handshake alone, so the server side exchanges nothing more.
void Serve(testing::Stream&, const std::atomic<bool>&) {}

// Gives each test its own CA, a server that uses the CA's context, an unrelated CA as PEM text,
// and paths for the directory and the bundle. Neither path is created here: a test that writes
// nothing runs without them.
class TrustRootsTest : public ::testing::Test {
 protected:
  TrustRootsTest() {
    KeyPtr key = testing::NewKey();
    CertPtr other = testing::NewCert("zelkora other CA", key.get(), nullptr, nullptr, 7);
    other_pem = Pem(other.get());
    CertPtr own = ReadCert(ca.ca_file());
    ca_pem = Pem(own.get());
  }

  // The operator's variables would replace the defaults under test.
  ScopedEnv cert_file{kCertFileVariable, std::nullopt};
  ScopedEnv cert_dir{kCertDirVariable, std::nullopt};
  // Members are built in the order of declaration: the CA has to come before the listener that
  // takes its context, and `tmp` before the two paths under it.
  testing::TestCa ca;
  testing::LoopbackListener server{ca.ServerContext(), Serve};
  testing::TempDir tmp;
  const std::string dir = tmp / "certs";
  const std::string bundle = tmp / "cert.pem";
  std::string ca_pem, other_pem;
};

// The server's certificate comes from the fixture's CA, so a case is trusted when that CA is found
// in either place. A bundle with one unusable block counts for nothing, even if the right CA
// stands in front of that block.
TEST_F(TrustRootsTest, TrustsWhatTheDirectoryOrTheBundleHolds) {
  struct Case {
    std::string name;
    // No value means that the directory does not exist, while an empty list means that it exists
    // with nothing in it. The bundle makes the same distinction between no file and an empty one.
    std::optional<std::vector<std::string>> hashed;  // the directory's hashed certificates
    std::optional<std::string> bundle;
    bool trusted;
    std::string unhashed = "";  // a file in the directory without a hashed name
  } cases[] = {
      {"CA in the directory, no bundle", std::vector{ca_pem}, std::nullopt, true},
      {"CA in the directory and the bundle", std::vector{other_pem, ca_pem}, ca_pem, true},
      {"CA only in the bundle, another CA in the directory", std::vector{other_pem},
       other_pem + ca_pem, true},
      {"CA only in the bundle, empty directory", std::vector<std::string>{}, ca_pem, true},
      {"CA only in the bundle, no directory", std::nullopt, ca_pem, true},
      {"text around the bundle's certificates", std::nullopt,
       "# operator's additions\n" + other_pem + "\n# ours\n" + ca_pem + "trailing text\n", true},
      {"CA in neither", std::vector{other_pem}, other_pem, false},
      {"CA in the directory without a hashed name", std::vector<std::string>{}, std::nullopt, false,
       ca_pem},
      {"no directory and no bundle", std::nullopt, std::nullopt, false},
      {"empty bundle", std::nullopt, "", false},
      {"damaged bundle", std::nullopt,
       ca_pem + "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n", false},
      {"bundle of text only", std::nullopt, "not a certificate\n", false},
      {"bundle with a block that is no certificate", std::nullopt,
       ca_pem + "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both places are emptied first, or a CA left by an earlier case could make a later one
    // trusted.
    fs::remove_all(dir);
    fs::remove(bundle);
    if (c.hashed) {
      fs::create_directories(dir);
      for (size_t i = 0; i < c.hashed->size(); ++i)
        AddHashed(dir, "ca-" + std::to_string(i) + ".pem", (*c.hashed)[i]);
    }
    if (!c.unhashed.empty()) WriteFile(dir + "/unhashed.pem", c.unhashed);
    if (c.bundle) WriteFile(bundle, *c.bundle);
    // A new context for each case, since a store keeps the roots it has already loaded.
    auto client = Client(bundle, dir);
    EXPECT_EQ(Handshake(client.get(), server.port()), c.trusted);
  }
}

// The bundle holds only the unrelated CA, so the trust can come from nowhere but the directory.
// The watch then shows that the bundle was not even opened.
TEST_F(TrustRootsTest, LeavesTheBundleUnreadWhenTheDirectoryAnswers) {
  fs::create_directories(dir);
  AddHashed(dir, "ca.pem", ca_pem);
  WriteFile(bundle, other_pem);
  // Started after the write, which opens the file as well and would be counted.
  OpenWatch watch(bundle);
  auto client = Client(bundle, dir);
  EXPECT_TRUE(Handshake(client.get(), server.port()));
  EXPECT_EQ(watch.NewOpens(), 0);
  EXPECT_EQ(StoreNames(client.get()), std::vector<std::string>{"zelkora test CA"});
}

// Handshakes clear the error queue themselves; a program verifying on its own relies on the
// lookups to leave nothing there, even when the bundle is read, missing or damaged.
TEST_F(TrustRootsTest, VerifiesWithoutLeavingErrorsBehind) {
  // The directory is not created in this test, so the bundle is the only place where the issuer
  // could be found.
  CertPtr server_cert = ReadCert(ca.cert_file());
  ASSERT_NE(server_cert, nullptr);
  struct Case {
    std::string name;
    std::optional<std::string> bundle;
    // What X509_verify_cert returns: 1 for a verified chain and 0 for a refused one. A negative
    // value would mean that the check itself broke down, and matches neither.
    int result;
  } cases[] = {
      {"CA in the bundle", other_pem + ca_pem, 1},
      {"missing bundle", std::nullopt, 0},
      {"damaged bundle", "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bundle);
    if (c.bundle) WriteFile(bundle, *c.bundle);
    auto client = Client(bundle, dir);
    // Drops what the setup may have queued, so that anything found afterwards comes from the
    // verification.
    ERR_clear_error();
    // Declared after `client` and so destroyed before it, which matters because it works on the
    // client's store.
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> verify(X509_STORE_CTX_new(),
                                                                           X509_STORE_CTX_free);
    // No further certificates are passed along, so the issuer has to come from the store's
    // lookups.
    ASSERT_EQ(X509_STORE_CTX_init(verify.get(), SSL_CTX_get_cert_store(client.get()),
                                  server_cert.get(), nullptr),
              1);
    EXPECT_EQ(X509_verify_cert(verify.get()), c.result);
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

// A server presents its certificate and an intermediate, so the first issuer looked up is one
// no root store holds. That miss reads the bundle once, and decodes none of it.
TEST_F(TrustRootsTest, ReadsTheBundleOnceAndDecodesOnlyTheRootsAsked) {
  KeyPtr root_key = testing::NewKey(), intermediate_key = testing::NewKey(),
         leaf_key = testing::NewKey();
  CertPtr root = testing::NewCert("zelkora test root", root_key.get(), nullptr, nullptr, 10);
  CertPtr intermediate =
      testing::NewCert("zelkora test intermediate", intermediate_key.get(), nullptr, nullptr, 11);
  // The signature covers the issuer's name, so the name has to be set before signing with the
  // root's key. The other order would leave an invalid signature.
  X509_set_issuer_name(intermediate.get(), X509_get_subject_name(root.get()));
  // X509_sign returns the size of the signature, not 1, on success.
  ASSERT_GT(X509_sign(intermediate.get(), root_key.get(), EVP_sha256()), 0);
  // The alternative names include "localhost", the name Handshake insists on.
  CertPtr leaf = testing::NewCert("localhost", leaf_key.get(), intermediate.get(),
                                  intermediate_key.get(), 12, "DNS:localhost,IP:127.0.0.1");
  std::shared_ptr<SSL_CTX> chain_context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  ASSERT_EQ(SSL_CTX_use_certificate(chain_context.get(), leaf.get()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(chain_context.get(), leaf_key.get()), 1);
  // The add1 form takes a reference of its own, so `intermediate` still owns its certificate. The
  // server now sends it along with the leaf.
  ASSERT_EQ(SSL_CTX_add1_chain_cert(chain_context.get(), intermediate.get()), 1);
  testing::LoopbackListener chain_server(chain_context, Serve);

  fs::create_directories(dir);
  AddHashed(dir, "root.pem", Pem(root.get()));
  // Neither CA in the bundle signed anything in this chain, so decoding one of them would show up
  // in StoreNames.
  WriteFile(bundle, other_pem + ca_pem);
  OpenWatch watch(bundle);
  auto client = Client(bundle, dir);

  EXPECT_TRUE(Handshake(client.get(), chain_server.port()));
  EXPECT_EQ(watch.NewOpens(), 1);
  EXPECT_EQ(StoreNames(client.get()), std::vector<std::string>{"zelkora test root"});

  // Another miss is answered from what the first one read.
  EXPECT_TRUE(Handshake(client.get(), server.port()));
  // The CA of this server is only in the bundle, yet the file is not opened again. The store gains
  // that one root, while the unrelated CA that stands before it in the bundle stays out.
  EXPECT_EQ(watch.NewOpens(), 0);
  EXPECT_EQ(StoreNames(client.get()),
            (std::vector<std::string>{"zelkora test CA", "zelkora test root"}));

  // A fresh context is a fresh store, and reads the bundle for itself.
  auto second = Client(bundle, dir);
  EXPECT_TRUE(Handshake(second.get(), server.port()));
  EXPECT_EQ(watch.NewOpens(), 1);
}

}  // namespace
}  // namespace zelkora::cloud
