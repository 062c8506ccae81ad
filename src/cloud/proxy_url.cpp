#include "cloud/proxy_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system/environment.h"
#include "system/host_port.h"
#include "system/text.h"

namespace zelkora::cloud {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// True for empty text as well, so callers that need at least one digit check for emptiness
// themselves.
bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// RFC 3986 reg-name characters (with percent escapes), enough to keep anything that could
// split a request line or header out of the host.
bool IsHostChar(char c) {
  // The cast keeps bytes above 0x7f from reaching isalnum as negative values, which is undefined
  // behaviour. Colon, slash, "@" and brackets are absent from the set, so none of them can end up
  // in a host name.
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Compares lower-case text, so the scheme has to be lowered first. The prefix test gives "socks5"
// and "socks5h" port 1080 alike.
int DefaultPort(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme.starts_with("socks")) return 1080;
  return 80;
}

// An address as 16 bytes (IPv4 in its mapped IPv6 form) or nothing.
std::optional<std::array<unsigned char, 16>> ParseIp(std::string_view text) {
  std::string s(text);
  // The zero fill supplies the first ten bytes of the mapped form; only the two 0xff bytes and the
  // four address bytes are then written for IPv4.
  std::array<unsigned char, 16> bytes{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    bytes[10] = bytes[11] = 0xff;
    std::memcpy(bytes.data() + 12, &v4, 4);
    return bytes;
  }
  if (inet_pton(AF_INET6, s.c_str(), bytes.data()) == 1) return bytes;
  return std::nullopt;
}

bool IsMappedV4(const std::array<unsigned char, 16>& ip) {
  return std::all_of(ip.begin(), ip.begin() + 10, [](unsigned char b) { return b == 0; }) &&
         ip[10] == 0xff && ip[11] == 0xff;
}

bool IsLoopback(const std::array<unsigned char, 16>& ip) {
  if (IsMappedV4(ip)) return ip[12] == 127;
  static const std::array<unsigned char, 16> v6_loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 0, 1};
  return ip == v6_loopback;
}

struct Cidr {
  std::array<unsigned char, 16> network;
  int bits;  // counted over the 16-byte form

  bool Contains(const std::array<unsigned char, 16>& ip) const {
    for (int i = 0; i < bits; ++i) {
      int byte = i / 8, shift = 7 - i % 8;
      if (((network[byte] >> shift) & 1) != ((ip[byte] >> shift) & 1)) return false;
    }
    return true;
  }
};

std::optional<Cidr> ParseCidr(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = ParseIp(text.substr(0, slash));
  auto length = text.substr(slash + 1);
  // The three-digit cap keeps atoi far from overflow before the range check below.
  if (!ip || length.empty() || length.size() > 3 || !AllDigits(length)) return std::nullopt;
  int bits = std::atoi(std::string(length).c_str());
  bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
  if (bits > (v4 ? 32 : 128)) return std::nullopt;
  return Cidr{*ip, v4 ? bits + 96 : bits};
}

// True when one NO_PROXY entry sends `host` (lower case, no brackets) directly.
bool Excludes(std::string_view entry, std::string_view host, int port,
              const std::optional<std::array<unsigned char, 16>>& host_ip) {
  if (auto cidr = ParseCidr(entry)) return host_ip && cidr->Contains(*host_ip);
  if (auto ip = ParseIp(entry)) return host_ip && *ip == *host_ip;

  std::string_view name = entry;
  std::string_view entry_port;
  // "name:port", "[v6]:port" or "[v6]"; a bare IPv6 address was handled above.
  if (name.starts_with('[')) {
    auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 < name.size()) {
      if (name[close + 1] != ':') return false;
      entry_port = name.substr(close + 2);
    }
    name = name.substr(1, close - 1);
  } else if (auto colon = name.rfind(':'); colon != std::string_view::npos) {
    entry_port = name.substr(colon + 1);
    name = name.substr(0, colon);
  }
  // "example.com." and "example.com" are one name.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return false;
  if (!entry_port.empty() && system::ParsePort(entry_port) != port) return false;
  if (auto ip = ParseIp(name)) return host_ip && *ip == *host_ip;

  if (name.starts_with("*.")) name.remove_prefix(1);
  if (name.starts_with('.')) return host.size() > name.size() && host.ends_with(name);
  if (host == name) return true;
  return host.size() > name.size() && host.ends_with(name) &&
         host[host.size() - name.size() - 1] == '.';
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && system::HexDigitValue(text[i + 1]) >= 0 &&
        system::HexDigitValue(text[i + 2]) >= 0) {
      // "%40" gives 4 * 16 + 0 = 64, which is "@". Output is not decoded again, so "%2540" becomes
      // "%40".
      decoded += static_cast<char>(system::HexDigitValue(text[i + 1]) * 16 +
                                   system::HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string FirstSet(const system::Environment& environment, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    std::string value = environment.Value(name);
    if (!value.empty()) return value;
  }
  return "";
}

}  // namespace

std::string ProxyUrl::Address() const {
  std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + bracketed + ":" + std::to_string(port);
}

std::string ProxyUrl::User() const {
  // The split comes before decoding, so a "%3A" in the user name becomes a colon without being
  // taken for the separator. Password() likewise splits at the first written colon, leaving later
  // ones in the password.
  return PercentDecoded(userinfo.substr(0, userinfo.find(':')));
}

std::string ProxyUrl::Password() const {
  const auto colon = userinfo.find(':');
  return colon == std::string::npos ? "" : PercentDecoded(userinfo.substr(colon + 1));
}

std::optional<ProxyUrl> ParseProxyUrl(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
      }))
    return std::nullopt;
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, sep);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      }))
    return std::nullopt;

  std::string_view rest = text.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  ProxyUrl url;
  url.scheme = system::AsciiLower(scheme);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }

  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!ParseIp(host) || host.find(':') == std::string_view::npos) return std::nullopt;
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (!std::all_of(host.begin(), host.end(), IsHostChar)) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  if (port.empty()) {
    url.port = DefaultPort(url.scheme);
  } else if (auto number = system::ParsePort(port)) {
    url.port = *number;
  } else {
    return std::nullopt;
  }
  url.host = system::AsciiLower(host);
  return url;
}

ProxyEnvironment ReadProxyEnvironment(const system::Environment& environment) {
  return {FirstSet(environment, "HTTPS_PROXY", "https_proxy"),
          FirstSet(environment, "NO_PROXY", "no_proxy")};
}

Result<std::optional<ProxyUrl>> EnvironmentProxyFor(const ProxyEnvironment& environment,
                                                    std::string_view host_in, int port) {
  std::string host = system::AsciiLower(host_in);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.ends_with('.')) host.pop_back();  // the absolute form of the same name
  if (environment.https_proxy.empty()) return std::nullopt;

  auto host_ip = ParseIp(host);
  // Direct connections are decided before the proxy value is parsed, so a malformed value causes
  // no error for hosts that do not use it.
  if (host == "localhost" || (host_ip && IsLoopback(*host_ip))) return std::nullopt;

  std::string_view list = environment.no_proxy;
  if (Trim(list) == "*") return std::nullopt;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string entry = system::AsciiLower(Trim(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // Skips the gaps left by doubled or trailing commas.
    if (entry.empty()) continue;
    if (entry == "*" || Excludes(entry, host, port, host_ip)) return std::nullopt;
  }

  std::string value(Trim(environment.https_proxy));
  if (value.find("://") == std::string::npos) value = "http://" + value;
  auto proxy = ParseProxyUrl(value);
  // The value may hold credentials, so it is named, not quoted.
  if (!proxy) return Fail("invalid proxy address in HTTPS_PROXY");
  return proxy;
}

}  // namespace zelkora::cloud
