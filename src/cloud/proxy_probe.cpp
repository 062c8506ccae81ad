#include "cloud/proxy_probe.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "cloud/curl_library.h"
#include "cloud/curl_setup.h"
#include "cloud/http_client.h"

namespace zelkora::cloud {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProxyConnectionError = "Proxy connection error";

// `url` as the CONNECT target: it keeps the port it names (a registry on 5000, a cloud on 8443),
// and gets 443 otherwise.
std::string ConnectAuthority(const std::string& url) {
  return SplitHostPort(url).port.empty() ? url + ":443" : url;
}

// What the callbacks of one probe share: the phase it reached and the limit of that phase.
struct Probe {
  explicit Probe(const ProbeLimits& of) : limits(of) {
    phases.connect_limit = of.connect;
    phases.handshake_limit = of.handshake;
  }

  ProbeLimits limits;
  OperatorRoots roots;   // every TLS context of the probe's handle reads them
  ConnectPhases phases;  // reaching the proxy, and the handshake with an HTTPS proxy
  OpenSockets sockets;
  std::optional<Clock::time_point> sent_at;  // the request went out
  std::size_t head_bytes = 0;                // of the proxy's answer
  ProxyChallenges challenges;                // in the proxy's answer
  // A second attempt ends by the answer limit of the first request.
  std::optional<Clock::time_point> deadline;

  // Forgets the first attempt's progress; the second must end by `end`.
  void Restart(Clock::time_point end) {
    phases.start = Clock::now();
    phases.connected_at.reset();
    sent_at.reset();
    head_bytes = 0;
    challenges = {};
    deadline = end;
  }
};

// The proxy's answer head is bounded like any other.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* probe = static_cast<Probe*>(user);
  probe->head_bytes += size * count;
  if (probe->head_bytes > kProbeMaxAnswerHead) return 0;
  probe->challenges.Note(std::string_view(data, size * count));
  return size * count;
}

// Only the moment the request head goes out is wanted; nothing is logged.
int OnDebug(CURL*, curl_infotype type, char*, size_t, void* user) {
  auto* probe = static_cast<Probe*>(user);
  if (type == CURLINFO_HEADER_OUT && !probe->sent_at) probe->sent_at = Clock::now();
  return 0;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* probe = static_cast<Probe*>(user);
  const auto now = Clock::now();
  if (probe->deadline && now > *probe->deadline) return 1;
  if (probe->sent_at) return now - *probe->sent_at > probe->limits.answer ? 1 : 0;
  return probe->phases.Check(now, probe->sockets) == LateStep::none ? 0 : 1;
}

// A connect-only transfer with the probe's limits: nothing is sent once the connection (and,
// through a proxy, the tunnel) stands.
EasyHandle ConnectOnly(const std::string& url, Probe& probe) {
  EasyHandle handle(sym_curl_easy_init());
  if (!handle) return handle;
  CURL* h = handle.get();
  sym_curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  sym_curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  sym_curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  sym_curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  DoNotWaitForTheResolver(h);
  sym_curl_easy_setopt(h, CURLOPT_PROXY, "");
  sym_curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  sym_curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  // Where libcurl cannot take the operator's roots, the probe's handshake fails on its own and
  // says so; nothing more to report here.
  (void)VerifyServer(h, probe.roots);
  const auto all = probe.limits.connect + probe.limits.handshake + probe.limits.answer;
  sym_curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(all.count()));
  TrackSockets(h, probe.sockets);
  sym_curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  sym_curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  sym_curl_easy_setopt(h, CURLOPT_XFERINFODATA, &probe);
  sym_curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  sym_curl_easy_setopt(h, CURLOPT_HEADERDATA, &probe);
  sym_curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  sym_curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, OnDebug);
  sym_curl_easy_setopt(h, CURLOPT_DEBUGDATA, &probe);
  return handle;
}

// True when libcurl can take `url` as the request's URL: its host checks are stricter than
// IsValidProbeTarget's ("%", quotes and most punctuation are refused).
bool CurlTakesUrl(const std::string& url) {
  UrlHandle parsed(sym_curl_url());
  return parsed && sym_curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
}

void ApplyTlsConfig(CURL* h, const TlsConfig& config) {
  sym_curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, config.verifyChain ? 1L : 0L);
  sym_curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, config.verifyName ? 2L : 0L);
  if (config.tls12OrLater)
    sym_curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
}

}  // namespace

TlsConfig getTlsConfig(const std::string& serverName) { return TlsConfig{serverName}; }

bool IsValidProbeTarget(std::string_view url) {
  // The port, when there is one, is already known to be a number in range.
  const std::string port = SplitHostPort(url).port;
  if (!port.empty()) url.remove_suffix(port.size() + 1);
  if (url.empty()) return false;
  if (url.front() == '[') {
    if (url.back() != ']' || url.size() < 3) return false;
    std::string inner(url.substr(1, url.size() - 2));
    unsigned char buffer[16];
    return inet_pton(AF_INET6, inner.c_str(), buffer) == 1;
  }
  return std::all_of(url.begin(), url.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
  });
}

Status ProbeProxyTunnel(const system::Environment& environment, const std::string& url,
                        const std::string& proxyIp, const std::string& proxyPort,
                        const std::string& protocol, const std::string& userName,
                        const std::string& password, const ProbeLimits& limits) {
  const int port = system::ParsePort(proxyPort).value_or(0);
  const bool plain = protocol == "http";
  const std::string host = proxyIp.find(':') != std::string::npos ? "[" + proxyIp + "]" : proxyIp;
  const std::string proxy = (plain ? "http://" : "https://") + host + ":" + std::to_string(port);
  const std::string target_url = "https://" + ConnectAuthority(url);
  // The proxy's address stands in a URL: it must not be able to add anything to it.
  const bool address_ok =
      !proxyIp.empty() && std::all_of(proxyIp.begin(), proxyIp.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
               c == ':';
      });
  if (port < 1 || port > 65535 || !address_ok) return Fail(kProxyConnectionError);
  // Without libcurl the proxy cannot be reached, whatever the reason.
  if (!LoadLibcurl()) return Fail(kProxyConnectionError);

  Probe probe(limits);
  probe.roots = ReadOperatorRoots(environment);
  // A plain http:// target through the tunnel: libcurl opens the tunnel and, being asked to
  // connect only, sends nothing through it.
  const std::string tunnel_url = "http://" + ConnectAuthority(url);
  if (!IsValidProbeTarget(url) || !CurlTakesUrl(tunnel_url)) {
    // No request can be formed; whether the proxy could be reached still decides the line.
    EasyHandle handle = ConnectOnly(proxy, probe);
    const bool reached = handle && sym_curl_easy_perform(handle.get()) == CURLE_OK;
    return Fail(reached ? "Unable to connect to host " + target_url : kProxyConnectionError);
  }

  EasyHandle handle = ConnectOnly(tunnel_url, probe);
  if (!handle) return Fail(kProxyConnectionError);
  CURL* h = handle.get();
  sym_curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  sym_curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
  Slist proxy_headers(sym_curl_slist_append(nullptr, "Proxy-Connection:"));
  sym_curl_easy_setopt(h, CURLOPT_PROXYHEADER, proxy_headers.get());
  if (!plain) ApplyTlsConfig(h, getTlsConfig(proxyIp));
  const bool login = !userName.empty() && !password.empty();
  if (login) UseProxyLogin(h, userName, password, ProxyLogin::basic);
  CURLcode rc = sym_curl_easy_perform(h);
  // A proxy that refused the Basic login and offers another scheme: a second CONNECT in that
  // scheme, answered within the first request's answer limit.
  if (login && probe.sent_at && WantsAnotherLogin(h, rc, probe.challenges)) {
    if (EasyHandle again = SecondLoginAttempt(h, userName, password); again) {
      const auto deadline = *probe.sent_at + probe.limits.answer;
      handle = std::move(again);
      h = handle.get();
      probe.Restart(deadline);
      rc = sym_curl_easy_perform(h);
    }
  }
  long code = 0;
  sym_curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &code);
  if (rc == CURLE_OK && code == 200) return {};
  if (code >= 100 && code <= 999 && code != 200)
    return Fail("invalid response from proxy server. code: " + std::to_string(code));
  if (probe.sent_at) return Fail("Unable to connect to host " + target_url);
  return Fail(kProxyConnectionError);
}

}  // namespace zelkora::cloud
