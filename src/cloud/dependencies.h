#pragma once

#include <string>
#include <string_view>

#include "cloud/dependency_response.h"
#include "cloud/http_client.h"
#include "system/error.h"

namespace zelkora::cloud {

// `value` percent-encoded for a query: everything but letters, digits and "-._~" as %XX.
std::string QueryEscape(std::string_view value);

// Fills a record from the cloud's JSON answer. Keys match fields regardless of case (the
// answer's later key wins); keys of other names and values of the wrong type are skipped. A
// body that is not JSON gives an empty record.
DependencyResponse ParseDependencyResponse(std::string_view body);

// Asks the cloud at `ApiHost` which hosts the gateway depends on. A failed exchange returns its
// error; an answer other than 200 gives "Please provide valid activation token. Error: <status>".
Result<DependencyResponse> GetGatewayDependencyResponse(
    const system::Context& context, const std::string& ApiHost, const std::string& ActivationToken,
    const std::string& ProxyURL, const std::string& ProxyUserName, const std::string& ProxyPassword,
    const HttpSettings& settings = {});

}  // namespace zelkora::cloud
