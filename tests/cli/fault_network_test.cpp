// Hostile and broken peers on the network side of both installs, through the real binary: a
// cloud whose TLS server stalls, resets, sends without end, answers garbage or presents a
// certificate that must be refused, and a proxy that closes at once, answers garbage or
// refuses. Every fault must end on the install's documented error path, quickly, with status
// 1, without a success line and without anything laid down.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "support/cluster_fakes.h"
#include "support/faults.h"
#include "support/harness.h"
#include "support/tls_server.h"
#include "system/utf8.h"

namespace zelkora::test_support {
namespace {

namespace fs = std::filesystem;

const std::string& kValid = kValidRegistration;
const std::string kRequirements = R"({"dependencies":[]})";
const std::string kTroubleshooting =
    "Please check troubleshooting document for more information. \n"
    "https://docs.zelkora.com/platform-features/solvane-gateways/solvane-troublesooting-guide/\n";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The answer a well-behaved cloud gives to a request head.
HttpReply GoodAnswer(const std::string& head) {
  if (Contains(head, "registrationRequirements"))
    return Respond(200, "OK", kRequirements, "application/json");
  return Respond(200, "OK", kValid);
}

// Answers well, except with `fault` for the requests whose head contains `faulty`.
Answer AnswerWell(const std::string& faulty, Answer fault) {
  return
      [faulty, fault](Stream& stream, const std::string& head, const std::atomic<bool>& stopping) {
        if (Contains(head, faulty))
          fault(stream, head, stopping);
        else
          Send(GoodAnswer(head))(stream, head, stopping);
      };
}

enum class Install { docker, k8s, k8s_registration };

std::string InstallName(Install install) {
  switch (install) {
    case Install::docker:
      return "install -e docker";
    case Install::k8s:
      return "install (k8s)";
    case Install::k8s_registration:
      return "install (k8s), fault on the registration only";
  }
  return "";
}

void PrepareInstall(Sandbox& box, Install install) {
  box.env()["TMPDIR"] = box.path() + "/tmp";
  fs::create_directories(box.path() + "/tmp");
  if (install == Install::docker) {
    box.Fake({"docker", "docker-compose"});
    box.Rule("docker compose version", 1);
    return;
  }
  FakeHealthyCluster(box);
}

// Nothing was laid down or deployed, and no success line was printed.
void ExpectNothingInstalled(Sandbox& box, const RunResult& run) {
  EXPECT_FALSE(Contains(run.out, "installed successfully")) << run.out;
  EXPECT_FALSE(Exists(box.home() + "/zelkora_gateway"));
  const std::string calls = box.CallsText();
  EXPECT_FALSE(Contains(calls, "\tup\t")) << calls;
  EXPECT_FALSE(Contains(calls, "helm\tinstall")) << calls;
  // The install's claim on the namespace is all that was made, and it went again.
  EXPECT_FALSE(Contains(calls, "kubectl\tcreate\tconfigmap")) << calls;
  EXPECT_FALSE(Contains(calls, "kubectl\tcreate\tsecret")) << calls;
  if (Contains(calls, "kubectl\tcreate\t-f")) {
    EXPECT_TRUE(Contains(calls, "kubectl\tdelete\tsecret/solvane-gw-registration\t")) << calls;
  }
  EXPECT_TRUE(fs::is_empty(box.path() + "/tmp"));
}

void Print(const std::string& install, const std::string& fault, const TimedRun& timed) {
  if (std::getenv("ZC_PRINT_FAULTS") == nullptr) return;
  std::string shown = timed.run.out;
  for (auto at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 2))
    shown.replace(at, 1, "\\n");
  std::printf("| %s | %s | %s | %d | %.2f s |\n", install.c_str(), fault.c_str(), shown.c_str(),
              timed.run.status, timed.seconds);
}

std::string HttpHead(const std::string& type, std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
         (length > 0 ? "\r\nContent-Length: " + std::to_string(length) : std::string()) +
         "\r\n\r\n";
}

TEST(FaultCloud, ATlsPeerThatStallsResetsFloodsOrLiesEndsTheInstallWithItsError) {
  FaultCa ca;
  struct PeerFault {
    std::string name;
    std::optional<FaultCa::Leaf> certificate;  // none: plain TCP
    Answer answer;
    bool read_first;
    std::string error;  // the client's error, a regular expression
    // The head arrived: the registration reports the body's error, and the requirements are
    // read as empty (a body that cannot be read is not reported there, by design).
    bool head_arrived = false;
  };
  HttpReply mid_answer;
  mid_answer.data = HttpHead("text/xml", 400) + "<registration><status>va";
  mid_answer.pause = std::chrono::milliseconds(300);
  HttpReply silent;
  silent.pause = std::chrono::milliseconds(300);
  HttpReply endless_body;
  endless_body.data = HttpHead("text/xml", 0) + "<registration>";
  endless_body.filler = 6 << 20;
  endless_body.hold_open = true;
  HttpReply endless_head;
  endless_head.data = "HTTP/1.1 200 OK\r\nX-Filler: ";
  endless_head.filler = 2 << 20;
  endless_head.hold_open = true;
  HttpReply garbage;
  garbage.data = "SSH-2.0-OpenSSH_9.2\r\n\r\n";
  const auto good = FaultCa::Leaf::good;
  const std::string exchange = "exchange with localhost port [0-9]+: ";
  const std::string handshake = "TLS handshake with localhost port [0-9]+: ";
  const PeerFault faults[] = {
      {"stalls, then closes in the middle of the answer", good, Send(mid_answer), true,
       exchange + "transfer closed with 376 bytes remaining to read", true},
      {"stalls, then closes without an answer", good, Send(silent), true,
       exchange + "Empty reply from server"},
      {"resets after the request", good, Reset(), true,
       exchange + "Recv failure: Connection reset by peer"},
      {"resets during the handshake", std::nullopt, Reset(true), false,
       handshake + "Recv failure: Connection reset by peer"},
      {"sends a body without end", good, Send(endless_body), true, "response body exceeds 4 MiB",
       true},
      {"sends a head without end", good, Send(endless_head), true, "response head exceeds 64 KiB"},
      {"answers garbage", good, Send(garbage), true,
       exchange + "Received HTTP/0\\.9 when not allowed"},
      {"speaks plain HTTP", std::nullopt, Send(Respond(200, "OK", kValid)), false,
       handshake + ".*wrong version number"},
      {"presents an expired certificate", FaultCa::Leaf::expired, Send(Respond(200, "OK", kValid)),
       true, handshake + "SSL certificate problem: certificate has expired"},
      {"presents a certificate for another name", FaultCa::Leaf::wrong_name,
       Send(Respond(200, "OK", kValid)), true,
       handshake + "SSL: no alternative certificate subject name matches target host name "
                   "'localhost'"},
      // The one refusal a private CA explains, and so the one that says how to trust one.
      {"presents a certificate of an unknown CA", FaultCa::Leaf::unknown_ca,
       Send(Respond(200, "OK", kValid)), true,
       handshake + "SSL certificate problem: unable to get local issuer certificate \\(to trust "
                   "a private CA, name its PEM file in SSL_CERT_FILE, or add it to the system's "
                   "store: copy it to /usr/local/share/ca-certificates/ as a \\.crt file and run "
                   "update-ca-certificates\\)"},
  };
  struct Run {
    const PeerFault* fault;
    Install install;
    std::unique_ptr<Sandbox> box = std::make_unique<Sandbox>();
    TimedRun timed;
  };
  std::vector<Run> runs;
  for (const auto& fault : faults)
    for (Install install : {Install::docker, Install::k8s, Install::k8s_registration})
      // Certificates and handshakes fail the first request alike.
      if (install != Install::k8s_registration || (fault.read_first && fault.certificate == good))
        runs.push_back({&fault, install, std::make_unique<Sandbox>(), {}});
  RunSideBySide(runs.size(), [&](std::size_t i) {
    Run& run = runs[i];
    const PeerFault& fault = *run.fault;
    FaultPeer peer(fault.certificate ? ca.ServerContext(*fault.certificate) : nullptr,
                   run.install == Install::k8s_registration
                       ? AnswerWell("automaticRegistration", fault.answer)
                       : fault.answer,
                   fault.read_first);
    PrepareInstall(*run.box, run.install == Install::docker ? Install::docker : Install::k8s);
    run.box->env()["SSL_CERT_FILE"] = ca.ca_file();
    std::vector<std::string> args = {"install", "-u", "localhost:" + std::to_string(peer.port()),
                                     "-k", "tok-1"};
    if (run.install == Install::docker) args.insert(args.end(), {"-e", "docker"});
    run.timed = Timed([&] { return run.box->Cli(args); });
  });

  for (const auto& run : runs) {
    const PeerFault& fault = *run.fault;
    SCOPED_TRACE(InstallName(run.install) + ": the cloud " + fault.name);
    // The registration's error path; the requirements' is the error alone.
    std::string expected =
        fault.head_arrived ? "Error:  " + fault.error +
                                 "\nRegistration Status  \nError: \nError:  registration failed\n"
                           : "Gateway registation failed with error  " + fault.error +
                                 "\nError:  " + fault.error + "\n";
    if (run.install == Install::k8s && !fault.head_arrived) expected = fault.error + "\n";
    // The Kubernetes pre-checks ran before the registration, and their lines reach a log.
    if (run.install != Install::docker && (run.install != Install::k8s || fault.head_arrived))
      expected =
          "Repository check passed ✔\nCoredns status check passed ✔\nZelkora cloud checks "
          "passed ✔ \nGateway registration pre-checks passed ✔ \n" +
          expected;
    EXPECT_TRUE(std::regex_match(run.timed.run.out, std::regex(expected))) << run.timed.run.out;
    EXPECT_EQ(run.timed.run.status, 1);
    EXPECT_EQ(run.timed.run.err, "");
    EXPECT_LT(run.timed.seconds, 15.0);
    ExpectNothingInstalled(*run.box, run.timed.run);
    Print(InstallName(run.install), "the cloud " + fault.name, run.timed);
  }
}

// The client speaks TLS 1.2 or later even where the system's OpenSSL settings allow less: here
// a configuration that would let TLS 1.0 and 1.1 through.
TEST(FaultCloud, AServerOfAnOldTlsVersionIsRefused) {
  FaultCa ca;
  TempDir dir;
  WriteFile(dir / "openssl.cnf",
            "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = defaults\n"
            "[defaults]\nMinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n");
  for (int version : {TLS1_VERSION, TLS1_1_VERSION}) {
    SCOPED_TRACE(version);
    auto context = ca.ServerContext(FaultCa::Leaf::good);
    SSL_CTX_set_security_level(context.get(), 0);
    SSL_CTX_set_min_proto_version(context.get(), version);
    SSL_CTX_set_max_proto_version(context.get(), version);
    FaultPeer peer(context, Send(Respond(200, "OK", kValid)), true);
    Sandbox box;
    PrepareInstall(box, Install::docker);
    box.env()["SSL_CERT_FILE"] = ca.ca_file();
    box.env()["OPENSSL_CONF"] = dir / "openssl.cnf";
    auto run = box.Cli(
        {"install", "-e", "docker", "-u", "localhost:" + std::to_string(peer.port()), "-k", "t"});
    const std::string error = "TLS handshake with localhost port [0-9]+: .*";
    EXPECT_TRUE(std::regex_match(run.out, std::regex("Gateway registation failed with error  " +
                                                     error + "\nError:  " + error + "\n")))
        << run.out;
    EXPECT_EQ(run.status, 1);
    ExpectNothingInstalled(box, run);
  }
}

// True when `text` holds a control character other than the line feed: C0, DEL, or C1 as a
// character (UTF-8) or as a raw byte outside any UTF-8 sequence.
bool HoldsControlCharacters(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
      ++i;
      continue;
    }
    unsigned code = 0;
    const std::size_t length = system::DecodeUtf8(text, i, code);
    if (length == 0 ? c <= 0x9f : code <= 0x9f) return true;
    i += length == 0 ? 1 : length;
  }
  return false;
}

// The cloud's requirements name hosts that carry escape sequences, line breaks and C1 controls
// (raw and in UTF-8): none of it reaches the console or a child's arguments, and the install
// stops with the check failed.
TEST(FaultCloud, HostNamesInTheRequirementsThatAreNoHostNamesStopTheInstall) {
  // JSON escapes, and C1 and DEL written as they are (JSON takes no bytes outside UTF-8).
  const std::string hostile = "evil\\u001b[2J\\r\\u0007\\u009b\xc2\x85\x7f.example";
  const std::string shown = "evil?[2J?????.example";
  struct Case {
    std::string name, requirements, printed;
  } cases[] = {
      {"the registry address",
       R"({"dependencies":[{"hostname":"dep.example"}],"registryUrl":")" + hostile + R"("})",
       "Invalid registry address in the registration requirements: \"" + shown + "\"\n"},
      {"a dependency",
       R"({"dependencies":[{"name":"logs\u001b]0;x\u0007","hostname":")" + hostile +
           R"("}],"registryUrl":"mirror.example"})",
       "Repository check passed ✔\nCoredns status check passed ✔\nZelkora cloud checks passed ✔ "
       "\n\nThe cloud lists the dependency \"logs?]0;x?\" with an invalid host name: \"" +
           shown + "\"\n" + kTroubleshooting + "Gateway registration pre-checks Failed ✘\n"},
  };
  TestCa ca;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsServer cloud(ca, [&](const HttpRequest& r) {
      if (Contains(r.target, "registrationRequirements"))
        return Respond(200, "OK", c.requirements, "application/json");
      return Respond(200, "OK", kValid);
    });
    Sandbox box;
    PrepareInstall(box, Install::k8s);
    box.env()["SSL_CERT_FILE"] = ca.ca_file();
    const auto run =
        box.Cli({"install", "-u", "localhost:" + std::to_string(cloud.port()), "-k", "tok-1"});
    EXPECT_EQ(run.out, c.printed);
    EXPECT_FALSE(HoldsControlCharacters(run.out)) << run.out;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    ExpectNothingInstalled(box, run);
    for (const auto& call : box.Calls()) EXPECT_FALSE(Contains(call, "evil")) << call;
    for (const auto& request : cloud.requests())
      EXPECT_FALSE(Contains(request.target, "automaticRegistration"));
  }
}

// Does nothing: the connection closes as soon as the peer returns.
void CloseAtOnce(Stream&, const std::string&, const std::atomic<bool>&) {}

HttpReply Reply(const std::string& data) {
  HttpReply reply;
  reply.data = data;
  return reply;
}

TEST(FaultProxy, AProxyThatClosesAnswersGarbageOrRefusesEndsTheInstallWithItsError) {
  TestCa ca;
  HttpsServer cloud(ca, [](const HttpRequest& r) { return GoodAnswer(r.method + " " + r.target); });
  struct ProxyFault {
    std::string name;
    Answer answer;
    bool read_first;
    std::string error;  // the client's error, a regular expression
  };
  const std::string tunnel =
      "opening a tunnel to localhost port [0-9]+ through the proxy 127\\.0\\.0\\.1: ";
  const ProxyFault faults[] = {
      {"closes at once", CloseAtOnce, false,
       tunnel + "(Proxy CONNECT aborted|Recv failure: Connection reset by peer)"},
      {"closes after the request, without an answer", CloseAtOnce, true,
       tunnel + "(Proxy CONNECT aborted|Recv failure: Connection reset by peer)"},
      {"resets after the request", Reset(), true,
       tunnel + "Recv failure: Connection reset by peer"},
      {"answers garbage", Send(Reply("SSH-2.0-OpenSSH_9.2\r\n\r\n")), true,
       tunnel + "CONNECT tunnel failed, response 0"},
      {"refuses the credentials (407)",
       Send(Reply("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")), true,
       tunnel + "CONNECT tunnel failed, response 407"},
  };
  struct Run {
    const ProxyFault* fault;
    Install install;
    std::unique_ptr<Sandbox> box;
    TimedRun timed;
    std::vector<std::string> heads;
  };
  std::vector<Run> runs;
  for (const auto& fault : faults)
    for (Install install : {Install::docker, Install::k8s})
      runs.push_back({&fault, install, std::make_unique<Sandbox>(), {}, {}});
  RunSideBySide(runs.size(), [&](std::size_t i) {
    Run& run = runs[i];
    FaultPeer proxy(nullptr, run.fault->answer, run.fault->read_first);
    PrepareInstall(*run.box, run.install);
    run.box->env()["SSL_CERT_FILE"] = ca.ca_file();
    std::vector<std::string> args = {
        "install",   "-u",    "localhost:" + std::to_string(cloud.port()),
        "-k",        "tok-1", "-i",
        "127.0.0.1", "-p",    std::to_string(proxy.port()),
        "-U",        "pu",    "-P",
        "pp"};
    if (run.install == Install::docker) args.insert(args.end(), {"-e", "docker"});
    run.timed = Timed([&] { return run.box->Cli(args); });
    run.heads = proxy.heads();
  });

  for (const auto& run : runs) {
    SCOPED_TRACE(InstallName(run.install) + ": the proxy " + run.fault->name);
    const std::string& error = run.fault->error;
    // Docker: the registration is the first request; Kubernetes: the requirements.
    const std::string expected =
        run.install == Install::docker
            ? "Gateway registation failed with error  " + error + "\nError:  " + error + "\n"
            : error + "\n";
    EXPECT_TRUE(std::regex_match(run.timed.run.out, std::regex(expected))) << run.timed.run.out;
    EXPECT_EQ(run.timed.run.status, 1);
    EXPECT_EQ(run.timed.run.err, "");
    EXPECT_LT(run.timed.seconds, 15.0);
    ExpectNothingInstalled(*run.box, run.timed.run);
    for (const auto& head : run.heads) EXPECT_TRUE(head.starts_with("CONNECT localhost:")) << head;
    Print(InstallName(run.install), "the proxy " + run.fault->name, run.timed);
  }
  EXPECT_TRUE(cloud.requests().empty());
}

// The Kubernetes pre-checks probe the repository and the cloud through the proxy from the
// host. Here the proxy tunnels the install's own requests to the cloud and misbehaves only for
// the probes: the repository check fails with the probe's line, and nothing is registered.
TEST(FaultProxy, AProxyThatFailsTheHostsProbeStopsTheKubernetesPreChecks) {
  TestCa ca;
  HttpsServer cloud(ca, [](const HttpRequest& r) { return GoodAnswer(r.method + " " + r.target); });
  struct ProbeFault {
    std::string name;
    Answer answer;
    std::string line;  // the probe's own line
  };
  const std::string unreachable = "Unable to connect to host https://registry.zelkora.com:443\n";
  const ProbeFault faults[] = {
      {"closes without an answer", CloseAtOnce, unreachable},
      {"resets", Reset(), unreachable},
      {"answers garbage", Send(Reply("SSH-2.0-OpenSSH_9.2\r\n\r\n")), unreachable},
      {"answers an endless head", Send([] {
         HttpReply reply;
         reply.data = "HTTP/1.1 200 OK\r\nX-Filler: ";
         reply.filler = 1 << 20;
         reply.hold_open = true;
         return reply;
       }()),
       unreachable},
      {"refuses the tunnel (503)",
       Send(Reply("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n")),
       "invalid response from proxy server. code: 503\n"},
  };
  std::vector<std::unique_ptr<Sandbox>> boxes;
  std::vector<TimedRun> runs(std::size(faults));
  for (size_t i = 0; i < std::size(faults); ++i) boxes.push_back(std::make_unique<Sandbox>());
  std::vector<std::vector<std::string>> heads(std::size(faults));
  RunSideBySide(std::size(faults), [&](std::size_t i) {
    SelectiveProxy proxy(cloud.port(), faults[i].answer);
    Sandbox& box = *boxes[i];
    PrepareInstall(box, Install::k8s);
    box.env()["SSL_CERT_FILE"] = ca.ca_file();
    runs[i] = Timed([&] {
      return box.Cli({"install", "-u", "localhost:" + std::to_string(cloud.port()), "-k", "tok-1",
                      "-i", "127.0.0.1", "-p", std::to_string(proxy.port()), "-U", "pu", "-P",
                      "pp"});
    });
    heads[i] = proxy.heads();
  });
  for (size_t i = 0; i < std::size(faults); ++i) {
    SCOPED_TRACE("the proxy " + faults[i].name + " for the probe");
    const RunResult& run = runs[i].run;
    EXPECT_EQ(run.out, faults[i].line +
                           "\nUnable to access repository through proxy from node. RepoUrl: "
                           "registry.zelkora.com\n" +
                           kTroubleshooting + "Repository check failed ✘\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_LT(runs[i].seconds, 15.0);
    ExpectNothingInstalled(*boxes[i], run);
    // The requirements went through; the probe was the last CONNECT.
    ASSERT_FALSE(heads[i].empty());
    EXPECT_TRUE(heads[i].back().starts_with("CONNECT registry.zelkora.com:443 HTTP/1.1\r\n"))
        << heads[i].back();
    Print("install (k8s)", "the proxy " + faults[i].name + " for the host's probe", runs[i]);
  }
  for (const auto& request : cloud.requests())
    EXPECT_EQ(request.target.find("automaticRegistration"), std::string::npos);
}

}  // namespace
}  // namespace zelkora::test_support
