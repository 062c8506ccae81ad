/*
 * Decodes one multi-byte UTF-8 sequence at a time and validates whole texts by stepping from
 * sequence to sequence, passing ASCII bytes itself because the decoder answers 0 for them.
 */
#include "system/utf8.h"

#include <cstddef>

namespace zelkora::system {

// `i` must be below text.size(), as the lead byte is read before any length check. `code` may hold
// a partial value after a 0.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, unsigned& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                                                            : 0;
  if (length == 0 || i + length > text.size()) return 0;
  // Keeps the lead byte's payload bits: for E2 82 AC the mask is 0x0F, and `code` goes 0x2, 0x82,
  // 0x20AC.
  code = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3Fu);
  }
  // Indexed by sequence length: a smaller code point would have fitted a shorter form.
  static constexpr unsigned kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    unsigned code = 0;
    const std::size_t length = DecodeUtf8(text, i, code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace zelkora::system
