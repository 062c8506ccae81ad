#pragma once

#include <string>
#include <string_view>

namespace zelkora::system {

// ASCII letters in lower case; every other byte as it is (no locale is consulted).
std::string AsciiLower(std::string_view text);

// True when `a` and `b` differ at most in the case of ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace zelkora::system
