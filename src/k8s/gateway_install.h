#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/registration_response.h"
#include "k8s/gateway_env.h"
#include "settings/gateway_settings.h"
#include "system/context.h"
#include "system/error.h"

namespace zelkora::k8s {

// The gateway chart in the registry `repository`:
// "oci://<repository>/zelkora-registry/gateway-cluster-charts/solvane-gw".
std::string GatewayChartReference(const std::string& repository);

// The gateway database account as the chart receives it, plain and enciphered.
struct DatabaseAccount {
  std::string user;
  std::string password;
  std::string user_encrypted;
  std::string password_encrypted;
};

// One value handed to the chart.
struct ChartValue {
  std::string option;  // "--set" or "--set-string": how helm takes it on its command line
  std::string key;     // dotted path in the chart's values, "kestro.reginfo.API_KEY"
  std::string value;
  // A secret never goes on the command line, which every local user can read; it reaches helm
  // in the values document on its standard input instead.
  bool secret = false;
};

// The 32 chart values of the gateway, in helm's order: the registration answer, the database
// account, the proxy, then the chart's switches, registry, appliance flag `iso`, storage class
// and memory limits. Empty values are kept.
std::vector<ChartValue> GatewayChartValues(const K8GatewayEnv& env, bool iso,
                                           const DatabaseAccount& account);

// helm's arguments installing the release "solvane-gw" in env.NameSpace: "install",
// "solvane-gw", the chart, "--version", env.HelmChartVersion, every value that is not secret as
// its option and "key=value" (the value through HelmSetEscaped), then "--values", "-" (the
// secret values, SecretValuesYaml, on standard input), "-n", env.NameSpace. A "--set" value that
// helm would read as something other than its own text (SurvivesSetTyping) goes as "--set-string".
std::vector<std::string> HelmInstallArguments(const K8GatewayEnv& env,
                                              const std::vector<ChartValue>& values);

// True when helm's "--set" keeps `value` as this text, or types it as a number or truth value
// that prints as the same text ("42", "0", "true"); false for the texts it changes ("TRUE",
// "+42", "-0", "null" in any case).
bool SurvivesSetTyping(std::string_view value);

// `value` written so that helm's "--set" and "--set-string" read back exactly this text: a
// backslash before every backslash, comma and opening brace. helm then types the text as it
// always does ("--set" makes numbers and true/false of it).
std::string HelmSetEscaped(std::string_view value);

// `value` as a YAML double-quoted scalar that reads back as exactly this text: quotes,
// backslashes, line breaks and other control characters escaped.
std::string YamlQuoted(std::string_view value);

// The secret values as a helm values document: mappings nested by the dotted keys in the order
// the keys first appear, each value a double-quoted string.
std::string SecretValuesYaml(const std::vector<ChartValue>& values);

// The "regInfo" of the secret "kestro-secret": twelve KEY=value lines joined by line feeds,
// without one after the last.
std::string RegistrationSecretContent(const cloud::RegistrationResponse& registration);

// kubectl's arguments creating "kestro-secret" in `ns` with its "regInfo" read from standard
// input ("--from-file=regInfo=/dev/stdin").
std::vector<std::string> CreateSecretArguments(const std::string& ns);

// What the installer makes before the registration, so that nothing it can find wrong is found
// after the activation token was spent: the database account enciphered (chart mode).
struct PreparedInstall {
  DatabaseAccount account;
};

// Enciphers the account of `settings` (chart mode only). The error says what failed:
// "ZELKORA_DB_CIPHER_NONCE: <why>" or the cipher's failure.
Result<PreparedInstall> PrepareGatewayInstall(const system::Context& context,
                                              const settings::GatewaySettings& settings);

// Deploys the gateway chart, or in cloud-native mode stores the registration in the secret
// "kestro-secret", then brings the version-info config map up to date. helm or kubectl read the
// secrets on standard input (nothing holding one is written to disk) and write straight to the
// console. A failure, with its reason, when the version update fails; a fatal stop carrying the
// command error when the chart install or the secret creation fails.
OrFatal<Status> InstallGateway(const system::Context& context, const K8GatewayEnv& env,
                               const PreparedInstall& prepared);

// The first half of InstallGateway: the chart deployed, or in cloud-native mode the secret
// stored, without the version update.
OrFatal<Status> DeployGateway(const system::Context& context, const K8GatewayEnv& env,
                              const PreparedInstall& prepared);

// Removes the release "solvane-gw" of `ns` that an interrupted install left unfinished, so
// that it can be installed again; a fatal stop carrying the command error when helm fails.
OrFatal<Status> RemoveGatewayRelease(const system::Context& context, const std::string& ns);

}  // namespace zelkora::k8s
