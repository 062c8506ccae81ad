// Standard Base64 with padding.

#include "crypto/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace zelkora::crypto {
namespace {

// The short inputs cover each remainder of the length divided by three, and so two, one and no
// padding characters. Bytes of 0x80 and above check that a signed char does not disturb the bit
// shifts.
TEST(Base64Encode, KnownAnswers) {
  std::string every_byte;
  // Appending byte by byte keeps the zero at the front, which would end a C string. The 256 bytes
  // leave a remainder of one, hence the "==" at the end.
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  // RFC 4648's vectors, then every byte value (computed with python3's base64.b64encode).
  const struct {
    std::string data;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd\xfc", "//79/A=="},
      {every_byte,
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQk"
       "NERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWG"
       "h4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIyc"
       "rLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(Base64Encode(c.data), c.encoded);
  }
}

}  // namespace
}  // namespace zelkora::crypto
