// Definitions of the OpenSSL entry points the program itself calls (AES-GCM, Base64, SHA-256,
// and handing the operator's roots to libcurl's TLS contexts), forwarding to libssl.so.3 (and
// the libcrypto.so.3 it depends on) opened with dlopen on first use. The commands that never
// encrypt or speak TLS then start without loading OpenSSL, while a Debian security update of the
// shared library still reaches the program without a rebuild. The program is linked without
// OpenSSL, so an entry point missing here fails the link instead of loading the library at start.
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

constexpr const char* kLibrary = "libssl.so.3";

void* Library() {
  static void* library = [] {
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      std::cout.flush();
      std::fprintf(stderr, "zelkora-collector-start: cannot load %s: %s\n", kLibrary,
                   why != nullptr ? why : "unknown error");
      std::_Exit(1);
    }
    return handle;
  }();
  return library;
}

// The library's own definition of `name`: the search starts at libssl and goes on through the
// libraries it depends on, never back to these forwarders.
template <class F>
F Real(const char* name) {
  void* symbol = dlsym(Library(), name);
  if (symbol == nullptr) {
    std::cout.flush();
    std::fprintf(stderr, "zelkora-collector-start: %s lacks %s\n", kLibrary, name);
    std::_Exit(1);
  }
  return reinterpret_cast<F>(symbol);
}

}  // namespace

#define ZC_FORWARD(result, name, parameters, arguments)      \
  extern "C" result name parameters {                        \
    static const auto real = Real<decltype(&::name)>(#name); \
    return real arguments;                                   \
  }

ZC_FORWARD(void, ERR_clear_error, (void), ())
ZC_FORWARD(void, ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
ZC_FORWARD(unsigned long, ERR_get_error, (void), ())
ZC_FORWARD(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr),
           (ctx, type, arg, ptr))
ZC_FORWARD(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))
ZC_FORWARD(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
ZC_FORWARD(int, EVP_Digest,
           (const void* data, size_t count, unsigned char* md, unsigned int* size,
            const EVP_MD* type, ENGINE* impl),
           (data, count, md, size, type, impl))
ZC_FORWARD(int, EVP_EncodeBlock, (unsigned char* t, const unsigned char* f, int n), (t, f, n))
ZC_FORWARD(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl),
           (ctx, out, outl))
ZC_FORWARD(int, EVP_EncryptInit_ex,
           (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
            const unsigned char* iv),
           (ctx, cipher, impl, key, iv))
ZC_FORWARD(int, EVP_EncryptUpdate,
           (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
           (ctx, out, outl, in, inl))
ZC_FORWARD(const EVP_CIPHER*, EVP_aes_128_gcm, (void), ())
ZC_FORWARD(const EVP_MD*, EVP_sha256, (void), ())
ZC_FORWARD(X509_STORE*, SSL_CTX_get_cert_store, (const SSL_CTX* ctx), (ctx))
ZC_FORWARD(int, X509_STORE_load_file, (X509_STORE * xs, const char* file), (xs, file))
ZC_FORWARD(int, X509_STORE_load_path, (X509_STORE * xs, const char* path), (xs, path))
ZC_FORWARD(const char*, X509_get_default_cert_dir, (void), ())
ZC_FORWARD(const char*, X509_get_default_cert_file, (void), ())
