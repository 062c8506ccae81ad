// AES-128-GCM of the gateway's database account.

#include "crypto/aes_gcm.h"

#include <gtest/gtest.h>

#include "settings/gateway_settings.h"

namespace zelkora::crypto {
namespace {

// The shipped settings: pass phrase "k", nonce 00 01 02 ... 0f.
const GcmNonce kDefaultNonce = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// One hundred bytes are six full cipher blocks and four bytes more, so this text covers both
// several blocks and a partial last one.
constexpr const char* kHundredBytes =
    "The gateway keeps its database account enciphered; this line is exactly one hundred bytes "
    "long. ok!!";

// One input with its expected result. `sealed` is the Base64 text of the ciphertext followed by
// the 16-byte tag.
struct KnownAnswer {
  std::string key;
  std::string plain;
  GcmNonce nonce;
  std::string sealed;
};

// Computed once, independently of this code, with python3's cryptography package:
//   AESGCM(hashlib.sha256(key).digest()[:16]).encrypt(nonce, plain, None), then base64.b64encode
const KnownAnswer kKnownAnswers[] = {
    {"k", "zelkora", kDefaultNonce, "2uqFrVJ6V/zMiYb7AMMxZ806xX6Zf4k="},
    {"k", "Kt4%Wy8#Hb6&q", kDefaultNonce, "6/vd42pxDrtIKLdutIwYzne0lBJeneUDDTrIzwY="},
    {"k", "", kDefaultNonce, "uTpHWsDqdnpLPAaMu+NIhA=="},
    {"k", kHundredBytes, kDefaultNonce,
     "9OeM5lppQv13K/horgpV6R5iwov+zadAdGGEmBwVTZdNi7YQM0IKhS5AkUiArgvPnAq8lohRRBBh2ecK0UKCM+dyEMUM"
     "NDFmNVcTBTIHmErFWMs4WwNfn9FI7GjTU6nd9SoaMiw79amleg9RcErar1CY+fY="},
    {"another pass phrase",
     "zelkora",
     {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87, 0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e,
      0x0f},
     "u6xcoEHwXsv8rlSAmuZ9m6ls/HS2bkQ="},
};

TEST(AesGcm, KnownAnswers) {
  // The text is typed by hand, so its length is checked before the cases rely on it.
  ASSERT_EQ(std::string(kHundredBytes).size(), 100u);
  for (const auto& c : kKnownAnswers) {
    SCOPED_TRACE(c.plain);
    auto sealed = EncryptAESGCM(c.key, c.plain, c.nonce);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
    // The nonce is passed in rather than drawn at random, so the same input gives the same text
    // each time and can be compared exactly. The longest case seals to 116 bytes, which makes 4 *
    // (118 / 3) = 156 characters.
    EXPECT_EQ(*sealed, c.sealed);
    // n bytes seal to n + 16: 7 bytes give 32 Base64 characters, nothing gives the tag's 24.
    EXPECT_EQ(sealed->size(), 4 * ((c.plain.size() + 16 + 2) / 3));
  }
}

// The expected texts are the first two known answers. A change to the shipped pass phrase, nonce,
// user or password therefore fails here, even if the cipher itself still works.
TEST(AesGcm, TheShippedAccountUnderTheShippedSettings) {
  const auto& shipped = settings::ShippedGatewaySettings();
  EXPECT_EQ(shipped.db_cipher_key, "k");
  EXPECT_EQ(shipped.db_cipher_nonce, "000102030405060708090a0b0c0d0e0f");
  auto nonce = ParseNonce(shipped.db_cipher_nonce);
  // Stops the test before an empty result is dereferenced below.
  ASSERT_TRUE(nonce.has_value());
  EXPECT_EQ(*nonce, kDefaultNonce);
  EXPECT_EQ(EncryptAESGCM(shipped.db_cipher_key, shipped.db_user, *nonce).value(),
            "2uqFrVJ6V/zMiYb7AMMxZ806xX6Zf4k=");
  EXPECT_EQ(EncryptAESGCM(shipped.db_cipher_key, shipped.db_password, *nonce).value(),
            "6/vd42pxDrtIKLdutIwYzne0lBJeneUDDTrIzwY=");
}

// The key is the first half of the 32-byte SHA-256 digest, since AES-128 takes 16 bytes. Upper and
// lower case in the pass phrase give different keys.
TEST(AesGcm, Sha256Key) {
  const std::array<unsigned char, 16> expected = {0x82, 0x54, 0xc3, 0x29, 0xa9, 0x28,
                                                  0x50, 0xf6, 0xd5, 0x39, 0xdd, 0x37,
                                                  0x6f, 0x48, 0x16, 0xee};  // sha256("k")[:16]
  EXPECT_EQ(sha256Key("k"), expected);
  EXPECT_NE(sha256Key("K"), expected);
}

// Accepts exactly 32 hexadecimal digits in either case. The text with a leading blank is 32
// characters long too, so it is refused for the blank and not for its length.
TEST(AesGcm, ParseNonce) {
  const struct {
    std::string hex;
    bool ok;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", true},
      {"000102030405060708090A0B0C0D0E0F", true},
      {"000102030405060708090a0b0c0d0e", false},      // 15 bytes
      {"000102030405060708090a0b0c0d0e0f00", false},  // 17 bytes
      {"000102030405060708090a0b0c0d0e0g", false},
      {" 00102030405060708090a0b0c0d0e0f", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto nonce = ParseNonce(c.hex);
    EXPECT_EQ(nonce.has_value(), c.ok);
    // The result holds either a nonce or an error, so only the matching side is read. Each refusal
    // gives the same message, whatever its cause.
    if (c.ok)
      EXPECT_EQ(*nonce, kDefaultNonce);
    else
      EXPECT_EQ(nonce.error().message, "the nonce must be 32 hexadecimal digits");
  }
}

}  // namespace
}  // namespace zelkora::crypto
