/*
 * Scripts the fake programs with canned answers; no two patterns here match the same call, so
 * their order among themselves does not matter.
 */
#include "support/cluster_fakes.h"

#include <string>

namespace zelkora::test_support {

void FakeHealthyCluster(Sandbox& box) {
  box.Fake({"helm", "kubectl", "nslookup"});
  box.Rule("helm version --short", 0, "v3.12.1+gf32a527\n");
  box.Rule("helm list -f *", 0,
           R"([{"name":"solvane-gw","app_version":"16.1.0","chart":"solvane-gw-2.3.4"}])");
  box.Rule("kubectl get pod zelkora-collector-validator *", 1, "",
           "Error from server (NotFound): pods \"zelkora-collector-validator\" not found\n");
  // The two spellings of the resource keep the answers apart: `configmap` reports it absent, while
  // `cm` returns its content.
  box.Rule("kubectl get configmap kestro-version-info *", 1, "",
           "Error from server (NotFound): configmaps \"kestro-version-info\" not found\n");
  box.Rule("kubectl get cm kestro-version-info *", 0,
           "\"appliance=1.0.0\nsolvane-gw-chart=1.0.0\nkestro=16.0.0\"");
  // The blank before "*" ends the kind, so "get roles x" matches but "get rolesx" does not.
  for (const char* kind : {"sa", "roles", "rolebinding", "clusterrolebinding"})
    box.Rule(std::string("kubectl get ") + kind + " *", 1, "",
             "Error from server (NotFound): not found\n");
  box.Rule("kubectl run * tls-conn-check *", 0, "HTTP/1.1 200 Connection established\n");
}

}  // namespace zelkora::test_support
