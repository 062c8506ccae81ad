/*
 * Feeds tables of text to ParsePort and SplitHostPort and compares the results. ParsePort yields a
 * number or nothing, while SplitHostPort keeps both halves as text and leaves the port empty when
 * it finds none. A port that ParsePort refuses, such as 0 or 65536, also keeps SplitHostPort from
 * splitting.
 */
#include "system/host_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace zelkora::system {
namespace {

TEST(ParsePort, TakesOneToFiveDigitsFromOneTo65535) {
  // Length and value are limited separately: 08080 has five digits and reads as decimal 8080,
  // whereas 000443 is refused for its sixth digit although 443 is in range.
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"1", 1},
      {"443", 443},
      {"65535", 65535},
      {"08080", 8080},
      {"0", std::nullopt},
      {"00000", std::nullopt},
      {"65536", std::nullopt},
      {"99999", std::nullopt},
      {"000443", std::nullopt},
      {"", std::nullopt},
      {"+443", std::nullopt},
      {"-1", std::nullopt},
      {" 443", std::nullopt},
      {"443 ", std::nullopt},
      {"4a3", std::nullopt},
      {"https", std::nullopt},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(ParsePort(text), port) << text;
}

TEST(SplitHostPort, SeparatesAPortFromTheHost) {
  // Brackets are stripped when the whole form fits: [::1]:8443 gives ::1 and 8443, but [::1]x
  // keeps them. Without brackets, a second colon means that no port is taken, so a:b:80 stays
  // whole.
  struct Case {
    std::string address, host, port;
  } cases[] = {
      {"registry.local:5000", "registry.local", "5000"},
      {"cloud.example:8443", "cloud.example", "8443"},
      {"10.0.0.5:65535", "10.0.0.5", "65535"},
      {"[::1]:8443", "::1", "8443"},
      {"[2001:db8::1]", "2001:db8::1", ""},
      {"registry.local", "registry.local", ""},
      {"kubernetes.default", "kubernetes.default", ""},
      {"", "", ""},
      // Not a port: the whole text is the host, as given.
      {"::1", "::1", ""},
      {"2001:db8::1:443", "2001:db8::1:443", ""},
      {"host:", "host:", ""},
      {"host:0", "host:0", ""},
      {"host:65536", "host:65536", ""},
      {"host:123456", "host:123456", ""},
      {"host:https", "host:https", ""},
      {"host:80/path", "host:80/path", ""},
      {"a:b:80", "a:b:80", ""},
      {"[::1]:", "[::1]:", ""},
      {"[::1]x", "[::1]x", ""},
      {"[::1", "[::1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const HostPort split = SplitHostPort(c.address);
    EXPECT_EQ(split.host, c.host);
    EXPECT_EQ(split.port, c.port);
  }
}

TEST(SplitHostPort, ReadsBothForms) {
  // The host may be empty, as in :9500, and is not checked to be an address: the last case puts
  // the text RunCommand outputs for a failed command in brackets, and 9500 is still split off.
  const struct {
    std::string address;
    std::pair<std::string, std::string> split;
  } cases[] = {
      {"10.43.0.5:9500", std::pair{"10.43.0.5", "9500"}},
      {"[fd00::10]:9500", std::pair{"fd00::10", "9500"}},
      {"[::1]:80", std::pair{"::1", "80"}},
      {":9500", std::pair{"", "9500"}},
      {"fd00::10:9500", std::pair{"fd00::10:9500", ""}},
      {"[fd00::10]9500", std::pair{"[fd00::10]9500", ""}},
      {"[fd00::10", std::pair{"[fd00::10", ""}},
      {"10.43.0.5", std::pair{"10.43.0.5", ""}},
      {"10.43.0.5:", std::pair{"10.43.0.5:", ""}},
      {"[Failed to execute command : ]:9500", std::pair{"Failed to execute command : ", "9500"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const HostPort split = SplitHostPort(c.address);
    EXPECT_EQ(split.host, c.split.first);
    EXPECT_EQ(split.port, c.split.second);
  }
}

}  // namespace
}  // namespace zelkora::system
