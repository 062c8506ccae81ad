#include "cloud/dependencies.h"

#include <gtest/gtest.h>

#include "support/fake_runner.h"
#include "support/network_env.h"
#include "support/proxy.h"
#include "support/tls_server.h"

namespace zelkora::cloud {
namespace {

using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::Respond;

TEST(QueryEscape, EncodesAllButUnreservedCharacters) {
  EXPECT_EQ(QueryEscape("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(QueryEscape("a&b#c d=e+f/g?h%"), "a%26b%23c%20d%3De%2Bf%2Fg%3Fh%25");
  EXPECT_EQ(QueryEscape("\xC3\xA9\n"), "%C3%A9%0A");
}

TEST(IsHostAddress, TakesHostNamesAndAddressesWithAnOptionalPort) {
  for (const std::string& ok : std::vector<std::string>{
           "registry.example.com", "registry.example.com:5000", "localhost", "a", "x1", "host-1_a",
           "registry.example.com.", "10.0.0.5", "10.0.0.5:443", "[2001:db8::1]", "[::1]:8443",
           std::string(63, 'a') + ".example"}) {
    EXPECT_TRUE(IsHostAddress(ok)) << ok;
  }
  for (const std::string& bad : std::vector<std::string>{"",
                                                         ".",
                                                         "a..b",
                                                         ".example.com",
                                                         "-n.example",
                                                         "a.-b",
                                                         "a-.b",
                                                         "bad host",
                                                         "a/b",
                                                         "a?b",
                                                         "user@host",
                                                         "https://registry.example.com",
                                                         "registry.example.com/path",
                                                         "host:0",
                                                         "host:99999",
                                                         "host:",
                                                         ":443",
                                                         "a:b:443",
                                                         "::1",
                                                         "[::1",
                                                         "[nope]",
                                                         "[::1]x",
                                                         "host\r\nInjected: 1",
                                                         "esc\x1b[2J.example",
                                                         "c1\xc2\x9b.example",
                                                         "raw\x9b.example",
                                                         "caf\xc3\xa9.example",
                                                         std::string("nul\0.example", 12),
                                                         std::string("[::1\0x]", 7),
                                                         std::string(64, 'a') + ".example",
                                                         std::string(250, 'a') + ".b.c"}) {
    EXPECT_FALSE(IsHostAddress(bad)) << bad;
  }
}

TEST(ParseDependencyResponse, MatchesKeysWithoutRegardToCase) {
  auto r = ParseDependencyResponse(R"({
    "dependencies": [
      {"name": "cloud", "type": "https", "hostname": "cloud.example", "secure": true, "port": 443},
      {"NAME": "logs", "HostName": "logs.example", "Secure": false, "PORT": 8443, "extra": 1},
      {"HOSTNAME": "metrics.example", "name": 7, "port": "443", "secure": "yes"}
    ],
    "REGISTRYURL": "registry.example",
    "unrelated": {"dependencies": []}
  })");
  EXPECT_EQ(r.RegistryUrl, "registry.example");
  ASSERT_EQ(r.Dependency.size(), 3u);
  EXPECT_EQ(r.Dependency[0].Name, "cloud");
  EXPECT_EQ(r.Dependency[0].Type, "https");
  EXPECT_EQ(r.Dependency[0].Hostname, "cloud.example");
  EXPECT_TRUE(r.Dependency[0].Secure);
  EXPECT_EQ(r.Dependency[0].Port, 443);
  EXPECT_EQ(r.Dependency[1].Name, "logs");
  EXPECT_EQ(r.Dependency[1].Hostname, "logs.example");
  EXPECT_EQ(r.Dependency[1].Port, 8443);
  // Values of the wrong type leave their fields empty.
  EXPECT_EQ(r.Dependency[2].Hostname, "metrics.example");
  EXPECT_EQ(r.Dependency[2].Name, "");
  EXPECT_EQ(r.Dependency[2].Port, 0);
  EXPECT_FALSE(r.Dependency[2].Secure);
}

TEST(ParseDependencyResponse, AnythingElseGivesWhatCouldBeRead) {
  struct Case {
    std::string name, body;
    size_t dependencies;
    std::string registry;
  } cases[] = {
      {"not JSON", "<html>Service unavailable</html>", 0, ""},
      {"empty", "", 0, ""},
      {"cut short", R"({"dependencies": [{"hostname": "a"}], "registryUrl": "r)", 0, ""},
      {"an array", R"([{"hostname": "a"}])", 0, ""},
      {"empty list", R"({"dependencies": [], "registryUrl": ""})", 0, ""},
      {"null list", R"({"dependencies": null, "registryUrl": "r"})", 0, "r"},
      {"wrong element kept in place", R"({"dependencies": ["a", {"hostname": "b"}]})", 2, ""},
      {"last spelling wins", R"({"registryUrl": "first", "REGISTRYURL": "second"})", 0, "second"},
      {"huge number", R"({"dependencies": [{"port": 99999999999999999999999}]})", 1, ""},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseDependencyResponse(c.body);
    EXPECT_EQ(r.Dependency.size(), c.dependencies);
    EXPECT_EQ(r.RegistryUrl, c.registry);
  }
}

class DependencyFetchTest : public ::testing::Test {
 protected:
  std::string Host() const { return "localhost:" + std::to_string(server.port()); }

  test_support::TestCa ca;
  // The exchanges' environments; nothing they print is looked at here.
  test_support::Worlds world{test_support::NetworkVariables(ca)};
  std::function<HttpReply(const HttpRequest&)> reply = [](const HttpRequest&) {
    return Respond(200, "OK",
                   R"({"dependencies":[{"hostname":"cloud.example"}],"registryUrl":"reg.example"})",
                   "application/json");
  };
  test_support::HttpsServer server{ca, [this](const HttpRequest& r) { return reply(r); }};
};

TEST_F(DependencyFetchTest, AsksWithTheTokenAsAQueryValue) {
  auto r = GetGatewayDependencyResponse(world(), Host(), "a&b#c d+e", "", "", "");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->Dependency.size(), 1u);
  EXPECT_EQ(r->Dependency[0].Hostname, "cloud.example");
  EXPECT_EQ(r->RegistryUrl, "reg.example");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(
      requests[0].target,
      "/saregandlicdownload.do?action=registrationRequirements&activation_token=a%26b%23c%20d%2Be");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("Accept"), "text/json");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(DependencyFetchTest, TurnsAnswersIntoRecordsOrErrors) {
  struct Case {
    std::string name;
    HttpReply reply;
    std::optional<std::string> error;
  } cases[] = {
      {"unauthorized", Respond(401, "Unauthorized", "{}"),
       "Please provide valid activation token. Error: 401 Unauthorized"},
      {"server error", Respond(503, "Service Unavailable", ""),
       "Please provide valid activation token. Error: 503 Service Unavailable"},
      {"switching protocols",
       test_support::HttpReply{"HTTP/1.1 101 Switching Protocols\r\n\r\n", {}, {}, 0, false},
       "Please provide valid activation token. Error: 101 Switching Protocols"},
      // The registry address goes to the console, helm and kubectl: it must name a host.
      {"a registry address that is no host",
       Respond(200, "OK",
               "{\"dependencies\":[],\"registryUrl\":\"reg.example\\u001b[2J\\r\\u0007\\u009b"
               "\xc2\x85\x7f --set x=1\"}",
               "application/json"),
       "Invalid registry address in the registration requirements: \"reg.example?[2J????? "
       "--set x=1\""},
      {"not JSON", Respond(200, "OK", "<html/>", "text/html"), std::nullopt},
      {"huge",
       test_support::HttpReply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"dependencies\":[",
                               {},
                               {},
                               64 << 20,
                               false},
       std::nullopt},
      {"cut short",
       test_support::HttpReply{
           "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"registryUrl\":\"r\"}",
           {},
           {},
           0,
           false},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply = [&](const HttpRequest&) { return c.reply; };
    auto r = GetGatewayDependencyResponse(world(), Host(), "t", "", "", "");
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_TRUE(r->Dependency.empty());
      EXPECT_EQ(r->RegistryUrl, "");
    }
  }
}

TEST_F(DependencyFetchTest, ReturnsAFailedExchangeUnchangedAndPrintsNothing) {
  const int closed = test_support::FreeLoopbackPort();
  test_support::FakeContext fake(system::MapEnvironment(test_support::NetworkVariables(ca)));
  auto r = GetGatewayDependencyResponse(fake.context, "localhost:" + std::to_string(closed), "t",
                                        "", "", "");
  EXPECT_EQ(fake.Out(), "");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find(std::to_string(closed)), std::string::npos) << r.error().message;
}

TEST_F(DependencyFetchTest, GoesThroughTheGivenProxy) {
  test_support::Tinyproxy proxy("zelkora", "s3cret", {server.port()});
  auto r = GetGatewayDependencyResponse(world(), Host(), "t", proxy.Url(), "zelkora", "s3cret");
  ASSERT_TRUE(r) << r.error().message << proxy.Log();
  EXPECT_EQ(r->RegistryUrl, "reg.example");
  EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
}

}  // namespace
}  // namespace zelkora::cloud
