#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "settings/options.h"
#include "system/context.h"
#include "system/error.h"

namespace zelkora::commands {

// The exit statuses of `status`.
inline constexpr int kStatusRunning = 0;
inline constexpr int kStatusUnreadable = 1;
inline constexpr int kStatusNotRunning = 3;
inline constexpr int kStatusNotInstalled = 4;

// The version of the document's layout; it changes only when a key changes its meaning or goes.
inline constexpr int kStatusSchemaVersion = 1;

// How the gateway of `environment` ("k8s" or "docker", any case) in `ns` is, as the JSON document
// that "status -o json" prints, and the exit status that goes with it. Never holds a secret.
struct GatewayStatus {
  nlohmann::json document;
  int exit_status = kStatusUnreadable;
};
GatewayStatus ReadGatewayStatus(const system::Context& context, const std::string& environment,
                                const std::string& ns);

// The lines of "status -o text" for a document of ReadGatewayStatus; the last one says how the
// gateway is.
std::vector<std::string> StatusText(const nlohmann::json& document);

}  // namespace zelkora::commands
