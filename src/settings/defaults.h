#pragma once

namespace zelkora::settings {

// Host of the public registry that serves the gateway's charts and images.
inline constexpr const char* kDefaultRegistry = "registry.zelkora.com";

}  // namespace zelkora::settings
