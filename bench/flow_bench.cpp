// Whole flows against instant fake programs and the local HTTPS test cloud: the Kubernetes
// install with its pre-checks, the Docker install and `setup node token`, plus the commands that
// never leave the process. For each it reports the median wall time of a run, the program's own
// CPU time (children and the waits for them and for the cloud excluded), its own share of the
// wall time (the time with no child running and no exchange open) and its peak resident set.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/tls_server.h"

namespace zt = zelkora::test_support;

namespace {

const std::string kValid =
    "<registration><status>valid</status><client_id>c</client_id><uuId>u</uuId>"
    "<api_server>api.example</api_server><api_key>k</api_key><api_secret>s</api_secret>"
    "<managed_server>m</managed_server></registration>";

struct Sample {
  double wall_ms = 0, own_ms = 0;
  long rss_kb = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Flow {
  std::string name;
  std::function<void(zt::Sandbox&)> prepare;  // before each run
  std::vector<std::string> args;
  bool appliance = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  const std::string preload = argc > 2 ? argv[2] : "";
  const std::string only = argc > 3 ? argv[3] : "";  // one flow by name, for profiling
  zt::TestCa ca;
  zt::HttpsServer cloud(ca, [](const zt::HttpRequest& r) {
    if (r.target.find("registrationRequirements") != std::string::npos)
      return zt::Respond(200, "OK",
                         R"({"dependencies":[{"hostname":"a.example"},{"hostname":"b.example"}]})");
    return zt::Respond(200, "OK", kValid);
  });
  const std::string url = "localhost:" + std::to_string(cloud.port());

  auto k8s_rules = [](zt::Sandbox& box) {
    box.Fake({"helm", "kubectl", "nslookup"});
    box.Rule("helm version --short", 0, "v3.12.1\n");
    box.Rule("helm list -f *", 0, R"([{"app_version":"1","chart":"solvane-gw-2"}])");
    box.Rule("kubectl get configmap *", 1, "",
             "Error from server (NotFound): configmaps \"kestro-version-info\" not found\n");
    box.Rule("kubectl get pod *", 1, "", "Error from server (NotFound): pods\n");
    box.Rule("kubectl get cm *", 0, "\"appliance=1\nsolvane-gw-chart=1\"");
  };
  const std::vector<Flow> flows = {
      {"--version", [](zt::Sandbox&) {}, {"--version"}},
      {"--help", [](zt::Sandbox&) {}, {"--help"}},
      {"bad flag", [](zt::Sandbox&) {}, {"install", "--no-such-flag"}},
      {"k8s install", k8s_rules, {"install", "-u", url, "-k", "t"}},
      {"docker install",
       [](zt::Sandbox& box) {
         box.Fake({"docker", "docker-compose"});
         box.Rule("docker compose version", 1);
         std::filesystem::remove_all(box.home() + "/zelkora_gateway");
       },
       {"install", "-u", url, "-k", "t", "-e", "docker"}},
      {"k8s uninstall", [](zt::Sandbox& box) { box.Fake({"helm", "kubectl"}); }, {"uninstall"}},
      {"setup node token",
       [](zt::Sandbox& box) {
         box.Fake({"service", "sudo"});
         box.Rule("sudo *", 0, "K10abc::server:def\n");
         box.Rule("service *", 0, "k3s.service - Lightweight Kubernetes\n");
       },
       {"setup", "node", "token"},
       true},
  };

  std::printf("%-18s%12s%14s%14s%14s\n", "flow", "wall (ms)", "own CPU (ms)", "own share",
              "peak RSS (MB)");
  for (const auto& flow : flows) {
    if (!only.empty() && flow.name != only) continue;
    zt::Sandbox box;
    box.env()["SSL_CERT_FILE"] = ca.ca_file();
    const std::string usage = box.path() + "/rusage";
    box.env()["ZC_RUSAGE_FILE"] = usage;
    if (!preload.empty()) box.env()["LD_PRELOAD"] = preload;
    if (flow.appliance) box.SetApplianceInfo("iso_details=true\n");
    std::vector<double> wall, own, share;
    long rss = 0;
    for (int i = 0; i < runs; ++i) {
      flow.prepare(box);
      std::filesystem::remove(usage);
      const auto start = std::chrono::steady_clock::now();
      auto run = box.Cli(flow.args);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      (void)run;
      wall.push_back(took.count());
      std::ifstream in(usage);
      double cpu = 0, outside = 0;
      long kb = 0;
      if (in >> cpu >> kb >> outside) {
        own.push_back(cpu);
        share.push_back(outside);
        rss = std::max(rss, kb);
      }
    }
    std::printf("%-18s%12.2f%14.2f%14.2f%14.2f\n", flow.name.c_str(), Median(wall),
                own.empty() ? -1.0 : Median(own), share.empty() ? -1.0 : Median(share),
                static_cast<double>(rss) / 1024.0);
  }
  return 0;
}
