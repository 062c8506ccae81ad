#include "settings/install_settings.h"

#include <gtest/gtest.h>

#include "k8s/registry_login.h"
#include "support/harness.h"

namespace zelkora::settings {
namespace {

using test_support::TempDir;
using test_support::WriteFile;

// Every value comes back as text: 3128 and 1.7.0 are not turned into numbers, quotes are removed,
// and a null, written as ~ or null, becomes an empty string. Unknown keys are skipped whatever
// they hold, here a list.
TEST(GetRegistrationConfig, ReadsEveryKeyAsWrittenText) {
  TempDir dir;
  // The text starts right after the opening parenthesis, so there is no blank first line. In p#w
  // the # belongs to the value, because YAML starts a comment only after white space.
  WriteFile(dir / "c.yaml", R"(config: disc.json
squid-proxy: enable
third-party-app: "disable"
proxy:
  proxy-protocol: https
  proxy-ip: 10.1.1.1
  proxy-port: 3128
  proxy-username: 'u s'
  proxy-password: p#w
helmchart-version: 1.7.0
repo:
  repository: reg.example
  repo-user: ru
  repo-password: rp
  read-repopass-from-file: /tmp/pw
gateway-name: gw&<1>
storage-class: ~
snmp_trap_v3_credentials: creds
unknown: [1, 2]
kestro: {resources: {limits: {memory: 6Gi}}}
nativebridge: {resources: {limits: {memory: 700Mi}}}
squid: {resources: {limits: {memory: null}}}
postgres: {resources: {limits: {memory: "1Gi"}}}
)");
  auto c = GetRegistrationConfig(dir / "c.yaml");
  // The checks below dereference c, so a failed read has to end the test here.
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->Config, "disc.json");
  EXPECT_EQ(c->Squid, "enable");
  EXPECT_EQ(c->ThirdPartyApp, "disable");
  EXPECT_EQ(c->Proxy.Protocol, "https");
  EXPECT_EQ(c->Proxy.ProxyIp, "10.1.1.1");
  EXPECT_EQ(c->Proxy.ProxyPort, "3128");
  EXPECT_EQ(c->Proxy.ProxyUsername, "u s");
  EXPECT_EQ(c->Proxy.ProxyPassword, "p#w");
  EXPECT_EQ(c->HelmChartVersion, "1.7.0");
  EXPECT_EQ(c->Repo.Repository, "reg.example");
  EXPECT_EQ(c->Repo.RepoUser, "ru");
  EXPECT_EQ(c->Repo.RepoPassword, "rp");
  EXPECT_EQ(c->Repo.RepoFile, "/tmp/pw");
  EXPECT_EQ(c->GatewayName, "gw&<1>");
  EXPECT_EQ(c->StorageClass, "");
  EXPECT_EQ(c->SnmpTrapV3Credentials, "creds");
  EXPECT_EQ(c->Kestro.Resources.Limits.Memory, "6Gi");
  EXPECT_EQ(c->Nativebridge.Resources.Limits.Memory, "700Mi");
  EXPECT_EQ(c->SquidProxy.Resources.Limits.Memory, "");
  EXPECT_EQ(c->Postgres.Resources.Limits.Memory, "1Gi");
}

// Only a plain scalar can be null; quoted, each of YAML's spellings of null is that text.
TEST(GetRegistrationConfig, AQuotedNullIsText) {
  struct Case {
    std::string value, read;
  } cases[] = {
      {"null", ""},         {"~", ""},          {"NULL", ""},         {"", ""},
      {"\"null\"", "null"}, {"'null'", "null"}, {"\"Null\"", "Null"}, {"'NULL'", "NULL"},
      {"\"~\"", "~"},       {"''", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    WriteFile(dir / "c.yaml",
              "gateway-name: " + c.value + "\nproxy:\n  proxy-username: " + c.value + "\n");
    auto r = GetRegistrationConfig(dir / "c.yaml");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->GatewayName, c.read);
    EXPECT_EQ(r->Proxy.ProxyUsername, c.read);
  }
  // Where a mapping belongs, a quoted null is a text, which is refused.
  WriteFile(dir / "c.yaml", "proxy: \"null\"\n");
  auto r = GetRegistrationConfig(dir / "c.yaml");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Failed to unmarshal RegistrationConfig file: line 1: cannot unmarshal a scalar into "
            "\"proxy\" (mapping expected)");
  WriteFile(dir / "c.yaml", "proxy: null\n");
  EXPECT_TRUE(GetRegistrationConfig(dir / "c.yaml"));
}

TEST(GetRegistrationConfig, RejectsUnreadableAndMalformedFiles) {
  struct Case {
    // Only the start of the message is fixed. The row with the unterminated quote stops before the
    // line number and so leaves the rest open.
    std::string content, error_prefix;
  };
  const Case cases[] = {
      {"proxy:\n  - a\n  - b\n",
       "Failed to unmarshal RegistrationConfig file: line 2: cannot unmarshal a sequence into "
       "\"proxy\""},
      {"config: [a]\n",
       "Failed to unmarshal RegistrationConfig file: line 1: cannot unmarshal a sequence into "
       "\"config\""},
      {"repo: text\n",
       "Failed to unmarshal RegistrationConfig file: line 1: cannot unmarshal a scalar into "
       "\"repo\""},
      {"gateway-name: {a: b}\n",
       "Failed to unmarshal RegistrationConfig file: line 1: cannot unmarshal a mapping"},
      {"config: \"unterminated\n", "Failed to unmarshal RegistrationConfig file: line "},
      {"just text\n",
       "Failed to unmarshal RegistrationConfig file: line 1: cannot unmarshal a scalar"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile(dir / "c.yaml", c.content);
    auto r = GetRegistrationConfig(dir / "c.yaml");
    ASSERT_FALSE(r);
    // substr shortens the count when the message is shorter than the prefix, so a short message
    // gives a plain mismatch.
    EXPECT_EQ(r.error().message.substr(0, c.error_prefix.size()), c.error_prefix);
  }
  auto missing = GetRegistrationConfig(dir / "none.yaml");
  ASSERT_FALSE(missing);
  // rfind with position 0 can match only at the very start, so a result of 0 means that the
  // message begins with this text.
  EXPECT_EQ(
      missing.error().message.rfind(
          "Failed to read data from RegistrationConfig file: failed to read data from file ", 0),
      0u);
  // An empty file is a valid configuration with nothing set, not an error.
  WriteFile(dir / "empty.yaml", "");
  EXPECT_TRUE(GetRegistrationConfig(dir / "empty.yaml"));
}

TEST(GetRegistrationConfig, RefusesLargeAndDeepFiles) {
  TempDir dir;
  const std::string head = "config: disc.json\n";
  auto padded = [&](size_t size) { return head + std::string(size - head.size() - 1, '#') + "\n"; };
  auto nested = [](int depth) {
    return "unknown: " + std::string(static_cast<size_t>(depth - 1), '[') +
           std::string(static_cast<size_t>(depth - 1), ']') + "\nconfig: disc.json\n";
  };
  const std::string too_large =
      "Failed to read data from RegistrationConfig file: failed to read "
      "data from file " +
      (dir / "c.yaml") + ", error : the file is larger than 1 MiB";
  const std::string too_deep =
      "Failed to unmarshal RegistrationConfig file: line 1: nesting deeper than 32 levels";
  struct Case {
    std::string name, content, error;  // no error: read
  };
  const Case cases[] = {
      {"1 MiB", padded(kMaxConfigSize), ""},
      {"a byte more", padded(kMaxConfigSize + 1), too_large},
      {"a 2 MiB scalar", "config: " + std::string(2 << 20, 'x') + "\n", too_large},
      {"32 levels", nested(32), ""},
      {"33 levels", nested(33), too_deep},
      {"200 KB of brackets", std::string(200 * 1000, '['), too_deep},
      {"deep block mappings",
       [] {
         std::string text;
         for (int i = 0; i < 40; ++i) text += std::string(static_cast<size_t>(i), ' ') + "k:\n";
         return text;
       }(),
       "Failed to unmarshal RegistrationConfig file: line 33: nesting deeper than 32 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "c.yaml", c.content);
    auto r = GetRegistrationConfig(dir / "c.yaml");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->Config, "disc.json");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // A device that never ends is not read at all.
  auto endless = GetRegistrationConfig("/dev/zero");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message,
            "Failed to read data from RegistrationConfig file: failed to read data from file "
            "/dev/zero, error : it is a character device, not a regular file");
}

// A key the program does not know has no effect: one warning for it, naming the closest known
// key where one is close; an unknown key's own mapping is not looked into.
TEST(GetRegistrationConfig, WarnsOfEachUnknownKeyWithTheClosestKnownOne) {
  TempDir dir;
  WriteFile(dir / "c.yaml",
            "gatway-name: gw\n"
            "proxy:\n  proxy-ipp: 10.0.0.1\n  proxy-port: 3128\n"
            "Gateway-Name: gw2\n"
            "kestro:\n  resources:\n    limit:\n      memory: 1Gi\n"
            "colour: blue\n"
            "extras:\n  anything: at all\n");
  auto config = GetRegistrationConfig(dir / "c.yaml");
  ASSERT_TRUE(config) << config.error().message;
  const std::string file = "Warning: the registration configuration file " + (dir / "c.yaml");
  EXPECT_EQ(config->Warnings,
            (std::vector<std::string>{
                file + ", line 1: unknown key \"gatway-name\" has no effect (did you mean "
                       "\"gateway-name\"?)",
                file + ", line 3: unknown key \"proxy.proxy-ipp\" has no effect (did you mean "
                       "\"proxy.proxy-ip\"?)",
                file + ", line 5: unknown key \"Gateway-Name\" has no effect (did you mean "
                       "\"gateway-name\"?)",
                file + ", line 8: unknown key \"kestro.resources.limit\" has no effect (did you "
                       "mean \"kestro.resources.limits\"?)",
                file + ", line 10: unknown key \"colour\" has no effect",
                file + ", line 11: unknown key \"extras\" has no effect"}));
  EXPECT_EQ(config->GatewayName, "");
  EXPECT_EQ(config->Proxy.ProxyPort, "3128");
}

// On an appliance the limits are 50, 13, 7 and 7 percent of its memory in MiB, rounded down: 7999
// gives 3999, 1039, 559 and 559. Memory that is empty, not a number or too large to hold counts as
// 0. Without iso the memory is ignored and fixed limits apply.
TEST(ComputeMemoryLimits, SharesOfApplianceMemoryElseFixed) {
  struct Case {
    bool iso;
    std::string memory;
    MemoryLimits expected;
  };
  const Case cases[] = {
      {true, "16000", {"8000Mi", "2080Mi", "1120Mi", "1120Mi"}},
      {true, "7999", {"3999Mi", "1039Mi", "559Mi", "559Mi"}},
      {true, "", {"0Mi", "0Mi", "0Mi", "0Mi"}},
      {true, "12x", {"0Mi", "0Mi", "0Mi", "0Mi"}},
      {true, "99999999999999999999999", {"0Mi", "0Mi", "0Mi", "0Mi"}},
      {false, "16000", {"4096Mi", "1024Mi", "500Mi", "500Mi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory);
    auto l = ComputeMemoryLimits(c.iso, c.memory);
    EXPECT_EQ(l.kestroLimits, c.expected.kestroLimits);
    EXPECT_EQ(l.postgresLimits, c.expected.postgresLimits);
    EXPECT_EQ(l.nativebridgeLimits, c.expected.nativebridgeLimits);
    EXPECT_EQ(l.squidProxyLimits, c.expected.squidProxyLimits);
  }
}

// Shows the order of precedence for one setting: the option wins, then the file, then the default.
// The three rows take away one source at a time.
TEST(GatherInstallSettings, OptionsWinFileFillsDefaultsLast) {
  TempDir dir;
  WriteFile(dir / "c.yaml",
            "squid-proxy: enable\nproxy: {proxy-ip: 10.1.1.1, proxy-port: 3128}\n"
            "kestro: {resources: {limits: {memory: 6Gi}}}\n");
  struct Case {
    std::string squid_option, expected_squid;
    bool with_file;
  };
  const Case cases[] = {{"disable", "disable", true}, {"", "enable", true}, {"", "disable", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.squid_option + (c.with_file ? " with file" : ""));
    settings::Options o;
    o.url = "cloud.example";
    o.squidproxy = c.squid_option;
    if (c.with_file) o.registrationConfig = dir / "c.yaml";
    o.iso = true;
    const auto s = GatherInstallSettings(o, "16384");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->options.squidproxy, c.expected_squid);
    // Neither the options nor the file name a protocol, so the default is used, and the proxy URL
    // below is built with it.
    EXPECT_EQ(s->options.protocol, "http");
    EXPECT_EQ(s->options.thirdPartyApp, "disable");
    EXPECT_EQ(s->options.repository, kDefaultRegistry);
    if (c.with_file) {
      EXPECT_EQ(s->proxyUrl, "http://10.1.1.1:3128/");
      EXPECT_EQ(s->connectionType, "proxy");
      // ComputeMemoryLimits gives 8192Mi for 16384 on an appliance, half of the memory, so 6Gi can
      // only have come from the file.
      EXPECT_EQ(s->limits.kestroLimits, "6Gi");
    } else {
      // Without the file there is no proxy address, which leaves the URL empty and the connection
      // direct.
      EXPECT_EQ(s->proxyUrl, "");
      EXPECT_EQ(s->connectionType, "direct");
    }
  }
}

// Docker and K8S pass in any mix of case, but the long name kubernetes is not accepted as another
// spelling of k8s.
TEST(GatherInstallSettings, ChecksTheEnvironmentIgnoringCaseAfterReadingTheFile) {
  const std::pair<std::string, bool> cases[] = {
      {"Docker", true}, {"K8S", true}, {"kubernetes", false}};
  for (const auto& [env, ok] : cases) {
    SCOPED_TRACE(env);
    settings::Options o;
    o.url = "cloud.example";
    o.environment = env;
    o.proxyPort = "3128";
    auto gathered = GatherInstallSettings(o, "16384");
    EXPECT_EQ(static_cast<bool>(gathered), ok);
    // Both sides become text, with "" for success, so that a failure shows the message received.
    // The line feed stands for the one that ends the message when it is printed.
    EXPECT_EQ(
        gathered ? "" : gathered.error().message + "\n",
        ok ? ""
           : "Invalid environment detected. Currently supported environments are docker and k8s\n");
    if (ok) {
      // The options hold a proxy port but no address. A port alone does not make it a proxy
      // connection.
      EXPECT_EQ(gathered->connectionType, "direct");
    }
  }
  // Several things are wrong at once: the file does not exist, the environment is unknown and no
  // URL is given. The error about the file must be the one returned, which fixes the order of the
  // checks.
  settings::Options bad;
  bad.registrationConfig = "/nonexistent.yaml";
  bad.environment = "kubernetes";
  auto unread = GatherInstallSettings(bad, "16384");
  ASSERT_FALSE(unread);
  EXPECT_EQ(
      unread.error().message.rfind("Error: Failed to read data from RegistrationConfig file: ", 0),
      0u);
}

TEST(CloudHostFromUrl, ReadsTheHostAnOperatorTypesAndRefusesTheRest) {
  struct Case {
    std::string url;
    // Holds the expected host when ok is true and the expected message otherwise.
    std::string host_or_error;
    bool ok;
  };
  const Case cases[] = {
      {"cloud.example", "cloud.example", true},
      {"cloud.example:8443", "cloud.example:8443", true},
      {"https://cloud.example/", "cloud.example", true},
      {"https://cloud.example", "cloud.example", true},
      {"HTTPS://Cloud.Example:443/", "Cloud.Example:443", true},
      {"cloud.example/", "cloud.example", true},
      {"10.1.2.3", "10.1.2.3", true},
      {"[::1]:8443", "[::1]:8443", true},
      {"https://[fd00::5]/", "[fd00::5]", true},
      {"my_gw-1.cloud.example.", "my_gw-1.cloud.example.", true},
      {"", "the host name is empty", false},
      {"https://", "the host name is empty", false},
      {"https:///", "the host name is empty", false},
      {":443", "the host name is empty", false},
      {"http://cloud.example/", "only an https:// address is supported", false},
      {"ftp://cloud.example", "only an https:// address is supported", false},
      {"https://https://cloud.example/", "only an https:// address is supported", false},
      {"https://cloud.example/saregandlicdownload.do",
       "a path is not allowed, only the host name and an optional :port", false},
      {"cloud.example//", "a path is not allowed, only the host name and an optional :port", false},
      {"cloud.example?x=1", "a path is not allowed, only the host name and an optional :port",
       false},
      {"cloud.example#top", "a path is not allowed, only the host name and an optional :port",
       false},
      {"cloud.example:", "the port is not a number from 1 to 65535", false},
      {"cloud.example:0", "the port is not a number from 1 to 65535", false},
      {"cloud.example:65536", "the port is not a number from 1 to 65535", false},
      {"cloud.example:443x", "the port is not a number from 1 to 65535", false},
      {"[::1]:", "the port is not a number from 1 to 65535", false},
      {"user@cloud.example", "not a host name (with an optional :port)", false},
      {"cloud example", "not a host name (with an optional :port)", false},
      {"cloud.example\r\nX: y", "not a host name (with an optional :port)", false},
      {"a:b:443", "not a host name (with an optional :port)", false},
      {"[::1", "not a host name (with an optional :port)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto host = CloudHostFromUrl(c.url);
    // This has to be an ASSERT: the next line picks the value or the error by c.ok, and reading
    // the side that is not there is undefined.
    ASSERT_EQ(host.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *host : host.error().message, c.host_or_error);
  }
}

// The message of CloudHostFromUrl comes back with "Error: invalid --url: " in front. An empty
// second field in a row means that the URL is accepted.
TEST(GatherInstallSettings, RefusesAnUnusableUrlAndKeepsTheHostOfAUsableOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://cloud.example/", ""},
      {"http://cloud.example/", "Error: invalid --url: only an https:// address is supported\n"},
      {"", "Error: invalid --url: the host name is empty\n"},
  };
  for (const auto& [url, printed] : cases) {
    SCOPED_TRACE(url);
    settings::Options o;
    o.url = url;
    auto gathered = GatherInstallSettings(o, "16384");
    EXPECT_EQ(static_cast<bool>(gathered), printed.empty());
    EXPECT_EQ(gathered ? "" : gathered.error().message + "\n", printed);
    if (printed.empty()) {
      // The stored URL is replaced by the bare host, so code that uses options.url later must add
      // the scheme itself.
      EXPECT_EQ(gathered->options.url, "cloud.example");
    }
  }
}

// Each key of the file fills its own option and nothing else: a value that went to a neighbour
// (the proxy password into the proxy user) would reach the cloud and the chart unnoticed.
TEST(GatherInstallSettings, EveryFileKeyFillsItsOwnOption) {
  // Each value is different and named after its key, so a mix-up shows in the failure itself. Note
  // that squid-proxy is the switch while squid holds the memory limit.
  TempDir dir;
  WriteFile(dir / "c.yaml", R"(config: v-config
squid-proxy: v-squid
third-party-app: v-third
proxy:
  proxy-protocol: v-protocol
  proxy-ip: v-ip
  proxy-port: v-port
  proxy-username: v-user
  proxy-password: v-password
helmchart-version: v-chart
repo:
  repository: v-repository
  repo-user: v-repo-user
  repo-password: v-repo-password
  read-repopass-from-file: v-repo-file
gateway-name: v-gateway
storage-class: v-storage
snmp_trap_v3_credentials: v-snmp
kestro: {resources: {limits: {memory: v-kestro}}}
nativebridge: {resources: {limits: {memory: v-nativebridge}}}
squid: {resources: {limits: {memory: v-squid-memory}}}
postgres: {resources: {limits: {memory: v-postgres}}}
)");
  settings::Options o;
  // Only the URL and the file are set. Any other option given here would win over the file and
  // hide the key under test.
  o.url = "cloud.example";
  o.registrationConfig = dir / "c.yaml";
  // Values like v-port and v-protocol pass because they are taken as plain text, and v-config and
  // v-repo-file need not exist as files. A check of any of these added to GatherInstallSettings
  // would need new values here.
  const auto gathered = GatherInstallSettings(o, "16384");
  ASSERT_TRUE(gathered);
  const InstallSettings& s = *gathered;
  const settings::Options& r = s.options;
  // The pointers lead into gathered, which lives to the end of the test. A new key needs a line in
  // the file above and a row here.
  const std::pair<const std::string*, std::string> filled[] = {
      {&r.config, "v-config"},
      {&r.squidproxy, "v-squid"},
      {&r.thirdPartyApp, "v-third"},
      {&r.protocol, "v-protocol"},
      {&r.proxyIp, "v-ip"},
      {&r.proxyPort, "v-port"},
      {&r.userName, "v-user"},
      {&r.password, "v-password"},
      {&r.helmChartVersion, "v-chart"},
      {&r.repository, "v-repository"},
      {&r.repoUser, "v-repo-user"},
      {&r.repoPass, "v-repo-password"},
      {&r.repoFile, "v-repo-file"},
      {&r.gatewayName, "v-gateway"},
      {&r.storageClass, "v-storage"},
      {&s.snmpTrapV3Credentials, "v-snmp"},
      {&s.limits.kestroLimits, "v-kestro"},
      {&s.limits.nativebridgeLimits, "v-nativebridge"},
      {&s.limits.squidProxyLimits, "v-squid-memory"},
      {&s.limits.postgresLimits, "v-postgres"},
  };
  for (const auto& [field, value] : filled) EXPECT_EQ(*field, value);
  // The user name and password are not part of the proxy URL. They travel separately in
  // ProxyDetails, checked next.
  EXPECT_EQ(s.proxyUrl, "v-protocol://v-ip:v-port/");
  const ProxyDetails details = MakeProxyDetails(s);
  EXPECT_EQ(details.ProxyUsername, "v-user");
  EXPECT_EQ(details.ProxyPassword, "v-password");
}

// The password file is read as helm reads a password on its standard input, and the login hands
// helm what it reads back as that same password.
TEST(ReadRepositoryPassword, DropsOneLineFeedThenOneCarriageReturnAsHelmDoes) {
  TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"pw", "pw"},         {"pw\n", "pw"},     {"pw\r\n", "pw"},
      {"pw\r", "pw"},       {"pw\n\n", "pw\n"}, {"pw\r\r", "pw\r"},
      {"pw\n\r\n", "pw\n"}, {"\n", ""},         {"p\rw\n", "p\rw"},
  };
  // helm's own reading of its standard input.
  const auto helm_reads = [](std::string input) {
    if (input.ends_with('\n')) input.pop_back();
    if (input.ends_with('\r')) input.pop_back();
    return input;
  };
  for (const auto& [content, password] : cases) {
    SCOPED_TRACE(::testing::PrintToString(content));
    WriteFile(dir / "pw", content);
    auto read = ReadRepositoryPassword(dir / "pw");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, password);
    EXPECT_EQ(*read, helm_reads(content));
    EXPECT_EQ(helm_reads(k8s::HelmPasswordInput(*read)), password);
  }
  auto missing = ReadRepositoryPassword(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Unable to read repository Password from file");
  // Refused unread, with why: no password is that long, and a device or a directory is none.
  WriteFile(dir / "long", std::string(64 * 1024 + 1, 'p'));
  const std::pair<std::string, std::string> refused[] = {
      {dir / "long", "the file is larger than 64 KiB"},
      {"/dev/zero", "it is a character device, not a regular file"},
      {dir.path(), "it is a directory, not a regular file"},
  };
  for (const auto& [path, why] : refused) {
    SCOPED_TRACE(path);
    auto read = ReadRepositoryPassword(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "Unable to read repository Password from file: " + why);
  }
}

TEST(ReadDiscovery, Base64OfTheFileEmptyWithTheReasonOrRefused) {
  TempDir dir;
  WriteFile(dir / "d", "hello\n");
  auto read = ReadDiscovery(dir / "d");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->content, "aGVsbG8K");
  EXPECT_EQ(read->unread, "");
  auto unnamed = ReadDiscovery("");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->content, "");
  EXPECT_EQ(unnamed->unread, "");
  auto missing = ReadDiscovery(dir / "missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->content, "");
  EXPECT_EQ(missing->unread, "cannot read " + (dir / "missing") + ": No such file or directory");
  auto endless = ReadDiscovery("/dev/zero");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message,
            "Error: cannot read the discovery configuration /dev/zero: it is a character device, "
            "not a regular file");
}

}  // namespace
}  // namespace zelkora::settings
