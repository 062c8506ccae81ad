#include "cloud/proxy_url.h"

#include <gtest/gtest.h>

#include "support/network_env.h"

namespace zelkora::cloud {
namespace {

TEST(ParseProxyUrl, AcceptsWhatTheInstallSettingsForm) {
  struct Case {
    std::string text;
    std::optional<std::string> address;  // nothing: unparsable
  } cases[] = {
      {"http://10.0.0.5:3128/", "http://10.0.0.5:3128"},
      {"https://proxy.example.com:8443/", "https://proxy.example.com:8443"},
      {"HTTP://Proxy.Example.com:80", "http://proxy.example.com:80"},
      {"http://proxy.example.com/", "http://proxy.example.com:80"},
      {"https://proxy.example.com", "https://proxy.example.com:443"},
      {"http://[::1]:3128/", "http://[::1]:3128"},
      {"http://user:secret@10.0.0.5:3128/", "http://10.0.0.5:3128"},
      {"http://10.0.0.5:abc/", std::nullopt},
      {"http://10.0.0.5:99999/", std::nullopt},
      {"http://10.0.0.5:65536/", std::nullopt},
      {"http://10.0.0.5:65535/", "http://10.0.0.5:65535"},
      {"http://user:p@ss@proxy:3128", "http://proxy:3128"},
      {"http://10.0.0.5:-1/", std::nullopt},
      {"://10.0.0.5:3128/", std::nullopt},
      {"10.0.0.5:3128", std::nullopt},
      {"http://:3128/", std::nullopt},
      {"http://10.0.0.5 :3128/", std::nullopt},
      {"http://bad\r\nhost:3128/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://a<b:3128/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = ParseProxyUrl(c.text);
    ASSERT_EQ(url.has_value(), c.address.has_value());
    if (url) {
      EXPECT_EQ(url->Address(), *c.address);
    }
  }
}

TEST(ParseProxyUrl, KeepsCredentialsApartFromTheAddress) {
  const struct {
    std::string text, userinfo;
  } cases[] = {
      {"http://us%40er:p%3Ass@proxy:3128/", "us%40er:p%3Ass"},
      // A raw "@" in the password: the host is what follows the last one.
      {"http://user:p@ss@proxy:3128", "user:p@ss"},
      {"http://user:p@ss@proxy:3128/path@x", "user:p@ss"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = ParseProxyUrl(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->userinfo, c.userinfo);
    EXPECT_EQ(url->host, "proxy");
    EXPECT_EQ(url->port, 3128);
  }
}

TEST(ProxyUrl, DecodesTheUserNameAndThePassword) {
  const struct {
    std::string userinfo, user, password;
  } cases[] = {
      {"us%40er:p%3Ass", "us@er", "p:ss"},
      {"us%3aer:p%40ss", "us:er", "p@ss"},
      {"user:p@ss", "user", "p@ss"},
      {"user", "user", ""},
      {"user:", "user", ""},
      {":secret", "", "secret"},
      {"a%2:b%zz%", "a%2", "b%zz%"},  // "%" without two hex digits stands for itself
      {"%E2%9C%93:%25%41", "\xe2\x9c\x93", "%A"},
      {"a:b:c", "a", "b:c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userinfo);
    ProxyUrl url;
    url.userinfo = c.userinfo;
    EXPECT_EQ(url.User(), c.user);
    EXPECT_EQ(url.Password(), c.password);
  }
}

TEST(ReadProxyEnvironment, UpperCaseBeforeLowerCaseAndEmptyMeansUnset) {
  struct Case {
    std::optional<std::string> upper, lower, no_upper, no_lower;
    std::string proxy, no_proxy;
  } cases[] = {
      {"http://upper:1", "http://lower:2", "a", "b", "http://upper:1", "a"},
      {std::nullopt, "http://lower:2", std::nullopt, "b", "http://lower:2", "b"},
      {"", "http://lower:2", "", "b", "http://lower:2", "b"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy + " / " + c.no_proxy);
    const auto variables = test_support::Changed({}, {{"HTTPS_PROXY", c.upper},
                                                      {"https_proxy", c.lower},
                                                      {"NO_PROXY", c.no_upper},
                                                      {"no_proxy", c.no_lower}});
    auto env = ReadProxyEnvironment(system::MapEnvironment(variables));
    EXPECT_EQ(env.https_proxy, c.proxy);
    EXPECT_EQ(env.no_proxy, c.no_proxy);
  }
}

TEST(EnvironmentProxyFor, FollowsTheUsualConvention) {
  struct Case {
    std::string no_proxy;
    std::string host;
    int port;
    bool proxied;
  } cases[] = {
      {"", "cloud.example.com", 443, true},
      // Loopback and localhost never go through the proxy.
      {"", "localhost", 443, false},
      {"", "LOCALHOST", 443, false},
      {"", "127.0.0.1", 443, false},
      {"", "127.45.6.7", 443, false},
      {"", "[::1]", 443, false},
      {"", "::ffff:127.0.0.1", 443, false},
      {"*", "cloud.example.com", 443, false},
      {" * ", "cloud.example.com", 443, false},
      {"other.com, *", "cloud.example.com", 443, false},
      // A name covers itself and its subdomains; a leading dot only the subdomains.
      {"example.com", "example.com", 443, false},
      {"example.com", "cloud.example.com", 443, false},
      {"example.com", "badexample.com", 443, true},
      {".example.com", "example.com", 443, true},
      {".example.com", "cloud.example.com", 443, false},
      {"*.example.com", "cloud.example.com", 443, false},
      {"EXAMPLE.COM", "Cloud.Example.Com", 443, false},
      {"foo.com,  example.com ,bar.com", "cloud.example.com", 443, false},
      // Ports narrow an entry.
      {"example.com:443", "cloud.example.com", 443, false},
      {"example.com:8443", "cloud.example.com", 443, true},
      // Addresses and ranges.
      {"10.1.2.3", "10.1.2.3", 443, false},
      {"10.1.2.3", "10.1.2.4", 443, true},
      {"10.1.2.3:443", "10.1.2.3", 443, false},
      {"10.1.2.3/32", "10.1.2.3", 443, false},
      {"10.1.2.3/32", "10.1.2.4", 443, true},
      {"0.0.0.0/0", "203.0.113.9", 443, false},
      {"10.0.0.0/8", "10.200.3.4", 443, false},
      {"10.0.0.0/8", "11.0.0.1", 443, true},
      {"192.168.1.0/24", "192.168.1.77", 443, false},
      {"192.168.1.0/24", "192.168.2.77", 443, true},
      {"fd00::/8", "[fd12::1]", 443, false},
      {"fd00::/8", "[fe80::1]", 443, true},
      {"[2001:db8::1]", "[2001:db8::1]", 443, false},
      {"10.0.0.0/8", "cloud.example.com", 443, true},
      {"garbage/99", "cloud.example.com", 443, true},
      // A final dot names the same host, on either side.
      {"", "localhost.", 443, false},
      {"example.com", "cloud.example.com.", 443, false},
      {"example.com.", "cloud.example.com", 443, false},
      {".example.com.", "cloud.example.com.", 443, false},
      {"example.com.:443", "example.com.", 443, false},
      {"example.com.", "badexample.com.", 443, true},
      {".", "cloud.example.com", 443, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_proxy + " -> " + c.host);
    auto proxy = EnvironmentProxyFor({"http://proxy.corp:3128", c.no_proxy}, c.host, c.port);
    ASSERT_TRUE(proxy);
    ASSERT_EQ(proxy->has_value(), c.proxied);
    if (*proxy) {
      EXPECT_EQ((*proxy)->Address(), "http://proxy.corp:3128");
    }
  }
}

TEST(EnvironmentProxyFor, ReadsAValueWithoutSchemeAsHttpAndRefusesGarbage) {
  auto bare = EnvironmentProxyFor({"proxy.corp:3128", ""}, "cloud.example.com", 443);
  ASSERT_TRUE(bare && *bare);
  EXPECT_EQ((*bare)->Address(), "http://proxy.corp:3128");

  auto bad =
      EnvironmentProxyFor({"http://user:secret@proxy.corp:port", ""}, "cloud.example.com", 443);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid proxy address in HTTPS_PROXY");

  auto none = EnvironmentProxyFor({"", "example.com"}, "cloud.example.com", 443);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace zelkora::cloud
