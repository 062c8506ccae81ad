#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud/http_client.h"
#include "cloud/registration_response.h"
#include "system/error.h"
#include "templates/template_tree.h"

namespace zelkora::cloud {

// The values of the registration request, one per field of tpl/discovery.xml.
struct Registration {
  std::string ActivationToken;
  std::string IpAddress;
  std::string MacAddress;
  std::string HostName;
  std::string Memory;
  std::string HHD;
  std::string Cpu;
  std::string DiscoveryPayload;
  std::string ApplianceVer;
  std::string KestroVer;
  std::string MNGRVer;
  std::string MiscellaneousVer;
  std::string SyntheticcollectorVer;
  std::string PackagesVer;
  std::string ApplianceModelNumber;
};

inline constexpr const char* kRegistrationTemplate = "tpl/discovery.xml";
inline constexpr const char* kDefaultApplianceModel = "QBXAPLT35";

// `text` as XML character data: the five predefined entities, "&#xD;" for a carriage return
// (which a parser would otherwise fold into a line feed), and U+FFFD for bytes that are not
// UTF-8 or characters XML 1.0 cannot carry, so that any value keeps the document well-formed.
std::string XmlEscape(std::string_view text);

// The record from the host facts, the version list and the appliance information file, as the
// context finds them; a missing version list is reported on its output.
Registration CollectRegistration(const system::Context& context, const std::string& activationToken,
                                 const std::string& discoveryContent,
                                 const std::string& gatewayName);

// tpl/discovery.xml filled with `registration`, every value escaped.
Result<std::string> RenderRegistrationPayload(
    const Registration& registration, const templates::Tree& tree = templates::BuiltInTree());

// The request body: CollectRegistration, then RenderRegistrationPayload.
Result<std::string> getRegistrationPayload(const system::Context& context,
                                           const std::string& activationToken,
                                           const std::string& discoveryContent,
                                           const std::string& gatewayName);

// The cloud's answer: root element "registration", children matched by exact name, text

Result<RegistrationResponse> ParseRegistrationResponse(std::string_view body);

// The answer (possibly a refused one) and whether the registration succeeded.
struct RegistrationOutcome {
  RegistrationResponse response;
  Status status;
};

// Registers the gateway with the cloud at `ApiHost` ("host" or "host:port") by an HTTPS POST of
// the registration request, printing its progress on the context's output.
RegistrationOutcome RegisterGateway(const system::Context& context, const std::string& ApiHost,
                                    const std::string& ActivationToken, const std::string& urlStr,
                                    const std::string& userName, const std::string& password,
                                    const std::string& discoveryContent,
                                    const std::string& gatewayName, const HttpSettings& http = {});

}  // namespace zelkora::cloud
