#include "cloud/registration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <iostream>
#include <map>
#include <pugixml.hpp>

#include "support/fake_runner.h"
#include "support/harness.h"
#include "support/network_env.h"
#include "support/proxy.h"
#include "support/tls_server.h"
#include "system/host_facts.h"
#include "templates/template_tree.h"

namespace zelkora::cloud {
namespace {

using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::Respond;

constexpr const char* kHostile = "gw & <core> \"quoted\" 'single'";

const char* kValidAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<registration>"
    "<ActivationToken>from-the-cloud</ActivationToken><status>valid</status><client_id>client-7</"
    "client_id>"
    "<alerts_url>https://alerts.example</alerts_url><errorMessage></errorMessage><uuId>uuid-1</"
    "uuId>"
    "<api_server>api.example</api_server><api_key>key-1</api_key><api_secret>secret-1</api_secret>"
    "<managed_server>managed.example</managed_server><profile_token>token-9</profile_token>"
    "<something_new>ignored</something_new></registration>";

std::vector<std::string> ChildNames(const pugi::xml_node& node) {
  std::vector<std::string> names;
  for (const auto& child : node.children())
    if (child.type() == pugi::node_element) names.emplace_back(child.name());
  return names;
}

TEST(XmlEscape, KeepsAnyValueCharacterData) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"tab\tnew\nline\rreturn", "tab\tnew\nline&#xD;return"},
      {"caf\xC3\xA9 \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xF0\x9F\x9A\x80"},
      {std::string("nul\0bell\x07", 9),
       "nul\xEF\xBF\xBD"
       "bell\xEF\xBF\xBD"},
      {"bad \xC3 utf8 \xFF", "bad \xEF\xBF\xBD utf8 \xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(XmlEscape(c.in), c.out);
    // Whatever the value, the element it fills parses back to a document.
    pugi::xml_document doc;
    std::string xml = "<v>" + XmlEscape(c.in) + "</v>";
    EXPECT_TRUE(doc.load_string(xml.c_str()));
  }
}

Registration FullRecord() {
  return {"tok&en",
          "10.0.0.5",
          "00:1a:2b:3c:4d:5e",
          kHostile,
          "16000",
          "512000",
          "8",
          "ZGlzY292ZXJ5",
          "17.0.0",
          "17.1.0",
          "",
          "",
          "",
          "17.2.0",
          "QBXAPLT35"};
}

TEST(RenderRegistrationPayload, FillsTheTemplateInItsLayout) {
  const std::string xml = RenderRegistrationPayload(FullRecord()).value();
  EXPECT_TRUE(xml.starts_with(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Appliance_details action=\"registration\" type=\"cpe\">\n"
      "    <activation_token>tok&amp;en</activation_token>\n"
      "    <mac>00:1a:2b:3c:4d:5e</mac>\n"
      "    <ip_address>10.0.0.5</ip_address>\n"
      "    <ip_proto>static</ip_proto>\n"
      "    <host_name>gw &amp; &lt;core&gt; &quot;quoted&quot; &apos;single&apos;</host_name>\n"))
      << xml;
  EXPECT_NE(xml.find("\n        <kestroVer>17.1.0</kestroVer><mngrVer></mngrVer><miscellaneousVer>"
                     "</miscellaneousVer><syntheticcollectorVer></syntheticcollectorVer>"
                     "<packagesVer>17.2.0</packagesVer>\n"),
            std::string::npos);
  EXPECT_TRUE(xml.ends_with(
      "    <appliance_modules>ZGlzY292ZXJ5</appliance_modules>\n</Appliance_details>"));
  EXPECT_EQ(xml.find("{{"), std::string::npos);
  EXPECT_EQ(xml.find('\r'), std::string::npos);

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  auto root = doc.document_element();
  EXPECT_EQ(ChildNames(root),
            (std::vector<std::string>{"activation_token", "mac", "ip_address", "ip_proto",
                                      "host_name", "wanip", "total_cpus", "memory_in_mb",
                                      "physical_hdd", "applianceVer", "appliance_model",
                                      "appliance_type", "pkg_versions", "appliance_modules"}));
  EXPECT_EQ(std::string(root.child_value("host_name")), kHostile);
  EXPECT_EQ(std::string(root.child_value("total_cpus")), "8");
  EXPECT_EQ(std::string(root.child_value("memory_in_mb")), "16000");
  EXPECT_EQ(std::string(root.child_value("physical_hdd")), "512000");
  EXPECT_EQ(std::string(root.child_value("appliance_type")), "Standalone");
  EXPECT_EQ(std::string(root.child_value("wanip")), "");
  EXPECT_EQ(ChildNames(root.child("pkg_versions")),
            (std::vector<std::string>{"kestroVer", "mngrVer", "miscellaneousVer",
                                      "syntheticcollectorVer", "packagesVer"}));
}

TEST(RenderRegistrationPayload, ReportsAMissingTemplate) {
  static const templates::Tree empty;
  auto xml = RenderRegistrationPayload(FullRecord(), empty);
  ASSERT_FALSE(xml);
  EXPECT_EQ(xml.error().message, "open tpl/discovery.xml: file does not exist");
}

TEST(GetRegistrationPayload, DescribesThisHost) {
  // The host's own facts: a context with no root in front of its paths.
  test_support::FakeContext host("");
  host.ip_address = "10.0.0.5";
  host.hardware_addresses = {{"10.0.0.5", "02:00:00:00:00:0a"}};
  const std::string xml = getRegistrationPayload(host.context, "the-token", "", "").value();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
  auto root = doc.document_element();
  EXPECT_EQ(std::string(root.child_value("activation_token")), "the-token");
  EXPECT_EQ(std::string(root.child_value("ip_address")), "10.0.0.5");
  EXPECT_EQ(std::string(root.child_value("mac")), "02:00:00:00:00:0a");
  EXPECT_EQ(std::string(root.child_value("host_name")), system::HostName());
  EXPECT_EQ(std::string(root.child_value("appliance_modules")), "");
  EXPECT_EQ(std::string(root.child_value("applianceVer")), "17.0.0");
  EXPECT_EQ(std::string(root.child("pkg_versions").child_value("kestroVer")), "17.0.0");
  EXPECT_EQ(std::string(root.child("pkg_versions").child_value("mngrVer")), "");
  EXPECT_EQ(std::string(root.child("pkg_versions").child_value("packagesVer")), "17.0.0");
  EXPECT_EQ(std::string(root.child_value("appliance_model")), kDefaultApplianceModel);
  for (const char* number : {"total_cpus", "memory_in_mb", "physical_hdd"}) {
    std::string value = root.child_value(number);
    EXPECT_FALSE(value.empty()) << number;
    EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << number << "=" << value;
  }
}

TEST(ParseRegistrationResponse, ReadsTheNamedElementsOnly) {
  auto parsed = ParseRegistrationResponse(kValidAnswer);
  ASSERT_TRUE(parsed) << parsed.error().message;
  const auto& r = *parsed;
  EXPECT_EQ(r.RootElement, "registration");
  EXPECT_EQ(r.ActivationToken, "from-the-cloud");
  EXPECT_EQ(r.Status, "valid");
  EXPECT_EQ(r.ClientId, "client-7");
  EXPECT_EQ(r.AlertsUrl, "https://alerts.example");
  EXPECT_EQ(r.UUID, "uuid-1");
  EXPECT_EQ(r.ApiServer, "api.example");
  EXPECT_EQ(r.ApiKey, "key-1");
  EXPECT_EQ(r.ApiSecret, "secret-1");
  EXPECT_EQ(r.ManagedServer, "managed.example");
  EXPECT_EQ(r.ProfileType, "");
  EXPECT_EQ(r.ProfileToken, "token-9");
}

TEST(ParseRegistrationResponse, TakesTextUnchangedAndHostileInputHarmlessly) {
  struct Case {
    std::string name, body, status;
    std::optional<std::string> error;
  } cases[] = {
      {"blanks kept", "<registration><status> valid </status></registration>", " valid ",
       std::nullopt},
      {"entities decoded", "<registration><status>a&amp;b&lt;&#x41;</status></registration>",
       "a&b<A", std::nullopt},
      {"CDATA", "<registration><status><![CDATA[va]]>lid</status></registration>", "valid",
       std::nullopt},
      {"nested text ignored", "<registration><status>val<b>x</b>id</status></registration>",
       "valid", std::nullopt},
      {"text split by elements keeps what lies between",
       "<registration><status>va<b/> <b/>lid</status></registration>", "va lid", std::nullopt},
      {"later element wins",
       "<registration><status>no</status><status>valid</status></registration>", "valid",
       std::nullopt},
      {"case matters", "<registration><Status>valid</Status></registration>", "", std::nullopt},
      {"external entity not loaded",
       "<!DOCTYPE r [<!ENTITY x SYSTEM "
       "\"file:///etc/passwd\">]><registration><status>&x;</status></registration>",
       "&x;", std::nullopt},
      {"entity expansion not done",
       "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<registration><status>&b;</status></registration>",
       "&b;", std::nullopt},
      {"wrong root", "<foo><status>valid</status></foo>", "",
       "expected element type <registration> but have <foo>"},
      {"cut short", "<registration><status>valid</status><api_key>k", "",
       "Start-end tags mismatch at offset 45"},
      {"not XML", "Service unavailable", "", "No document element found at offset 19"},
      {"empty", "", "", "No document element found at offset 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseRegistrationResponse(c.body);
    EXPECT_EQ(parsed ? parsed->Status : "", c.status);
    EXPECT_EQ(parsed ? std::nullopt : std::optional(parsed.error().message), c.error);
  }
}

TEST(ParseRegistrationResponse, SurvivesDeepNesting) {
  std::string body = "<registration><status>valid</status>";
  for (int i = 0; i < 100000; ++i) body += "<d>";
  auto parsed = ParseRegistrationResponse(body);
  EXPECT_FALSE(parsed);
}

class RegisterGatewayTest : public ::testing::Test {
 protected:
  std::string Host() const { return "localhost:" + std::to_string(server.port()); }

  // Runs a registration and returns what it printed.
  std::string Register(const std::string& proxy_url = "", const std::string& user = "",
                       const std::string& password = "", const std::string& gateway = "gw-1") {
    test_support::FakeContext host("", system::MapEnvironment(network));
    outcome = RegisterGateway(host.context, Host(), "the&token", proxy_url, user, password,
                              "ZGlzY292ZXJ5", gateway);
    return host.Out();
  }

  test_support::TestCa ca;
  std::map<std::string, std::string> network = test_support::NetworkVariables(ca);
  std::function<HttpReply(const HttpRequest&)> reply = [](const HttpRequest&) {
    return Respond(200, "OK", kValidAnswer);
  };
  test_support::HttpsServer server{ca, [this](const HttpRequest& r) { return reply(r); }};
  RegistrationOutcome outcome;
};

TEST_F(RegisterGatewayTest, PostsTheRequestAndReturnsAValidAnswer) {
  EXPECT_EQ(Register("", "", "", kHostile), "Registration Status  valid\n");
  ASSERT_TRUE(outcome.status);
  EXPECT_EQ(outcome.response.ActivationToken, "the&token");
  EXPECT_EQ(outcome.response.ProfileType, "default");
  EXPECT_EQ(outcome.response.ApiKey, "key-1");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/saregandlicdownload.do?action=automaticRegistration");
  EXPECT_EQ(r.Header("Content-Type"), "application/xml");
  EXPECT_EQ(r.Header("Accept"), "text/xml");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(r.body.c_str())) << r.body;
  auto root = doc.document_element();
  EXPECT_EQ(std::string(root.name()), "Appliance_details");
  EXPECT_EQ(std::string(root.attribute("action").value()), "registration");
  EXPECT_EQ(std::string(root.attribute("type").value()), "cpe");
  EXPECT_EQ(std::string(root.child_value("activation_token")), "the&token");
  EXPECT_EQ(std::string(root.child_value("host_name")), kHostile);
  EXPECT_EQ(std::string(root.child_value("ip_proto")), "static");
  EXPECT_EQ(std::string(root.child_value("appliance_modules")), "ZGlzY292ZXJ5");
  EXPECT_EQ(std::string(root.child_value("appliance_type")), "Standalone");
  EXPECT_EQ(ChildNames(root.child("pkg_versions")).size(), 5u);
}

TEST_F(RegisterGatewayTest, KeepsAProfileTypeTheCloudSends) {
  reply = [](const HttpRequest&) {
    return Respond(
        200, "OK",
        "<registration><status>valid</status><profile_type>custom</profile_type></registration>");
  };
  Register();
  ASSERT_TRUE(outcome.status);
  EXPECT_EQ(outcome.response.ProfileType, "custom");
}

TEST_F(RegisterGatewayTest, ReportsEveryOtherOutcome) {
  struct Case {
    std::string name;
    HttpReply reply;
    std::string printed;
    std::string error;
    std::string status;  // of the returned answer
  } cases[] = {
      {"refused",
       Respond(200, "OK",
               "<registration><status>invalid</status><errorMessage>Token expired</errorMessage>"
               "<client_id>c</client_id></registration>"),
       "Registration Status  invalid\nError: Token expired\n", "registration failed", "invalid"},
      // The cloud's texts cannot move the cursor or retitle the terminal; the answer keeps them.
      {"escape sequences in the status and the message",
       Respond(200, "OK",
               "<registration><status>in\x1b[2Jvalid</status><errorMessage>Bad\x1b]0;owned\x07 "
               "token\r\x1b[1A</errorMessage></registration>"),
       "Registration Status  in?[2Jvalid\nError: Bad?]0;owned? token??[1A\n", "registration failed",
       "in\x1b[2Jvalid"},
      {"not exactly valid",
       Respond(200, "OK", "<registration><status>Valid</status></registration>"),
       "Registration Status  Valid\nError: \n", "registration failed", "Valid"},
      {"valid with a notice",
       Respond(200, "OK",
               "<registration><status>valid</status><errorMessage>Quota "
               "low</errorMessage></registration>"),
       "Registration Status  valid\nGateway registration successful with following "
       "errors.\nErrorMessage: Quota low\n",
       "", "valid"},
      {"wrong root element", Respond(200, "OK", "<html><status>valid</status></html>"),
       "Error:  expected element type <registration> but have <html>\nRegistration Status  "
       "\nError: \n",
       "registration failed", ""},
      // The parse error quotes the answer's root element, made printable.
      {"a root element with control characters",
       Respond(200, "OK", "<x\x9b\xc2\x85>valid</x\x9b\xc2\x85>"),
       "Error:  expected element type <registration> but have <x?"
       "?>\nRegistration Status  "
       "\nError: \n",
       "registration failed", ""},
      {"cut short", Respond(200, "OK", "<registration><status>valid</status><api_key>k"),
       "Error:  Start-end tags mismatch at offset 45\nRegistration Status  \nError: \n",
       "registration failed", ""},
      {"huge",
       test_support::HttpReply{
           .data =
               "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<registration><status>valid</status>",
           .pause = {},
           .after_pause = {},
           .filler = 64 << 20,
           .hold_open = false},
       "Error:  response body exceeds 4 MiB\nRegistration Status  \nError: \n",
       "registration failed", ""},
      {"server error", Respond(500, "Internal Server Error", kValidAnswer),
       "Gateway registation failed with registation response  500\n",
       "Failed to register the gateway, server responded with http code : 500", ""},
      {"not found", Respond(404, "Not Found", ""),
       "Gateway registation failed with registation response  404\n",
       "Failed to register the gateway, server responded with http code : 404", ""},
      // Every form of a status line counts by its code.
      {"switching protocols",
       test_support::HttpReply{.data = "HTTP/1.1 101\r\n\r\n",
                               .pause = {},
                               .after_pause = {},
                               .filler = 0,
                               .hold_open = false},
       "Gateway registation failed with registation response  101\n",
       "Failed to register the gateway, server responded with http code : 101", ""},
      {"a status line in lower case",
       test_support::HttpReply{.data = "http/1.1 503 Service Unavailable\r\nContent-Length: "
                                       "0\r\n\r\n",
                               .pause = {},
                               .after_pause = {},
                               .filler = 0,
                               .hold_open = false},
       "Gateway registation failed with registation response  503\n",
       "Failed to register the gateway, server responded with http code : 503", ""},
      // Only 200 is read: a valid answer under another success or a redirect is not parsed.
      {"created", Respond(201, "Created", kValidAnswer),
       "Gateway registation failed with registation response  201\n",
       "Failed to register the gateway, server responded with http code : 201", ""},
      {"redirect",
       test_support::HttpReply{.data = "HTTP/1.1 302 Found\r\nLocation: https://elsewhere.test/\r\n"
                                       "Content-Length: " +
                                       std::to_string(std::string(kValidAnswer).size()) +
                                       "\r\n\r\n" + kValidAnswer,
                               .pause = {},
                               .after_pause = {},
                               .filler = 0,
                               .hold_open = false},
       "Gateway registation failed with registation response  302\n",
       "Failed to register the gateway, server responded with http code : 302", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply = [&](const HttpRequest&) { return c.reply; };
    EXPECT_EQ(Register(), c.printed);
    EXPECT_EQ(outcome.status ? "" : outcome.status.error().message, c.error);
    EXPECT_EQ(outcome.response.Status, c.status);
  }
}

TEST_F(RegisterGatewayTest, ReportsAFailedExchange) {
  const int closed = test_support::FreeLoopbackPort();
  test_support::FakeContext host("", system::MapEnvironment(network));
  auto result = RegisterGateway(host.context, "localhost:" + std::to_string(closed), "t", "", "",
                                "", "", "gw");
  const std::string out = host.Out();
  ASSERT_FALSE(result.status);
  EXPECT_EQ(out, "Gateway registation failed with error  " + result.status.error().message + "\n");
  EXPECT_NE(out.find(std::to_string(closed)), std::string::npos) << out;
  EXPECT_EQ(result.response.Status, "");
}

TEST_F(RegisterGatewayTest, RegistersThroughTinyproxy) {
  const int closed = test_support::FreeLoopbackPort();
  test_support::Tinyproxy proxy("zelkora", "s3cret", {server.port(), closed});

  EXPECT_EQ(Register(proxy.Url(), "zelkora", "s3cret"), "Registration Status  valid\n")
      << proxy.Log();
  EXPECT_TRUE(outcome.status);
  EXPECT_EQ(server.requests().size(), 1u);

  const std::string refused = Register(proxy.Url(), "zelkora", "wrong");
  EXPECT_EQ(refused, "Gateway registation failed with error  opening a tunnel to localhost port " +
                         std::to_string(server.port()) +
                         " through the proxy 127.0.0.1: CONNECT tunnel failed, response 401\n");
  EXPECT_FALSE(outcome.status);

  // A proxy URL that does not parse is reported, and the registration goes out directly.
  EXPECT_EQ(Register("http://127.0.0.1:" + std::string("port/"), "zelkora", "s3cret"),
            "Failed to Parse Proxy url. Proxy won't work\nRegistration Status  valid\n");
  EXPECT_TRUE(outcome.status);
  EXPECT_EQ(server.requests().size(), 2u);
}

// A proxy that refuses an anonymous CONNECT outright (403, no challenge): the Basic login on
// the first CONNECT lets the registration through.
TEST_F(RegisterGatewayTest, RegistersThroughAProxyThatRefusesAnonymousRequests) {
  test_support::RecordingProxy proxy;
  proxy.RefuseAnonymous();
  EXPECT_EQ(Register(proxy.Url(), "zelkora", "s3cret"), "Registration Status  valid\n");
  EXPECT_TRUE(outcome.status);
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_NE(proxy.heads()[0].find("\r\nProxy-Authorization: Basic emVsa29yYTpzM2NyZXQ=\r\n"),
            std::string::npos)
      << proxy.heads()[0];
  EXPECT_EQ(server.requests().size(), 1u);
}

// The Basic login goes on the first CONNECT. A proxy that refuses it with a challenge of
// another scheme gets the same credentials in that scheme (after a CONNECT without any, which
// fetches the challenge that scheme's login answers); one that asks for Basic again has refused
// them.
TEST_F(RegisterGatewayTest, ReportsAProxyThatWantsOtherCredentials) {
  const std::string error = "opening a tunnel to localhost port " + std::to_string(server.port()) +
                            " through the proxy 127.0.0.1: CONNECT tunnel failed, response 407";
  struct Case {
    std::string challenge;
    std::vector<std::string> logins;  // the beginning of each CONNECT's credentials, or ""
  } cases[] = {
      {"Basic realm=\"corp\"", {"Basic emVsa29yYTpvbGQ="}},
      {"Digest realm=\"corp\", nonce=\"bm9uY2U=\", qop=\"auth\"",
       {"Basic emVsa29yYTpvbGQ=", "", "Digest username=\"zelkora\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.challenge);
    test_support::RecordingProxy proxy(
        "HTTP/1.1 407 Proxy Authentication Required\r\n"
        "Proxy-Authenticate: " +
        c.challenge + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(Register(proxy.Url(), "zelkora", "old"),
              "Gateway registation failed with error  " + error + "\n");
    ASSERT_FALSE(outcome.status);
    EXPECT_EQ(outcome.status.error().message, error);
    const auto heads = proxy.heads();
    ASSERT_EQ(heads.size(), c.logins.size());
    for (size_t i = 0; i < heads.size(); ++i)
      EXPECT_EQ(heads[i].find("\r\nProxy-Authorization: " + c.logins[i]) != std::string::npos,
                !c.logins[i].empty())
          << heads[i];
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RegisterGatewayTest, ReportsAProxyThatCannotReachTheCloud) {
  test_support::Tinyproxy proxy("zelkora", "pw", {});
  const int closed = test_support::FreeLoopbackPort();
  test_support::FakeContext host("", system::MapEnvironment(network));
  auto result = RegisterGateway(host.context, "localhost:" + std::to_string(closed), "t",
                                proxy.Url(), "zelkora", "pw", "", "gw");
  const std::string out = host.Out();
  ASSERT_FALSE(result.status);
  EXPECT_TRUE(out.starts_with(
      "Gateway registation failed with error  opening a tunnel to "
      "localhost port " +
      std::to_string(closed) + " through the proxy 127.0.0.1: CONNECT tunnel failed, response "))
      << out;
}

}  // namespace
}  // namespace zelkora::cloud
