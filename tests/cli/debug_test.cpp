// --debug through the real binary, fake helm, kubectl and nslookup, a local HTTPS cloud and
// tinyproxy: every child's command line and outcome and every cloud request on standard error,
// the secrets masked wherever they came from, and nothing else changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "support/cluster_fakes.h"
#include "support/harness.h"
#include "support/proxy.h"
#include "support/tls_server.h"

namespace zelkora::test_support {
namespace {

using ::testing::HasSubstr;

const std::string kValid =
    "<registration><status>valid</status><client_id>client-7</client_id><uuId>u-1</uuId>"
    "<api_server>api.example</api_server><api_key>key-DEBUG-2</api_key>"
    "<api_secret>secret-DEBUG-3</api_secret><managed_server>m.example</managed_server>"
    "</registration>";

// The debug lines with their durations made uniform.
std::vector<std::string> DebugLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  const std::regex took(", [0-9]+\\.[0-9]{3}s$");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("debug: ")) lines.push_back(std::regex_replace(line, took, ", Ts"));
  return lines;
}

TEST(Debug, ShowsEachChildAndRequestWithTheSecretsMaskedAndChangesNothingElse) {
  TestCa ca;
  HttpsServer cloud{ca, [](const HttpRequest& r) {
                      if (r.target.find("registrationRequirements") != std::string::npos)
                        return Respond(200, "OK", R"({"dependencies":[]})");
                      return Respond(200, "OK", kValid);
                    }};
  Tinyproxy proxy("pu", "pp-DEBUG-7", {cloud.port()});
  Sandbox box;
  FakeHealthyCluster(box);
  box.env()["SSL_CERT_FILE"] = ca.ca_file();
  box.env()["TMPDIR"] = box.path() + "/tmp";
  std::filesystem::create_directories(box.path() + "/tmp");
  // The proxy password comes from the settings file, never the command line.
  const std::string settings = box.path() + "/settings.yaml";
  WriteFile(settings, "proxy:\n  proxy-password: pp-DEBUG-7\n");
  const std::string cloud_host = "localhost:" + std::to_string(cloud.port());
  const std::string repo = "127.0.0.1:" + std::to_string(cloud.port());
  const std::vector<std::string> install = {"install",
                                            "-u",
                                            cloud_host,
                                            "-k",
                                            "tok-DEBUG-1",
                                            "-R",
                                            repo,
                                            "-i",
                                            "127.0.0.1",
                                            "-p",
                                            std::to_string(proxy.port()),
                                            "-U",
                                            "pu",
                                            "-F",
                                            settings};

  const RunResult plain = box.Cli(install);
  std::vector<std::string> with_debug = {"--debug"};
  with_debug.insert(with_debug.end(), install.begin(), install.end());
  const RunResult debug = box.Cli(with_debug);

  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_EQ(debug.status, plain.status);
  EXPECT_EQ(debug.out, plain.out);
  EXPECT_EQ(plain.err, "");
  const auto lines = DebugLines(debug.err);
  ASSERT_EQ(lines.size(), std::count(debug.err.begin(), debug.err.end(), '\n')) << debug.err;
  for (const char* secret : {"tok-DEBUG-1", "pp-DEBUG-7", "key-DEBUG-2", "secret-DEBUG-3"})
    EXPECT_THAT(debug.err, ::testing::Not(HasSubstr(secret)));

  const std::string pod =
      "debug: run kubectl run -it --rm --restart=Never zelkora-collector-validator ";
  const std::string tls = "--image=" + repo +
                          "/zelkora-registry/gateway-cluster-images/vendor-images/"
                          "solvane-tls-check:2.1.1 -n default -- tls-conn-check connect -u ";
  const std::string proxied =
      " -i 127.0.0.1 -p " + std::to_string(proxy.port()) + " -U pu -P '********'";
  // The install's claim on the namespace is looked for first.
  const std::vector<std::string> expected_start = {
      "debug: run kubectl get configmaps solvane-gw-install-claim -n default -o json "
      "--ignore-not-found",
      "debug: kubectl: exit status 0, Ts",
      "debug: run helm version --short",
      "debug: helm: exit status 0, Ts",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), expected_start);
  // A failing child: its status alone, not what it wrote on standard error.
  EXPECT_THAT(lines, ::testing::IsSupersetOf({
                         std::string("debug: run kubectl get pod zelkora-collector-validator -n "
                                     "default"),
                         std::string("debug: kubectl: exit status 1, Ts"),
                         pod + tls + repo + proxied,
                         pod + tls + cloud_host + proxied,
                         "debug: GET https://" + cloud_host +
                             "/saregandlicdownload.do?action=registrationRequirements&"
                             "activation_token=********: 200 OK, Ts",
                         "debug: POST https://" + cloud_host +
                             "/saregandlicdownload.do?action=automaticRegistration: 200 OK, Ts",
                     }));
  // Every child is shown before it starts and again when it ends.
  std::size_t runs = 0, ends = 0;
  for (const auto& line : lines) {
    runs += line.starts_with("debug: run ");
    ends += std::regex_match(line, std::regex("debug: [a-z]+: exit status [0-9]+, Ts"));
  }
  EXPECT_EQ(runs, ends);
  // The fakes logged the calls of both runs, which ran the same children.
  EXPECT_EQ(runs, box.Calls().size() / 2);
}

}  // namespace
}  // namespace zelkora::test_support
