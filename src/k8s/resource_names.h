#pragma once

// The names of everything the tool makes, reads or removes in the cluster, each written once.
namespace zelkora::k8s {

// The gateway's helm release, and the label that marks the deployments of its third-party apps.
inline constexpr const char* kGatewayRelease = "solvane-gw";
inline constexpr const char* kThirdPartySelector = "appType=solvane-gw";
// The config map with the versions of the gateway's parts.
inline constexpr const char* kVersionInfoConfigMap = "kestro-version-info";
// The secret that holds the registration's answer in the cloud-native mode, under its one key.
inline constexpr const char* kRegistrationSecret = "kestro-secret";
inline constexpr const char* kRegistrationSecretKey = "regInfo";
// The release of the gateway's web probe, which the removal takes along.
inline constexpr const char* kWebprobeRelease = "webprobe";
// The one name every validator pod of the pre-checks carries; probes never overlap, so one name
// serves them all.
inline constexpr const char* kValidatorPodName = "zelkora-collector-validator";
// An install's claim of its namespace (a config map) and the cloud's answer it keeps until it has
// finished (a secret, under its one key): see install_claim.h.
inline constexpr const char* kInstallClaim = "solvane-gw-install-claim";
inline constexpr const char* kKeptAnswer = "solvane-gw-registration";
inline constexpr const char* kKeptAnswerKey = "registration";
// What the deregistration job of a removal leaves in the namespace: its service account, role
// and role binding (on the appliance a cluster role binding of that name).
inline constexpr const char* kJobServiceAccount = "deregister-sa";
inline constexpr const char* kJobRole = "deregister-role";
inline constexpr const char* kJobBinding = "deregister-rb";

}  // namespace zelkora::k8s
