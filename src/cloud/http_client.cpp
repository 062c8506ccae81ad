#include "cloud/http_client.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "cloud/curl_library.h"
#include "cloud/curl_setup.h"
#include "cloud/proxy_url.h"
#include "system/printable_text.h"
#include "system/text.h"

namespace zelkora::cloud {

namespace {

using Clock = std::chrono::steady_clock;

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string Seconds(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// Everything one transfer's callbacks share.
struct Transfer {
  CURL* handle = nullptr;
  std::size_t max_body = kMaxResponseBody;

  std::string status_line;
  long status_code = 0;
  bool head_complete = false;
  std::size_t head_bytes = 0;
  bool head_too_large = false;
  std::string body;
  bool body_too_large = false;

  // The connect and handshake limits, enforced from the progress callback because libcurl's
  // own connect limit spans lookup, TCP, tunnel and handshake together. They start with the
  // first attempt and span both.
  bool limit_phases = false;
  bool through_tunnel = false;
  ConnectPhases phases;
  bool established = false;
  OpenSockets sockets;
  std::string abort_reason;

  // Names for the steps of the exchange, in the errors.
  std::string server_host;  // the server's host
  std::string server;       // its host and port: "cloud.example port 443"
  std::string proxy_host;   // empty without a proxy

  // The proxy's challenges, for a second attempt in the scheme it offers.
  ProxyChallenges challenges;
  // The CONNECT went out to the proxy (through an HTTPS proxy: its handshake is done).
  bool tunnel_requested = false;

  // Forgets what one attempt received, before the next.
  void Restart() {
    status_line.clear();
    status_code = 0;
    head_complete = false;
    head_bytes = 0;
    head_too_large = false;
    body.clear();
    body_too_large = false;
    phases.connected_at.reset();
    established = false;
    abort_reason.clear();
    challenges = {};
    tunnel_requested = false;
    sockets.closed_connected = false;
  }
};

// The step that was under way before the server was reached: the name lookup (no socket made
// yet), the TCP connect, or the proxy's tunnel.
std::string ReachingStep(const Transfer& t) {
  if (t.sockets.made == 0)
    return t.proxy_host.empty() ? "looking up " + t.server_host
                                : "looking up the proxy " + t.proxy_host;
  if (t.proxy_host.empty()) return "connecting to " + t.server;
  if (!t.sockets.AnyConnected()) return "connecting to the proxy " + t.proxy_host;
  return "opening a tunnel to " + t.server + " through the proxy " + t.proxy_host;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  t->head_bytes += length;
  if (t->head_bytes > kMaxResponseHead) {
    t->head_too_large = true;
    return 0;
  }
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (t->head_complete) return length;  // trailers of a chunked body
  // libcurl reads the protocol name in any case.
  if (line.size() >= 5 && system::AsciiLower(line.substr(0, 5)) == "http/") {
    t->status_line = line;
    auto space = line.find(' ');
    t->status_code = 0;
    if (space != std::string_view::npos && line.size() >= space + 4) {
      auto code = line.substr(space + 1, 3);
      if (std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        t->status_code = std::stol(std::string(code));
    }
  } else if (line.empty() && (t->status_code >= 200 || t->status_code == 101)) {
    // Other 1xx answers are interim and another head follows; 101 ends the exchange's HTTP.
    t->head_complete = true;
  }
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t->body.size() + length > t->max_body) {
    t->body_too_large = true;
    return 0;
  }
  t->body.append(data, length);
  return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->limit_phases || t->established) return 0;
  curl_off_t handshake_done = 0;
  sym_curl_easy_getinfo(t->handle, CURLINFO_APPCONNECT_TIME_T, &handshake_done);
  if (handshake_done > 0) {
    t->established = true;
    return 0;
  }
  long tunnel_answer = 0;
  if (t->through_tunnel)
    sym_curl_easy_getinfo(t->handle, CURLINFO_HTTP_CONNECTCODE, &tunnel_answer);
  switch (t->phases.Check(Clock::now(), t->sockets, !t->through_tunnel || tunnel_answer != 0)) {
    case LateStep::connect:
      t->abort_reason = ReachingStep(*t) + ": timed out after " + Seconds(t->phases.connect_limit);
      return 1;
    case LateStep::handshake:
      t->abort_reason = "TLS handshake with " + t->server + ": timed out after " +
                        Seconds(t->phases.handshake_limit);
      return 1;
    case LateStep::none:
      return 0;
  }
  return 0;
}

// Only the proxy's challenges and the moment the CONNECT goes out are read; nothing is logged.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (type == CURLINFO_HEADER_IN) t->challenges.Note(std::string_view(data, size));
  // Through a tunnel the first head out is the CONNECT.
  if (type == CURLINFO_HEADER_OUT) t->tunnel_requested = true;
  return 0;
}

std::string StatusText(const std::string& status_line) {
  auto space = status_line.find(' ');
  return space == std::string::npos ? status_line : status_line.substr(space + 1);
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

namespace {

// The parts of a request that are checked and formed before any handle exists, so that a
// request that cannot be formed sends nothing.
struct PreparedRequest {
  std::string host;  // as the URL names it (IPv6 without brackets), for the proxy choice
  int port = 443;
  Slist headers;
  Slist resolve;
};

Result<PreparedRequest> PrepareRequest(const std::string& url, const std::string& method,
                                       const std::map<std::string, std::string>& headers,
                                       const HttpSettings& settings) {
  if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar))
    return Fail("invalid method \"" + method + "\"");
  if (auto loaded = LoadLibcurl(); !loaded) return std::unexpected(loaded.error());
  UrlHandle parsed(sym_curl_url());
  if (!parsed) return Fail("out of memory");
  if (CURLUcode rc = sym_curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return Fail(std::string("invalid URL: ") + sym_curl_url_strerror(rc));
  PreparedRequest request;
  char* raw_host = nullptr;
  char* raw_port = nullptr;
  sym_curl_url_get(parsed.get(), CURLUPART_HOST, &raw_host, 0);
  sym_curl_url_get(parsed.get(), CURLUPART_PORT, &raw_port, CURLU_DEFAULT_PORT);
  char* raw_scheme = nullptr;
  sym_curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw_scheme, 0);
  const std::string scheme = raw_scheme != nullptr ? raw_scheme : "";
  sym_curl_free(raw_scheme);
  std::string host = raw_host != nullptr ? raw_host : "";
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  request.host = system::AsciiLower(host);
  request.port = raw_port != nullptr ? std::atoi(raw_port) : 443;
  sym_curl_free(raw_host);
  sym_curl_free(raw_port);
  if (system::AsciiLower(scheme) != "https")
    return Fail("unsupported URL scheme \"" + scheme + "\": only https is spoken");

  std::map<std::string, std::string> canonical;
  for (const auto& [name, value] : headers) {
    std::string key = CanonicalHeaderKey(name);
    if (key.empty() || !std::all_of(key.begin(), key.end(), IsTokenChar))
      return Fail("invalid header field name \"" + name + "\"");
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return Fail("invalid header field value for \"" + key + "\"");
    canonical[key] = value;
  }
  bool ok = true;
  for (const auto& [name, value] : canonical)
    ok = ok && Append(request.headers, value.empty() ? name + ";" : name + ": " + value);
  // libcurl would otherwise add a form content type and "Accept: */*", and hold a larger body
  // back waiting for "100 Continue".
  if (!canonical.contains("Content-Type")) ok = ok && Append(request.headers, "Content-Type:");
  if (!canonical.contains("Accept")) ok = ok && Append(request.headers, "Accept:");
  if (!canonical.contains("Expect")) ok = ok && Append(request.headers, "Expect:");
  for (const auto& entry : settings.resolve) ok = ok && Append(request.resolve, entry);
  if (!ok) return Fail("out of memory");
  return request;
}

// The request line, headers, body and the verification of every TLS peer.
Status SetUpRequest(CURL* h, const std::string& url, const std::string& method,
                    const std::optional<std::string>& body, const PreparedRequest& request,
                    const OperatorRoots& roots, char* error_buffer) {
  sym_curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  sym_curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  sym_curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  sym_curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  sym_curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  sym_curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  sym_curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  sym_curl_easy_setopt(h, CURLOPT_HTTPHEADER, request.headers.get());
  if (request.resolve) sym_curl_easy_setopt(h, CURLOPT_RESOLVE, request.resolve.get());

  // Verification of the server and of an HTTPS proxy, against the system's roots.
  sym_curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  sym_curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  sym_curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (auto verified = VerifyServer(h, roots); !verified) return verified;

  if (method == "GET" && !body) {
    sym_curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD" && !body) {
    sym_curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    const std::string& data = body ? *body : std::string();
    sym_curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
    sym_curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, data.c_str());
    if (method != "POST") sym_curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  return {};
}

// Which proxy, if any, carries the request, and with which credentials.
struct ProxyChoice {
  std::string host;     // the proxy's host, for the error texts
  std::string address;  // empty: direct
  std::string scheme;
  std::string user;
  std::string password;
  bool explicit_credentials = false;
  bool whole_exchange_limited = false;  // the operator named the proxy
  bool through_tunnel = false;          // an HTTP(S) proxy from the environment
};

Result<ProxyChoice> ChooseProxy(const system::Context& context, const std::string& proxyUrl,
                                const std::string& proxyUserName, const std::string& proxyPassword,
                                const PreparedRequest& request) {
  ProxyChoice choice;
  if (!proxyUrl.empty()) {
    choice.whole_exchange_limited = true;
    if (auto proxy = ParseProxyUrl(proxyUrl)) {
      choice.address = proxy->Address();
      choice.host = proxy->host;
      choice.scheme = proxy->scheme;
      choice.user = proxyUserName;
      choice.password = proxyPassword;
      choice.explicit_credentials = true;
    } else {
      context.out() << kBadProxyUrlMessage << std::endl;
    }
  } else {
    auto proxy =
        EnvironmentProxyFor(ReadProxyEnvironment(context.environment), request.host, request.port);
    if (!proxy) return std::unexpected(proxy.error());
    if (*proxy) {
      choice.address = (*proxy)->Address();
      choice.host = (*proxy)->host;
      choice.scheme = (*proxy)->scheme;
      if (!(*proxy)->userinfo.empty()) {
        choice.user = (*proxy)->User();
        choice.password = (*proxy)->Password();
        choice.explicit_credentials = true;
      }
      choice.through_tunnel = (*proxy)->scheme == "http" || (*proxy)->scheme == "https";
    }
  }
  // The kinds of proxy the tool speaks; libcurl would take others (SOCKS4) as well.
  static constexpr std::string_view kSpoken[] = {"http", "https", "socks5", "socks5h"};
  if (!choice.address.empty() &&
      std::find(std::begin(kSpoken), std::end(kSpoken), choice.scheme) == std::end(kSpoken))
    return Fail("unsupported proxy scheme \"" + choice.scheme + "\"");
  return choice;
}

// The proxy is always decided here: libcurl's own reading of the environment differs from the
// convention (it lets NO_PROXY bypass an explicit proxy, proxies loopback, and reads
// ALL_PROXY), so it gets an explicit answer and an empty exclusion list every time.
void ApplyProxy(CURL* h, const ProxyChoice& choice) {
  sym_curl_easy_setopt(h, CURLOPT_PROXY, choice.address.c_str());
  sym_curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (choice.address.empty()) return;
  sym_curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
  if (choice.explicit_credentials)
    UseProxyLogin(h, choice.user, choice.password, ProxyLogin::basic);
}

// What is read of the answer, and the time limits of the exchange.
void ApplyLimits(CURL* h, Transfer& transfer, const PreparedRequest& request,
                 const ProxyChoice& proxy, const HttpSettings& settings) {
  transfer.handle = h;
  transfer.max_body = settings.max_body;
  transfer.through_tunnel = proxy.through_tunnel;
  transfer.server_host = request.host;
  transfer.server = request.host + " port " + std::to_string(request.port);
  transfer.proxy_host = proxy.address.empty() ? "" : proxy.host;
  sym_curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  sym_curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  sym_curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  sym_curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  sym_curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_body));
  sym_curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  sym_curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  sym_curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(kKeepAliveInterval.count()));
  sym_curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(kKeepAliveInterval.count()));
  DoNotWaitForTheResolver(h);
  TrackSockets(h, transfer.sockets);
  if (proxy.explicit_credentials) {
    sym_curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    sym_curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, OnDebug);
    sym_curl_easy_setopt(h, CURLOPT_DEBUGDATA, &transfer);
  }

  if (proxy.whole_exchange_limited) {
    sym_curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(settings.proxied_exchange_timeout.count()));
    return;
  }
  // libcurl's connect limit covers lookup, TCP, tunnel and handshake as one span: give it both
  // limits together as a backstop and split them precisely in the progress callback.
  sym_curl_easy_setopt(
      h, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>((settings.connect_timeout + settings.tls_handshake_timeout).count()));
  transfer.limit_phases = true;
  transfer.phases.connect_limit = settings.connect_timeout;
  transfer.phases.handshake_limit = settings.tls_handshake_timeout;
  sym_curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  sym_curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  sym_curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  sym_curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  sym_curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(settings.stall_timeout.count()));
}

// A proxy that refused the Basic login with a 407 offering another scheme gets a second
// attempt in that scheme, within what is left of the limits; nothing reached the server yet.
// The attempt runs on a copy of the handle, which replaces it: libcurl keeps the first
// attempt's choice of scheme on a handle.
CURLcode RunTransfer(EasyHandle& handle, Transfer& transfer, const ProxyChoice& proxy,
                     const HttpSettings& settings, char* error_buffer) {
  transfer.phases.start = Clock::now();
  CURLcode rc = sym_curl_easy_perform(handle.get());
  if (!proxy.explicit_credentials || !WantsAnotherLogin(handle.get(), rc, transfer.challenges))
    return rc;
  EasyHandle again = SecondLoginAttempt(handle.get(), proxy.user, proxy.password);
  if (!again) return rc;
  CURL* h = again.get();
  if (proxy.whole_exchange_limited) {
    const auto left =
        settings.proxied_exchange_timeout -
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - transfer.phases.start);
    if (left.count() <= 0) return rc;
    sym_curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  handle = std::move(again);
  transfer.Restart();
  transfer.handle = h;
  error_buffer[0] = '\0';
  return sym_curl_easy_perform(h);
}

// libcurl refuses a single head line longer than it buffers (about 100 KiB) before the line
// reaches OnHeader, and reports it as memory running out (newer releases as "too large"). Once
// the TLS session stands and the head is still incomplete, that is what such an error means.
bool HeadLineTooLong(CURLcode rc, const Transfer& transfer) {
  constexpr int kCurlTooLarge = 100;  // CURLE_TOO_LARGE of libcurl 8.6 and later
  if (transfer.head_complete) return false;
  if (rc != CURLE_OUT_OF_MEMORY && static_cast<int>(rc) != kCurlTooLarge) return false;
  curl_off_t established = 0;
  sym_curl_easy_getinfo(transfer.handle, CURLINFO_APPCONNECT_TIME_T, &established);
  return established > 0;
}

bool IsTlsError(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

// The step of the exchange at which `rc` ended it, named for the operator.
std::string FailedStep(CURLcode rc, const Transfer& transfer, const PreparedRequest& request,
                       const ProxyChoice& proxy) {
  CURL* h = transfer.handle;
  const std::string server = request.host + " port " + std::to_string(request.port);
  const bool http_proxy = proxy.scheme == "http" || proxy.scheme == "https";
  long tunnel_answer = 0;
  sym_curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel_answer);
  // The limit of the whole exchange can run out in any step: the name lookup, the TCP connect,
  // the handshake with an HTTPS proxy, the tunnel, the server's handshake. libcurl's own connect
  // time counts only once all of those to the server stand.
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    if (transfer.sockets.made == 0) return ReachingStep(transfer);
    if (!transfer.sockets.EverConnected())
      return proxy.address.empty() ? "connecting to " + server
                                   : "connecting to the proxy " + proxy.host;
    if (http_proxy && tunnel_answer == 0)
      return proxy.scheme == "https" && !transfer.tunnel_requested
                 ? "TLS handshake with the proxy " + proxy.host
                 : "opening a tunnel to " + server + " through the proxy " + proxy.host;
    curl_off_t established = 0;
    sym_curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &established);
    if (established == 0 && (!http_proxy || tunnel_answer / 100 == 2))
      return "TLS handshake with " + server;
  }
  if (rc == CURLE_COULDNT_RESOLVE_PROXY) return "looking up the proxy " + proxy.host;
  if (rc == CURLE_COULDNT_RESOLVE_HOST) return "looking up " + request.host;
  if (rc == CURLE_COULDNT_CONNECT)
    return proxy.address.empty() ? "connecting to " + server
                                 : "connecting to the proxy " + proxy.host;
  if (http_proxy && tunnel_answer / 100 != 2) {
    if (proxy.scheme == "https" && tunnel_answer == 0 && IsTlsError(rc))
      return "TLS handshake with the proxy " + proxy.host;
    return "opening a tunnel to " + server + " through the proxy " + proxy.host;
  }
  if (rc == CURLE_PROXY)
    return "opening a tunnel to " + server + " through the proxy " + proxy.host;
  if (IsTlsError(rc)) return "TLS handshake with " + server;
  return "exchange with " + server;
}

// How to trust a private CA, for a peer whose chain ends at a root the store lacks.
std::string TrustHint(CURLcode rc, CURL* h) {
  if (rc != CURLE_PEER_FAILED_VERIFICATION) return "";
  long server = 0, proxy = 0;
  sym_curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &server);
  sym_curl_easy_getinfo(h, CURLINFO_PROXY_SSL_VERIFYRESULT, &proxy);
  for (long result : {server, proxy}) {
    switch (result) {
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return " (to trust a private CA, name its PEM file in SSL_CERT_FILE, or add it to the "
               "system's store: copy it to /usr/local/share/ca-certificates/ as a .crt file and "
               "run "
               "update-ca-certificates)";
      default:
        break;
    }
  }
  return "";
}

// The response, or why none arrived. An answer whose head arrived but whose body could not be
// read whole is a response carrying BodyError.
Result<HttpResponse> ReadAnswer(CURLcode rc, Transfer& transfer, const char* error_buffer,
                                const PreparedRequest& request, const ProxyChoice& proxy,
                                const HttpSettings& settings) {
  std::string reason;
  if (transfer.head_too_large || HeadLineTooLong(rc, transfer)) {
    reason = "response head exceeds " + std::to_string(kMaxResponseHead / 1024) + " KiB";
  } else if (transfer.body_too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    reason = "response body exceeds " + std::to_string(settings.max_body / 1024 / 1024) + " MiB";
  } else if (rc == CURLE_ABORTED_BY_CALLBACK && !transfer.abort_reason.empty()) {
    reason = transfer.abort_reason;
  } else if (rc == CURLE_OPERATION_TIMEDOUT && proxy.whole_exchange_limited) {
    // The limit of the whole exchange, which a second login attempt shares: libcurl's text
    // would give only what was left of it for that attempt.
    reason = FailedStep(rc, transfer, request, proxy) + ": timed out after " +
             Seconds(settings.proxied_exchange_timeout);
  } else if (rc != CURLE_OK) {
    reason = FailedStep(rc, transfer, request, proxy) + ": " +
             (error_buffer[0] != '\0' ? error_buffer : sym_curl_easy_strerror(rc)) +
             TrustHint(rc, transfer.handle);
  }
  // libcurl's texts may quote what the peer sent.
  reason = system::PrintableText(reason);

  // libcurl refuses an announced oversized body while still reading the head.
  if (rc == CURLE_FILESIZE_EXCEEDED && transfer.status_code >= 200) transfer.head_complete = true;
  if (!transfer.head_complete) return Fail(reason.empty() ? "no response from server" : reason);
  HttpResponse response;
  response.StatusCode = transfer.status_code;
  response.Status = system::PrintableText(StatusText(transfer.status_line));
  response.Body = std::move(transfer.body);
  if (!reason.empty()) response.BodyError = Error{reason};
  return response;
}

Result<HttpResponse> Exchange(const system::Context& context, const std::string& url,
                              const std::string& method, const std::optional<std::string>& body,
                              const std::map<std::string, std::string>& headers,
                              const std::string& proxyUrl, const std::string& proxyUserName,
                              const std::string& proxyPassword, const HttpSettings& settings) {
  auto request = PrepareRequest(url, method, headers, settings);
  if (!request) return std::unexpected(request.error());

  // Declared before the handle: its cleanup still closes sockets through the callbacks, and
  // every TLS context it makes reads the roots.
  const OperatorRoots roots = ReadOperatorRoots(context.environment);
  Transfer transfer;
  char error_buffer[CURL_ERROR_SIZE] = {};
  EasyHandle handle(sym_curl_easy_init());
  if (!handle) return Fail("out of memory");
  CURL* h = handle.get();

  if (auto set_up = SetUpRequest(h, url, method, body, *request, roots, error_buffer); !set_up)
    return std::unexpected(set_up.error());
  auto proxy = ChooseProxy(context, proxyUrl, proxyUserName, proxyPassword, *request);
  if (!proxy) return std::unexpected(proxy.error());
  ApplyProxy(h, *proxy);
  ApplyLimits(h, transfer, *request, *proxy, settings);
  const CURLcode rc = RunTransfer(handle, transfer, *proxy, settings, error_buffer);
  return ReadAnswer(rc, transfer, error_buffer, *request, *proxy, settings);
}

bool IsSecretQueryName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : {"token", "key", "secret", "password"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string UrlForLog(std::string_view url) {
  const auto query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  const auto fragment = url.find('#', query);
  std::string shown(url.substr(0, query + 1));
  const std::string_view parameters = url.substr(query + 1, fragment - query - 1);
  std::size_t from = 0;
  while (from <= parameters.size()) {
    const auto end = std::min(parameters.find('&', from), parameters.size());
    const std::string_view parameter = parameters.substr(from, end - from);
    const auto equals = parameter.find('=');
    if (equals != std::string_view::npos && IsSecretQueryName(parameter.substr(0, equals)))
      shown += std::string(parameter.substr(0, equals + 1)) + system::kMaskedSecret;
    else
      shown += parameter;
    if (end == parameters.size()) break;
    shown += '&';
    from = end + 1;
  }
  // A fragment never leaves the client; nothing of it is shown.
  return shown;
}

Result<HttpResponse> doHttp(const system::Context& context, const std::string& url,
                            const std::string& method, const std::optional<std::string>& body,
                            const std::map<std::string, std::string>& headers,
                            const std::string& proxyUrl, const std::string& proxyUserName,
                            const std::string& proxyPassword, const HttpSettings& settings) {
  const auto start = Clock::now();
  auto answer = Exchange(context, url, method, body, headers, proxyUrl, proxyUserName,
                         proxyPassword, settings);
  if (context.debug == nullptr || !context.debug->enabled()) return answer;
  const std::string took = system::DebugSeconds(Clock::now() - start);
  const std::string outcome =
      answer ? (answer->Status.empty() ? std::to_string(answer->StatusCode) : answer->Status)
             : "failed: " + answer.error().message;
  context.Debug(method + " " + UrlForLog(url) + ": " + outcome + ", " + took);
  return answer;
}

}  // namespace zelkora::cloud
