/*
 * Takes a test from a template path to rendered text, from text to a key-value map, and from a few
 * arguments to a compose record. Where reading, rendering or parsing fails, a non-fatal test
 * failure is recorded and an empty result returned, so callers need no error handling.
 */
#include "unit/templates_files/shipped_files.h"

#include <gtest/gtest.h>

#include "docker/docker_gateway.h"
#include "settings/defaults.h"
#include "system/properties.h"
#include "templates/template_tree.h"

namespace zelkora::test_support {

std::string RenderShipped(std::string_view path, const templates::Values& context) {
  auto text = templates::ReadTemplate(path);
  if (!text) {
    ADD_FAILURE() << text.error().message;
    return "";
  }
  // Names the template by its last path part: "tpl/conf/kestro.conf" gives "kestro.conf". Without
  // a '/', npos + 1 wraps to 0 and the whole path is used.
  auto rendered = templates::Render(path.substr(path.rfind('/') + 1), *text, context);
  if (!rendered) {
    ADD_FAILURE() << rendered.error().message;
    return "";
  }
  return *rendered;
}

templates::Values ComposeRecord(const std::string& datadir, const std::string& squid,
                                const std::string& kestro_version,
                                const settings::GatewaySettings& account) {
  return docker::ComposeValues(datadir, squid, kestro_version, "zelkora-registry",
                               settings::kDefaultRegistry, account);
}

std::map<std::string, std::string> ReadProperties(const std::string& text) {
  auto properties = system::ParseProperties(text, system::MapEnvironment());
  if (!properties) {
    ADD_FAILURE() << "the properties reader refused:\n" << text;
    return {};
  }
  return *properties;
}

}  // namespace zelkora::test_support
