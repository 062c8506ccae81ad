#pragma once

#include <string>
#include <string_view>
#include <vector>

// Quoting in the forms operators of Kubernetes-era tools know from their messages, so that a
// word holding a quote, a control character or a broken byte shows unambiguously.
namespace zelkora::cli {

// "text" with \" \\ \n \xNN escapes; valid multi-byte characters stay as they are.
std::string QuoteText(std::string_view text);

// 'c' for one byte taken as a character (U+0000..U+00FF), escaped like QuoteText.
std::string QuoteChar(unsigned char c);

// `text` when the text can stand between back quotes, otherwise QuoteText(text).
std::string BackquoteText(std::string_view text);

// [`a` `b`]: each word by BackquoteText, between brackets, separated by blanks.
std::string BackquoteList(const std::vector<std::string>& words);

}  // namespace zelkora::cli
