#pragma once

#include <cstddef>
#include <string_view>

namespace zelkora::system {

// Length of the well-formed UTF-8 sequence at text[i] (1 to 4 bytes for a character beyond
// ASCII: 2 to 4) and its code point in `code`; 0 when the bytes there are not well-formed UTF-8
// (overlong forms, surrogates and code points past U+10FFFF included) or `text[i]` is ASCII.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, unsigned& code);

// True when `text` is well-formed UTF-8 throughout (ASCII included).
bool IsUtf8(std::string_view text);

}  // namespace zelkora::system
