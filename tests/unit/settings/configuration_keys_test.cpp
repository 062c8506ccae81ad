#include "settings/configuration_keys.h"

#include <gtest/gtest.h>

#include <set>

#include "settings/install_settings.h"
#include "support/harness.h"

namespace zelkora::settings {
namespace {

std::vector<const std::string*> Fields(const SolvaneConfig& c) {
  return {&c.Config,
          &c.Squid,
          &c.ThirdPartyApp,
          &c.Proxy.Protocol,
          &c.Proxy.ProxyIp,
          &c.Proxy.ProxyPort,
          &c.Proxy.ProxyUsername,
          &c.Proxy.ProxyPassword,
          &c.HelmChartVersion,
          &c.Repo.Repository,
          &c.Repo.RepoUser,
          &c.Repo.RepoPassword,
          &c.Repo.RepoFile,
          &c.GatewayName,
          &c.StorageClass,
          &c.SnmpTrapV3Credentials,
          &c.Wait,
          &c.Timeout,
          &c.Kestro.Resources.Limits.Memory,
          &c.Nativebridge.Resources.Limits.Memory,
          &c.SquidProxy.Resources.Limits.Memory,
          &c.Postgres.Resources.Limits.Memory};
}

// "a.b" as the YAML mapping a: {b: value}, written in block style.
std::string Nested(std::string_view path, const std::string& value) {
  std::string yaml, indent;
  for (;;) {
    const auto dot = path.find('.');
    yaml += indent + std::string(path.substr(0, dot)) + ":";
    // The last segment ends the loop: "repo.repo-user" gives "repo:" and then an indented
    // "repo-user: marker".
    if (dot == std::string_view::npos) return yaml + " " + value + "\n";
    yaml += "\n";
    indent += "  ";
    path.remove_prefix(dot + 1);
  }
}

// The key table is the parser's: each key fills exactly one field, and every field has a key.
TEST(ConfigurationKeys, AreExactlyTheKeysTheParserReads) {
  test_support::TempDir dir;
  std::set<std::size_t> filled;
  for (const auto key : ConfigurationKeys()) {
    SCOPED_TRACE(std::string(key));
    test_support::WriteFile(dir / "c.yaml", Nested(key, "marker"));
    auto config = GetRegistrationConfig(dir / "c.yaml");
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_TRUE(config->Warnings.empty()) << config->Warnings.front();
    const auto fields = Fields(*config);
    std::size_t hits = 0;
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (*fields[i] == "marker") {
        ++hits;
        filled.insert(i);
      }
    EXPECT_EQ(hits, 1u);
  }
  EXPECT_EQ(filled.size(), Fields(SolvaneConfig{}).size());
}

}  // namespace
}  // namespace zelkora::settings
