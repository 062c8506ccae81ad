#pragma once

#include <string>
#include <string_view>

namespace zelkora::crypto {

// Standard Base64 with padding.
std::string Base64Encode(std::string_view data);

}  // namespace zelkora::crypto
