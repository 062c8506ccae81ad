#pragma once

#include <string>
#include <string_view>

namespace zelkora::system {

// `text` with every control character replaced by "?": C0, DEL, and C1 both as a character
// (U+0080..U+009F in UTF-8) and as a raw byte 0x80..0x9F outside any UTF-8 sequence. For texts
// that a server sends and the console shows: a status text or an error message must not move
// the cursor or rewrite the operator's screen.
std::string PrintableText(std::string_view text);

}  // namespace zelkora::system
