#include "cloud/proxy_probe.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "cloud/http_client.h"
#include "support/network_env.h"
#include "support/proxy.h"
#include "support/tls_server.h"

namespace zelkora::cloud {
namespace {

using namespace std::chrono_literals;

TEST(IsValidProbeTarget, AcceptsHostNamesAndAddressesOnly) {
  for (const std::string ok : {"registry.example.com", "10.0.0.5", "[2001:db8::1]", "host-1_a",
                               "host:8443", "registry.local:5000", "[::1]:8443"}) {
    EXPECT_TRUE(IsValidProbeTarget(ok)) << ok;
  }
  for (const std::string bad :
       {"", "bad host", "a/b", "a?b", "a#b", "user@host", "a\r\nInjected: 1", "[::1", "[nope]",
        "::1", "host:", "host:0", "host:99999", "host:x", ":8443", "[nope]:8443", "a:b:8443",
        "bad host:8443", "[]:8443"}) {
    EXPECT_FALSE(IsValidProbeTarget(bad)) << bad;
  }
}

class ProbeTest : public ::testing::Test {
 protected:
  // Runs the probe and returns what it printed; the result goes to `passed`.
  std::string Probe(const std::string& url, const std::string& ip, int port,
                    const std::string& protocol, const std::string& user = "",
                    const std::string& password = "") {
    auto probed = ProbeProxyTunnel(system::MapEnvironment(variables), url, ip, std::to_string(port),
                                   protocol, user, password, limits);
    passed = probed.has_value();
    return probed ? "" : probed.error().message + "\n";
  }

  test_support::TestCa ca;
  // The probe's environment.
  std::map<std::string, std::string> variables = test_support::NetworkVariables(ca);
  ProbeLimits limits{2s, 2s, 2s};
  bool passed = false;
};

// The CONNECT request: the target at port 443, Host, User-Agent and, when both are given, Basic
// credentials from the first request on, so that a proxy that refuses an anonymous CONNECT
// outright (403) opens the tunnel.
TEST_F(ProbeTest, AcceptsATunnelTheProxyOpens) {
  const std::string request =
      "CONNECT registry.example.com:443 HTTP/1.1\r\nHost: registry.example.com:443\r\n";
  const std::string agent = "User-Agent: " + std::string(kUserAgent) + "\r\n";
  const std::string login = "Proxy-Authorization: Basic bzpwczpwQHNzIHdvcmQ=\r\n";
  enum class Wants { nothing, basic_challenge, no_anonymous };
  struct Case {
    std::string name, user, password;
    Wants wants;
    std::vector<std::string> heads;
  } cases[] = {
      {"no login given", "", "", Wants::nothing, {request + agent + "\r\n"}},
      {"no login asked", "o:ps", "p@ss word", Wants::nothing, {request + login + agent + "\r\n"}},
      {"Basic asked",
       "o:ps",
       "p@ss word",
       Wants::basic_challenge,
       {request + login + agent + "\r\n"}},
      {"anonymous refused",
       "o:ps",
       "p@ss word",
       Wants::no_anonymous,
       {request + login + agent + "\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::RecordingProxy proxy("HTTP/1.1 200 Connection established\r\n\r\n");
    if (c.wants == Wants::basic_challenge) proxy.DemandBasic();
    if (c.wants == Wants::no_anonymous) proxy.RefuseAnonymous();
    EXPECT_EQ(Probe("registry.example.com", "127.0.0.1", proxy.port(), "http", c.user, c.password),
              "");
    EXPECT_TRUE(passed);
    EXPECT_EQ(proxy.heads(), c.heads);
  }
}

TEST_F(ProbeTest, SendsNoCredentialsUnlessBothAreGiven) {
  for (const auto& [user, password] :
       {std::pair<std::string, std::string>{"ops", ""}, {"", "s3cret"}, {"", ""}}) {
    SCOPED_TRACE(user + ":" + password);
    test_support::RecordingProxy proxy("HTTP/1.1 200 Connection established\r\n\r\n");
    proxy.DemandBasic();
    EXPECT_EQ(Probe("cloud.example", "127.0.0.1", proxy.port(), "http", user, password),
              "invalid response from proxy server. code: 407\n");
    ASSERT_EQ(proxy.heads().size(), 1u);
    EXPECT_EQ(proxy.heads()[0].find("Proxy-Authorization"), std::string::npos);
  }
}

TEST_F(ProbeTest, TunnelsToThePortTheTargetNames) {
  test_support::RecordingProxy proxy("HTTP/1.1 200 Connection established\r\n\r\n");
  EXPECT_EQ(Probe("registry.local:5000", "127.0.0.1", proxy.port(), "http"), "");
  EXPECT_TRUE(passed);
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_TRUE(proxy.heads()[0].starts_with("CONNECT registry.local:5000 HTTP/1.1\r\n"))
      << proxy.heads()[0];

  test_support::RecordingProxy refusing("HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(Probe("[::1]:8443", "127.0.0.1", refusing.port(), "http"),
            "Unable to connect to host https://[::1]:8443\n");
  EXPECT_FALSE(passed);
}

TEST_F(ProbeTest, ReportsEveryOtherAnswer) {
  struct Case {
    std::string answer, printed;
  } cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
       "invalid response from proxy server. code: 407\n"},
      {"HTTP/1.1 204 No Content\r\n\r\n", "invalid response from proxy server. code: 204\n"},
      {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n",
       "invalid response from proxy server. code: 502\n"},
      {"SSH-2.0-OpenSSH_9.2\r\n\r\n", "Unable to connect to host https://cloud.example:443\n"},
      {"HTTP/1.1 200 OK\r\n", "Unable to connect to host https://cloud.example:443\n"},
      {"HTTP/1.1 200 OK\r\n" + std::string(100000, 'x'),
       "Unable to connect to host https://cloud.example:443\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 40));
    test_support::RecordingProxy proxy(c.answer);
    EXPECT_EQ(Probe("cloud.example", "127.0.0.1", proxy.port(), "http"), c.printed);
    EXPECT_FALSE(passed);
  }
}

// The proxy's answer head is read up to 64 KiB: an answer with a longer head is no answer, even
// with a status of 200.
TEST_F(ProbeTest, RefusesAnAnswerWithAnOversizedHead) {
  std::string head = "HTTP/1.1 200 Connection established\r\n";
  for (int i = 0; head.size() <= kProbeMaxAnswerHead; ++i)
    head += "X-Filler-" + std::to_string(i) + ": " + std::string(60, 'f') + "\r\n";
  test_support::RecordingProxy proxy(head + "\r\n");
  EXPECT_EQ(Probe("cloud.example", "127.0.0.1", proxy.port(), "http"),
            "Unable to connect to host https://cloud.example:443\n");
  EXPECT_FALSE(passed);
}

// The proxy's challenge comes late: the second attempt ends by the first request's answer limit.
TEST_F(ProbeTest, ASecondLoginAttemptHasOnlyWhatIsLeftOfTheAnswerLimit) {
  test_support::ScriptedProxy proxy([](const std::string& head) {
    if (head.find("\r\nProxy-Authorization: Basic ") != std::string::npos)
      return test_support::ProxyStep{3s,
                                     "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     "Proxy-Authenticate: Digest realm=\"t\", nonce=\"n1\"\r\n"
                                     "Content-Length: 0\r\nConnection: close\r\n\r\n"};
    // Within a fresh limit, not within what is left of the first.
    return test_support::ProxyStep{2500ms, "HTTP/1.1 200 Connection established\r\n\r\n"};
  });
  limits = {4s, 4s, 4s};
  EXPECT_EQ(Probe("cloud.example", "127.0.0.1", proxy.port(), "http", "u", "p"),
            "Unable to connect to host https://cloud.example:443\n");
  EXPECT_FALSE(passed);
  EXPECT_EQ(proxy.heads().size(), 2u);
}

// Each step has a limit of its own: unequal limits, and an end well before the longer ones.
TEST_F(ProbeTest, GivesUpOnAProxyThatStaysSilent) {
  test_support::SilentListener silent, full;
  full.FillBacklog();
  struct Case {
    std::string name;
    int port;
    std::string protocol;
    ProbeLimits limits;
    std::string printed;
  } cases[] = {
      {"accepts the CONNECT, never answers",
       silent.port(),
       "http",
       {4s, 4s, 300ms},
       "Unable to connect to host https://cloud.example:443\n"},
      {"accepts the connection, no TLS handshake",
       silent.port(),
       "https",
       {4s, 300ms, 4s},
       "Proxy connection error\n"},
      {"never accepts the connection",
       full.port(),
       "http",
       {300ms, 4s, 4s},
       "Proxy connection error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    limits = c.limits;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Probe("cloud.example", "127.0.0.1", c.port, c.protocol), c.printed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(passed);
  }
}

TEST_F(ProbeTest, ReportsAProxyItCannotReach) {
  EXPECT_EQ(Probe("cloud.example", "127.0.0.1", test_support::FreeLoopbackPort(), "http"),
            "Proxy connection error\n");
  EXPECT_FALSE(passed);
  auto probed = ProbeProxyTunnel(system::MapEnvironment(variables), "cloud.example", "127.0.0.1",
                                 "not-a-port", "http", "", "", limits);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().message, "Proxy connection error");
}

// A target that makes no URL is reported as one the proxy cannot reach, once the proxy itself
// is found reachable; nothing is sent.
TEST_F(ProbeTest, ChecksTheTargetAfterConnecting) {
  test_support::RecordingProxy proxy("HTTP/1.1 200 OK\r\n\r\n");
  for (const std::string target : {"bad host\r\nX: y", "cloud%00.example", "cloud%2fexample",
                                   "cloud%2Fexample:8443", "cloud\".example", "cloud'.example"}) {
    SCOPED_TRACE(target);
    const std::string shown = SplitHostPort(target).port.empty() ? target + ":443" : target;
    EXPECT_EQ(Probe(target, "127.0.0.1", proxy.port(), "http"),
              "Unable to connect to host https://" + shown + "\n");
    EXPECT_FALSE(passed);
  }
  EXPECT_TRUE(proxy.heads().empty());
  EXPECT_EQ(Probe("cloud%00.example", "127.0.0.1", test_support::FreeLoopbackPort(), "http"),
            "Proxy connection error\n");
}

TEST_F(ProbeTest, SpeaksTlsForEveryProtocolButLowerCaseHttp) {
  test_support::RecordingProxy tls_proxy("HTTP/1.1 200 OK\r\n\r\n", &ca);
  test_support::RecordingProxy plain_proxy("HTTP/1.1 200 OK\r\n\r\n");
  struct Case {
    std::string protocol, ip;
    bool tls_listener, passes;
  } cases[] = {
      {"https", "127.0.0.1", true, true}, {"HTTP", "localhost", true, true},
      {"", "127.0.0.1", true, true},      {"socks5", "localhost", true, true},
      {"http", "127.0.0.1", false, true}, {"HTTP", "127.0.0.1", false, false},
      {"http", "127.0.0.1", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol + " " + c.ip);
    const int port = c.tls_listener ? tls_proxy.port() : plain_proxy.port();
    const std::string out = Probe("cloud.example", c.ip, port, c.protocol);
    EXPECT_EQ(passed, c.passes) << out;
  }
}

TEST_F(ProbeTest, VerifiesAnHttpsProxy) {
  test_support::TestCa other;
  test_support::RecordingProxy untrusted("HTTP/1.1 200 OK\r\n\r\n", &other);
  EXPECT_EQ(Probe("cloud.example", "127.0.0.1", untrusted.port(), "https"),
            "Proxy connection error\n");

  // The certificate names localhost and 127.0.0.1, not 127.0.0.2.
  test_support::RecordingProxy trusted("HTTP/1.1 200 OK\r\n\r\n", &ca);
  variables.erase("SSL_CERT_FILE");
  EXPECT_EQ(Probe("cloud.example", "127.0.0.1", trusted.port(), "https"),
            "Proxy connection error\n");
  variables = test_support::NetworkVariables(ca);
  EXPECT_EQ(Probe("cloud.example", "127.0.0.2", trusted.port(), "https"),
            "Proxy connection error\n");
  EXPECT_TRUE(untrusted.heads().empty());
  EXPECT_TRUE(trusted.heads().empty());
}

TEST_F(ProbeTest, ReachesATargetOnItsOwnPortThroughTinyproxy) {
  test_support::SilentListener target;
  test_support::Tinyproxy proxy("zelkora", "s3cret", {target.port()});
  EXPECT_EQ(Probe("127.0.0.1:" + std::to_string(target.port()), "127.0.0.1", proxy.port(), "http",
                  "zelkora", "s3cret"),
            "")
      << proxy.Log();
  EXPECT_TRUE(passed);
}

// Port 443 of an address in 127/8 that nothing else uses, for a real proxy to tunnel to.
std::unique_ptr<test_support::SilentListener> ListenOn443(std::string& address) {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 20; ++attempt) {
    address = "127." + std::to_string(100 + random() % 100) + "." + std::to_string(random() % 250) +
              "." + std::to_string(1 + random() % 250);
    try {
      return std::make_unique<test_support::SilentListener>(address, 443);
    } catch (const std::exception&) {
    }
  }
  return nullptr;
}

TEST_F(ProbeTest, WorksAgainstTinyproxy) {
  std::string target;
  auto listener = ListenOn443(target);
  ASSERT_TRUE(listener) << "no free 127.x.y.z:443";
  std::string closed_target = target.substr(0, target.rfind('.')) + ".251";
  test_support::Tinyproxy proxy("zelkora", "s3cret", {443});
  struct Case {
    std::string name, url, user, password, printed;
    bool passes;
  } cases[] = {
      {"tunnel opened", target, "zelkora", "s3cret", "", true},
      {"no credentials", target, "", "", "invalid response from proxy server. code: 407\n", false},
      {"user without password", target, "zelkora", "",
       "invalid response from proxy server. code: 407\n", false},
      {"wrong password", target, "zelkora", "wrong",
       "invalid response from proxy server. code: 401\n", false},
      {"nothing listening", closed_target, "zelkora", "s3cret",
       "invalid response from proxy server. code: 500\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Probe(c.url, "127.0.0.1", proxy.port(), "http", c.user, c.password), c.printed)
        << proxy.Log();
    EXPECT_EQ(passed, c.passes);
  }
}

// squid wants Digest and nothing else: the Basic login of the first CONNECT is refused with a
// Digest challenge, which a second CONNECT answers.
TEST_F(ProbeTest, LogsInToAProxyThatWantsDigest) {
  std::string target;
  auto listener = ListenOn443(target);
  ASSERT_TRUE(listener) << "no free 127.x.y.z:443";
  test_support::Squid proxy("zelkora", "s3cret", {443});
  struct Case {
    std::string name, password, printed;
    bool passes;
  } cases[] = {
      {"the right password", "s3cret", "", true},
      {"a wrong password", "wrong", "invalid response from proxy server. code: 407\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Probe(target, "127.0.0.1", proxy.port(), "http", "zelkora", c.password), c.printed)
        << proxy.Log();
    EXPECT_EQ(passed, c.passes);
  }
}

}  // namespace
}  // namespace zelkora::cloud
