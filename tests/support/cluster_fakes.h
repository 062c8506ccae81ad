#pragma once

#include "support/harness.h"

namespace zelkora::test_support {

// Fake helm, kubectl and nslookup answering as a healthy cluster without a gateway: a recent
// helm, no release, no validator pod, config map or deregistration objects, a release listed
// after the install, the version list to rewrite, and TLS checks that pass.
void FakeHealthyCluster(Sandbox& box);

}  // namespace zelkora::test_support
