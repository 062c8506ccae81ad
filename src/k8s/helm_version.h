#pragma once

#include <string>

#include "system/context.h"
#include "system/error.h"

namespace zelkora::k8s {

// helm's own version as "helm version --short" prints it ("v3.12.0+gc9f554d\n"), or the command
// error when helm cannot give one.
Result<std::string> HelmVersion(const system::Context& context);

// True when `actual_ver` is at least kRequiredHelmVersion by the cursor rule.
inline constexpr const char* kRequiredHelmVersion = "v3.8.2";
bool CompareHelmVersion(const std::string& actual_ver);

}  // namespace zelkora::k8s
