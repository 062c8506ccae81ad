#pragma once

#include <optional>
#include <string>

namespace zelkora::cloud {

// libcurl is loaded on first use rather than at start, so the commands that never talk to the
// network do not pay for loading it and the many libraries it pulls in. The curl_* functions the
// client calls are defined in curl_library.cpp and forward to the loaded library.
//
// Loads (and initialises) the library if needed; returns why it could not be loaded, or nothing
// when it is there.
std::optional<std::string> CurlLoadError();

}  // namespace zelkora::cloud
