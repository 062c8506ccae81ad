#include "cloud/trust_roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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

}  // namespace

std::string DefaultRootsFile() { return X509_get_default_cert_file(); }

std::optional<OperatorRoots> ReadOperatorRoots() {
  const char* file = NonEmptyEnv(kCertFileVariable);
  const char* dirs = NonEmptyEnv(kCertDirVariable);
  if (file == nullptr && dirs == nullptr) return std::nullopt;

  OperatorRoots roots;
  AppendFile(file != nullptr ? fs::path(file) : fs::path(DefaultRootsFile()), roots.pem);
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

Status UseSystemRoots(SSL_CTX* ctx) {
  auto roots = ReadOperatorRoots();
  if (!roots) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
      return Fail("cannot load the system's root certificates");
    return {};
  }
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
  if (!roots->replaces_default_dir) X509_STORE_load_path(store, X509_get_default_cert_dir());
  ERR_clear_error();
  return {};
}

}  // namespace zelkora::cloud
