#include "cloud/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>

#include "cli/command_tree.h"
#include "cloud/curl_setup.h"
#include "cloud/proxy_probe.h"
#include "support/fake_runner.h"
#include "support/harness.h"
#include "support/network_env.h"
#include "support/proxy.h"
#include "support/tls_server.h"

namespace zelkora::cloud {
namespace {

using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::Respond;
using test_support::ScopedEnv;
using namespace std::chrono_literals;

HttpReply Raw(std::string data, std::size_t filler = 0, bool hold_open = false) {
  HttpReply reply;
  reply.data = std::move(data);
  reply.filler = filler;
  reply.hold_open = hold_open;
  return reply;
}

const std::map<std::string, std::string> kXmlHeaders = {{"Content-Type", "application/xml"},
                                                        {"Accept", "text/xml"}};

class HttpClientTest : public ::testing::Test {
 protected:
  std::string Url(const std::string& path = "/x") const {
    return "https://localhost:" + std::to_string(server.port()) + path;
  }
  // The server under a name only the test's resolver (or a proxy) knows.
  std::string NamedUrl() const {
    return "https://gateway.test:" + std::to_string(server.port()) + "/x";
  }
  HttpSettings Resolving() const {
    HttpSettings s;
    s.resolve = {"gateway.test:" + std::to_string(server.port()) + ":127.0.0.1"};
    return s;
  }

  test_support::TestCa ca;
  // The exchanges' environments; nothing they print is looked at here.
  test_support::Worlds world{test_support::NetworkVariables(ca)};
  std::function<HttpReply(const HttpRequest&)> reply = [](const HttpRequest&) {
    return Respond(200, "OK", "<ok/>");
  };
  test_support::HttpsServer server{ca, [this](const HttpRequest& r) { return reply(r); }};
};

TEST_F(HttpClientTest, SendsTheRequestAsGivenWithCanonicalHeaderNames) {
  auto response = doHttp(world(), Url("/saregandlicdownload.do?action=automaticRegistration"),
                         "POST", std::string(3000, 'b'),
                         {{"content-type", "application/xml"}, {"aCCEPT", "text/xml"}}, "", "", "");
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->StatusCode, 200);
  EXPECT_EQ(response->Status, "200 OK");
  EXPECT_EQ(response->Body, "<ok/>");
  EXPECT_FALSE(response->BodyError);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/saregandlicdownload.do?action=automaticRegistration");
  EXPECT_EQ(r.body, std::string(3000, 'b'));
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(name);
  EXPECT_NE(std::find(names.begin(), names.end(), "Content-Type"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Accept"), names.end());
  EXPECT_EQ(r.Header("Content-Type"), "application/xml");
  EXPECT_EQ(r.Header("Accept"), "text/xml");
  EXPECT_EQ(r.Header("Expect"), "");  // no waiting for "100 Continue" on a larger body
  EXPECT_EQ(r.Header("User-Agent"), kUserAgent);
  EXPECT_EQ(std::string(kUserAgent), std::string(cli::kProgramName) + "/" + cli::kProgramVersion);
}

TEST_F(HttpClientTest, AddsNoContentTypeOfItsOwn) {
  ASSERT_TRUE(doHttp(world(), Url(), "POST", std::string("a=b"), {}, "", "", ""));
  auto r = server.requests().at(0);
  EXPECT_EQ(r.Header("Content-Type"), "");
  EXPECT_EQ(r.Header("Accept"), "");
}

// The limit of reaching the peer runs from the start until a socket is connected and the peer
// counts as reached; the handshake limit runs from then on.
TEST(ConnectPhases, TheConnectLimitUntilThePeerIsReachedAndTheHandshakeLimitAfter) {
  ConnectPhases phases;
  phases.connect_limit = 10s;
  phases.handshake_limit = 5s;
  const auto start = phases.start;
  OpenSockets sockets;
  EXPECT_EQ(phases.Check(start + 10s, sockets), LateStep::none);
  EXPECT_EQ(phases.Check(start + 11s, sockets), LateStep::connect);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  sockets.open = {pair[0]};
  // Connected to a proxy whose answer to the CONNECT has not come: not reached yet.
  EXPECT_EQ(phases.Check(start + 11s, sockets, false), LateStep::connect);
  EXPECT_EQ(phases.Check(start + 6s, sockets, false), LateStep::none);
  EXPECT_FALSE(phases.connected_at);
  EXPECT_EQ(phases.Check(start + 6s, sockets), LateStep::none);
  EXPECT_EQ(phases.connected_at, start + 6s);
  EXPECT_EQ(phases.Check(start + 11s, sockets), LateStep::none);
  EXPECT_EQ(phases.Check(start + 12s, sockets), LateStep::handshake);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(CanonicalHeaderKey, CapitalisesEachWord) {
  struct Case {
    std::string in, out;
  } cases[] = {{"content-type", "Content-Type"}, {"ACCEPT", "Accept"}, {"x-api-KEY", "X-Api-Key"},
               {"accept-", "Accept-"},           {"a b", "a b"},       {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.out) << c.in;
}

TEST_F(HttpClientTest, RefusesARequestThatCannotBeFormed) {
  struct Case {
    std::string url, method;
    std::map<std::string, std::string> headers;
    std::string error;
  } cases[] = {
      {"https://localhost:99999/",
       "GET",
       {},
       "invalid URL: Port number was not a decimal number between 0 and 65535"},
      {Url(), "GE T", {}, "invalid method \"GE T\""},
      {Url(),
       "GET",
       {{"X-Token", "a\r\nInjected: yes"}},
       "invalid header field value for \"X-Token\""},
      {Url(), "GET", {{"Bad Name", "v"}}, "invalid header field name \"Bad Name\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.method);
    auto r = doHttp(world(), c.url, c.method, std::nullopt, c.headers, "", "", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, SpeaksOnlyHttps) {
  auto r = doHttp(world(), "http://localhost:" + std::to_string(server.port()) + "/", "GET",
                  std::nullopt, {}, "", "", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, TrustsWhatTheOperatorAddsAndNothingElse) {
  test_support::TempDir dirs;
  std::filesystem::create_directories(dirs / "with-ca");
  std::filesystem::create_directories(dirs / "empty");
  std::filesystem::create_directories(dirs / "damaged-beside");
  std::filesystem::copy_file(ca.ca_file(), dirs / "with-ca/private-ca.pem");
  // A damaged PEM file read before the good one, and one that holds both.
  const std::string damaged =
      "-----BEGIN CERTIFICATE-----\nMIIB!!not base64!!\n"
      "-----END CERTIFICATE-----\n";
  test_support::WriteFile(dirs / "damaged-beside/a-damaged.pem", damaged);
  std::filesystem::copy_file(ca.ca_file(), dirs / "damaged-beside/b-private-ca.pem");
  test_support::WriteFile(dirs / "damaged.pem", damaged);
  test_support::TestCa other;
  struct Case {
    std::string name;
    std::optional<std::string> file, dir;
    bool trusted;
  } cases[] = {
      {"SSL_CERT_FILE", ca.ca_file(), std::nullopt, true},
      {"SSL_CERT_DIR, unhashed file names", std::nullopt, dirs / "with-ca", true},
      {"SSL_CERT_DIR list", std::nullopt, dirs / "empty" + ":" + (dirs / "with-ca"), true},
      {"both", other.ca_file(), dirs / "with-ca", true},
      {"system roots only", std::nullopt, std::nullopt, false},
      {"another CA", other.ca_file(), std::nullopt, false},
      {"missing file", dirs / "nope.pem", std::nullopt, false},
      {"empty directory", std::nullopt, dirs / "empty", false},
      {"SSL_CERT_DIR, a damaged file beside the CA", std::nullopt, dirs / "damaged-beside", true},
      {"a damaged SSL_CERT_FILE costs only itself", dirs / "damaged.pem", dirs / "with-ca", true},
      {"a damaged SSL_CERT_FILE alone", dirs / "damaged.pem", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = doHttp(world({{"SSL_CERT_FILE", c.file}, {"SSL_CERT_DIR", c.dir}}), Url(), "GET",
                    std::nullopt, {}, "", "", "");
    EXPECT_EQ(r.has_value(), c.trusted) << (r ? "" : r.error().message);
  }
}

// The HTTPS library's own default bundle must not count once the operator names roots, for the
// server nor for an HTTPS proxy. The test re-runs its binary in a mount namespace of its own in
// which a file of the test's takes the place of that bundle (a bind mount, private to the
// namespace); the machine's own bundle is never touched.
// What the namespace tests' set-up exits with when it cannot make its namespace.
constexpr int kNamespaceSetupFailed = 77;
constexpr const char* kBundleDirEnv = "ZC_BUILT_IN_BUNDLE_DIR";
constexpr const char* kBuiltInBundle = "/etc/ssl/certs/ca-certificates.crt";

TEST(BuiltInBundle, CountsForNoPeerOnceTheOperatorNamesRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  for (const char* path : {"/usr/bin/unshare", kBuiltInBundle})
    if (::access(path, F_OK) != 0) GTEST_SKIP() << "no " << path << " on this machine";
  test_support::TempDir dir;
  test_support::WriteFile(dir / "bundle.pem", "");
  const std::string setup = std::string("{ mount --make-rprivate / && mount --bind \"$") +
                            kBundleDirEnv + "/bundle.pem\" " + kBuiltInBundle + "; } || exit " +
                            std::to_string(kNamespaceSetupFailed) + "; exec \"$@\"";
  const std::string bundle_before = test_support::ReadFile(kBuiltInBundle);
  const auto run =
      test_support::RunProcess({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", setup, "sh",
                                std::filesystem::read_symlink("/proc/self/exe").string(),
                                "--gtest_filter=BuiltInBundle.DISABLED_InsideItsOwnMounts",
                                "--gtest_also_run_disabled_tests", "--gtest_color=no"},
                               {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                {"LANG", "C.UTF-8"},
                                {kBundleDirEnv, dir.path()}});
  EXPECT_EQ(test_support::ReadFile(kBuiltInBundle), bundle_before);
  if (run.status == kNamespaceSetupFailed)
    GTEST_SKIP() << "cannot set up a mount namespace here: " << run.err;
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out << run.err;
}

// Only the test above runs this, inside the namespace it makes.
TEST(BuiltInBundle, DISABLED_InsideItsOwnMounts) {
  const char* dir = std::getenv(kBundleDirEnv);
  if (dir == nullptr) GTEST_SKIP() << "runs only inside the namespace of CountsForNoPeer...";
  // The library's bundle now holds this CA alone; the operator trusts another.
  test_support::TestCa built_in, operators;
  test_support::WriteFile(std::string(dir) + "/bundle.pem",
                          test_support::ReadFile(built_in.ca_file()));
  test_support::WriteFile(
      std::string(dir) + "/both.pem",
      test_support::ReadFile(built_in.ca_file()) + test_support::ReadFile(operators.ca_file()));
  const auto ok = [](const HttpRequest&) { return Respond(200, "OK", "<ok/>"); };
  test_support::HttpsServer built_in_server(built_in, ok), operators_server(operators, ok);
  test_support::RecordingProxy built_in_proxy("", &built_in);
  test_support::Worlds world({});
  const std::string both = std::string(dir) + "/both.pem";
  struct Case {
    std::string name;
    std::optional<std::string> cert_file;
    int port;
    std::string proxy;
    bool trusted;
  } cases[] = {
      {"the bundle counts while the operator names nothing", std::nullopt, built_in_server.port(),
       "", true},
      {"not for the server once the operator names roots", operators.ca_file(),
       built_in_server.port(), "", false},
      {"not for an HTTPS proxy once the operator names roots", operators.ca_file(),
       operators_server.port(), built_in_proxy.Url("https"), false},
      {"the proxy trusted by the operator's roots", both, operators_server.port(),
       built_in_proxy.Url("https"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = doHttp(world({{"SSL_CERT_FILE", c.cert_file}}),
                    "https://localhost:" + std::to_string(c.port) + "/", "GET", std::nullopt, {},
                    c.proxy, "u", "p");
    EXPECT_EQ(r.has_value(), c.trusted) << (r ? r->Status : r.error().message);
    if (!r && !c.proxy.empty()) {
      EXPECT_TRUE(r.error().message.starts_with("TLS handshake with the proxy 127.0.0.1: "))
          << r.error().message;
    }
  }
}

TEST_F(HttpClientTest, ChecksTheServerName) {
  HttpSettings settings;
  settings.resolve = {"wrong.test:" + std::to_string(server.port()) + ":127.0.0.1"};
  auto r = doHttp(world(), "https://wrong.test:" + std::to_string(server.port()) + "/", "GET",
                  std::nullopt, {}, "", "", "", settings);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("wrong.test"), std::string::npos) << r.error().message;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, BoundsWhatItReads) {
  struct Case {
    std::string name;
    HttpReply reply;
    std::string error;
  } cases[] = {
      {"announced too large",
       Raw("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n", 100 << 20),
       "response body exceeds 4 MiB"},
      {"too large without a length", Raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 16 << 20),
       "response body exceeds 4 MiB"},
      {"cut short", Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply = [&](const HttpRequest&) { return c.reply; };
    auto r = doHttp(world(), Url(), "GET", std::nullopt, {}, "", "", "");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->StatusCode, 200);
    ASSERT_TRUE(r->BodyError);
    if (!c.error.empty()) {
      EXPECT_EQ(r->BodyError->message, c.error);
    }
    EXPECT_LE(r->Body.size(), kMaxResponseBody);
  }
}

TEST_F(HttpClientTest, RefusesAnOversizedHead) {
  std::string many_lines = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 2000; ++i)
    many_lines += "X-Filler-" + std::to_string(i) + ": " + std::string(60, 'f') + "\r\n";
  many_lines += "Content-Length: 0\r\n\r\n";
  struct Case {
    std::string name, head;
  } cases[] = {
      {"many lines", many_lines},
      // One line longer than the client library will buffer.
      {"one long line",
       "HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'f') + "\r\nContent-Length: 0\r\n\r\n"},
      {"a long status line", "HTTP/1.1 200 " + std::string(200 << 10, 'O') + "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply = [&](const HttpRequest&) { return Raw(c.head); };
    auto r = doHttp(world(), Url(), "GET", std::nullopt, {}, "", "", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "response head exceeds 64 KiB");
  }
}

TEST_F(HttpClientTest, ReadsEveryWayAnAnswerIsFramed) {
  struct Case {
    std::string name, method, answer, body;
    long code;
  } cases[] = {
      {"chunked, with an extension and a trailer", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3;x=1\r\nefg\r\n0\r\n"
       "X-Trailer: t\r\n\r\n",
       "abcdefg", 200},
      {"an interim answer first", "POST",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", 200},
      {"to the end of the stream", "GET", "HTTP/1.0 200 OK\r\n\r\nuntil closed", "until closed",
       200},
      {"bare line feeds", "GET", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", "abc", 200},
      {"no content", "GET", "HTTP/1.1 204 No Content\r\n\r\n", "", 204},
      // The announced length belongs to the resource; no body follows.
      {"HEAD", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held open: only the framing can tell where each answer ends, except the one that is
    // framed by the end of the stream.
    const bool to_end = c.name == "to the end of the stream";
    reply = [&](const HttpRequest&) { return Raw(c.answer, 0, !to_end); };
    HttpSettings settings;
    settings.stall_timeout = 5s;
    auto r = doHttp(world(), Url(), c.method, std::nullopt, {}, "", "", "", settings);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->StatusCode, c.code);
    EXPECT_EQ(r->Body, c.body);
    EXPECT_FALSE(r->BodyError) << r->BodyError->message;
  }
}

TEST_F(HttpClientTest, RefusesABadlyFramedBody) {
  struct Case {
    std::string name, answer;
    std::size_t filler;
    std::string error;  // a regular expression
    bool head_taken;    // the error is the body's, after a response
  } cases[] = {
      {"a chunk size that is not a number",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0,
       "exchange with localhost port [0-9]+: Illegal or missing hexadecimal sequence in "
       "chunked-encoding",
       true},
      {"a chunk larger than the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n500000\r\n", 5 << 20,
       "response body exceeds 4 MiB", true},
      {"a length that is not a number", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 0,
       "exchange with localhost port [0-9]+: Invalid Content-Length: value", false},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0,
       "exchange with localhost port [0-9]+: transfer closed with 7 bytes remaining to read", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply = [&](const HttpRequest&) { return Raw(c.answer, c.filler); };
    auto r = doHttp(world(), Url(), "GET", std::nullopt, {}, "", "", "");
    ASSERT_EQ(r.has_value(), c.head_taken) << (r ? r->Status : r.error().message);
    const std::string error = r ? r->BodyError.value_or(Error{"none"}).message : r.error().message;
    EXPECT_TRUE(std::regex_match(error, std::regex(c.error))) << error;
  }
}

TEST_F(HttpClientTest, WorksThroughASocks5Proxy) {
  test_support::Microsocks proxy("zelkora", "s3cret");
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  const int closed = test_support::FreeLoopbackPort();
  struct Case {
    std::string name, proxy_url, user, password;
    std::optional<std::string> environment;
    std::string url, error;  // no error: the exchange succeeds
  } cases[] = {
      {"named, the proxy looks the host up", "socks5h://" + address, "zelkora", "s3cret",
       std::nullopt, Url(), ""},
      {"named, looked up here", "socks5://" + address, "zelkora", "s3cret", std::nullopt, Url(),
       ""},
      {"from the environment", "", "", "", "socks5://zelkora:s3cret@" + address, NamedUrl(), ""},
      {"wrong credentials", "socks5://" + address, "zelkora", "wrong", std::nullopt, Url(),
       "opening a tunnel to localhost port " + std::to_string(server.port()) +
           " through the proxy 127.0.0.1: User was rejected by the SOCKS5 server"},
      {"no credentials", "socks5://" + address, "", "", std::nullopt, Url(),
       "opening a tunnel to localhost port " + std::to_string(server.port()) +
           " through the proxy 127.0.0.1: User was rejected by the SOCKS5 server"},
      {"a closed port", "socks5://" + address, "zelkora", "s3cret", std::nullopt,
       "https://127.0.0.1:" + std::to_string(closed) + "/",
       "opening a tunnel to 127.0.0.1 port " + std::to_string(closed) +
           " through the proxy 127.0.0.1: Can't complete SOCKS5 connection to 127.0.0.1"},
      {"a kind of proxy not spoken", "", "", "", "socks4://" + address, NamedUrl(),
       "unsupported proxy scheme \"socks4\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = doHttp(world({{"HTTPS_PROXY", c.environment}}), c.url, "GET", std::nullopt, {},
                    c.proxy_url, c.user, c.password, Resolving());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->Body, "<ok/>");
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    }
  }
}

TEST_F(HttpClientTest, AnswersOtherThanOkAreResponses) {
  struct Case {
    std::string head;
    long code;
    std::string status;
  } cases[] = {
      {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", 401, "401 Unauthorized"},
      {"HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", 404, "404"},
      // Switching protocols, unasked: the answer ends the exchange as it stands.
      {"HTTP/1.1 101\r\n\r\n", 101, "101"},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", 101, "101 Switching Protocols"},
      // The protocol name in any case, as the HTTP library reads it.
      {"http/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", 503,
       "503 Service Unavailable"},
      {"http/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, "200 OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    reply = [&](const HttpRequest&) { return Raw(c.head); };
    auto r = doHttp(world(), Url(), "GET", std::nullopt, {}, "", "", "");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->StatusCode, c.code);
    EXPECT_EQ(r->Status, c.status);
  }
}

// The status text reaches the console: a server must not move the cursor or clear the screen.
TEST_F(HttpClientTest, ReplacesControlCharactersOfTheStatusText) {
  reply = [](const HttpRequest&) {
    return Respond(401,
                   "Un\x1b[2J\x1b[Hauthorized\x07\xc2\x9b"
                   "31m",
                   "no");
  };
  auto r = doHttp(world(), Url(), "GET", std::nullopt, {}, "", "", "");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Status, "401 Un?[2J?[Hauthorized??31m");
}

TEST_F(HttpClientTest, DirectExchangeHasNoOverallLimit) {
  // Connect and handshake limits of one second, and an answer that takes longer than both.
  reply = [](const HttpRequest&) {
    HttpReply r = Raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab");
    r.pause = 2500ms;
    r.after_pause = "cd";
    return r;
  };
  HttpSettings settings;
  settings.connect_timeout = 1s;
  settings.tls_handshake_timeout = 1s;
  auto r = doHttp(world(), Url(), "GET", std::nullopt, {}, "", "", "", settings);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Body, "abcd");
  EXPECT_FALSE(r->BodyError);
}

TEST_F(HttpClientTest, GivesUpADirectExchangeThatStalls) {
  test_support::Deadline deadline(20s, "the stall limit");
  // Head sent, then nothing more: only the stall limit can end it.
  reply = [](const HttpRequest&) {
    return Raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab", 0, true);
  };
  HttpSettings settings;
  settings.stall_timeout = 1s;
  auto r = doHttp(world(), Url(), "GET", std::nullopt, {}, "", "", "", settings);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(r->BodyError);
}

TEST_F(HttpClientTest, LimitsTheHandshakeOfADirectConnection) {
  test_support::SilentListener silent;  // the TCP connect succeeds, the handshake never does
  // The handshake has a limit of its own, shorter than the connect limit.
  HttpSettings settings;
  settings.connect_timeout = 6s;
  settings.tls_handshake_timeout = 1s;
  const auto start = std::chrono::steady_clock::now();
  // A numeric address: the listener is on 127.0.0.1 alone.
  auto r = doHttp(world(), "https://127.0.0.1:" + std::to_string(silent.port()) + "/", "GET",
                  std::nullopt, {}, "", "", "", settings);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "TLS handshake with 127.0.0.1 port " +
                                   std::to_string(silent.port()) + ": timed out after 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(HttpClientTest, LimitsReachingTheServerOfADirectConnection) {
  // Reaching the server covers the TCP connect and, through the environment's proxy, the
  // CONNECT exchange; the handshake limit starts after both.
  test_support::SilentListener full, silent_proxy;
  full.FillBacklog();  // a TCP connect to it hangs
  HttpSettings settings = Resolving();
  settings.connect_timeout = 1s;
  settings.tls_handshake_timeout = 5s;
  struct Case {
    std::string name;
    std::optional<std::string> proxy;
    std::string url, error;
  } cases[] = {
      {"TCP connect", std::nullopt, "https://127.0.0.1:" + std::to_string(full.port()) + "/",
       "connecting to 127.0.0.1 port " + std::to_string(full.port()) + ": timed out after 1 s"},
      {"proxy tunnel", "http://127.0.0.1:" + std::to_string(silent_proxy.port()), NamedUrl(),
       "opening a tunnel to gateway.test port " + std::to_string(server.port()) +
           " through the proxy 127.0.0.1: timed out after 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = doHttp(world({{"HTTPS_PROXY", c.proxy}}), c.url, "GET", std::nullopt, {}, "", "", "",
                    settings);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST_F(HttpClientTest, LimitsTheWholeExchangeThroughAProxy) {
  test_support::Deadline deadline(30s, "the limit of the whole exchange");
  test_support::RecordingProxy proxy;
  test_support::SilentListener full;
  full.FillBacklog();  // a TCP connect to it hangs
  HttpSettings settings;
  settings.proxied_exchange_timeout = 1s;
  const std::string exchange =
      "exchange with localhost port " + std::to_string(server.port()) + ": ";
  struct Case {
    std::string name, proxy_url;
    HttpReply reply;
    bool head_arrives;
    std::string step;  // what the error begins with
  } cases[] = {
      {"silent server", proxy.Url(), Raw("", 0, true), false, exchange},
      {"stalled body", proxy.Url(), Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", 0, true),
       true, exchange},
      {"a proxy that never takes the connection",
       "http://127.0.0.1:" + std::to_string(full.port()) + "/", Raw("", 0, true), false,
       "connecting to the proxy 127.0.0.1: "},
      // Going direct after an unparsable proxy URL keeps the limit.
      {"unparsable proxy URL", "http://127.0.0.1:port/", Raw("", 0, true), false, exchange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply = [&](const HttpRequest&) { return c.reply; };
    test_support::FakeContext quiet(system::MapEnvironment(test_support::NetworkVariables(ca)));
    auto r = doHttp(quiet.context, Url(), "GET", std::nullopt, {}, c.proxy_url, "", "", settings);
    ASSERT_EQ(r.has_value(), c.head_arrives);
    const std::string error = r ? r->BodyError.value_or(Error{}).message : r.error().message;
    EXPECT_TRUE(error.starts_with(c.step)) << error;
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
  }
}

// A proxy named by the operator that takes the connection and then stalls: the error names the
// step it stalled in and the limit of the whole exchange.
TEST_F(HttpClientTest, NamesTheStepInWhichTheOperatorsProxyStalls) {
  test_support::Deadline deadline(30s, "the limit of the whole exchange");
  test_support::SilentListener silent;
  HttpSettings settings;
  settings.proxied_exchange_timeout = 1s;
  const std::string proxy = "127.0.0.1:" + std::to_string(silent.port()) + "/";
  struct Case {
    std::string name, proxy_url, error;
  } cases[] = {
      {"no answer to the CONNECT", "http://" + proxy,
       "opening a tunnel to localhost port " + std::to_string(server.port()) +
           " through the proxy 127.0.0.1: timed out after 1 s"},
      {"an HTTPS proxy that never finishes its handshake", "https://" + proxy,
       "TLS handshake with the proxy 127.0.0.1: timed out after 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = doHttp(world(), Url(), "GET", std::nullopt, {}, c.proxy_url, "u", "p", settings);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
}

// The proxy's challenge comes late: the second attempt has what is left of the exchange's limit,
// not a fresh one, and the error gives the exchange's limit.
TEST_F(HttpClientTest, ASecondLoginAttemptHasOnlyWhatIsLeftOfTheLimit) {
  test_support::Deadline deadline(30s, "the limit of the whole exchange");
  test_support::ScriptedProxy proxy([](const std::string& head) {
    if (head.find("\r\nProxy-Authorization: Basic ") != std::string::npos)
      return test_support::ProxyStep{3s,
                                     "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     "Proxy-Authenticate: Digest realm=\"t\", nonce=\"n1\"\r\n"
                                     "Content-Length: 0\r\nConnection: close\r\n\r\n"};
    // Within a fresh limit, not within what is left of the first.
    return test_support::ProxyStep{2500ms, "HTTP/1.1 200 Connection established\r\n\r\n", true};
  });
  HttpSettings settings;
  settings.proxied_exchange_timeout = 4s;
  auto r = doHttp(world(), Url(), "GET", std::nullopt, {}, proxy.Url(), "u", "p", settings);
  ASSERT_FALSE(r) << r->Status;
  EXPECT_EQ(r.error().message, "opening a tunnel to localhost port " +
                                   std::to_string(server.port()) +
                                   " through the proxy 127.0.0.1: timed out after 4 s");
  EXPECT_EQ(proxy.heads().size(), 2u);
  EXPECT_TRUE(server.requests().empty());
}

// The operator's user and password, even empty ones, go as Basic on the first CONNECT: a proxy
// that refuses an anonymous CONNECT outright (403, no challenge) lets the exchange through.
TEST_F(HttpClientTest, SendsBasicCredentialsOnTheFirstConnectEvenEmptyOnes) {
  test_support::RecordingProxy proxy;
  proxy.RefuseAnonymous();
  struct Case {
    std::string user, password, header;
  } cases[] = {
      {"", "", "Basic Og=="},
      {"user", "pass", "Basic dXNlcjpwYXNz"},
      {"user", "", "Basic dXNlcjo="},
      {"us:er", "p@ss w", "Basic dXM6ZXI6cEBzcyB3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const size_t before = proxy.heads().size();
    auto r = doHttp(world(), Url(), "GET", std::nullopt, {}, proxy.Url(), c.user, c.password);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Body, "<ok/>");
    ASSERT_EQ(proxy.heads().size(), before + 1);
    const std::string head = proxy.heads().back();
    EXPECT_TRUE(
        head.starts_with("CONNECT localhost:" + std::to_string(server.port()) + " HTTP/1.1\r\n"))
        << head;
    EXPECT_NE(head.find("\r\nProxy-Authorization: " + c.header + "\r\n"), std::string::npos)
        << head;
  }
}

TEST_F(HttpClientTest, AnExplicitProxyCarriesEveryRequestAndIgnoresTheEnvironment) {
  test_support::RecordingProxy proxy, env_proxy;
  auto r = doHttp(world({{"HTTPS_PROXY", env_proxy.Url()}, {"NO_PROXY", "*"}}), NamedUrl(), "GET",
                  std::nullopt, {}, proxy.Url(), "u", "p", Resolving());
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_TRUE(
      proxy.heads()[0].starts_with("CONNECT gateway.test:" + std::to_string(server.port())));
  EXPECT_TRUE(env_proxy.heads().empty());
}

TEST_F(HttpClientTest, AnUnparsableProxyUrlIsReportedAndTheRequestGoesDirect) {
  test_support::RecordingProxy env_proxy;
  test_support::FakeContext fake(system::MapEnvironment(test_support::Changed(
      test_support::NetworkVariables(ca), {{"HTTPS_PROXY", env_proxy.Url()}})));
  auto r = doHttp(fake.context, NamedUrl(), "GET", std::nullopt, {}, "http://127.0.0.1:abc/", "u",
                  "p", Resolving());
  EXPECT_EQ(fake.Out(), "Failed to Parse Proxy url. Proxy won't work\n");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(env_proxy.heads().empty());
}

TEST_F(HttpClientTest, UsesTheEnvironmentsProxyAsConventionSays) {
  test_support::RecordingProxy upper, lower;
  const std::string target =
      "CONNECT gateway.test:" + std::to_string(server.port()) + " HTTP/1.1\r\n";
  struct Case {
    std::string name;
    std::optional<std::string> https_upper, https_lower, no_upper, no_lower;
    std::string url;
    int upper_heads, lower_heads;
  } cases[] = {
      {"upper case first", upper.Url(), lower.Url(), std::nullopt, std::nullopt, NamedUrl(), 1, 0},
      {"lower case alone", std::nullopt, lower.Url(), std::nullopt, std::nullopt, NamedUrl(), 0, 1},
      {"a value without scheme", "127.0.0.1:" + std::to_string(upper.port()), std::nullopt,
       std::nullopt, std::nullopt, NamedUrl(), 1, 0},
      {"NO_PROXY names the host", upper.Url(), std::nullopt, "gateway.test", std::nullopt,
       NamedUrl(), 0, 0},
      {"NO_PROXY before no_proxy", upper.Url(), std::nullopt, "other.test", "gateway.test",
       NamedUrl(), 1, 0},
      {"no_proxy alone", upper.Url(), std::nullopt, std::nullopt, ".test", NamedUrl(), 0, 0},
      {"NO_PROXY range", upper.Url(), std::nullopt, "127.0.0.0/8", std::nullopt, NamedUrl(), 1, 0},
      {"localhost never", upper.Url(), std::nullopt, std::nullopt, std::nullopt, Url(), 0, 0},
      {"loopback never", upper.Url(), std::nullopt, std::nullopt, std::nullopt,
       "https://127.0.0.1:" + std::to_string(server.port()) + "/", 0, 0},
      // A name's final dot makes no other name.
      {"NO_PROXY names the host with a final dot", upper.Url(), std::nullopt, "gateway.test.",
       std::nullopt, NamedUrl(), 0, 0},
      {"the host with a final dot", upper.Url(), std::nullopt, ".test", std::nullopt,
       "https://gateway.test.:" + std::to_string(server.port()) + "/x", 0, 0},
      {"localhost. never", upper.Url(), std::nullopt, std::nullopt, std::nullopt,
       "https://localhost.:" + std::to_string(server.port()) + "/", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before_upper = upper.heads().size(), before_lower = lower.heads().size();
    HttpSettings settings = Resolving();
    for (const char* name : {"gateway.test.", "localhost."})
      settings.resolve.push_back(name + (":" + std::to_string(server.port())) + ":127.0.0.1");
    const auto& context = world({{"HTTPS_PROXY", c.https_upper},
                                 {"https_proxy", c.https_lower},
                                 {"NO_PROXY", c.no_upper},
                                 {"no_proxy", c.no_lower}});
    auto r = doHttp(context, c.url, "GET", std::nullopt, {}, "", "", "", settings);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(upper.heads().size() - before_upper, static_cast<size_t>(c.upper_heads));
    EXPECT_EQ(lower.heads().size() - before_lower, static_cast<size_t>(c.lower_heads));
    for (const auto& head : upper.heads()) {
      EXPECT_TRUE(head.starts_with(target)) << head;
      EXPECT_EQ(head.find("Proxy-Authorization"), std::string::npos) << head;
    }
  }
}

TEST_F(HttpClientTest, PassesCredentialsFromTheEnvironmentsProxyUrl) {
  test_support::RecordingProxy proxy;
  proxy.RefuseAnonymous();
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  // "us:er" and "p@ss", escaped as the convention wants or with a raw "@".
  const std::pair<std::string, std::string> cases[] = {
      {"http://us%3Aer:p%40ss@" + address, "Basic dXM6ZXI6cEBzcw=="},
      {"http://user:p@ss@" + address, "Basic dXNlcjpwQHNz"},
  };
  for (const auto& [value, credentials] : cases) {
    SCOPED_TRACE(value);
    const size_t before = proxy.heads().size();
    auto r = doHttp(world({{"HTTPS_PROXY", value}}), NamedUrl(), "GET", std::nullopt, {}, "", "",
                    "", Resolving());
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(proxy.heads().size(), before + 1);  // the login goes on the first CONNECT
    EXPECT_NE(proxy.heads().back().find("Proxy-Authorization: " + credentials), std::string::npos);
  }
}

TEST_F(HttpClientTest, RefusesAnUnusableEnvironmentProxy) {
  auto r = doHttp(world({{"HTTPS_PROXY", "http://user:secret@proxy:port"}}), NamedUrl(), "GET",
                  std::nullopt, {}, "", "", "", Resolving());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid proxy address in HTTPS_PROXY");
}

// The client reads only the environment it is handed: the process's own proxy variables, which
// libcurl would follow if it were left to itself, change nothing. libcurl reads them from the
// process itself, which the test's map environment does not reach, so the test sets them there.
TEST_F(HttpClientTest, IgnoresTheProxyVariablesOfTheProcess) {
  test_support::RecordingProxy proxy;
  ScopedEnv a("HTTPS_PROXY", proxy.Url()), b("https_proxy", proxy.Url()),
      c("ALL_PROXY", proxy.Url()), d("all_proxy", proxy.Url()), e("http_proxy", proxy.Url());
  auto r = doHttp(world(), NamedUrl(), "GET", std::nullopt, {}, "", "", "", Resolving());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(proxy.heads().empty());
}

// An explicit proxy carries the request even when the process's own NO_PROXY names the host.
TEST_F(HttpClientTest, AnExplicitProxyIgnoresTheNoProxyOfTheProcess) {
  test_support::RecordingProxy proxy;
  ScopedEnv a("NO_PROXY", "*"), b("no_proxy", "*");
  auto r = doHttp(world(), NamedUrl(), "GET", std::nullopt, {}, proxy.Url(), "u", "p", Resolving());
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_TRUE(
      proxy.heads()[0].starts_with("CONNECT gateway.test:" + std::to_string(server.port())));
}

TEST_F(HttpClientTest, SpeaksTlsToAnHttpsProxyAndVerifiesIt) {
  test_support::RecordingProxy proxy("", &ca);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto r = doHttp(world(), Url(), "GET", std::nullopt, {},
                    "https://" + host + ":" + std::to_string(proxy.port()) + "/", "u", "p");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Body, "<ok/>");
  }
  EXPECT_EQ(proxy.heads().size(), 2u);

  // A proxy whose certificate the system does not trust is refused before anything is sent.
  test_support::TestCa other;
  test_support::RecordingProxy untrusted("", &other);
  auto r = doHttp(world(), Url(), "GET", std::nullopt, {}, untrusted.Url("https"), "u", "p");
  ASSERT_FALSE(r);
  EXPECT_TRUE(untrusted.heads().empty());
}

TEST_F(HttpClientTest, WorksThroughTinyproxyWithBasicAuthentication) {
  const int closed = test_support::FreeLoopbackPort();
  test_support::Tinyproxy proxy("zelkora", "s3cret", {server.port(), closed});
  struct Case {
    std::string name, user, password, url;
    bool ok;
    std::string error_part;
  } cases[] = {
      {"good credentials", "zelkora", "s3cret", Url(), true, ""},
      // tinyproxy answers wrong credentials with 401 (and missing ones with 407).
      {"wrong credentials", "zelkora", "wrong", Url(), false,
       "CONNECT tunnel failed, response 401"},
      {"closed port", "zelkora", "s3cret", "https://localhost:" + std::to_string(closed) + "/",
       false, "CONNECT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r =
        doHttp(world(), c.url, "GET", std::nullopt, kXmlHeaders, proxy.Url(), c.user, c.password);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? r->Status : r.error().message) << "\n" << proxy.Log();
    if (!r) {
      EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
    }
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

// Every address of a name is tried, the next one before the first has timed out: a host whose
// IPv6 path drops packets still reaches the server over IPv4 at once.
TEST_F(HttpClientTest, TriesTheNextAddressWhileTheFirstDropsPackets) {
  // A server on 127.0.0.1 alone, and [::1] at its port with a full accept queue: the kernel
  // drops every connection request, as a broken path does, and nothing answers.
  test_support::HttpsServer ipv4_only{ca, [this](const HttpRequest& r) { return reply(r); },
                                      test_support::LoopbackFamilies::ipv4_only};
  const std::string port = std::to_string(ipv4_only.port());
  std::unique_ptr<test_support::SilentListener> dropping;
  try {
    dropping = std::make_unique<test_support::SilentListener>("::1", ipv4_only.port());
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  dropping->FillBacklog();
  HttpSettings settings;
  settings.resolve = {"gateway.test:" + port + ":[::1],127.0.0.1"};
  const auto start = std::chrono::steady_clock::now();
  auto r = doHttp(world(), "https://gateway.test:" + port + "/x", "GET", std::nullopt, {}, "", "",
                  "", settings);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Body, "<ok/>");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the connect limit is 30 s
}

// Companies' proxies often want Digest rather than Basic: squid here accepts nothing else. The
// Basic login of the first CONNECT is refused with a Digest challenge, which the second answers.
TEST_F(HttpClientTest, LogsInToAProxyThatWantsDigest) {
  test_support::Squid proxy("zelkora", "s3cret", {server.port()});
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/x";
  struct Case {
    std::string name, password;
    bool ok;
  } cases[] = {{"the right password", "s3cret", true}, {"a wrong password", "wrong", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = doHttp(world(), url, "POST", std::string("<registration-request/>"), kXmlHeaders,
                    proxy.Url(), "zelkora", c.password);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? r->Status : r.error().message) << "\n" << proxy.Log();
    if (r) {
      EXPECT_EQ(r->Body, "<ok/>");
    } else {
      EXPECT_NE(r.error().message.find("407"), std::string::npos) << r.error().message;
    }
  }
  // The one request that reached the server, whole, after the second login.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "<registration-request/>");
}

// An NTLM login takes four CONNECTs: the Basic one refused, one without credentials that
// fetches the challenge, NTLM's negotiation and its answer to the proxy's challenge, all but the
// first on one connection.
TEST_F(HttpClientTest, LogsInToAProxyThatWantsNtlmWithFourConnects) {
  const std::string refused =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
      "Content-Length: 0\r\n";
  test_support::ScriptedProxy proxy([&](const std::string& head) {
    if (head.find("\r\nProxy-Authorization: Basic ") != std::string::npos)
      return test_support::ProxyStep{0ms, refused + "Connection: close\r\n\r\n"};
    if (head.find("\r\nProxy-Authorization: NTLM TlRMTVNTUAAB") != std::string::npos)
      return test_support::ProxyStep{
          0ms,
          "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM "
          "TlRMTVNTUAACAAAAAAAAADAAAAABAgAAASNFZ4mrze8AAAAAAAAAAAAAAAAwAAAA\r\n"
          "Content-Length: 0\r\n\r\n",
          false, true};
    if (head.find("\r\nProxy-Authorization: NTLM TlRMTVNTUAAD") != std::string::npos)
      return test_support::ProxyStep{0ms, "HTTP/1.1 200 Connection established\r\n\r\n", true};
    return test_support::ProxyStep{0ms, refused + "\r\n", false, true};
  });
  auto r = doHttp(world(), Url(), "GET", std::nullopt, {}, proxy.Url(), "zelkora", "s3cret");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Body, "<ok/>");
  EXPECT_EQ(proxy.heads().size(), 4u);
}

// What the client demands of every TLS peer beyond a trusted chain.
TEST(HttpClientTls, SendsTheNameAndRefusesPartialWildcards) {
  struct Case {
    std::string name, certificate_names, host;
    bool accepted;
  } cases[] = {
      {"the name asked for", test_support::kTestServerNames, "gateway.test", true},
      // Wildcards need two labels after them to count at all.
      {"a whole-label wildcard", "DNS:*.zone.example", "foo.zone.example", true},
      {"a partial wildcard", "DNS:f*.zone.example", "foo.zone.example", false},
      {"another name", test_support::kTestServerNames, "other.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TestCa ca(c.certificate_names);
    test_support::Worlds world(test_support::NetworkVariables(ca));
    test_support::HttpsServer server(
        ca, [](const HttpRequest&) { return Respond(200, "OK", "<ok/>"); });
    const std::string port = std::to_string(server.port());
    HttpSettings settings;
    settings.resolve = {c.host + ":" + port + ":127.0.0.1"};
    auto r = doHttp(world(), "https://" + c.host + ":" + port + "/", "GET", std::nullopt, {}, "",
                    "", "", settings);
    ASSERT_EQ(r.has_value(), c.accepted) << (r ? r->Status : r.error().message);
    if (r) {
      EXPECT_EQ(server.requests().at(0).server_name, c.host);
    } else {
      EXPECT_NE(r.error().message.find("TLS handshake with " + c.host), std::string::npos)
          << r.error().message;
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

// The HTTPS library's error texts may quote the peer: a certificate's name reaches the console
// with its control characters replaced.
TEST(HttpClientTls, MakesTheLibrarysErrorTextPrintable) {
  test_support::TestCa ca("", "evil\x1b[2J.test");
  test_support::Worlds world(test_support::NetworkVariables(ca));
  test_support::HttpsServer server(ca,
                                   [](const HttpRequest&) { return Respond(200, "OK", "<ok/>"); });
  const std::string port = std::to_string(server.port());
  auto r = doHttp(world(), "https://localhost:" + port + "/", "GET", std::nullopt, {}, "", "", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "TLS handshake with localhost port " + port +
                                   ": SSL: certificate subject name 'evil?[2J.test' does not "
                                   "match target host name 'localhost'");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, ChecksTheNameOfAnHttpsProxy) {
  test_support::RecordingProxy proxy("", &ca);
  const std::string port = std::to_string(proxy.port());
  HttpSettings settings;
  settings.resolve = {"gateway.test:" + port + ":127.0.0.1", "proxy.test:" + port + ":127.0.0.1"};
  struct Case {
    std::string host;
    bool accepted;
  } cases[] = {{"gateway.test", true}, {"proxy.test", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto r = doHttp(world(), Url(), "GET", std::nullopt, {}, "https://" + c.host + ":" + port + "/",
                    "u", "p", settings);
    ASSERT_EQ(r.has_value(), c.accepted) << (r ? r->Status : r.error().message);
    if (!r) {
      EXPECT_NE(r.error().message.find("TLS handshake with the proxy proxy.test"),
                std::string::npos)
          << r.error().message;
    }
  }
  EXPECT_EQ(proxy.heads().size(), 1u);
}

// A name service that never answers: resolv.conf names a server on the loopback of a network
// namespace of the test's own, where a UDP socket takes every query and never replies. The
// test re-runs its own binary inside a network and mount namespace whose /etc/resolv.conf and
// /etc/nsswitch.conf are the test's (bind mounts, private to that mount namespace); the
// machine's own files and network are never touched.
constexpr const char* kNameServiceDirEnv = "ZC_SILENT_NAME_SERVICE_DIR";

TEST(NameServiceThatNeverAnswers, EveryLimitHoldsAllTheSame) {
  if (::geteuid() != 0) GTEST_SKIP() << "network and mount namespaces need root";
  for (const char* program : {"/usr/bin/unshare", "/usr/sbin/ip", "/usr/bin/timeout"})
    if (::access(program, X_OK) != 0) GTEST_SKIP() << "no " << program << " on this machine";
  test_support::TempDir dir;
  // Each query waits 30 s, five times over: far beyond every limit under test.
  test_support::WriteFile(dir / "resolv.conf",
                          "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
  test_support::WriteFile(dir / "nsswitch.conf", "hosts: files dns\n");
  const std::string setup =
      std::string("{ ip link set lo up && mount --make-rprivate / && mount --bind \"$") +
      kNameServiceDirEnv + "/resolv.conf\" /etc/resolv.conf && mount --bind \"$" +
      kNameServiceDirEnv + "/nsswitch.conf\" /etc/nsswitch.conf; } || exit " +
      std::to_string(kNamespaceSetupFailed) + "; exec \"$@\"";
  const std::string resolv_before = test_support::ReadFile("/etc/resolv.conf");
  const auto run = test_support::RunProcess(
      {"/usr/bin/timeout", "-k", "5", "120", "/usr/bin/unshare", "--net", "--mount", "/bin/sh",
       "-c", setup, "sh", std::filesystem::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=NameServiceThatNeverAnswers.DISABLED_InsideItsOwnNetwork",
       "--gtest_also_run_disabled_tests", "--gtest_color=no"},
      {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
       {"LANG", "C.UTF-8"},
       {kNameServiceDirEnv, dir.path()}});
  EXPECT_EQ(test_support::ReadFile("/etc/resolv.conf"), resolv_before);
  if (run.status == kNamespaceSetupFailed)
    GTEST_SKIP() << "cannot set up a network namespace with its own name service here: " << run.err;
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out << run.err;
}

// Only the test above runs this, inside the namespaces it makes.
TEST(NameServiceThatNeverAnswers, DISABLED_InsideItsOwnNetwork) {
  if (std::getenv(kNameServiceDirEnv) == nullptr)
    GTEST_SKIP() << "runs only inside the namespaces of EveryLimitHoldsAllTheSame";
  const int name_server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(name_server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Well within the resolver's own wait, so that an exchange held up by it fails here, fast.
  test_support::Deadline deadline(30s, "an exchange waiting for the name service");
  test_support::TestCa ca;
  test_support::Worlds world(test_support::NetworkVariables(ca));
  using Clock = std::chrono::steady_clock;
  auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  // Limits shorter than the real ones (30 s, 60 s, 10 s) keep the test short; what matters is
  // that the resolver's 150 s and more are not waited for.
  HttpSettings settings;
  settings.connect_timeout = 2s;
  settings.tls_handshake_timeout = 6s;
  settings.proxied_exchange_timeout = 3s;
  struct Case {
    std::string name;
    std::optional<std::string> environment_proxy;
    std::string proxy_url, error;  // the error's beginning
    double limit;                  // seconds
  } cases[] = {
      {"direct", std::nullopt, "", "looking up cloud.test: timed out after 2 s", 2},
      {"through the environment's proxy", "http://proxy.test:3128", "",
       "looking up the proxy proxy.test: timed out after 2 s", 2},
      {"through the operator's proxy", std::nullopt, "http://proxy.test:3128/",
       "looking up the proxy proxy.test: timed out after 3 s", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    auto r = doHttp(world({{"HTTPS_PROXY", c.environment_proxy}}), "https://cloud.test/x", "POST",
                    std::string("<x/>"), kXmlHeaders, c.proxy_url, "", "", settings);
    const double took = seconds_since(start);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    EXPECT_LT(took, c.limit + 2.5);
  }

  SCOPED_TRACE("the proxy probe");
  const auto start = Clock::now();
  auto probed =
      ProbeProxyTunnel(system::MapEnvironment(test_support::NetworkVariables(ca)), "cloud.test",
                       "proxy.test", "3128", "http", "u", "p", ProbeLimits{2s, 6s, 6s});
  const double took = seconds_since(start);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().message, "Proxy connection error");
  EXPECT_LT(took, 2 + 2.5);
  ::close(name_server);
}

}  // namespace
}  // namespace zelkora::cloud
