#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelkora::system {

// ASCII letters in lower case; every other byte as it is (no locale is consulted).
std::string AsciiLower(std::string_view text);

// True when `a` and `b` differ at most in the case of ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The lines of `text`, each without its "\n" (a "\r" before it stays); a final "\n" ends the
// last line rather than starting an empty one.
std::vector<std::string> SplitLines(std::string_view text);

// `parts` in order with `separator` between each two ("" for none), an empty part included.
std::string Join(const std::vector<std::string>& parts, std::string_view separator);

// A word of a command line as a POSIX shell would read it back: as it is when it holds only
// characters no shell treats specially (braces with a comma in them would be expanded), otherwise
// between single quotes ('' for the empty word).
std::string ShellWord(std::string_view word);

// `text` with every occurrence of `from` (not empty) replaced by `to`, left to right.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// The number of single-byte insertions, deletions and substitutions that turn `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The value of the hexadecimal digit `c` (either case), or -1 when it is none.
int HexDigitValue(char c);

}  // namespace zelkora::system
