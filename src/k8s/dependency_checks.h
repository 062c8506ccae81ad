#pragma once

#include <string>

#include "cloud/dependency_response.h"
#include "k8s/readiness.h"
#include "system/context.h"

namespace zelkora::k8s {

// Probes, under the spinner and in list order, every host the cloud says the gateway depends
// on, from a validator pod in `in.namespace_`. Stops at the first host out of reach; an empty
// list passes. A host that is not a host address (cloud::IsHostAddress) is reported, with its
// control characters replaced, and fails the check without a pod. `skipped` may leave out all
// of them (kDependenciesCheck) or single ones by their name.
bool CheckDependencies(const system::Context& context, const cloud::DependencyResponse& deps,
                       const ReachabilityInputs& in, const SkippedChecks& skipped = {});

// True when a validator pod reaches `hostname`: by a TLS check through the proxy when
// `in.proxyIp` is set, else by a name lookup. Prints why not.
bool RegistrationRequirements(const system::Context& context, const std::string& hostname,
                              const ReachabilityInputs& in);

}  // namespace zelkora::k8s
