#pragma once

#include <string>
#include <string_view>

namespace zelkora::system {

// `text` with every control character replaced by "?": C0, DEL, and C1 both as a character
// (U+0080..U+009F in UTF-8) and as a raw byte 0x80..0x9F outside any UTF-8 sequence, and the
// characters that reorder or break the line on a terminal: the bidirectional controls (U+202A to
// U+202E, U+2066 to U+2069, U+200E, U+200F, U+061C) and the line and paragraph separators
// (U+2028, U+2029). For texts that a server or a child sends and the console shows: a status text
// or an error message must not move the cursor, rewrite the operator's screen or show one name
// as another.
std::string PrintableText(std::string_view text);

}  // namespace zelkora::system
