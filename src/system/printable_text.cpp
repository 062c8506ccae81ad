#include "system/printable_text.h"

#include "system/utf8.h"

namespace zelkora::system {
namespace {

// The invisible characters that change how a terminal lays out what follows them: the
// bidirectional embeddings, overrides, isolates and marks reorder the text on the screen
// ("good\u202etset.lave" shows as another host name), the line and paragraph separators break it.
bool IsLayoutControl(unsigned code) {
  return code == 0x061c || code == 0x200e || code == 0x200f || (code >= 0x2028 && code <= 0x202e) ||
         (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
      ++i;
      continue;
    }
    unsigned code = 0;
    const std::size_t length = DecodeUtf8(text, i, code);
    if (length == 0) {
      // A byte outside any UTF-8 sequence: one of 0x80-0x9F is a C1 control (CSI among them)
      // to a terminal that reads bytes; the rest it shows as characters.
      out += c <= 0x9f ? '?' : static_cast<char>(c);
      ++i;
    } else {
      if (code <= 0x9f || IsLayoutControl(code))
        out += '?';
      else
        out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace zelkora::system
