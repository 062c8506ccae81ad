#pragma once

#include <string>
#include <string_view>

namespace zelkora::cloud {

// `text` with every control character (C0, DEL, and C1 written in UTF-8) replaced by "?", for
// texts that a server sends and the console shows: a status text or an error message must not
// move the cursor or rewrite the operator's screen.
std::string PrintableText(std::string_view text);

}  // namespace zelkora::cloud
