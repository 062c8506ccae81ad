#include "settings/install_settings.h"

#include <yaml.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>

#include "crypto/base64.h"
#include "settings/configuration_keys.h"
#include "settings/defaults.h"
#include "system/duration.h"
#include "system/files.h"
#include "system/host_facts.h"
#include "system/host_port.h"
#include "system/text.h"
#include "system/utf8.h"

namespace zelkora::settings {

namespace {

// A loaded YAML document, freed on scope exit.
class Document {
 public:
  Document() = default;
  // A copy would hold the same node pointers, and both destructors would then free them.
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() {
    // doc_ is released only after the caller has reported a successful load through loaded();
    // before that it owns no nodes.
    if (loaded_) yaml_document_delete(&doc_);
  }
  yaml_document_t* get() { return &doc_; }
  void loaded() { loaded_ = true; }

 private:
  yaml_document_t doc_{};
  bool loaded_ = false;
};

std::string KindName(const yaml_node_t* node) {
  switch (node->type) {
    case YAML_SCALAR_NODE:
      return "a scalar";
    case YAML_SEQUENCE_NODE:
      return "a sequence";
    case YAML_MAPPING_NODE:
      return "a mapping";
    default:
      return "nothing";
  }
}

// The library counts lines from 0, while the messages count from 1 as editors do.
std::string Where(const yaml_node_t* node) {
  return "line " + std::to_string(node->start_mark.line + 1);
}

// Only unquoted text can be null, so the quoted word "null" stays a four-letter value while a bare
// null, a tilde or nothing after the colon means that the key is not set.
bool IsNull(const yaml_node_t* node) {
  if (node->type != YAML_SCALAR_NODE || node->data.scalar.style != YAML_PLAIN_SCALAR_STYLE)
    return false;
  std::string text(reinterpret_cast<const char*>(node->data.scalar.value),
                   node->data.scalar.length);
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

class Reader {
 public:
  explicit Reader(yaml_document_t* doc) : doc_(doc) {}

  // Fills `field` from a scalar; null leaves it empty; anything else is an error.
  Status Text(const yaml_node_t* node, const std::string& key, std::string& field) {
    // The field is left as it was, not cleared: if a key occurs twice and the second value is
    // null, the first value stays, whereas a second real value replaces the first.
    if (IsNull(node)) return {};
    if (node->type != YAML_SCALAR_NODE)
      return Fail(Where(node) + ": cannot unmarshal " + KindName(node) + " into \"" + key +
                  "\" (text expected)");
    // No number or boolean conversion takes place, so a port written 0808 is kept as those four
    // characters.
    field.assign(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
    return {};
  }

  // Calls `visit(key, value)` for each entry of a mapping; null is an empty mapping.
  template <class Visit>
  Status Mapping(const yaml_node_t* node, const std::string& key, Visit visit) {
    if (IsNull(node)) return {};
    if (node->type != YAML_MAPPING_NODE)
      return Fail(Where(node) + ": cannot unmarshal " + KindName(node) + " into \"" + key +
                  "\" (mapping expected)");
    // Pairs hold node indexes rather than pointers, so both halves have to be looked up in the
    // document. The top pointer is one past the last pair.
    for (auto* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair) {
      const yaml_node_t* k = yaml_document_get_node(doc_, pair->key);
      const yaml_node_t* v = yaml_document_get_node(doc_, pair->value);
      // An entry whose key is itself a list or a mapping cannot match a setting name and is passed
      // over without an error.
      if (k == nullptr || v == nullptr || k->type != YAML_SCALAR_NODE) continue;
      std::string name(reinterpret_cast<const char*>(k->data.scalar.value), k->data.scalar.length);
      // The first failing entry ends the walk, and nested Mapping calls hand its error up
      // unchanged.
      if (auto s = visit(name, v); !s) return s;
    }
    return {};
  }

  // The keys of the table below `prefix` in the mapping `node` (reached by `key`): a known key's
  // text goes to its field, a mapping that encloses known keys is walked, anything else is left
  // to the unknown-key warning.
  Status Walk(const yaml_node_t* node, const std::string& key, const std::string& prefix,
              SolvaneConfig& c) {
    return Mapping(node, key, [&](const std::string& name, const yaml_node_t* v) -> Status {
      const std::string path = prefix + name;
      bool encloses = false;
      for (const ConfigurationKey& known : ConfigurationKeyTable()) {
        if (known.path == path) return Text(v, name, known.in_file(c));
        encloses = encloses || (known.path.size() > path.size() && known.path.starts_with(path) &&
                                known.path[path.size()] == '.');
      }
      return encloses ? Walk(v, name, path + ".", c) : Status{};
    });
  }

  Status Config(const yaml_node_t* root, SolvaneConfig& c) { return Walk(root, "", "", c); }

 private:
  yaml_document_t* doc_;
};

// Copies the message into a string of its own, so it must be called while the parser is alive;
// both callers build the error before their guard deletes the parser.
Status ParserProblem(const yaml_parser_t& parser) {
  std::string problem = parser.problem != nullptr ? parser.problem : "invalid YAML";
  return Fail("line " + std::to_string(parser.problem_mark.line + 1) + ": " + problem);
}

// Walks the events of the text and refuses nesting deeper than kMaxConfigDepth as soon as it
// is met: the YAML library's cost grows with the square of the depth, so a small file of
// brackets would otherwise keep it busy for many seconds.
Status CheckNesting(const std::string& content) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return Fail("cannot start the YAML parser");
  // The guard is created only after initialization has succeeded, and from here every return
  // releases the parser.
  std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> guard(&parser, yaml_parser_delete);
  // The parser reads straight from this buffer without copying it, so content has to stay
  // unchanged while events are drawn.
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(content.data()),
                               content.size());
  int depth = 0;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) return ParserProblem(parser);
    // Type and line are taken out first because deleting the event wipes it. Deleting it here,
    // ahead of the branches, also keeps the early returns from leaking it.
    const yaml_event_type_t type = event.type;
    const size_t line = event.start_mark.line + 1;
    yaml_event_delete(&event);
    if (type == YAML_STREAM_END_EVENT) return {};
    if (type == YAML_SEQUENCE_START_EVENT || type == YAML_MAPPING_START_EVENT) {
      // The root collection counts as level 1, so with a limit of 32 the thirty-second open
      // collection passes and the thirty-third is refused. Siblings do not add up, since each end
      // event lowers the count again.
      if (++depth > kMaxConfigDepth)
        return Fail("line " + std::to_string(line) + ": nesting deeper than " +
                    std::to_string(kMaxConfigDepth) + " levels");
    } else if (type == YAML_SEQUENCE_END_EVENT || type == YAML_MAPPING_END_EVENT) {
      --depth;
    }
  }
}

// True when `key` (a path joined by ".") leads to a known key: is one, or encloses one.
bool KnownPath(const std::string& key, bool& encloses) {
  encloses = false;
  for (const std::string_view known : ConfigurationKeys()) {
    if (known == key) return true;
    if (known.size() > key.size() && known.starts_with(key) && known[key.size()] == '.')
      encloses = true;
  }
  return encloses;
}

// The known key, or enclosing key, closest to `key`, where one is close: a slip of a letter or
// two.
std::string ClosestKey(const std::string& key) {
  std::string best;
  std::size_t best_distance = std::max<std::size_t>(2, key.size() / 4) + 1;
  const std::string lower = system::AsciiLower(key);
  for (const std::string_view known : ConfigurationKeys()) {
    for (std::size_t end = known.find('.');; end = known.find('.', end + 1)) {
      const std::string_view candidate = known.substr(0, end);
      const std::size_t distance = system::EditDistance(lower, candidate);
      if (distance < best_distance) {
        best_distance = distance;
        best = candidate;
      }
      if (end == std::string_view::npos) break;
    }
  }
  return best;
}

// The keys of the mapping `node` (below `prefix`) that the program does not know, each as the
// line to warn with; an unknown key's own mapping is not looked into.
void UnknownKeys(yaml_document_t* doc, const yaml_node_t* node, const std::string& prefix,
                 std::vector<std::string>& out) {
  if (node == nullptr || node->type != YAML_MAPPING_NODE) return;
  for (auto* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair) {
    const yaml_node_t* k = yaml_document_get_node(doc, pair->key);
    if (k == nullptr || k->type != YAML_SCALAR_NODE) continue;
    const std::string key =
        prefix +
        std::string(reinterpret_cast<const char*>(k->data.scalar.value), k->data.scalar.length);
    bool encloses = false;
    if (KnownPath(key, encloses)) {
      if (encloses) UnknownKeys(doc, yaml_document_get_node(doc, pair->value), key + ".", out);
      continue;
    }
    std::string line = Where(k) + ": unknown key \"" + key + "\" has no effect";
    if (const std::string closest = ClosestKey(key); !closest.empty())
      line += " (did you mean \"" + closest + "\"?)";
    out.push_back(std::move(line));
  }
}

Result<SolvaneConfig> ParseConfig(const std::string& content) {
  if (auto nesting = CheckNesting(content); !nesting) return std::unexpected(nesting.error());
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return Fail("cannot start the YAML parser");
  std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> guard(&parser, yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(content.data()),
                               content.size());
  Document doc;
  if (!yaml_parser_load(&parser, doc.get())) return std::unexpected(ParserProblem(parser).error());
  doc.loaded();
  SolvaneConfig config;
  const yaml_node_t* root = yaml_document_get_root_node(doc.get());
  if (root == nullptr) return config;  // an empty file sets nothing
  Reader reader(doc.get());
  if (auto s = reader.Config(root, config); !s) return std::unexpected(s.error());
  UnknownKeys(doc.get(), root, "", config.Warnings);
  return config;
}

void DefaultWhenEmpty(std::string& variable, const char* fallback) {
  if (variable.empty()) variable = fallback;
}

using system::EqualsIgnoringCase;

// Whole MiB as a signed 64-bit number; text that is not a decimal whole number counts as 0.
std::int64_t ParseMebibytes(const std::string& text) {
  // Eighteen digits always fit in a signed 64-bit number, so the loop below cannot overflow.
  // Longer text counts as 0, as do a sign, a space or a unit suffix.
  if (text.empty() || text.size() > 18) return 0;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string Share(std::int64_t mib, std::int64_t percent) {
  // Multiplying before dividing keeps the precision, as percent / 100 alone would be 0 in whole
  // numbers. The fraction is dropped: 7 percent of 15999 is 111993 / 100, giving "1119Mi".
  return std::to_string(mib * percent / 100) + "Mi";
}

}  // namespace

Result<SolvaneConfig> GetRegistrationConfig(const std::string& configFile) {
  auto content = system::ReadDataFromFile(configFile, kMaxConfigSize);
  if (!content)
    return Fail("Failed to read data from RegistrationConfig file: " + content.error().message);
  auto config = ParseConfig(*content);
  if (!config)
    return Fail("Failed to unmarshal RegistrationConfig file: " + config.error().message);
  for (std::string& warning : config->Warnings)
    warning = "Warning: the registration configuration file " + configFile + ", " + warning;
  return config;
}

// The braces fill MemoryLimits by position: kestro, postgres, nativebridge, squid proxy. Off the
// appliance the host's memory plays no part; on it, 16000 MiB gives 8000Mi, 2080Mi, 1120Mi and
// 1120Mi.
MemoryLimits ComputeMemoryLimits(bool iso, const std::string& memory_mib) {
  if (!iso) return {"4096Mi", "1024Mi", "500Mi", "500Mi"};
  std::int64_t m = ParseMebibytes(memory_mib);
  return {Share(m, 50), Share(m, 13), Share(m, 7), Share(m, 7)};
}

Result<std::string> CloudHostFromUrl(std::string_view url) {
  std::string_view rest = url;
  if (rest.size() >= 8 && EqualsIgnoringCase(std::string(rest.substr(0, 8)), "https://")) {
    rest.remove_prefix(8);
  }
  if (rest.find("://") != std::string_view::npos)
    return Fail("only an https:// address is supported");
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos)
    return Fail("a path is not allowed, only the host name and an optional :port");

  std::string_view host = rest;
  std::string_view port;
  bool bracketed = false;
  bool port_given = false;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return Fail("not a host name (with an optional :port)");
    const std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Fail("not a host name (with an optional :port)");
      port = after.substr(1);
      port_given = true;
    }
    host = host.substr(1, close - 1);
    bracketed = true;
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    port_given = true;
  }
  if (host.empty()) return Fail("the host name is empty");
  const auto host_char = [bracketed](char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return bracketed ? c == ':' || c == '.' : c == '-' || c == '.' || c == '_';
  };
  if (!std::all_of(host.begin(), host.end(), host_char))
    return Fail("not a host name (with an optional :port)");
  if (port_given && !system::ParsePort(port))
    return Fail("the port is not a number from 1 to 65535");
  return std::string(rest);
}

// An unknown name is a value here, not an error; CheckEnvironmentAndCloud turns it into the
// message.
Environment ParseEnvironment(const std::string& name) {
  if (EqualsIgnoringCase(name, "k8s")) return Environment::k8s;
  if (EqualsIgnoringCase(name, "docker")) return Environment::docker;
  return Environment::invalid;
}

namespace {

// Fills what the options leave empty from the registration configuration file, whose memory
// limits replace the computed ones. The error is "Error: <why>" when the file cannot be read.
Status ApplyRegistrationConfig(InstallSettings& out) {
  auto config = GetRegistrationConfig(out.options.registrationConfig);
  if (!config) return Fail("Error: " + config.error().message);
  SolvaneConfig& c = *config;
  for (const ConfigurationKey& key : ConfigurationKeyTable()) {
    std::string& setting = key.setting(out);
    const std::string& from_file = key.in_file(c);
    if (key.replaces ? !from_file.empty() : setting.empty()) setting = from_file;
  }
  out.warnings.insert(out.warnings.end(), c.Warnings.begin(), c.Warnings.end());
  return {};
}

// Must run after the registration file is applied. If "http" were set earlier, the protocol would
// no longer be empty and the file's proxy-protocol would be ignored.
void ApplyDefaults(settings::Options& o) {
  DefaultWhenEmpty(o.protocol, "http");
  DefaultWhenEmpty(o.squidproxy, "disable");
  DefaultWhenEmpty(o.thirdPartyApp, "disable");
  DefaultWhenEmpty(o.repository, kDefaultRegistry);
}

// Refuses an unknown environment and makes options.url the cloud's bare host; the error tells
// why not.
Status CheckEnvironmentAndCloud(settings::Options& o) {
  if (ParseEnvironment(o.environment) == Environment::invalid)
    return Fail(
        "Invalid environment detected. Currently supported environments are docker and k8s");
  auto host = CloudHostFromUrl(o.url);
  if (!host) return Fail("Error: invalid --url: " + host.error().message);
  o.url = *host;
  return {};
}

// Every value of the command line that reaches the cloud, the chart or the Docker gateway's
// files is text: helm's values file, the compose file and the cloud's XML hold nothing else, and
// a value found broken there would stop the install after the activation token was spent. (The
// file's values are UTF-8 already: the YAML reader takes nothing else. The registry password
// reaches helm's login as bytes and the chart in Base64, so any bytes will do, as from its file.)
Status CheckText(const settings::Options& o) {
  // The pairs point at the options to avoid copying them. A new option whose value reaches those
  // outputs needs a row here, or it goes unchecked.
  const std::pair<const char*, const std::string*> values[] = {
      {"--namespace", &o.namespace_},
      {"--key", &o.key},
      {"--proxy-protocol", &o.protocol},
      {"--proxy-ip", &o.proxyIp},
      {"--proxy-port", &o.proxyPort},
      {"--proxy-username", &o.userName},
      {"--proxy-password", &o.password},
      {"--squid-proxy", &o.squidproxy},
      {"--helmchart-version", &o.helmChartVersion},
      {"--kestro-version", &o.kestroVersion},
      {"--repository", &o.repository},
      {"--repo-user", &o.repoUser},
      {"--third-party-app", &o.thirdPartyApp},
      {"--gateway-name", &o.gatewayName},
      {"--storage-class", &o.storageClass},
  };
  for (const auto& [option, value] : values)
    if (!system::IsUtf8(*value))
      return Fail(std::string("Error: the value of ") + option + " is not UTF-8 text");
  return {};
}

// --wait and --timeout, from the options, else the file, else no wait and five minutes.
Status SetWait(InstallSettings& out) {
  const settings::Options& o = out.options;
  if (o.wait == "true")
    out.wait = true;
  else if (!o.wait.empty() && o.wait != "false")
    return Fail("Invalid value for --wait: \"" + o.wait + "\". Use true or false");
  if (o.timeout.empty()) return {};
  auto timeout = system::ParseDuration(o.timeout);
  if (!timeout) return Fail("Error: invalid --timeout: " + timeout.error().message);
  out.timeout = *timeout;
  return {};
}

void SetConnection(InstallSettings& out) {
  const settings::Options& o = out.options;
  // The proxy address alone decides: without it, a port, user name or password that was given does
  // not make the connection a proxy one.
  if (o.proxyIp.empty()) {
    out.proxyUrl.clear();
    out.connectionType = "direct";
  } else {
    // Relies on ApplyDefaults having set the protocol, without which the text would start with
    // "://". The credentials are left out and travel through MakeProxyDetails.
    out.proxyUrl = o.protocol + "://" + o.proxyIp + ":" + o.proxyPort + "/";
    out.connectionType = "proxy";
  }
}

}  // namespace

Result<InstallSettings> GatherInstallSettings(const Options& options,
                                              const std::string& memory_mib) {
  InstallSettings out;
  out.options = options;
  out.limits = ComputeMemoryLimits(options.iso, memory_mib);
  if (!out.options.registrationConfig.empty())
    if (auto applied = ApplyRegistrationConfig(out); !applied)
      return std::unexpected(applied.error());
  ApplyDefaults(out.options);
  if (auto checked = CheckEnvironmentAndCloud(out.options); !checked)
    return std::unexpected(checked.error());
  if (auto text = CheckText(out.options); !text) return std::unexpected(text.error());
  if (auto wait = SetWait(out); !wait) return std::unexpected(wait.error());
  SetConnection(out);
  // The password file is read before anything runs: one refused unread (a device, a pipe, far
  // too large) stops the run here; one that is missing stops it only where a login needs it.
  if (!out.options.repoFile.empty() && out.options.repoPass.empty()) {
    out.repoFilePassword = ReadRepositoryPassword(out.options.repoFile);
    if (!out.repoFilePassword &&
        out.repoFilePassword.error().message != "Unable to read repository Password from file")
      return std::unexpected(out.repoFilePassword.error());
  }
  // Read once, before any flow: the plan and the registration name the same content.
  auto discovery = ReadDiscovery(out.options.config);
  if (!discovery) return std::unexpected(discovery.error());
  out.discovery = std::move(discovery->content);
  out.discoveryUnread = std::move(discovery->unread);
  if (!out.discoveryUnread.empty())
    out.warnings.push_back("Warning: the registration sends empty discovery content (" +
                           out.discoveryUnread + ")");
  return out;
}

ProxyDetails MakeProxyDetails(const InstallSettings& s) {
  const Options& o = s.options;
  // Filled by position, and all six members are strings, so a changed order in ProxyDetails would
  // still compile but mix up the values.
  return {s.connectionType, o.proxyIp, o.proxyPort, o.userName, o.password, o.protocol};
}

namespace {

// Why a file named by an operator was not read: the reason alone, and whether the file was
// refused unread (no regular file, too large) rather than missing or unreadable.
struct ReadFailure {
  std::string why;
  bool refused;
};

ReadFailure FailureOf(const std::string& path, const Error& error) {
  std::string why = error.message.substr(error.message.find(", error : ") + 10);
  for (const char* op : {"open ", "read ", "stat "})
    if (const std::string prefix = op + path + ": "; why.starts_with(prefix))
      return {why.substr(prefix.size()), false};
  return {why, true};
}

}  // namespace

Result<std::string> ReadRepositoryPassword(const std::string& path) {
  auto content = system::ReadDataFromFile(path, system::kMaxSecretFileSize);
  if (!content) {
    const ReadFailure failure = FailureOf(path, content.error());
    return Fail(std::string("Unable to read repository Password from file") +
                (failure.refused ? ": " + failure.why : ""));
  }
  std::string password = std::move(*content);
  // helm's own rule for a password on its standard input, so that a file means the same
  // password to the login and to the chart: one "\n", then one "\r".
  if (password.ends_with('\n')) password.pop_back();
  if (password.ends_with('\r')) password.pop_back();
  return password;
}

Result<Discovery> ReadDiscovery(const std::string& config) {
  if (config.empty()) return Discovery{};
  auto content = system::ReadDataFromFile(config, system::kMaxSettingsFileSize);
  if (content) return Discovery{crypto::Base64Encode(*content), ""};
  const ReadFailure failure = FailureOf(config, content.error());
  if (failure.refused)
    return Fail("Error: cannot read the discovery configuration " + config + ": " + failure.why);
  return Discovery{"", "cannot read " + config + ": " + failure.why};
}

}  // namespace zelkora::settings
