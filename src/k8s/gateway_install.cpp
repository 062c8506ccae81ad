#include "k8s/gateway_install.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "crypto/aes_gcm.h"
#include "k8s/cloud_native.h"
#include "k8s/helm_environment.h"
#include "k8s/k8s_uninstall.h"
#include "k8s/resource_names.h"
#include "k8s/version_info.h"
#include "system/text.h"
#include "system/utf8.h"

namespace zelkora::k8s {

namespace {

void AppendEscape(std::string& out, const char* format, unsigned code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, code);
  out += buffer;
}

// Characters that YAML readers take as line breaks, byte order marks or not printable.
bool NeedsUnicodeEscape(unsigned code) {
  return code < 0xA0 || code == 0x2028 || code == 0x2029 || code == 0xFEFF || code == 0xFFFE ||
         code == 0xFFFF;
}

// A mapping of the values document: keys in the order they first appear.
struct YamlNode {
  std::string name;
  std::optional<std::string> value;  // set for a leaf
  std::vector<YamlNode> children;

  // Finds the child by a linear search and appends it when absent, so repeated names share one
  // node. The reference points into the vector: a later call on the same node may append and
  // invalidate it, while going down into the returned child does not.
  YamlNode& Child(const std::string& child_name) {
    for (auto& child : children)
      if (child.name == child_name) return child;
    children.push_back({child_name, std::nullopt, {}});
    return children.back();
  }
};

// Writes the children of the node, not the node itself, so the nameless root leaves no line. A
// child with a value is written as a leaf and its own children are not visited; therefore no
// secret key may be a dotted prefix of another.
void EmitYaml(const YamlNode& node, const std::string& indent, std::string& out) {
  for (const auto& child : node.children) {
    out += indent + child.name + ":";
    if (child.value) {
      out += " " + YamlQuoted(*child.value) + "\n";
    } else {
      out += "\n";
      EmitYaml(child, indent + "  ", out);
    }
  }
}

OrFatal<Status> InstallChart(const system::Context& context, const K8GatewayEnv& env,
                             const PreparedInstall& prepared) {
  // The same list feeds the arguments and the standard input, so the two halves complement each
  // other.
  const auto values = GatewayChartValues(env, env.Iso, prepared.account);
  auto installed = context.ExecuteOnConsoleWithInput(
      "helm", HelmInstallArguments(env, values), SecretValuesYaml(values), HelmOciEnvironment());
  if (!installed.ok()) return Fatal(*installed.error);
  return Status{};
}

OrFatal<Status> StoreRegistration(const system::Context& context, const K8GatewayEnv& env) {
  // The registration travels on standard input, which keeps its keys out of the process arguments.
  auto created = context.ExecuteOnConsoleWithInput("kubectl", CreateSecretArguments(env.NameSpace),
                                                   RegistrationSecretContent(env.Registration));
  if (!created.ok()) return Fatal(*created.error);
  return Status{};
}

}  // namespace

std::string GatewayChartReference(const std::string& repository) {
  return "oci://" + repository + "/zelkora-registry/gateway-cluster-charts/solvane-gw";
}

// A dot in a key means nesting, both to helm and to SecretValuesYaml. The option matters for plain
// entries only: "--set" lets helm guess a type, "--set-string" keeps text, so "true" for isISO
// arrives as a string. Secret entries ignore it, since they are written as quoted YAML strings. A
// new credential must be marked kSecret, or it appears on helm's command line.
std::vector<ChartValue> GatewayChartValues(const K8GatewayEnv& env, bool iso,
                                           const DatabaseAccount& account) {
  const auto& r = env.Registration;
  const auto& p = env.ProxyDetails;
  constexpr bool kSecret = true;
  constexpr bool kPlain = false;
  return {
      {"--set", "kestro.reginfo.ACTIVATION_KEY", r.ActivationToken, kSecret},
      {"--set", "kestro.reginfo.API_KEY", r.ApiKey, kSecret},
      {"--set", "kestro.reginfo.API_SERVER", r.ApiServer, kPlain},
      {"--set", "kestro.reginfo.API_SECRET", r.ApiSecret, kSecret},
      {"--set", "kestro.reginfo.CLIENT_ID", r.ClientId, kPlain},
      {"--set", "kestro.reginfo.AUTH_TOKEN", r.UUID, kSecret},
      {"--set", "kestro.reginfo.MANAGED_SERVER", r.ManagedServer, kPlain},
      {"--set", "kestro.reginfo.PROFILE_TYPE", r.ProfileType, kPlain},
      {"--set", "postgres.username", account.user, kPlain},
      {"--set", "postgres.password", account.password, kSecret},
      {"--set", "postgres.usernameEncrypted", account.user_encrypted, kSecret},
      {"--set", "postgres.passwordEncrypted", account.password_encrypted, kSecret},
      {"--set", "proxy.ConnectionType", p.ConnectionType, kPlain},
      {"--set", "proxy.ProxyIp", p.ProxyIp, kPlain},
      {"--set", "proxy.ProxyPort", p.ProxyPort, kPlain},
      {"--set", "proxy.ProxyUsername", p.ProxyUsername, kPlain},
      {"--set", "proxy.ProxyPassword", p.ProxyPassword, kSecret},
      {"--set", "proxy.Protocol", p.Protocol, kPlain},
      {"--set-string", "squidproxy", env.SquidProxy, kPlain},
      {"--set-string", "thirdPartyApp", env.ThirdPartyApp, kPlain},
      {"--set-string", "imageRepository", env.Repository, kPlain},
      {"--set-string", "repoUsername", env.RepoUser, kPlain},
      {"--set-string", "repoPassword", env.RepoPassword, kSecret},
      {"--set-string", "isISO", iso ? "true" : "false", kPlain},
      {"--set-string", "storageClassName", env.StorageClass, kPlain},
      {"--set-string", "snmp_trap_v3_credentials", env.SnmpTrapV3Credentials, kSecret},
      {"--set-string", "kestro.resources.limits.memory", env.KestroLimits, kPlain},
      {"--set-string", "nativebridge.resources.limits.memory", env.NativebridgeLimits, kPlain},
      {"--set-string", "squid.resources.limits.memory", env.SquidProxyLimits, kPlain},
      {"--set-string", "postgres.resources.limits.memory", env.PostgresLimits, kPlain},
      {"--set-string", "global.imageRegistry", env.Repository, kPlain},
      {"--set-string", "global.storageClass", env.StorageClass, kPlain},
  };
}

std::vector<std::string> HelmInstallArguments(const K8GatewayEnv& env,
                                              const std::vector<ChartValue>& values) {
  std::vector<std::string> arguments = {"install", kGatewayRelease,
                                        GatewayChartReference(env.Repository), "--version",
                                        env.HelmChartVersion};
  for (const auto& value : values) {
    if (value.secret) continue;
    // helm's "--set" turns some texts into other values ("TRUE" into true, "+42" into 42, "null"
    // into no value at all); those go as the text they are.
    const bool retyped = value.option == "--set" && !SurvivesSetTyping(value.value);
    arguments.push_back(retyped ? "--set-string" : value.option);
    arguments.push_back(value.key + "=" + HelmSetEscaped(value.value));
  }
  arguments.insert(arguments.end(), {"--values", "-", "-n", env.NameSpace});
  return arguments;
}

// Tells whether a value passed with "--set" would still read as the same text after helm has typed
// it. "8080" becomes a number that prints as "8080", so it survives; "+42" prints as "42" and does
// not.
bool SurvivesSetTyping(std::string_view value) {
  // helm's order: true and false in any case, null in any case, "0", then a whole decimal
  // number with an optional sign that does not begin with "0" and fits in 64 bits.
  if (system::EqualsIgnoringCase(value, "true")) return value == "true";
  if (system::EqualsIgnoringCase(value, "false")) return value == "false";
  if (system::EqualsIgnoringCase(value, "null")) return false;
  // Text with a leading zero, such as "007", is not converted, so its zeros are kept. The empty
  // test must come before front(), which is undefined on an empty view.
  if (value == "0" || value.empty() || value.front() == '0') return true;
  std::string_view digits = value;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || negative) digits.remove_prefix(1);
  // A lone sign is no number and stays text.
  if (digits.empty()) return true;
  for (char c : digits)
    if (c < '0' || c > '9') return true;
  std::int64_t number = 0;
  // The sign is put back only when negative, because from_chars accepts a leading minus but not a
  // plus.
  const std::string text = (negative ? "-" : "") + std::string(digits);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // 9223372036854775808 is one above the signed 64-bit maximum, so from_chars reports a range
  // error and the value counts as surviving.
  if (error != std::errc() || end != text.data() + text.size()) return true;  // stays a text
  // A number reads back as its shortest decimal form.
  return std::to_string(number) == value;
}

// For example, "a,b" becomes "a\,b". Braces are escaped wherever they stand, not just at the
// start, which leaves the text unchanged because the backslash is dropped on reading.
std::string HelmSetEscaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // helm ends a value at a comma, reads a backslash as "the next character as it is" and a
    // value opening with a brace as a list; a backslash before each of them keeps the text.
    if (c == '\\' || c == ',' || c == '{') out += '\\';
    out += c;
  }
  return out;
}

// Builds a double-quoted scalar, the YAML style that understands backslash escapes. The quotes
// also keep texts such as "true", "42" or an empty value as strings, so these need no check like
// SurvivesSetTyping.
std::string YamlQuoted(std::string_view value) {
  std::string out = "\"";
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      unsigned code = 0;
      // A length of zero marks bytes that do not decode; otherwise the whole sequence is copied or
      // escaped as one character.
      if (const size_t length = system::DecodeUtf8(value, i, code); length > 0) {
        if (NeedsUnicodeEscape(code))
          AppendEscape(out, code < 0x100 ? "\\x%02X" : "\\u%04X", code);
        else
          out.append(value.substr(i, length));
        // The index moves past the full sequence, and the continue skips the single-byte step at
        // the end of the loop.
        i += length;
        continue;
      }
      // Not UTF-8: no YAML text can hold it, so it goes as it is and helm rejects the document
      // rather than receiving some other value.
      out += c;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7F) {
      AppendEscape(out, "\\x%02X", u);
    } else {
      out += c;
    }
    ++i;
  }
  return out + "\"";
}

// Rebuilds the nesting from dotted keys, so that secrets with a common prefix share one mapping
// instead of repeating its key. "postgres.password" becomes the line "postgres:" followed by an
// indented "password:" with the quoted value. Plain values are left out, and a repeated key keeps
// its last value.
std::string SecretValuesYaml(const std::vector<ChartValue>& values) {
  YamlNode root;
  for (const auto& value : values) {
    if (!value.secret) continue;
    YamlNode* node = &root;
    size_t start = 0;
    // Each pass goes down one level and leaves the last part for the leaf. For
    // "kestro.reginfo.API_KEY" the dots at 6 and 14 give "kestro" and "reginfo", and start ends at
    // 15, where "API_KEY" begins. A key without a dot skips the loop.
    for (size_t dot; (dot = value.key.find('.', start)) != std::string::npos; start = dot + 1)
      node = &node->Child(value.key.substr(start, dot - start));
    node->Child(value.key.substr(start)).value = value.value;
  }
  std::string out;
  EmitYaml(root, "", out);
  return out;
}

// The eight names filled from the registration match the kestro.reginfo keys of the chart values,
// so a change to one belongs in both. Four fixed settings follow, and the last line has no
// newline.
std::string RegistrationSecretContent(const cloud::RegistrationResponse& r) {
  return "ACTIVATION_KEY=" + r.ActivationToken + "\nAPI_KEY=" + r.ApiKey +
         "\nAPI_SERVER=" + r.ApiServer + "\nAPI_SECRET=" + r.ApiSecret +
         "\nCLIENT_ID=" + r.ClientId + "\nAUTH_TOKEN=" + r.UUID +
         "\nMANAGED_SERVER=" + r.ManagedServer + "\nPROFILE_TYPE=" + r.ProfileType +
         "\nOFFLINE_ALERTS=false\nMASK_RESOURCE_IDENTITY=false\nACTIVATION_TIME=\nCOMM_TYPE=TLS";
}

std::vector<std::string> CreateSecretArguments(const std::string& ns) {
  return {"create",
          "secret",
          "generic",
          kRegistrationSecret,
          std::string("--from-file=") + kRegistrationSecretKey + "=/dev/stdin",
          "-n",
          ns};
}

Result<PreparedInstall> PrepareGatewayInstall(const system::Context& context,
                                              const settings::GatewaySettings& settings) {
  // In cloud-native mode the account stays empty and the nonce is never parsed, because that path
  // installs no chart. InstallGateway asks for the mode again, so both calls need the same
  // environment.
  DatabaseAccount account;
  if (!CloudNativeMode(context)) {
    auto nonce = crypto::ParseNonce(settings.db_cipher_nonce);
    if (!nonce) return Fail("ZELKORA_DB_CIPHER_NONCE: " + nonce.error().message);
    // An empty value still seals (to the tag alone); the operator is told.
    auto seal = [&](const std::string& plain) {
      if (plain.empty()) context.out() << "plain content empty" << std::endl;
      return crypto::EncryptAESGCM(settings.db_cipher_key, plain, *nonce);
    };
    auto user_encrypted = seal(settings.db_user);
    if (!user_encrypted) return std::unexpected(user_encrypted.error());
    auto password_encrypted = seal(settings.db_password);
    if (!password_encrypted) return std::unexpected(password_encrypted.error());
    // The account is filled only once both values are sealed, so a failure never leaves it half
    // set.
    account = {settings.db_user, settings.db_password, *user_encrypted, *password_encrypted};
  }
  return PreparedInstall{std::move(account)};
}

OrFatal<Status> DeployGateway(const system::Context& context, const K8GatewayEnv& env,
                              const PreparedInstall& prepared) {
  return CloudNativeMode(context) ? StoreRegistration(context, env)
                                  : InstallChart(context, env, prepared);
}

OrFatal<Status> RemoveGatewayRelease(const system::Context& context, const std::string& ns) {
  auto removed =
      context.Execute("helm", HelmUninstallArguments(kGatewayRelease, ns), HelmOciEnvironment());
  if (!removed.ok()) return Fatal(*removed.error);
  return Status{};
}

OrFatal<Status> InstallGateway(const system::Context& context, const K8GatewayEnv& env,
                               const PreparedInstall& prepared) {
  auto deployed = DeployGateway(context, env, prepared);
  if (!deployed || !*deployed) return deployed;
  return UpdateVersionInfoConfigMap(context, env.NameSpace);
}

}  // namespace zelkora::k8s
