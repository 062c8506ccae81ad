#include "unit/templates_files/shipped_files.h"

#include <gtest/gtest.h>

#include "system/properties.h"
#include "templates/template_tree.h"

namespace zelkora::testing {

std::string RenderShipped(std::string_view path, const templates::Context& context) {
  auto text = templates::ReadTemplate(path);
  if (!text) {
    ADD_FAILURE() << text.error().message;
    return "";
  }
  auto rendered = templates::Render(path.substr(path.rfind('/') + 1), *text, context);
  if (!rendered) {
    ADD_FAILURE() << rendered.error().message;
    return "";
  }
  return *rendered;
}

templates::Context ComposeRecord(const std::string& datadir, const std::string& squid,
                                 const std::string& kestro_version,
                                 const settings::GatewaySettings& account) {
  using settings::ComposeQuoted;
  return {
      {"DATADIR", ComposeQuoted(datadir)},
      {"POSTGRES_USER", ComposeQuoted(account.db_user)},
      {"POSTGRES_PASSWORD", ComposeQuoted(account.db_password)},
      {"SQUID", squid},
      {"KESTROVERSION", ComposeQuoted(kestro_version)},
      {"IMAGECHANNEL", "zelkora-registry"},
      {"REPOSITORY", ComposeQuoted("registry.zelkora.com")},
  };
}

templates::Context RegistrationRecord(const cloud::RegistrationResponse& r) {
  return {
      {"ActivationToken", r.ActivationToken},
      {"Status", r.Status},
      {"ClientId", r.ClientId},
      {"AlertsUrl", r.AlertsUrl},
      {"ErrorMessage", r.ErrorMessage},
      {"UUID", r.UUID},
      {"ApiServer", r.ApiServer},
      {"ApiKey", r.ApiKey},
      {"ApiSecret", r.ApiSecret},
      {"ManagedServer", r.ManagedServer},
      {"ProfileType", r.ProfileType},
      {"ProfileToken", r.ProfileToken},
  };
}

templates::Context ProxyRecord(const settings::ProxyDetails& p) {
  return {
      {"ConnectionType", p.ConnectionType}, {"ProxyIp", p.ProxyIp},
      {"ProxyPort", p.ProxyPort},           {"ProxyUsername", p.ProxyUsername},
      {"ProxyPassword", p.ProxyPassword},   {"Protocol", p.Protocol},
  };
}

std::map<std::string, std::string> ReadProperties(const std::string& text) {
  auto properties = system::ParseProperties(text);
  if (!properties) {
    ADD_FAILURE() << "the properties reader refused:\n" << text;
    return {};
  }
  return *properties;
}

}  // namespace zelkora::testing
