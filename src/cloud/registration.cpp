#include "cloud/registration.h"

#include <cstdint>
#include <map>
#include <pugixml.hpp>

#include "settings/defaults.h"
#include "system/host_facts.h"
#include "system/printable_text.h"
#include "system/properties.h"
#include "system/utf8.h"
#include "templates/render.h"
#include "templates/template_tree.h"

namespace zelkora::cloud {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Leaves out most control characters, the surrogates, U+FFFE and U+FFFF, which an XML 1.0 document
// may not hold even as character references.
bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes one UTF-8 sequence at `i` and steps past it; nothing (and one byte on) for a
// malformed, overlong or surrogate sequence.
std::optional<std::uint32_t> DecodeUtf8(std::string_view text, size_t& i) {
  // Reads without a bounds check, so `i` must be below the size of the text.
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  unsigned code = lead;
  const std::size_t length = lead < 0x80 ? 1 : system::DecodeUtf8(text, i, code);
  if (length == 0) {
    // Moving on by a single byte keeps the next character intact: for the bytes C3 41, only C3 is
    // dropped and "A" is decoded on the following call.
    ++i;
    return std::nullopt;
  }
  i += length;
  return code;
}

// The text directly inside `element` (character data and CDATA sections, not descendants').
std::string DirectText(const pugi::xml_node& element) {
  // Pieces around a child element are joined: `a<b>x</b>c` gives "ac".
  std::string text;
  for (const auto& child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  }
  return text;
}

}  // namespace

// Makes text fit for element content and for attributes in either kind of quotes. It does not
// fail: whatever XML cannot carry is replaced, so the result is well-formed for any input bytes.
std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    auto c = DecodeUtf8(text, i);
    if (!c || !IsXmlChar(*c)) {
      // One replacement goes out per decoding step, so a broken sequence may leave several, while
      // a well-formed but forbidden character such as U+0001 leaves one.
      out += kReplacement;
      continue;
    }
    switch (*c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // XML parsers turn a raw carriage return into a line feed; the character reference preserves
      // it.
      case '\r':
        out += "&#xD;";
        break;
      default:
        // Copies the original bytes from `start` up to where the decoder stopped, so nothing needs
        // encoding again. Tabs and line feeds pass this way too.
        out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// Has no failure result: a fact that is missing is left empty or replaced by a default, so a
// registration can be sent from a host that reveals little about itself.
Registration CollectRegistration(const system::Context& context, const std::string& activationToken,
                                 const std::string& discoveryContent,
                                 const std::string& gatewayName) {
  Registration r;
  r.ActivationToken = activationToken;
  r.IpAddress = context.ip_address();
  // Looks up the hardware address by the IP address, so that field must be filled first.
  r.MacAddress = context.hardware_address(r.IpAddress);
  // A name given by the caller wins over the host's own; if neither is to be had, the field stays
  // empty.
  r.HostName = gatewayName.empty() ? context.host_name().value_or("") : gatewayName;
  // Only an empty value is replaced, so a reported "0" is kept.
  auto or_default = [](std::string value, const char* fallback) {
    return value.empty() ? std::string(fallback) : value;
  };
  // A fact that cannot be had is reported and its default sent.
  const system::HostRoots kernel = context.KernelRoots();
  r.Memory = or_default(system::FactOrReport(system::MemorySizeMiB(kernel), context.out()), "8");
  r.HHD = or_default(system::FactOrReport(system::DiskSizeMiB(kernel), context.out()), "60");
  r.Cpu = or_default(system::FactOrReport(system::PhysicalCores(kernel), context.out()), "0");
  r.DiscoveryPayload = discoveryContent;
  auto listed = templates::GetVersionInfo();
  if (!listed)
    context.out() << "Unable to get appliance versions " << listed.error().message << std::endl;
  // After a failure the map is empty, and operator[] yields an empty string for any absent key, so
  // the version fields go out blank instead of stopping the registration.
  auto versions = listed.value_or(std::map<std::string, std::string>{});
  r.ApplianceVer = versions["appliance"];
  r.KestroVer = versions["kestro"];
  r.MNGRVer = versions["mngr"];
  r.MiscellaneousVer = versions["miscellaneous"];
  r.SyntheticcollectorVer = versions["synthetic-collector"];
  r.PackagesVer = versions["packages"];
  r.ApplianceModelNumber =
      or_default(system::GetProperty(context.HostPath(settings::kApplianceInfoFile),
                                     "APPLIANCE_MODEL", context.environment),
                 kDefaultApplianceModel);
  return r;
}

Result<std::string> RenderRegistrationPayload(const Registration& r, const templates::Tree& tree) {
  // Values are escaped here, once, before they reach the template. The discovery content is
  // treated like the rest, so markup within it travels as text and cannot alter the structure of
  // the document. A field added to Registration needs its own escaped entry here to be available
  // to the template.
  const templates::Values values = {
      {"ActivationToken", XmlEscape(r.ActivationToken)},
      {"IpAddress", XmlEscape(r.IpAddress)},
      {"MacAddress", XmlEscape(r.MacAddress)},
      {"HostName", XmlEscape(r.HostName)},
      {"Memory", XmlEscape(r.Memory)},
      {"HHD", XmlEscape(r.HHD)},
      {"Cpu", XmlEscape(r.Cpu)},
      {"DiscoveryPayload", XmlEscape(r.DiscoveryPayload)},
      {"ApplianceVer", XmlEscape(r.ApplianceVer)},
      {"KestroVer", XmlEscape(r.KestroVer)},
      {"MNGRVer", XmlEscape(r.MNGRVer)},
      {"MiscellaneousVer", XmlEscape(r.MiscellaneousVer)},
      {"SyntheticcollectorVer", XmlEscape(r.SyntheticcollectorVer)},
      {"PackagesVer", XmlEscape(r.PackagesVer)},
      {"ApplianceModelNumber", XmlEscape(r.ApplianceModelNumber)},
  };
  auto text = templates::ReadTemplate(kRegistrationTemplate, tree);
  // A template that cannot be read ends the rendering, and its error goes to the caller unchanged.
  if (!text) return text;
  return templates::Render(kRegistrationTemplate, *text, values);
}

// Collects and renders in one step, without naming a template tree. Its only errors come from
// rendering, since collecting has none.
Result<std::string> getRegistrationPayload(const system::Context& context,
                                           const std::string& activationToken,
                                           const std::string& discoveryContent,
                                           const std::string& gatewayName) {
  return RenderRegistrationPayload(
      CollectRegistration(context, activationToken, discoveryContent, gatewayName));
}

// Turns the answer into fields without judging them: whether the status means success is left to
// RegisterGateway. It fails only on malformed XML or a wrong root element.
Result<RegistrationResponse> ParseRegistrationResponse(std::string_view body) {
  pugi::xml_document doc;
  // Whitespace-only text is data here (" valid " must stay a refusal). pugixml never loads
  // external entities and leaves unknown entity references as text.
  pugi::xml_parse_result result =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!result) {
    // A document cut short may still hold a "valid" status; nothing of it is trusted.
    return Fail(std::string(result.description()) + " at offset " + std::to_string(result.offset));
  }
  pugi::xml_node root = doc.document_element();
  // The comparison is case-sensitive, so a well-formed page of another kind, such as an HTML error
  // page, is refused here.
  if (std::string_view(root.name()) != "registration") {
    return Fail("expected element type <registration> but have <" + std::string(root.name()) + ">");
  }
  RegistrationResponse r;
  r.RootElement = root.name();
  // Maps element names, matched with their exact case as in "uuId", to the members they fill. The
  // pointers refer to the local `r`, so the map must not outlive it.
  const std::map<std::string_view, std::string*> fields = {
      {"ActivationToken", &r.ActivationToken},
      {"status", &r.Status},
      {"client_id", &r.ClientId},
      {"alerts_url", &r.AlertsUrl},
      {"errorMessage", &r.ErrorMessage},
      {"uuId", &r.UUID},
      {"api_server", &r.ApiServer},
      {"api_key", &r.ApiKey},
      {"api_secret", &r.ApiSecret},
      {"managed_server", &r.ManagedServer},
      {"profile_type", &r.ProfileType},
      {"profile_token", &r.ProfileToken},
  };
  // Only direct children of the root are looked at. Unknown elements are skipped, missing ones
  // leave their field empty, and when a name is repeated the last one wins.
  for (const auto& child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    if (auto it = fields.find(child.name()); it != fields.end()) *it->second = DirectText(child);
  }
  return r;
}

RegistrationOutcome RegisterGateway(const system::Context& context, const std::string& ApiHost,
                                    const std::string& ActivationToken, const std::string& urlStr,
                                    const std::string& userName, const std::string& password,
                                    const std::string& discoveryContent,
                                    const std::string& gatewayName, const HttpSettings& http) {
  auto payload = getRegistrationPayload(context, ActivationToken, discoveryContent, gatewayName);
  // The exchange still tells the operator whether the cloud can be reached.
  if (!payload) context.out() << "Error:  " << payload.error().message << std::endl;
  const std::string body = payload.value_or("");
  const std::string url =
      "https://" + ApiHost + "/saregandlicdownload.do?action=automaticRegistration";
  const std::map<std::string, std::string> headers = {{"Content-Type", "application/xml"},
                                                      {"Accept", "text/xml"}};
  auto response = doHttp(context, url, "POST", body, headers, urlStr, userName, password, http);
  if (!response) {
    context.out() << "Gateway registation failed with error  " << response.error().message
                  << std::endl;
    return {{}, std::unexpected(response.error())};
  }
  if (response->StatusCode != 200) {
    const std::string code = std::to_string(response->StatusCode);
    context.out() << "Gateway registation failed with registation response  " << code << std::endl;
    return {{}, Fail("Failed to register the gateway, server responded with http code : " + code)};
  }

  // A body that could not be read whole, or not parsed, is reported and fills nothing.
  auto parsed = response->BodyError
                    ? Result<RegistrationResponse>(std::unexpected(*response->BodyError))
                    : ParseRegistrationResponse(response->Body);
  // The parse error may quote the answer (the name of its root element).
  if (!parsed)
    context.out() << "Error:  " << system::PrintableText(parsed.error().message) << std::endl;
  RegistrationResponse answer = parsed.value_or(RegistrationResponse{});
  answer.ActivationToken = ActivationToken;
  // Some reach a child's command line (the agent's configure program).
  for (const std::string* secret :
       {&answer.ApiKey, &answer.ApiSecret, &answer.ProfileToken, &answer.ClientId})
    context.NoteSecret(*secret);
  if (answer.ProfileType.empty()) answer.ProfileType = "default";

  // The cloud's texts reach the console with their control characters made harmless; the
  // answer itself keeps them as sent.
  context.out() << "Registration Status  " << system::PrintableText(answer.Status) << std::endl;
  if (answer.Status != "valid") {
    context.out() << "Error: " << system::PrintableText(answer.ErrorMessage) << std::endl;
    return {answer, Fail("registration failed")};
  }
  if (!answer.ErrorMessage.empty()) {
    context.out() << "Gateway registration successful with following errors.\nErrorMessage: "
                  << system::PrintableText(answer.ErrorMessage) << std::endl;
  }
  return {answer, {}};
}

}  // namespace zelkora::cloud
