#include "cli/quote.h"

#include <cstdio>

#include "system/utf8.h"

namespace zelkora::cli {
namespace {

// Length of the well-formed UTF-8 sequence starting at `pos` (1 for ASCII), 0 when the byte
// there does not start one (overlong forms and surrogates count as broken, as a strict decoder
// sees them).
std::size_t SequenceLength(std::string_view s, std::size_t pos) {
  if (static_cast<unsigned char>(s[pos]) < 0x80) return 1;
  unsigned code = 0;
  return system::DecodeUtf8(s, pos, code);
}

std::string Hex(const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// The escape of an ASCII control character, or "" when `c` is printable ASCII.
std::string ControlEscape(unsigned char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) return Hex("\\x%02x", c);
  return "";
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<unsigned char>(text[pos]);
    const std::size_t length = SequenceLength(text, pos);
    if (length == 0) {
      out += Hex("\\x%02x", c);
      ++pos;
      continue;
    }
    if (text.substr(pos, length) == "\xEF\xBB\xBF") {
      out += "\\ufeff";  // an invisible byte-order mark
    } else if (length > 1) {
      out.append(text.substr(pos, length));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (std::string escape = ControlEscape(c); !escape.empty()) {
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
    pos += length;
  }
  return out + "\"";
}

std::string QuoteChar(unsigned char c) {
  if (c == '\'' || c == '\\') return std::string("'\\") + static_cast<char>(c) + "'";
  if (c < 0x80) {
    std::string escape = ControlEscape(c);
    return "'" + (escape.empty() ? std::string(1, static_cast<char>(c)) : escape) + "'";
  }
  // C1 controls, the no-break space and the soft hyphen are not printable characters.
  if (c <= 0xA0 || c == 0xAD) return "'" + Hex("\\u%04x", c) + "'";
  std::string utf8;
  utf8 += static_cast<char>(0xC0 | (c >> 6));
  utf8 += static_cast<char>(0x80 | (c & 0x3F));
  return "'" + utf8 + "'";
}

std::string BackquoteText(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<unsigned char>(text[pos]);
    const std::size_t length = SequenceLength(text, pos);
    if (length == 0) return QuoteText(text);
    if (length == 1 && ((c < 0x20 && c != '\t') || c == '`' || c == 0x7F)) return QuoteText(text);
    if (text.substr(pos, length) == "\xEF\xBB\xBF") return QuoteText(text);  // invisible BOM
    pos += length;
  }
  return "`" + std::string(text) + "`";
}

std::string BackquoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += BackquoteText(words[i]);
  }
  return out + "]";
}

}  // namespace zelkora::cli
