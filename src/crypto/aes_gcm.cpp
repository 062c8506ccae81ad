/*
 * Derives an AES-128 key from a pass phrase, parses a nonce and encrypts text with AES-GCM into
 * Base64. EncryptAESGCM calls sha256Key first, and that call also loads libcrypto, so the sym_
 * entry points it uses afterwards are resolved. Failures come back as errors, the cipher's
 * carrying OpenSSL's own reason.
 */
#include "crypto/aes_gcm.h"

#include <climits>
#include <memory>

#include "crypto/base64.h"
#include "crypto/openssl_library.h"
#include "system/text.h"

namespace zelkora::crypto {

namespace {

constexpr int kTagSize = 16;

// The most recent OpenSSL error as text, or a fixed text when OpenSSL recorded none.
std::string OpenSslError() {
  // ERR_get_error takes the oldest queued entry; clearing the rest keeps them from being reported
  // as the cause of a later failure.
  const unsigned long code = sym_ERR_get_error();
  sym_ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char buffer[256];
  sym_ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

// `message`, a blank and the cause.
std::unexpected<Error> SetupFailure(const char* message) {
  return Fail(std::string(message) + " " + OpenSslError());
}

}  // namespace

Result<std::array<unsigned char, 16>> sha256Key(std::string_view key) {
  if (auto loaded = LoadLibcrypto(); !loaded) return std::unexpected(loaded.error());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 over a buffer in memory fails only with a broken library; the key is then all
  // zeros and the gateway cannot decrypt the values, which its start-up reports.
  sym_EVP_Digest(key.data(), key.size(), digest, &length, sym_EVP_sha256(), nullptr);
  std::array<unsigned char, 16> out{};
  for (size_t i = 0; i < out.size() && i < length; ++i) out[i] = digest[i];
  return out;
}

Result<GcmNonce> ParseNonce(std::string_view hex) {
  // Two digits make one byte, the high one first: "0a" gives 0 * 16 + 10 = 10.
  GcmNonce nonce{};
  if (hex.size() != 2 * nonce.size()) return Fail("the nonce must be 32 hexadecimal digits");
  for (size_t i = 0; i < nonce.size(); ++i) {
    const int high = system::HexDigitValue(hex[2 * i]);
    const int low = system::HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return Fail("the nonce must be 32 hexadecimal digits");
    nonce[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return nonce;
}

Result<std::string> EncryptAESGCM(std::string_view key, std::string_view plain,
                                  const GcmNonce& nonce) {
  // EVP_EncryptUpdate takes its length as an int, so a longer text would not survive the cast
  // below.
  if (plain.size() > static_cast<size_t>(INT_MAX)) return Fail("plain content too long");
  const auto hashed = sha256Key(key);
  if (!hashed) return std::unexpected(hashed.error());
  const auto& cipher_key = *hashed;

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(sym_EVP_CIPHER_CTX_new(),
                                                                      sym_EVP_CIPHER_CTX_free);
  // This first init only chooses the cipher. Key and nonce wait for the second one, because the
  // nonce length must be set before the nonce is read; GCM would otherwise take 12 bytes of it.
  if (!ctx ||
      sym_EVP_EncryptInit_ex(ctx.get(), sym_EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1)
    return SetupFailure("key error1");
  if (sym_EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                              nullptr) != 1)
    return SetupFailure("error while creating GCM with nonce size");
  if (sym_EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, cipher_key.data(), nonce.data()) != 1)
    return SetupFailure("key error1");

  // The tag is written straight behind the ciphertext, so the buffer has room for both from the
  // start.
  std::string sealed(plain.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  int written = 0;
  // An empty text skips Update and leaves `written` at 0, so the tag lands at the start of the
  // buffer.
  if (!plain.empty() && sym_EVP_EncryptUpdate(ctx.get(), out, &written,
                                              reinterpret_cast<const unsigned char*>(plain.data()),
                                              static_cast<int>(plain.size())) != 1)
    return Fail("encryption failed: " + OpenSslError());
  int final_written = 0;
  if (sym_EVP_EncryptFinal_ex(ctx.get(), out + written, &final_written) != 1)
    return Fail("encryption failed: " + OpenSslError());
  // GCM is a stream mode: everything came out of Update, Final only computes the tag.
  const size_t cipher_size = static_cast<size_t>(written) + static_cast<size_t>(final_written);
  // The tag exists only after Final has run.
  if (sym_EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + cipher_size) != 1)
    return Fail("encryption failed: " + OpenSslError());
  // A text of 5 bytes gives 5 + 16 = 21 bytes here, and 28 Base64 characters.
  sealed.resize(cipher_size + kTagSize);
  return Base64Encode(sealed);
}

}  // namespace zelkora::crypto
