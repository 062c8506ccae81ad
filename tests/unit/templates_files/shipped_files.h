#pragma once

// Helpers for the tests of the gateway's template tree: records as the installers fill them and
// the rendering of a file exactly as it ships inside the program.

#include <map>
#include <string>
#include <string_view>

#include "cloud/registration_response.h"
#include "settings/gateway_settings.h"
#include "settings/proxy_details.h"
#include "templates/render.h"

namespace zelkora::test_support {

// `path` ("tpl/conf/kestro.conf") from the embedded tree, rendered with `context`. A missing
// file or a render error is a test failure and yields "".
std::string RenderShipped(std::string_view path, const templates::Values& context);

// The compose record the Docker installer hands to tpl/gateway-compose.yml.
templates::Values ComposeRecord(
    const std::string& datadir, const std::string& squid,
    const std::string& kestro_version = "17.0.0",
    const settings::GatewaySettings& account = settings::ShippedGatewaySettings());

// `text` read by the program's properties reader; a text it refuses is a test failure.
std::map<std::string, std::string> ReadProperties(const std::string& text);

}  // namespace zelkora::test_support
