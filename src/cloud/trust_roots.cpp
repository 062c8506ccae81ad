#include "cloud/trust_roots.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/openssl_library.h"

namespace zelkora::cloud {

namespace {

namespace fs = std::filesystem;

void LoadFile(X509_STORE* store, const fs::path& path, std::size_t& budget) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  const auto size = fs::file_size(path, ec);
  if (ec || size > budget) return;
  budget -= size;
  // A file that is not PEM certificates (a key, a README, a damaged copy) is left out alone.
  sym_X509_STORE_load_file(store, path.c_str());
}

void LoadDirectory(X509_STORE* store, const fs::path& dir, std::size_t& budget) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> files;
  for (const auto& entry : it) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) LoadFile(store, file, budget);
}

}  // namespace

OperatorRoots ReadOperatorRoots(const system::Environment& environment) {
  return {environment.Value(kCertFileVariable), environment.Value(kCertDirVariable)};
}

Status UseOperatorRoots(SSL_CTX* ctx, const OperatorRoots& roots) {
  if (auto loaded = crypto::LoadLibssl(); !loaded) return loaded;
  X509_STORE* store = sym_SSL_CTX_get_cert_store(ctx);
  const std::string& file = roots.file;
  const std::string& list = roots.directories;
  std::size_t budget = kMaxRootsBytes;
  LoadFile(store, !file.empty() ? fs::path(file) : fs::path(sym_X509_get_default_cert_file()),
           budget);
  if (list.empty()) {
    sym_X509_STORE_load_path(store, sym_X509_get_default_cert_dir());
  } else {
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) LoadDirectory(store, list.substr(start, end - start), budget);
      start = end + 1;
    }
  }
  // What a skipped file left on the error queue must not be taken for the handshake's error.
  sym_ERR_clear_error();
  return {};
}

}  // namespace zelkora::cloud
