#include "cloud/http_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>

#include "cloud/byte_stream.h"
#include "cloud/http_message.h"
#include "cloud/proxy_url.h"
#include "crypto/base64.h"
#include "system/text.h"

namespace zelkora::cloud {

namespace {

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsHostNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// "%3A" -> ":"; a "%" that does not start an escape stays as it is.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Where a request goes: host (an IPv6 address without brackets), port, and what the request
// line and the Host header carry.
struct Target {
  std::string host;
  int port = 443;
  std::string path;       // path and query, at least "/"
  std::string authority;  // host, bracketed when IPv6, with ":port"
  std::string host_header;
};

Result<Target> ParseHttpsUrl(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return Fail("invalid URL: no scheme");
  if (system::AsciiLower(url.substr(0, separator)) != "https")
    return Fail("unsupported URL scheme \"" + std::string(url.substr(0, separator)) +
                "\": only https is spoken");
  std::string_view rest = url.substr(separator + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view remainder =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  remainder = remainder.substr(0, remainder.find('#'));
  if (authority.find('@') != std::string_view::npos)
    return Fail("invalid URL: credentials in the address are not supported");

  Target target;
  std::string_view host = authority, port;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return Fail("invalid URL: bad host name");
    std::string_view after = host.substr(close + 1);
    host = host.substr(1, close - 1);
    unsigned char buffer[16];
    if (inet_pton(AF_INET6, std::string(host).c_str(), buffer) != 1)
      return Fail("invalid URL: bad host name");
    if (!after.empty() && after[0] != ':') return Fail("invalid URL: bad host name");
    if (!after.empty()) port = after.substr(1);
  } else {
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostNameChar))
      return Fail("invalid URL: bad host name");
  }
  if (!port.empty()) {
    const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
                          return c >= '0' && c <= '9';
                        });
    target.port = digits ? std::atoi(std::string(port).c_str()) : 0;
    if (target.port < 1 || target.port > 65535)
      return Fail("invalid URL: the port is not a number from 1 to 65535");
  }
  if (!std::all_of(remainder.begin(), remainder.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
    return Fail("invalid URL: characters that must be escaped");

  target.host = system::AsciiLower(host);
  target.path = remainder.empty() || remainder[0] == '?' ? "/" + std::string(remainder)
                                                         : std::string(remainder);
  const std::string bracketed =
      target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
  target.authority = bracketed + ":" + std::to_string(target.port);
  target.host_header = target.port == 443 ? bracketed : target.authority;
  return target;
}

// A request checked and written out before any connection is opened, so that a request that
// cannot be formed sends nothing.
struct PreparedRequest {
  Target target;
  std::string text;
  bool expects_body = true;  // false for HEAD
};

Result<PreparedRequest> PrepareRequest(const std::string& url, const std::string& method,
                                       const std::optional<std::string>& body,
                                       const std::map<std::string, std::string>& headers) {
  if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar))
    return Fail("invalid method \"" + method + "\"");
  auto target = ParseHttpsUrl(url);
  if (!target) return std::unexpected(target.error());

  std::map<std::string, std::string> canonical;
  for (const auto& [name, value] : headers) {
    std::string key = CanonicalHeaderKey(name);
    if (key.empty() || !std::all_of(key.begin(), key.end(), IsTokenChar))
      return Fail("invalid header field name \"" + name + "\"");
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return Fail("invalid header field value for \"" + key + "\"");
    canonical[key] = value;
  }
  // The length is always the body's own; a given one could only contradict it.
  canonical.erase("Content-Length");
  canonical.erase("Transfer-Encoding");
  canonical.try_emplace("Host", target->host_header);
  canonical.try_emplace("User-Agent", kUserAgent);
  const bool sends_body = body.has_value() || (method != "GET" && method != "HEAD");
  if (sends_body) canonical["Content-Length"] = std::to_string(body ? body->size() : 0);

  PreparedRequest request;
  request.text = method + " " + target->path + " HTTP/1.1\r\n";
  for (const auto& [name, value] : canonical)
    request.text += value.empty() ? name + ":\r\n" : name + ": " + value + "\r\n";
  request.text += "\r\n";
  if (body) request.text += *body;
  request.expects_body = method != "HEAD";
  request.target = *std::move(target);
  return request;
}

// The proxy, if any, that carries the request, with the credentials it is given.
struct ProxyChoice {
  std::optional<ProxyUrl> proxy;  // none: direct
  std::optional<std::pair<std::string, std::string>> credentials;
  bool whole_exchange_limited = false;  // the operator named the proxy
};

Result<ProxyChoice> ChooseProxy(const std::string& proxyUrl, const std::string& proxyUserName,
                                const std::string& proxyPassword, const Target& target) {
  ProxyChoice choice;
  if (!proxyUrl.empty()) {
    choice.whole_exchange_limited = true;
    if (auto proxy = ParseProxyUrl(proxyUrl)) {
      choice.proxy = *proxy;
      choice.credentials = std::pair(proxyUserName, proxyPassword);
    } else {
      std::cout << kBadProxyUrlMessage << std::endl;
    }
    return choice;
  }
  auto proxy = EnvironmentProxyFor(ReadProxyEnvironment(), target.host, target.port);
  if (!proxy) return std::unexpected(proxy.error());
  if (*proxy) {
    choice.proxy = **proxy;
    if (const std::string& info = (*proxy)->userinfo; !info.empty()) {
      const auto colon = info.find(':');
      choice.credentials =
          std::pair(PercentDecode(info.substr(0, colon)),
                    colon == std::string::npos ? "" : PercentDecode(info.substr(colon + 1)));
    }
  }
  return choice;
}

// The time limits of each phase of one exchange.
struct Limits {
  WaitLimit reach;  // name lookup, TCP connect, and the proxy's part
  std::chrono::milliseconds handshake{};
  std::string handshake_reason;
  WaitLimit exchange;  // the request and the answer
};

Limits LimitsFor(const ProxyChoice& choice, const HttpSettings& settings) {
  Limits limits;
  if (choice.whole_exchange_limited) {
    WaitLimit whole;
    whole.deadline = SteadyClock::now() + settings.proxied_exchange_timeout;
    whole.deadline_reason = TimedOutAfter("operation", settings.proxied_exchange_timeout);
    limits.reach = limits.exchange = whole;
    return limits;
  }
  limits.reach.deadline = SteadyClock::now() + settings.connect_timeout;
  limits.reach.deadline_reason = TimedOutAfter("connection", settings.connect_timeout);
  limits.handshake = settings.tls_handshake_timeout;
  limits.handshake_reason = TimedOutAfter("TLS handshake", settings.tls_handshake_timeout);
  limits.exchange.idle =
      std::chrono::duration_cast<std::chrono::milliseconds>(settings.stall_timeout);
  limits.exchange.idle_reason =
      "nothing moved for " + std::to_string(settings.stall_timeout.count()) + " s";
  return limits;
}

std::optional<std::string> BasicCredentials(const ProxyChoice& choice) {
  if (!choice.credentials) return std::nullopt;
  return crypto::Base64Encode(choice.credentials->first + ":" + choice.credentials->second);
}

// A connection through which the server's TLS session can start: straight to the server, or a
// tunnel through the chosen proxy.
Result<std::unique_ptr<ByteStream>> ReachServer(const Target& target, const ProxyChoice& choice,
                                                const HttpSettings& settings,
                                                const WaitLimit& limit) {
  if (!choice.proxy) {
    auto addresses = ResolveHost(target.host, target.port, settings.resolve, limit, "host");
    if (!addresses) return std::unexpected(addresses.error());
    auto socket = SocketStream::Connect(
        *addresses, target.host + " port " + std::to_string(target.port), limit);
    if (!socket) return std::unexpected(socket.error());
    return std::unique_ptr<ByteStream>(std::move(*socket));
  }

  const ProxyUrl& proxy = *choice.proxy;
  const bool socks = proxy.scheme == "socks5" || proxy.scheme == "socks5h";
  if (!socks && proxy.scheme != "http" && proxy.scheme != "https")
    return Fail("unsupported proxy scheme \"" + proxy.scheme + "\"");
  auto addresses = ResolveHost(proxy.host, proxy.port, settings.resolve, limit, "proxy");
  if (!addresses) return std::unexpected(addresses.error());
  auto socket = SocketStream::Connect(
      *addresses, "proxy " + proxy.host + " port " + std::to_string(proxy.port), limit);
  if (!socket) return std::unexpected(socket.error());
  std::unique_ptr<ByteStream> stream = std::move(*socket);
  if (proxy.scheme == "https") {
    auto context = ClientTlsContext();
    if (!context) return std::unexpected(context.error());
    auto tls = TlsStream::Open(std::move(stream), context->get(), proxy.host, limit);
    if (!tls) return std::unexpected(tls.error());
    stream = std::move(*tls);
  }
  Status tunnel;
  if (socks) {
    SocksRequest request{target.host, target.port, proxy.scheme == "socks5h", {}, {}};
    if (choice.credentials) std::tie(request.user, request.password) = *choice.credentials;
    tunnel = OpenSocksTunnel(*stream, request, settings.resolve, limit);
  } else {
    tunnel = OpenConnectTunnel(*stream, target.authority, BasicCredentials(choice), limit);
  }
  if (!tunnel) return std::unexpected(tunnel.error());
  return stream;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

Result<HttpResponse> doHttp(const std::string& url, const std::string& method,
                            const std::optional<std::string>& body,
                            const std::map<std::string, std::string>& headers,
                            const std::string& proxyUrl, const std::string& proxyUserName,
                            const std::string& proxyPassword, const HttpSettings& settings) {
  auto request = PrepareRequest(url, method, body, headers);
  if (!request) return std::unexpected(request.error());
  auto choice = ChooseProxy(proxyUrl, proxyUserName, proxyPassword, request->target);
  if (!choice) return std::unexpected(choice.error());
  Limits limits = LimitsFor(*choice, settings);

  auto reached = ReachServer(request->target, *choice, settings, limits.reach);
  if (!reached) return std::unexpected(reached.error());
  auto context = ClientTlsContext();
  if (!context) return std::unexpected(context.error());
  WaitLimit handshake = limits.reach;
  if (!choice->whole_exchange_limited) {
    handshake.deadline = SteadyClock::now() + limits.handshake;
    handshake.deadline_reason = limits.handshake_reason;
  }
  auto server =
      TlsStream::Open(*std::move(reached), context->get(), request->target.host, handshake);
  if (!server) return std::unexpected(server.error());

  if (auto sent = (*server)->Write(request->text, limits.exchange); !sent)
    return std::unexpected(sent.error());
  AnswerReader reader(**server);
  return ReadResponse(reader, request->expects_body, settings.max_body, limits.exchange);
}

}  // namespace zelkora::cloud
