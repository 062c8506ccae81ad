// Definitions of the OpenSSL entry points the program uses, forwarding to libssl.so.3 (and the
// libcrypto.so.3 it depends on) opened with dlopen on first use. The commands that never encrypt
// or speak TLS then start without loading OpenSSL, while a Debian security update of the shared
// library still reaches the program without a rebuild. The program is linked without OpenSSL, so
// an entry point missing here fails the link instead of loading the library at start.
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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

ZC_FORWARD(int, ASN1_get_object,
           (const unsigned char** pp, long* plength, int* ptag, int* pclass, long omax),
           (pp, plength, ptag, pclass, omax))
ZC_FORWARD(long, BIO_ctrl, (BIO * bp, int cmd, long larg, void* parg), (bp, cmd, larg, parg))
ZC_FORWARD(size_t, BIO_ctrl_pending, (BIO * b), (b))
ZC_FORWARD(int, BIO_free, (BIO * a), (a))
ZC_FORWARD(BIO*, BIO_new, (const BIO_METHOD* type), (type))
ZC_FORWARD(BIO*, BIO_new_file, (const char* filename, const char* mode), (filename, mode))
ZC_FORWARD(BIO*, BIO_new_mem_buf, (const void* buf, int len), (buf, len))
ZC_FORWARD(int, BIO_read, (BIO * b, void* data, int dlen), (b, data, dlen))
ZC_FORWARD(const BIO_METHOD*, BIO_s_mem, (void), ())
ZC_FORWARD(int, BIO_write, (BIO * b, const void* data, int dlen), (b, data, dlen))
ZC_FORWARD(void, CRYPTO_free, (void* ptr, const char* file, int line), (ptr, file, line))
ZC_FORWARD(void, ERR_clear_error, (void), ())
ZC_FORWARD(void, ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
ZC_FORWARD(unsigned long, ERR_get_error, (void), ())
ZC_FORWARD(unsigned long, ERR_peek_last_error, (void), ())
ZC_FORWARD(int, ERR_pop_to_mark, (void), ())
ZC_FORWARD(const char*, ERR_reason_error_string, (unsigned long e), (e))
ZC_FORWARD(int, ERR_set_mark, (void), ())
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
ZC_FORWARD(int, OPENSSL_sk_num, (const OPENSSL_STACK* st), (st))
ZC_FORWARD(void, OPENSSL_sk_pop_free, (OPENSSL_STACK * st, void (*func)(void*)), (st, func))
ZC_FORWARD(void*, OPENSSL_sk_value, (const OPENSSL_STACK* st, int i), (st, i))
ZC_FORWARD(STACK_OF(X509_INFO) *, PEM_X509_INFO_read_bio,
           (BIO * bp, STACK_OF(X509_INFO) * sk, pem_password_cb* cb, void* u), (bp, sk, cb, u))
ZC_FORWARD(int, PEM_read_bio,
           (BIO * bp, char** name, char** header, unsigned char** data, long* len),
           (bp, name, header, data, len))
ZC_FORWARD(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg),
           (ctx, cmd, larg, parg))
ZC_FORWARD(void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
ZC_FORWARD(X509_STORE*, SSL_CTX_get_cert_store, (const SSL_CTX* ctx), (ctx))
ZC_FORWARD(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
ZC_FORWARD(void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback),
           (ctx, mode, callback))
ZC_FORWARD(int, SSL_connect, (SSL * ssl), (ssl))
ZC_FORWARD(long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
ZC_FORWARD(int, SSL_do_handshake, (SSL * s), (s))
ZC_FORWARD(void, SSL_free, (SSL * ssl), (ssl))
ZC_FORWARD(X509_VERIFY_PARAM*, SSL_get0_param, (SSL * ssl), (ssl))
ZC_FORWARD(int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
ZC_FORWARD(long, SSL_get_verify_result, (const SSL* ssl), (ssl))
ZC_FORWARD(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
ZC_FORWARD(int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))
ZC_FORWARD(void, SSL_set_bio, (SSL * s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
ZC_FORWARD(void, SSL_set_connect_state, (SSL * s), (s))
ZC_FORWARD(int, SSL_set_fd, (SSL * s, int fd), (s, fd))
ZC_FORWARD(int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))
ZC_FORWARD(const SSL_METHOD*, TLS_client_method, (void), ())
ZC_FORWARD(void, X509_INFO_free, (X509_INFO * a), (a))
ZC_FORWARD(int, X509_LOOKUP_ctrl,
           (X509_LOOKUP * ctx, int cmd, const char* argc, long argl, char** ret),
           (ctx, cmd, argc, argl, ret))
ZC_FORWARD(void*, X509_LOOKUP_get_method_data, (const X509_LOOKUP* ctx), (ctx))
ZC_FORWARD(X509_STORE*, X509_LOOKUP_get_store, (const X509_LOOKUP* ctx), (ctx))
ZC_FORWARD(X509_LOOKUP_METHOD*, X509_LOOKUP_hash_dir, (void), ())
ZC_FORWARD(void, X509_LOOKUP_meth_free, (X509_LOOKUP_METHOD * method), (method))
ZC_FORWARD(X509_LOOKUP_METHOD*, X509_LOOKUP_meth_new, (const char* name), (name))
ZC_FORWARD(int, X509_LOOKUP_meth_set_free,
           (X509_LOOKUP_METHOD * method, void (*free_fn)(X509_LOOKUP* ctx)), (method, free_fn))
ZC_FORWARD(int, X509_LOOKUP_meth_set_get_by_subject,
           (X509_LOOKUP_METHOD * method, X509_LOOKUP_get_by_subject_fn fn), (method, fn))
ZC_FORWARD(int, X509_LOOKUP_meth_set_new_item,
           (X509_LOOKUP_METHOD * method, int (*new_item)(X509_LOOKUP* ctx)), (method, new_item))
ZC_FORWARD(int, X509_LOOKUP_set_method_data, (X509_LOOKUP * ctx, void* data), (ctx, data))
ZC_FORWARD(int, X509_NAME_cmp, (const X509_NAME* a, const X509_NAME* b), (a, b))
ZC_FORWARD(void, X509_NAME_free, (X509_NAME * a), (a))
ZC_FORWARD(X509*, X509_OBJECT_get0_X509, (const X509_OBJECT* a), (a))
ZC_FORWARD(X509_OBJECT*, X509_OBJECT_retrieve_by_subject,
           (STACK_OF(X509_OBJECT) * h, X509_LOOKUP_TYPE type, const X509_NAME* name),
           (h, type, name))
ZC_FORWARD(int, X509_OBJECT_set1_X509, (X509_OBJECT * a, X509* obj), (a, obj))
ZC_FORWARD(int, X509_STORE_add_cert, (X509_STORE * xs, X509* x), (xs, x))
ZC_FORWARD(X509_LOOKUP*, X509_STORE_add_lookup, (X509_STORE * v, X509_LOOKUP_METHOD* m), (v, m))
ZC_FORWARD(STACK_OF(X509_OBJECT) *, X509_STORE_get0_objects, (const X509_STORE* v), (v))
ZC_FORWARD(int, X509_STORE_load_path, (X509_STORE * xs, const char* path), (xs, path))
ZC_FORWARD(int, X509_STORE_lock, (X509_STORE * ctx), (ctx))
ZC_FORWARD(int, X509_STORE_unlock, (X509_STORE * ctx), (ctx))
ZC_FORWARD(int, X509_VERIFY_PARAM_set1_host,
           (X509_VERIFY_PARAM * param, const char* name, size_t namelen), (param, name, namelen))
ZC_FORWARD(int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * param, const char* ipasc),
           (param, ipasc))
ZC_FORWARD(void, X509_VERIFY_PARAM_set_hostflags, (X509_VERIFY_PARAM * param, unsigned int flags),
           (param, flags))
ZC_FORWARD(void, X509_free, (X509 * a), (a))
ZC_FORWARD(const char*, X509_get_default_cert_dir, (void), ())
ZC_FORWARD(const char*, X509_get_default_cert_file, (void), ())
ZC_FORWARD(const char*, X509_verify_cert_error_string, (long n), (n))
ZC_FORWARD(X509*, d2i_X509, (X509 * *a, const unsigned char** in, long len), (a, in, len))
ZC_FORWARD(X509*, d2i_X509_AUX, (X509 * *a, const unsigned char** pp, long length), (a, pp, length))
ZC_FORWARD(X509_NAME*, d2i_X509_NAME, (X509_NAME * *a, const unsigned char** in, long len),
           (a, in, len))
