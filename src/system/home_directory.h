#pragma once

#include <string>

#include "system/context.h"

namespace zelkora::system {

// The user's home directory: HOME in the context's environment, else the user database's entry
// of the user the program runs as; "" when neither has one.
std::string HomeDirectory(const Context& context);

}  // namespace zelkora::system
