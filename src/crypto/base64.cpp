#include "crypto/base64.h"

#include <openssl/evp.h>

namespace zelkora::crypto {

std::string Base64Encode(std::string_view data) {
  std::string out;
  // EVP_EncodeBlock takes an int length, so large inputs go in slices of whole 3-byte groups.
  constexpr size_t kSlice = 3 * 1024 * 1024;
  for (size_t pos = 0; pos < data.size() || (pos == 0 && data.empty()); pos += kSlice) {
    size_t n = std::min(kSlice, data.size() - pos);
    std::string chunk(4 * ((n + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(chunk.data()),
                                  reinterpret_cast<const unsigned char*>(data.data() + pos),
                                  static_cast<int>(n));
    chunk.resize(static_cast<size_t>(written));
    out += chunk;
    if (data.empty()) break;
  }
  return out;
}

}  // namespace zelkora::crypto
