#include "cloud/trust_roots.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <vector>

namespace zelkora::cloud {

namespace {

namespace fs = std::filesystem;

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Appends the file's content when it is a readable regular file that still fits the budget.
void AppendFile(const fs::path& path, std::string& pem) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  auto size = fs::file_size(path, ec);
  if (ec || pem.size() + size > kMaxRootsBytes) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::ostringstream content;
  content << in.rdbuf();
  pem += content.str();
  pem += '\n';
}

void AppendDirectory(const fs::path& dir, std::string& pem) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> files;
  for (const auto& entry : it) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) AppendFile(file, pem);
}

// Reads the header of the DER element at `p`, which must end by `end`, and moves `p` to its
// content. Indefinite lengths are not DER, so they fail like any damage.
bool ReadHeader(const unsigned char*& p, const unsigned char* end, int& tag, int& cls,
                long& length) {
  if (p >= end) return false;
  const int flags = ASN1_get_object(&p, &length, &tag, &cls, end - p);
  return (flags & 0x80) == 0 && (flags & 0x01) == 0;
}

using NamePtr = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;

// The subject of a DER certificate, found by walking its outer elements: decoding the whole
// certificate (its key and extensions) is what makes reading a bundle slow.
NamePtr SubjectOf(const unsigned char* der, long size) {
  NamePtr none(nullptr, X509_NAME_free);
  const unsigned char* p = der;
  const unsigned char* end = der + size;
  int tag = 0, cls = 0;
  long length = 0;
  // Certificate and then tbsCertificate, both SEQUENCEs.
  for (int i = 0; i < 2; ++i) {
    if (!ReadHeader(p, end, tag, cls, length) || tag != V_ASN1_SEQUENCE || cls != V_ASN1_UNIVERSAL)
      return none;
    end = p + length;
  }
  // [0] version (optional), serialNumber, signature, issuer, validity, then the subject.
  const unsigned char* element = p;
  if (!ReadHeader(p, end, tag, cls, length)) return none;
  int skip = cls == V_ASN1_CONTEXT_SPECIFIC && tag == 0 ? 5 : 4;
  while (skip-- > 0) {
    p += length;
    element = p;
    if (!ReadHeader(p, end, tag, cls, length)) return none;
  }
  if (tag != V_ASN1_SEQUENCE || cls != V_ASN1_UNIVERSAL) return none;
  return NamePtr(d2i_X509_NAME(nullptr, &element, p + length - element), X509_NAME_free);
}

// The default bundle behind the directory, for one store.
struct Bundle {
  struct Entry {
    NamePtr subject;
    std::vector<unsigned char> der;
    bool trusted_form;  // "TRUSTED CERTIFICATE": the certificate followed by trust settings
    bool added = false;
  };

  std::string path;
  std::mutex mutex;  // lookups of one context may run on several threads
  bool indexed = false;
  std::vector<Entry> entries;

  // Reads the file and notes each certificate's subject. Like OpenSSL's own loader, a damaged
  // file yields no certificates at all.
  void Index() {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
    if (!bio) return;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long size = 0;
    while (PEM_read_bio(bio.get(), &name, &header, &data, &size) == 1) {
      const std::string_view kind = name;
      const bool trusted_form = kind == PEM_STRING_X509_TRUSTED;
      bool damaged = false;
      if (kind == PEM_STRING_X509 || kind == PEM_STRING_X509_OLD || trusted_form) {
        NamePtr subject = SubjectOf(data, size);
        damaged = subject == nullptr;
        if (subject)
          entries.push_back(
              {std::move(subject), std::vector<unsigned char>(data, data + size), trusted_form});
      }
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
      if (damaged) {
        entries.clear();
        return;
      }
    }
    if (ERR_GET_REASON(ERR_peek_last_error()) != PEM_R_NO_START_LINE) entries.clear();
  }

  // Adds the bundle's certificates named `subject` to `store`, reading the bundle first if no
  // lookup has yet.
  void AddMatches(X509_STORE* store, const X509_NAME* subject) {
    std::lock_guard lock(mutex);
    if (!indexed) {
      Index();
      indexed = true;
    }
    for (auto& entry : entries) {
      if (entry.added || X509_NAME_cmp(entry.subject.get(), subject) != 0) continue;
      entry.added = true;
      const unsigned char* p = entry.der.data();
      const long size = static_cast<long>(entry.der.size());
      std::unique_ptr<X509, decltype(&X509_free)> cert(
          entry.trusted_form ? d2i_X509_AUX(nullptr, &p, size) : d2i_X509(nullptr, &p, size),
          X509_free);
      if (cert) X509_STORE_add_cert(store, cert.get());
    }
  }
};

int NewBundle(X509_LOOKUP* lookup) {
  auto* bundle = new (std::nothrow) Bundle;
  if (bundle == nullptr) return 0;
  if (X509_LOOKUP_set_method_data(lookup, bundle) != 1) {
    delete bundle;
    return 0;
  }
  return 1;
}

void FreeBundle(X509_LOOKUP* lookup) {
  delete static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
}

// Consulted only after the directory lookup missed `subject`. The certificate put into `ret` is
// the store's own: the caller takes its reference on what `ret` holds, exactly as it does for
// the directory lookup, so `ret` must not hold one of its own.
int BundleBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* subject,
                    X509_OBJECT* ret) {
  auto* bundle = static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (type != X509_LU_X509 || bundle == nullptr || store == nullptr) return 0;
  // What a missing or damaged bundle puts on the error queue is no verification error: a caller
  // that judges its verification by the queue must find it as it was.
  ERR_set_mark();
  bundle->AddMatches(store, subject);
  ERR_pop_to_mark();
  if (X509_STORE_lock(store) != 1) return 0;
  X509_OBJECT* found =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, subject);
  X509* cert = found != nullptr ? X509_OBJECT_get0_X509(found) : nullptr;
  const bool ok = cert != nullptr && X509_OBJECT_set1_X509(ret, cert) == 1;
  if (ok) X509_free(cert);
  X509_STORE_unlock(store);
  return ok ? 1 : 0;
}

X509_LOOKUP_METHOD* BundleLookup() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("default bundle behind the directory");
    if (m != nullptr && (X509_LOOKUP_meth_set_new_item(m, NewBundle) != 1 ||
                         X509_LOOKUP_meth_set_free(m, FreeBundle) != 1 ||
                         X509_LOOKUP_meth_set_get_by_subject(m, BundleBySubject) != 1)) {
      X509_LOOKUP_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

// The PEM text of the operator's bundle and directories, when either variable is set.
struct OperatorRoots {
  std::string pem;
  bool replaces_default_dir = false;  // SSL_CERT_DIR was set
};

std::optional<OperatorRoots> ReadRoots(std::string_view default_file) {
  const char* file = NonEmptyEnv(kCertFileVariable);
  const char* dirs = NonEmptyEnv(kCertDirVariable);
  if (file == nullptr && dirs == nullptr) return std::nullopt;

  OperatorRoots roots;
  AppendFile(file != nullptr ? fs::path(file) : fs::path(default_file), roots.pem);
  if (dirs != nullptr) {
    roots.replaces_default_dir = true;
    std::string list = dirs;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) AppendDirectory(list.substr(start, end - start), roots.pem);
      start = end + 1;
    }
  }
  return roots;
}

Status UseDefaultRoots(SSL_CTX* ctx, std::string_view default_file, std::string_view default_dir) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  X509_LOOKUP_METHOD* bundle_method = BundleLookup();
  X509_LOOKUP* dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  // The directory is asked first: the bundle's lookup comes after it in the store.
  X509_LOOKUP* bundle =
      bundle_method != nullptr ? X509_STORE_add_lookup(store, bundle_method) : nullptr;
  if (dir == nullptr || bundle == nullptr ||
      (!default_dir.empty() &&
       X509_LOOKUP_add_dir(dir, std::string(default_dir).c_str(), X509_FILETYPE_PEM) != 1)) {
    ERR_clear_error();
    return Fail("cannot load the system's root certificates");
  }
  static_cast<Bundle*>(X509_LOOKUP_get_method_data(bundle))->path = default_file;
  return {};
}

}  // namespace

Status UseSystemRoots(SSL_CTX* ctx) {
  return UseRoots(ctx, X509_get_default_cert_file(), X509_get_default_cert_dir());
}

Status UseRoots(SSL_CTX* ctx, std::string_view default_file, std::string_view default_dir) {
  auto roots = ReadRoots(default_file);
  if (!roots) return UseDefaultRoots(ctx, default_file, default_dir);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(roots->pem.data(), static_cast<int>(roots->pem.size())), BIO_free);
  if (!bio) return Fail("out of memory");
  std::unique_ptr<STACK_OF(X509_INFO), void (*)(STACK_OF(X509_INFO)*)> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr),
      [](STACK_OF(X509_INFO) * s) { sk_X509_INFO_pop_free(s, X509_INFO_free); });
  // Text around the certificates (comments, keys, other files of a directory) is not an error.
  ERR_clear_error();
  if (infos) {
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
      if (info->x509 != nullptr) X509_STORE_add_cert(store, info->x509);
    }
  }
  if (!roots->replaces_default_dir && !default_dir.empty())
    X509_STORE_load_path(store, std::string(default_dir).c_str());
  ERR_clear_error();
  return {};
}

}  // namespace zelkora::cloud
