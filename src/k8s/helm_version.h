#pragma once

#include <string>

namespace zelkora::k8s {

// True when `actual_ver` is at least kRequiredHelmVersion by the cursor rule.
inline constexpr const char* kRequiredHelmVersion = "v3.8.2";
bool CompareHelmVersion(const std::string& actual_ver);

}  // namespace zelkora::k8s
