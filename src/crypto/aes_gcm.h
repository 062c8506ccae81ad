#pragma once

#include <array>
#include <string>
#include <string_view>

#include "system/error.h"

namespace zelkora::crypto {

// The GCM nonce: 16 bytes rather than the common 12, as the gateway's decryption expects.
using GcmNonce = std::array<unsigned char, 16>;

// The cipher key for a pass phrase: the first 16 bytes of the SHA-256 digest of `key`. An error
// only when libcrypto cannot be loaded (crypto::LoadLibcrypto's).
Result<std::array<unsigned char, 16>> sha256Key(std::string_view key);

// `hex` (exactly 32 hexadecimal digits, either case) as a nonce.
Result<GcmNonce> ParseNonce(std::string_view hex);

// AES-128-GCM of `plain` under sha256Key(`key`) and `nonce`, without additional data:
// standard Base64 (padded) of the ciphertext followed by the 16-byte tag. The nonce is not part
// of the output; the same input always gives the same text. An empty `plain` yields the tag
// alone. An error only when libcrypto cannot be loaded, the cipher cannot be set up ("key error1
// <why>", "error while creating GCM with nonce size <why>") or the text is too long.
Result<std::string> EncryptAESGCM(std::string_view key, std::string_view plain,
                                  const GcmNonce& nonce);

}  // namespace zelkora::crypto
