#include "cloud/trust_roots.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>

#include "support/harness.h"
#include "support/tls_server.h"

namespace zelkora::cloud {
namespace {

// Files that hold no certificate add nothing, and what OpenSSL noted of them is not left on the
// thread's error queue, where the next TLS call would take it for its own error.
TEST(UseOperatorRoots, ReadsTheGoodFilesAndLeavesNoErrorBehind) {
  test_support::TempDir dir;
  test_support::TestCa ca;
  test_support::WriteFile(dir / "damaged.pem",
                          "-----BEGIN CERTIFICATE-----\nMIIB!!not base64!!\n"
                          "-----END CERTIFICATE-----\n");
  test_support::WriteFile(dir / "roots/a-readme", "not a certificate\n");
  test_support::WriteFile(dir / "roots/b-ca.pem", test_support::ReadFile(ca.ca_file()));
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  ASSERT_TRUE(ctx);
  ERR_clear_error();
  ASSERT_TRUE(UseOperatorRoots(ctx.get(), {dir / "damaged.pem", dir / "roots"}));
  EXPECT_EQ(ERR_peek_error(), 0ul);
  // The good file's root is in the store, and nothing else.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.get()))), 1);
}

}  // namespace
}  // namespace zelkora::cloud
