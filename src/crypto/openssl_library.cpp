/*
 * Opens OpenSSL's two shared libraries on demand and resolves the entry points that the program
 * calls through sym_ names. Each loader keeps its result in a function-local static, so the work
 * is done once, even with several threads calling.
 */
#include "crypto/openssl_library.h"

namespace zelkora::crypto {

namespace {

ZC_ELF_NOTE_DLOPEN("crypto", "AES-GCM of the gateway's database account", "libcrypto.so.3");
ZC_ELF_NOTE_DLOPEN("tls", "the operator's roots in libcurl's TLS contexts", "libssl.so.3");

}  // namespace

Status LoadLibcrypto() {
  // A failure is kept as well: a library installed later is not noticed until the program
  // restarts.
  static const Status loaded = system::OpenSharedLibrary(
      "libcrypto.so.3",
      {ZC_DLSYM_ARG(ERR_clear_error), ZC_DLSYM_ARG(ERR_error_string_n), ZC_DLSYM_ARG(ERR_get_error),
       ZC_DLSYM_ARG(EVP_CIPHER_CTX_ctrl), ZC_DLSYM_ARG(EVP_CIPHER_CTX_free),
       ZC_DLSYM_ARG(EVP_CIPHER_CTX_new), ZC_DLSYM_ARG(EVP_Digest),
       ZC_DLSYM_ARG(EVP_EncryptFinal_ex), ZC_DLSYM_ARG(EVP_EncryptInit_ex),
       ZC_DLSYM_ARG(EVP_EncryptUpdate), ZC_DLSYM_ARG(EVP_aes_128_gcm), ZC_DLSYM_ARG(EVP_sha256),
       ZC_DLSYM_ARG(X509_STORE_load_file), ZC_DLSYM_ARG(X509_STORE_load_path),
       ZC_DLSYM_ARG(X509_get_default_cert_dir), ZC_DLSYM_ARG(X509_get_default_cert_file)});
  return loaded;
}

Status LoadLibssl() {
  static const Status loaded = []() -> Status {
    // Without libcrypto, its error is returned and libssl is not tried.
    if (auto crypto = LoadLibcrypto(); !crypto) return crypto;
    return system::OpenSharedLibrary("libssl.so.3", {ZC_DLSYM_ARG(SSL_CTX_get_cert_store)});
  }();
  return loaded;
}

}  // namespace zelkora::crypto
