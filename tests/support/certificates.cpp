/*
 * Builds X.509 keys and certificates in memory with OpenSSL and writes them out as PEM. A CA made
 * with a null issuer comes first, because its subject name, key identifier and private key then go
 * into the server certificates it signs. Checked failures surface as std::runtime_error.
 */
#include "support/certificates.h"

#include <openssl/x509v3.h>

#include <stdexcept>

namespace zelkora::test_support {

namespace {

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("test certificate: " + what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Both certificates go into the context because "hash" reads the subject's public key and
  // "keyid" reads the issuer's key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension " + value);
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one must still be freed.
  X509_EXTENSION_free(ext);
}

}  // namespace

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Check(key != nullptr, "key generation");
  return key;
}

CertPtr NewCert(const std::string& common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                long serial, const std::string& names, CertValidity validity) {
  CertPtr cert(X509_new(), X509_free);
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // With the defaults, validity runs from one hour ago to 24 hours ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.not_after);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // For a self-signed certificate this copies its own subject, so the CN must already be set.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    if (!names.empty()) AddExtension(cert.get(), signer, NID_subject_alt_name, names);
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's length, or 0 on failure.
  Check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
        "signing");
  return cert;
}

void WritePem(const std::string& path, const std::function<int(FILE*)>& write) {
  FILE* file = std::fopen(path.c_str(), "w");
  Check(file != nullptr, "writing " + path);
  const int ok = write(file);
  // Closing before the check keeps the handle from leaking when Check throws.
  std::fclose(file);
  Check(ok == 1, "writing " + path);
}

}  // namespace zelkora::test_support
