#pragma once

#include <string>
#include <string_view>

#include "cloud/dependency_response.h"
#include "cloud/http_client.h"
#include "system/error.h"

namespace zelkora::cloud {

// `value` percent-encoded for a query: everything but letters, digits and "-._~" as %XX.
std::string QueryEscape(std::string_view value);

// True when `address` names a host the way the requirements answer must, before it is printed or
// handed to any program: a host name (dot-separated labels of letters, digits, hyphens and
// underscores, none starting or ending with a hyphen, at most 253 characters, a final dot
// allowed), an IPv4 address or an IPv6 address in brackets, each optionally followed by ":" and
// a port of 1 to 65535.
bool IsHostAddress(std::string_view address);

// Fills a record from the cloud's JSON answer. Keys match fields regardless of case (the
// answer's later key wins); keys of other names and values of the wrong type are skipped. A
// body that is not JSON gives an empty record.
DependencyResponse ParseDependencyResponse(std::string_view body);

// Asks the cloud at `ApiHost` which hosts the gateway depends on. A failed exchange returns its
// error; an answer other than 200 gives "Please provide valid activation token. Error: <status>".
// A registry address that is not a host address (IsHostAddress) fails the fetch, since it would
// reach the console, helm and kubectl; the error quotes it with its control characters replaced.
Result<DependencyResponse> GetGatewayDependencyResponse(
    const system::Context& context, const std::string& ApiHost, const std::string& ActivationToken,
    const std::string& ProxyURL, const std::string& ProxyUserName, const std::string& ProxyPassword,
    const HttpSettings& settings = {});

}  // namespace zelkora::cloud
