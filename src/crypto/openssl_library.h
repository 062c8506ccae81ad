#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "system/error.h"
#include "system/shared_library.h"

// OpenSSL is opened on first use: the commands that never encrypt or speak TLS start without
// loading it, while a Debian security update of the shared library still reaches the program
// without a rebuild. The program calls the entry points below as sym_x(...), after the loader of
// their library succeeded.

// libcrypto (LoadLibcrypto): AES-GCM, SHA-256, the error queue, certificate stores.
ZC_DLSYM_PROTOTYPE(ERR_clear_error);
ZC_DLSYM_PROTOTYPE(ERR_error_string_n);
ZC_DLSYM_PROTOTYPE(ERR_get_error);
ZC_DLSYM_PROTOTYPE(EVP_CIPHER_CTX_ctrl);
ZC_DLSYM_PROTOTYPE(EVP_CIPHER_CTX_free);
ZC_DLSYM_PROTOTYPE(EVP_CIPHER_CTX_new);
ZC_DLSYM_PROTOTYPE(EVP_Digest);
ZC_DLSYM_PROTOTYPE(EVP_EncryptFinal_ex);
ZC_DLSYM_PROTOTYPE(EVP_EncryptInit_ex);
ZC_DLSYM_PROTOTYPE(EVP_EncryptUpdate);
ZC_DLSYM_PROTOTYPE(EVP_aes_128_gcm);
ZC_DLSYM_PROTOTYPE(EVP_sha256);
ZC_DLSYM_PROTOTYPE(X509_STORE_load_file);
ZC_DLSYM_PROTOTYPE(X509_STORE_load_path);
ZC_DLSYM_PROTOTYPE(X509_get_default_cert_dir);
ZC_DLSYM_PROTOTYPE(X509_get_default_cert_file);

// libssl (LoadLibssl): a TLS context's certificate store.
ZC_DLSYM_PROTOTYPE(SSL_CTX_get_cert_store);

namespace zelkora::crypto {

// Each opens its library and resolves its entry points above, once; later calls give the first
// call's answer. Errors: "cannot load <library>: <why>", "<library> lacks <symbol>".
Status LoadLibcrypto();  // libcrypto.so.3
Status LoadLibssl();     // libssl.so.3, after libcrypto (whose entry points come with it)

}  // namespace zelkora::crypto
