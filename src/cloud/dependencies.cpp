/*
 * Fetches the gateway's requirements from the cloud and turns the JSON answer into a
 * DependencyResponse. GetGatewayDependencyResponse sends one GET through doHttp and hands the body
 * of a 200 answer to ParseDependencyResponse, which fills the fields through ForEachMember and
 * Take. Parsing reports no error of its own: what it cannot read leaves defaults, so a caller sees
 * errors only from the exchange, the status or the registry address. No state is kept between
 * calls.
 */
#include "cloud/dependencies.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>

#include "system/host_port.h"
#include "system/printable_text.h"
#include "system/text.h"

namespace zelkora::cloud {

namespace {

using Json = nlohmann::ordered_json;

using system::EqualsIgnoringCase;

// A value of another type leaves the field as it was, so {"name":"a","Name":5} keeps "a".
void Take(const Json& value, std::string& field) {
  if (value.is_string()) field = value.get<std::string>();
}

void Take(const Json& value, bool& field) {
  if (value.is_boolean()) field = value.get<bool>();
}

// The parser stores non-negative integers as unsigned, so the second branch gets the negative
// ones. 443.0 is a float and matches neither; 9223372036854775808 is one above the limit and is
// skipped.
void Take(const Json& value, std::int64_t& field) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      field = static_cast<std::int64_t>(n);
  } else if (value.is_number_integer()) {
    field = value.get<std::int64_t>();
  }
}

// Walks the members in the order they were written, so the last spelling of a key wins.
template <class Handler>
void ForEachMember(const Json& object, Handler&& handle) {
  // A list element such as 5 therefore gives a Dependency with all its defaults.
  if (!object.is_object()) return;
  for (const auto& [key, value] : object.items()) handle(key, value);
}

Dependency ParseDependency(const Json& object) {
  Dependency d;
  ForEachMember(object, [&](std::string_view key, const Json& value) {
    if (EqualsIgnoringCase(key, "name"))
      Take(value, d.Name);
    else if (EqualsIgnoringCase(key, "type"))
      Take(value, d.Type);
    else if (EqualsIgnoringCase(key, "hostname"))
      Take(value, d.Hostname);
    else if (EqualsIgnoringCase(key, "secure"))
      Take(value, d.Secure);
    else if (EqualsIgnoringCase(key, "port"))
      Take(value, d.Port);
  });
  return d;
}

bool IsLabel(std::string_view label) {
  return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::all_of(label.begin(), label.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
         });
}

bool IsHostName(std::string_view name) {
  // Only one final dot goes, before the length is measured: "a.." becomes "a." and fails on its
  // empty last label.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  while (true) {
    const auto dot = name.find('.');
    // Without a further dot, substr takes the whole rest as the last label. IPv4 addresses pass
    // here too, as labels of digits.
    if (!IsLabel(name.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    name.remove_prefix(dot + 1);
  }
}

}  // namespace

bool IsHostAddress(std::string_view address) {
  const system::HostPort split = system::SplitHostPort(address);
  if (address.starts_with('[')) {
    // SplitHostPort leaves an address it cannot split whole, brackets included.
    unsigned char buffer[16];
    // inet_pton stops at the first NUL, so without the search "::1" followed by a NUL and more
    // text would pass on its first part.
    return !split.host.starts_with('[') && split.host.find('\0') == std::string::npos &&
           inet_pton(AF_INET6, split.host.c_str(), buffer) == 1;
  }
  return IsHostName(split.host);
}

std::string QueryEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      // Unsigned arithmetic keeps both indexes within 0 to 15: "/" is 0x2F and gives "%2F".
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

DependencyResponse ParseDependencyResponse(std::string_view body) {
  DependencyResponse response;
  Json document = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return response;
  ForEachMember(document, [&](std::string_view key, const Json& value) {
    if (EqualsIgnoringCase(key, "dependencies")) {
      if (!value.is_array()) return;
      // A later list replaces an earlier one whole; a later value that is not an array leaves it
      // in place.
      response.Dependency.clear();
      // An element of the wrong type still takes its place, empty, so that no listed host
      // silently drops out of the checks.
      for (const auto& element : value) response.Dependency.push_back(ParseDependency(element));
    } else if (EqualsIgnoringCase(key, "registryUrl")) {
      Take(value, response.RegistryUrl);
    }
  });
  return response;
}

Result<DependencyResponse> GetGatewayDependencyResponse(
    const system::Context& context, const std::string& ApiHost, const std::string& ActivationToken,
    const std::string& ProxyURL, const std::string& ProxyUserName, const std::string& ProxyPassword,
    const HttpSettings& settings) {
  // Escaping keeps the token a single parameter: "a&b" is sent as "a%26b".
  const std::string url =
      "https://" + ApiHost +
      "/saregandlicdownload.do?action=registrationRequirements&activation_token=" +
      QueryEscape(ActivationToken);
  const std::map<std::string, std::string> headers = {{"Content-Type", "application/json"},
                                                      {"Accept", "text/json"}};
  auto response = doHttp(context, url, "GET", std::nullopt, headers, ProxyURL, ProxyUserName,
                         ProxyPassword, settings);
  if (!response) return std::unexpected(response.error());
  // Tested before BodyError, so a refusal with a broken body still reports its status.
  if (response->StatusCode != 200)
    return Fail("Please provide valid activation token. Error: " + response->Status);
  // A body that could not be read whole decodes to nothing, like one that is not JSON.
  if (response->BodyError) return DependencyResponse{};
  DependencyResponse requirements = ParseDependencyResponse(response->Body);
  // An empty address must skip the check, since IsHostAddress rejects it and the field is
  // optional.
  if (!requirements.RegistryUrl.empty() && !IsHostAddress(requirements.RegistryUrl))
    return Fail("Invalid registry address in the registration requirements: \"" +
                system::PrintableText(requirements.RegistryUrl) + "\"");
  return requirements;
}

}  // namespace zelkora::cloud
