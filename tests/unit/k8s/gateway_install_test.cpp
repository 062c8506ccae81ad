// Deployment of the gateway chart and the cloud-native registration secret, with every secret
// kept off the command lines.

#include "k8s/gateway_install.h"

#include <gtest/gtest.h>
#include <yaml.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "crypto/aes_gcm.h"
#include "support/fake_runner.h"
#include "support/harness.h"

namespace zelkora::k8s {
namespace {

using test_support::Exited;
using test_support::FakeContext;
using test_support::Ok;
using test_support::TempDir;

using Args = std::vector<std::string>;

// Written out in full for the repository reg.example, so that the expected install command does
// not depend on GatewayChartReference.
constexpr const char* kChart =
    "oci://reg.example/zelkora-registry/gateway-cluster-charts/solvane-gw";
// The answer to the version update's helm list. It gives chart and app version, not a release
// state.
constexpr const char* kRelease = R"([{"chart":"solvane-gw-1.7.0","app_version":"17.0.0"}])";

// Every secret of the fixture holds "SECRET" and characters that mean something to YAML or to
// helm's --set syntax; nothing else the fixture sends does.
K8GatewayEnv Env(bool proxy) {
  K8GatewayEnv env;
  env.NameSpace = "ns1";
  // The quotes would end a double-quoted YAML value early if they were not escaped.
  env.Registration.ActivationToken = "act-SECRET-1\"quoted\"";
  // Inside double quotes YAML reads a backslash as the start of an escape: "\b" would become a
  // backspace.
  env.Registration.ApiKey = "apikey-SECRET-2\\back\\slash";
  env.Registration.ApiServer = "api.example";
  // Unquoted, the colon with its blank, the hash and the line break would each change how YAML
  // reads this value.
  env.Registration.ApiSecret = "apisecret-SECRET-3: #not a comment\nsecond line";
  env.Registration.ClientId = "client-1";
  // A comma separates pairs in helm's --set syntax, so a bare "x=y" after it would count as a
  // second pair.
  env.Registration.UUID = "uuid-SECRET-4,x=y";
  env.Registration.ManagedServer = "ms-1";
  env.Registration.ProfileType = "profile-1";
  // The proxy password mixes a single quote, template braces and a tab. The direct variant leaves
  // address, port and credentials empty but still names a protocol.
  env.ProxyDetails =
      proxy ? settings::ProxyDetails{"proxy", "10.1.1.1", "3128", "puser", "proxy-SECRET-5'{{x}}\t",
                                     "https"}
            : settings::ProxyDetails{"direct", "", "", "", "", "http"};
  env.SquidProxy = "disable";
  env.HelmChartVersion = "1.7.0";
  env.ThirdPartyApp = "enable";
  env.Repository = "reg.example";
  env.StorageClass = "local-path";
  env.SnmpTrapV3Credentials = "snmp-1";
  env.RepoUser = "ruser";
  // In this encoded form the text "SECRET" is not visible, so the search of the command lines has
  // to look for the value itself.
  env.RepoPassword = "cmVwby1TRUNSRVQtNg==";  // Base64 of "repo-SECRET-6"
  env.KestroLimits = "4096Mi";
  env.PostgresLimits = "2048Mi";
  env.NativebridgeLimits = "1024Mi";
  env.SquidProxyLimits = "512Mi";
  return env;
}

// Starts from the shipped settings, which supply the key and nonce that AccountFor needs, and
// replaces only the password. Its quote, backslash and non-ASCII letters put the YAML quoting to
// the test.
settings::GatewaySettings Account() {
  settings::GatewaySettings s = settings::ShippedGatewaySettings();
  s.db_password = "db-SECRET-7 \"\\ ünï";
  return s;
}

// Computes the account that the install is expected to hand to the chart. AES-GCM gives the same
// output for the same key, nonce and text, so a test can call this separately and compare the
// ciphertexts. The value() calls take success for granted, so the settings must hold a valid nonce
// and key.
DatabaseAccount AccountFor(const settings::GatewaySettings& s) {
  const auto nonce = crypto::ParseNonce(s.db_cipher_nonce).value();
  return {s.db_user, s.db_password,
          crypto::EncryptAESGCM(s.db_cipher_key, s.db_user, nonce).value(),
          crypto::EncryptAESGCM(s.db_cipher_key, s.db_password, nonce).value()};
}

// The YAML file as dotted key -> (value, written double-quoted), read back with libyaml.
using YamlLeaves = std::map<std::string, std::pair<std::string, bool>>;

// Walks the node tree depth first and joins the key names with dots, so "password" under
// "postgres" is stored as "postgres.password". A scalar ends the descent. The map is passed by
// reference because ASSERT_EQ needs a function that returns void.
void Collect(yaml_document_t* doc, yaml_node_t* node, const std::string& prefix, YamlLeaves& out) {
  if (node->type == YAML_SCALAR_NODE) {
    // The length is passed along because a value may contain a NUL byte. The style is kept because
    // a quoted "true" is a string, while a bare one is a boolean to YAML.
    out[prefix] = {
        std::string(reinterpret_cast<char*>(node->data.scalar.value), node->data.scalar.length),
        node->data.scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE};
    return;
  }
  // Anything but a scalar or a mapping, such as a sequence, fails the test here; the return leaves
  // only this level of the walk.
  ASSERT_EQ(node->type, YAML_MAPPING_NODE) << prefix;
  // libyaml keeps the pairs as a stack: top is one past the last pair in use, while end would mark
  // the allocated space. Each pair holds node numbers, which have to be looked up in the document.
  for (auto* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair) {
    yaml_node_t* key = yaml_document_get_node(doc, pair->key);
    const std::string name(reinterpret_cast<char*>(key->data.scalar.value),
                           key->data.scalar.length);
    // The root has an empty prefix, so its keys get no leading dot.
    Collect(doc, yaml_document_get_node(doc, pair->value),
            prefix.empty() ? name : prefix + "." + name, out);
  }
}

// Reads the text with libyaml, independently of the code that wrote it. A failed load is reported
// with EXPECT, not ASSERT, because the function returns a value and still has to release the
// parser.
YamlLeaves ReadYaml(const std::string& text) {
  YamlLeaves leaves;
  yaml_parser_t parser;
  yaml_document_t doc;
  yaml_parser_initialize(&parser);
  // The parser keeps a pointer to the text and makes no copy, so the text must stay alive and
  // unchanged until the load is done.
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  const bool loaded = yaml_parser_load(&parser, &doc) != 0;
  EXPECT_TRUE(loaded) << (parser.problem ? parser.problem : "");
  // libyaml releases a document itself when loading fails, so only a loaded one is deleted here.
  // The parser is deleted on both paths.
  if (loaded) {
    // An empty document has no root node and gives an empty map.
    if (yaml_node_t* root = yaml_document_get_root_node(&doc)) Collect(&doc, root, "", leaves);
    yaml_document_delete(&doc);
  }
  yaml_parser_delete(&parser);
  return leaves;
}

// PrepareGatewayInstall with `account`, then InstallGateway, as the install flow runs them; a
// preparation that fails is the failure.
OrFatal<Status> PrepareAndInstall(const system::Context& context, const K8GatewayEnv& env,
                                  const settings::GatewaySettings& account) {
  auto prepared = PrepareGatewayInstall(context, account);
  if (!prepared) return Status(std::unexpected(prepared.error()));
  return InstallGateway(context, env, *prepared);
}

class InstallGatewayTest : public ::testing::Test {
 protected:
  InstallGatewayTest() : fake(tmp.path()) {
    fake.runner.On("helm", "list *", Ok(kRelease))
        .On("kubectl", "get cm *", Ok("\"appliance=1\nsolvane-gw-chart=1\""));
  }

  // `out` is what the operator sees: what the installer wrote, then its failure as the install
  // prints it.
  OrFatal<Status> Install(const K8GatewayEnv& env,
                          const settings::GatewaySettings& account = Account()) {
    auto result = PrepareAndInstall(context, env, account);
    out = fake.Out();
    if (result && !*result) out += result->error().message + "\n";
    return result;
  }

  // Every secret of the fixture, the enciphered account included, is absent from every argument
  // and environment value of every call.
  void ExpectNoSecretOnACommandLine(const K8GatewayEnv& env) const {
    // The ciphertexts are worked out from Account(), so this check fits installs made with the
    // default account.
    const auto account = AccountFor(Account());
    // Secrets in plain form are found by the marker "SECRET". The Base64 password and the
    // ciphertexts need not show it and are searched for as whole values.
    const std::string secrets[] = {"SECRET", env.RepoPassword, account.password,
                                   account.user_encrypted, account.password_encrypted};
    for (const auto& call : fake.runner.calls()) {
      // A copy, because the environment values are added to it. The call's standard input is left
      // out, as that is the way the secrets are meant to travel.
      std::vector<std::string> texts = call.arguments;
      for (const auto& [name, value] : call.environment) texts.push_back(value);
      for (const auto& text : texts)
        for (const auto& secret : secrets)
          EXPECT_EQ(text.find(secret), std::string::npos) << call.program << ": " << text;
    }
  }

  // Members are constructed in the order of declaration: fake takes its path from tmp, and context
  // refers into fake, so this order must stay.
  TempDir tmp;
  FakeContext fake;
  const system::Context& context = fake.context;
  std::string out;
};

// Settles the option, key, secret mark and order of the chart values. The mark decides the route:
// true sends a value to the YAML document on standard input, false to the command line. The order
// counts because both are written in it.
TEST(GatewayChart, Values) {
  const auto values = GatewayChartValues(Env(true), true, AccountFor(Account()));
  const std::vector<std::tuple<std::string, std::string, bool>> expected = {
      {"--set", "kestro.reginfo.ACTIVATION_KEY", true},
      {"--set", "kestro.reginfo.API_KEY", true},
      {"--set", "kestro.reginfo.API_SERVER", false},
      {"--set", "kestro.reginfo.API_SECRET", true},
      {"--set", "kestro.reginfo.CLIENT_ID", false},
      {"--set", "kestro.reginfo.AUTH_TOKEN", true},
      {"--set", "kestro.reginfo.MANAGED_SERVER", false},
      {"--set", "kestro.reginfo.PROFILE_TYPE", false},
      {"--set", "postgres.username", false},
      {"--set", "postgres.password", true},
      {"--set", "postgres.usernameEncrypted", true},
      {"--set", "postgres.passwordEncrypted", true},
      {"--set", "proxy.ConnectionType", false},
      {"--set", "proxy.ProxyIp", false},
      {"--set", "proxy.ProxyPort", false},
      {"--set", "proxy.ProxyUsername", false},
      {"--set", "proxy.ProxyPassword", true},
      {"--set", "proxy.Protocol", false},
      {"--set-string", "squidproxy", false},
      {"--set-string", "thirdPartyApp", false},
      {"--set-string", "imageRepository", false},
      {"--set-string", "repoUsername", false},
      {"--set-string", "repoPassword", true},
      {"--set-string", "isISO", false},
      {"--set-string", "storageClassName", false},
      {"--set-string", "snmp_trap_v3_credentials", true},
      {"--set-string", "kestro.resources.limits.memory", false},
      {"--set-string", "nativebridge.resources.limits.memory", false},
      {"--set-string", "squid.resources.limits.memory", false},
      {"--set-string", "postgres.resources.limits.memory", false},
      {"--set-string", "global.imageRegistry", false},
      {"--set-string", "global.storageClass", false},
  };
  // The sizes must agree before the loop, which indexes expected by the position in values.
  ASSERT_EQ(values.size(), expected.size());
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i].key);
    EXPECT_EQ(std::tie(values[i].option, values[i].key, values[i].secret), expected[i]);
  }
}

// The pairs are the rows of the Values test that are not marked secret, in the same order: 32
// values less 10 secrets leave 22 pairs. Empty proxy fields are still sent, as in
// "proxy.ProxyIp=".
TEST(GatewayChart, HelmInstallArguments) {
  const struct {
    const char* name;
    bool proxy;
    bool iso;
    Args pairs;  // between "--version" <version> and "--values" "-"
  } cases[] = {
      {"direct connection, not the appliance",
       false,
       false,
       {"--set",        "kestro.reginfo.API_SERVER=api.example",
        "--set",        "kestro.reginfo.CLIENT_ID=client-1",
        "--set",        "kestro.reginfo.MANAGED_SERVER=ms-1",
        "--set",        "kestro.reginfo.PROFILE_TYPE=profile-1",
        "--set",        "postgres.username=zelkora",
        "--set",        "proxy.ConnectionType=direct",
        "--set",        "proxy.ProxyIp=",
        "--set",        "proxy.ProxyPort=",
        "--set",        "proxy.ProxyUsername=",
        "--set",        "proxy.Protocol=http",
        "--set-string", "squidproxy=disable",
        "--set-string", "thirdPartyApp=enable",
        "--set-string", "imageRepository=reg.example",
        "--set-string", "repoUsername=ruser",
        "--set-string", "isISO=false",
        "--set-string", "storageClassName=local-path",
        "--set-string", "kestro.resources.limits.memory=4096Mi",
        "--set-string", "nativebridge.resources.limits.memory=1024Mi",
        "--set-string", "squid.resources.limits.memory=512Mi",
        "--set-string", "postgres.resources.limits.memory=2048Mi",
        "--set-string", "global.imageRegistry=reg.example",
        "--set-string", "global.storageClass=local-path"}},
      {"proxy, the appliance",
       true,
       true,
       {"--set",        "kestro.reginfo.API_SERVER=api.example",
        "--set",        "kestro.reginfo.CLIENT_ID=client-1",
        "--set",        "kestro.reginfo.MANAGED_SERVER=ms-1",
        "--set",        "kestro.reginfo.PROFILE_TYPE=profile-1",
        "--set",        "postgres.username=zelkora",
        "--set",        "proxy.ConnectionType=proxy",
        "--set",        "proxy.ProxyIp=10.1.1.1",
        "--set",        "proxy.ProxyPort=3128",
        "--set",        "proxy.ProxyUsername=puser",
        "--set",        "proxy.Protocol=https",
        "--set-string", "squidproxy=disable",
        "--set-string", "thirdPartyApp=enable",
        "--set-string", "imageRepository=reg.example",
        "--set-string", "repoUsername=ruser",
        "--set-string", "isISO=true",
        "--set-string", "storageClassName=local-path",
        "--set-string", "kestro.resources.limits.memory=4096Mi",
        "--set-string", "nativebridge.resources.limits.memory=1024Mi",
        "--set-string", "squid.resources.limits.memory=512Mi",
        "--set-string", "postgres.resources.limits.memory=2048Mi",
        "--set-string", "global.imageRegistry=reg.example",
        "--set-string", "global.storageClass=local-path"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto env = Env(c.proxy);
    Args expected = {"install", "solvane-gw", kChart, "--version", "1.7.0"};
    expected.insert(expected.end(), c.pairs.begin(), c.pairs.end());
    // A dash as the file name makes helm read the values from standard input, where the secret
    // ones are supplied.
    expected.insert(expected.end(), {"--values", "-", "-n", "ns1"});
    EXPECT_EQ(HelmInstallArguments(env, GatewayChartValues(env, c.iso, AccountFor(Account()))),
              expected);
  }
  // Values helm's --set syntax would split, unescape or turn into a list reach it escaped.
  auto hostile = Env(true);
  // The value is c,1\2=x and is expected as c\,1\\2=x. The equals sign needs no backslash, because
  // helm ends the key at the first one and takes later ones as part of the value.
  hostile.Registration.ClientId = "c,1\\2=x";
  hostile.ProxyDetails.ProxyUsername = "CORP\\jdoe";
  // An opening brace at the start of a value begins a list in --set syntax. Escaping it and the
  // comma is enough, so the closing brace stays bare.
  hostile.StorageClass = "{a,b}";
  const Args args =
      HelmInstallArguments(hostile, GatewayChartValues(hostile, false, AccountFor(Account())));
  for (const char* pair : {"kestro.reginfo.CLIENT_ID=c\\,1\\\\2=x",
                           "proxy.ProxyUsername=CORP\\\\jdoe", "global.storageClass=\\{a\\,b}"}) {
    SCOPED_TRACE(pair);
    EXPECT_NE(std::find(args.begin(), args.end(), pair), args.end());
  }
  // Texts that helm's --set would retype go as --set-string; the option before each pair.
  auto retyped = Env(true);
  // With --set, helm would read null as no value, TRUE as the boolean true and +42 as the number
  // 42, so the original text would be lost.
  retyped.Registration.ClientId = "null";
  retyped.Registration.ManagedServer = "TRUE";
  retyped.ProxyDetails.ProxyPort = "+42";
  retyped.ProxyDetails.ProxyUsername = "Null";
  const Args typed =
      HelmInstallArguments(retyped, GatewayChartValues(retyped, false, AccountFor(Account())));
  const struct {
    const char* pair;
    const char* option;
  } options[] = {
      {"kestro.reginfo.CLIENT_ID=null", "--set-string"},
      {"kestro.reginfo.MANAGED_SERVER=TRUE", "--set-string"},
      {"proxy.ProxyPort=+42", "--set-string"},
      {"proxy.ProxyUsername=Null", "--set-string"},
      {"kestro.reginfo.API_SERVER=api.example", "--set"},
      {"proxy.ConnectionType=proxy", "--set"},
  };
  for (const auto& o : options) {
    SCOPED_TRACE(o.pair);
    const auto at = std::find(typed.begin(), typed.end(), o.pair);
    ASSERT_NE(at, typed.end());
    // The option stands directly before its pair. Stepping back is valid because the arguments
    // begin with "install", so a pair is not the first element.
    EXPECT_EQ(*(at - 1), o.option);
  }
  // A port in the repository address is carried into the reference unchanged.
  EXPECT_EQ(GatewayChartReference("r:5000"),
            "oci://r:5000/zelkora-registry/gateway-cluster-charts/solvane-gw");
}

// Tells whether a text reads the same after helm's --set has given it a type. "true" and "42"
// become a boolean and a number but print as before, while "TRUE" turns into true, "+42" into 42
// and "-0" into 0. "007" and "0x10" survive because helm leaves texts with a leading zero as
// strings, apart from "0" itself.
TEST(GatewayChart, SurvivesSetTyping) {
  // The long numbers sit at the limits of a signed 64-bit integer. 9223372036854775807 still
  // parses and prints as given; one more does not parse and therefore stays text. With a plus sign
  // the largest value parses and loses the sign.
  const struct {
    std::string text;
    bool survives;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"true", true},
      {"false", true},
      {"TRUE", false},
      {"False", false},
      {"null", false},
      {"NULL", false},
      {"~", true},
      {"0", true},
      {"007", true},
      {"00", true},
      {"42", true},
      {"-42", true},
      {"+42", false},
      {"-0", false},
      {"+", true},
      {"-", true},
      {"4 2", true},
      {"1e3", true},
      {"3128", true},
      {"0x10", true},
      {"1.5", true},
      {"42 ", true},
      {"9223372036854775807", true},
      {"9223372036854775808", true},
      {"-9223372036854775808", true},
      {"+9223372036854775807", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SurvivesSetTyping(c.text), c.survives);
  }
}

// Backslashes are doubled, since helm would otherwise drop them as escape characters. Brackets and
// equals signs matter only in the key part, so "[0]=x" passes through unchanged.
TEST(GatewayChart, HelmSetEscaped) {
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"", ""},
      {"plain-1.2:3/x", "plain-1.2:3/x"},
      {"a,b", "a\\,b"},
      {"C:\\dir\\", "C:\\\\dir\\\\"},
      {"{a,b}", "\\{a\\,b}"},
      {"[0]=x", "[0]=x"},
      {"trapuser,SHA,authpass", "trapuser\\,SHA\\,authpass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HelmSetEscaped(c.text), c.escaped);
  }
}

TEST(GatewayChart, SecretValuesDocument) {
  const auto account = AccountFor(Account());
  const auto values = GatewayChartValues(Env(true), false, account);
  // Keys that share a dotted prefix must end up under one parent, because a YAML mapping may not
  // repeat a key: the four kestro.reginfo values share one block. This comparison settles the
  // layout to the byte, and reading it back below settles the meaning.
  EXPECT_EQ(SecretValuesYaml(values),
            "kestro:\n"
            "  reginfo:\n"
            "    ACTIVATION_KEY: \"act-SECRET-1\\\"quoted\\\"\"\n"
            "    API_KEY: \"apikey-SECRET-2\\\\back\\\\slash\"\n"
            "    API_SECRET: \"apisecret-SECRET-3: #not a comment\\nsecond line\"\n"
            "    AUTH_TOKEN: \"uuid-SECRET-4,x=y\"\n"
            "postgres:\n"
            "  password: \"db-SECRET-7 \\\"\\\\ ünï\"\n"
            "  usernameEncrypted: \"" +
                account.user_encrypted +
                "\"\n"
                "  passwordEncrypted: \"" +
                account.password_encrypted +
                "\"\n"
                "proxy:\n"
                "  ProxyPassword: \"proxy-SECRET-5'{{x}}\\t\"\n"
                "repoPassword: \"cmVwby1TRUNSRVQtNg==\"\n"
                "snmp_trap_v3_credentials: \"snmp-1\"\n");
  // Read back, every value is the string given, however it is written.
  const YamlLeaves expected = {
      {"kestro.reginfo.ACTIVATION_KEY", {"act-SECRET-1\"quoted\"", true}},
      {"kestro.reginfo.API_KEY", {"apikey-SECRET-2\\back\\slash", true}},
      {"kestro.reginfo.API_SECRET", {"apisecret-SECRET-3: #not a comment\nsecond line", true}},
      {"kestro.reginfo.AUTH_TOKEN", {"uuid-SECRET-4,x=y", true}},
      {"postgres.password", {"db-SECRET-7 \"\\ ünï", true}},
      {"postgres.usernameEncrypted", {account.user_encrypted, true}},
      {"postgres.passwordEncrypted", {account.password_encrypted, true}},
      {"proxy.ProxyPassword", {"proxy-SECRET-5'{{x}}\t", true}},
      {"repoPassword", {"cmVwby1TRUNSRVQtNg==", true}},
      {"snmp_trap_v3_credentials", {"snmp-1", true}},
  };
  // The flag in each expected leaf also demands double quotes, even for a plain text such as
  // snmp-1.
  EXPECT_EQ(ReadYaml(SecretValuesYaml(values)), expected);
}

// A text must come back byte for byte and double-quoted. The list holds words that YAML would give
// a type, its indicator characters, quotes, escapes and control bytes. U+0085 and U+2028, written
// as bytes, are there because YAML 1.1 counts them as line breaks.
TEST(GatewayChart, YamlQuotedReadsBackExactly) {
  // The text with the NUL byte is given its length, 5, because construction from a plain literal
  // would stop after "nul".
  const std::string texts[] = {
      "",
      "plain",
      "true",
      "123",
      "null",
      "~",
      "- a",
      "a: b # c",
      "'single'",
      "\"double\"",
      "back\\slash",
      "\\n literally",
      "line\nbreak\r\n",
      "tab\t",
      std::string("nul\0x", 5),
      "\x01\x1f\x7f",
      "ünïcödé €",
      "\xc2\x85 next line",
      "\xe2\x80\xa8 separator",
      "  padded  ",
      "{{ .X }}",
      "[1, 2]",
      "&anchor *alias !tag %directive @ `",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const YamlLeaves expected = {{"v", {text, true}}};
    EXPECT_EQ(ReadYaml("v: " + YamlQuoted(text) + "\n"), expected);
  }
}

TEST(GatewayChart, RegistrationSecret) {
  // Unlike in the YAML document, values go in exactly as given, with no quoting or escaping. The
  // names differ from the fields in places: ActivationToken becomes ACTIVATION_KEY and UUID
  // becomes AUTH_TOKEN. No line break follows the last entry.
  EXPECT_EQ(RegistrationSecretContent(Env(false).Registration),
            "ACTIVATION_KEY=act-SECRET-1\"quoted\"\n"
            "API_KEY=apikey-SECRET-2\\back\\slash\n"
            "API_SERVER=api.example\n"
            "API_SECRET=apisecret-SECRET-3: #not a comment\nsecond line\n"
            "CLIENT_ID=client-1\n"
            "AUTH_TOKEN=uuid-SECRET-4,x=y\n"
            "MANAGED_SERVER=ms-1\n"
            "PROFILE_TYPE=profile-1\n"
            "OFFLINE_ALERTS=false\n"
            "MASK_RESOURCE_IDENTITY=false\n"
            "ACTIVATION_TIME=\n"
            "COMM_TYPE=TLS");
  // An empty registration still yields the full set of keys. OFFLINE_ALERTS,
  // MASK_RESOURCE_IDENTITY and COMM_TYPE have values that do not come from the registration.
  EXPECT_EQ(RegistrationSecretContent({}),
            "ACTIVATION_KEY=\nAPI_KEY=\nAPI_SERVER=\nAPI_SECRET=\nCLIENT_ID=\nAUTH_TOKEN=\n"
            "MANAGED_SERVER=\nPROFILE_TYPE=\nOFFLINE_ALERTS=false\nMASK_RESOURCE_IDENTITY=false\n"
            "ACTIVATION_TIME=\nCOMM_TYPE=TLS");
  // With /dev/stdin as the file, kubectl stores its standard input under the key regInfo, so the
  // content does not appear among the arguments.
  EXPECT_EQ(CreateSecretArguments("ns1"), (Args{"create", "secret", "generic", "kestro-secret",
                                                "--from-file=regInfo=/dev/stdin", "-n", "ns1"}));
}

// Follows a successful install through its four calls: helm install, then the version update's
// helm list, kubectl get and kubectl patch.
TEST_F(InstallGatewayTest, ChartModeHandsTheSecretValuesOnStandardInput) {
  const auto env = Env(true);
  auto result = Install(env);
  ASSERT_TRUE(result.has_value()) << result.error().error;
  EXPECT_TRUE(*result);
  EXPECT_EQ(out, "");

  const auto& calls = fake.runner.calls();
  ASSERT_EQ(calls.size(), 4u);
  // The false stands for the appliance flag, which Env leaves at its default.
  const auto values = GatewayChartValues(env, false, AccountFor(Account()));
  EXPECT_EQ(calls[0].program, "helm");
  EXPECT_EQ(calls[0].arguments, HelmInstallArguments(env, values));
  EXPECT_EQ(calls[0].environment,
            (std::vector<std::pair<std::string, std::string>>{{"HELM_EXPERIMENTAL_OCI", "1"}}));
  EXPECT_TRUE(calls[0].to_console);
  EXPECT_EQ(calls[0].input, SecretValuesYaml(values));
  EXPECT_EQ(fake.runner.CallLines()[1], "helm list -f ^solvane-gw$ -n ns1 -o json");
  EXPECT_EQ(calls[1].environment, calls[0].environment);
  // Only the install is fed the secret values; has_value tells no input at all from an empty one.
  EXPECT_FALSE(calls[1].input.has_value());
  EXPECT_TRUE(fake.runner.CallLines()[3].starts_with("kubectl patch configmap"));
  ExpectNoSecretOnACommandLine(env);
}

// A failed install must end the run before the version update, which would otherwise patch the
// config map for a chart that did not go in.
TEST_F(InstallGatewayTest, AFailedChartInstallIsAFatalStop) {
  fake.runner.On("helm", "install *", Exited(1));
  auto result = Install(Env(false));
  ASSERT_FALSE(result.has_value());
  // The scripted failure has no output, so nothing follows the colon.
  EXPECT_EQ(result.error().error, "exit status 1: ");
  EXPECT_EQ(fake.runner.calls().size(), 1u);  // no version update
  ExpectNoSecretOnACommandLine(Env(false));
}

// At this point the chart is already installed, so the failure comes back in the inner Status
// while the outer result still counts as success.
TEST_F(InstallGatewayTest, AFailedVersionUpdateIsAFailureNotAStop) {
  fake.runner.On("kubectl", "patch *", Exited(1, "denied"));
  auto result = Install(Env(false));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(*result);
  EXPECT_EQ(out, "Failed to update kestro-version-info configmap. Error: exit status 1: denied\n");
}

// The nonce is parsed before the first command, and a bad one is an ordinary failure, not a fatal
// stop. The three samples are empty, too short, and of the right length, 32, but starting with two
// characters that are not hexadecimal digits.
TEST_F(InstallGatewayTest, AnInvalidNonceSettingStopsBeforeHelm) {
  for (const char* nonce : {"", "0001", "zz0102030405060708090a0b0c0d0e0f"}) {
    SCOPED_TRACE(nonce);
    auto account = Account();
    account.db_cipher_nonce = nonce;
    auto result = Install(Env(false), account);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_EQ(out, "ZELKORA_DB_CIPHER_NONCE: the nonce must be 32 hexadecimal digits\n");
  }
  // One check after the loop is enough, because the rounds share the same fake and a call from any
  // of them would still be recorded.
  EXPECT_TRUE(fake.runner.calls().empty());
}

TEST_F(InstallGatewayTest, OnlyExactlyEnableSelectsCloudNativeMode) {
  for (const char* mode : {"Enable", "enable ", "ENABLE", ""}) {
    SCOPED_TRACE(mode);
    FakeContext local(tmp.path(), test_support::Variables({{"zelkora_cloud_native", mode}}));
    auto result = PrepareAndInstall(local.context, Env(false), Account());
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(local.runner.calls().empty());
    EXPECT_EQ(local.runner.calls()[0].program, "helm");
    EXPECT_EQ(local.runner.calls()[0].arguments.at(0), "install");
  }
}

TEST_F(InstallGatewayTest, TheApplianceFlagComesFromTheGatewayRecord) {
  auto env = Env(false);
  env.Iso = true;
  // value() unwraps the outer result, so the assertion is on the inner Status.
  ASSERT_TRUE(Install(env).value());
  const auto& args = fake.runner.calls().at(0).arguments;
  EXPECT_NE(std::find(args.begin(), args.end(), "isISO=true"), args.end());
  // If isISO were given twice, helm would use the last one, so finding "isISO=true" alone would
  // not settle which value counts.
  EXPECT_EQ(std::find(args.begin(), args.end(), "isISO=false"), args.end());
}

TEST_F(InstallGatewayTest, CloudNativeModeStoresTheRegistrationInASecret) {
  // Has to be set before Install runs, because the mode is chosen from this variable during the
  // call.
  fake.environment = test_support::Variables({{"zelkora_cloud_native", "enable"}});
  const auto env = Env(true);
  auto result = Install(env);
  ASSERT_TRUE(result.has_value()) << result.error().error;
  EXPECT_TRUE(*result);

  const auto& calls = fake.runner.calls();
  ASSERT_EQ(calls.size(), 3u);  // the secret, then the version update without helm
  EXPECT_EQ(calls[0].program, "kubectl");
  EXPECT_EQ(calls[0].arguments, CreateSecretArguments("ns1"));
  EXPECT_TRUE(calls[0].to_console);
  // The registration travels on standard input, matching the /dev/stdin source in the arguments.
  EXPECT_EQ(calls[0].input, RegistrationSecretContent(env.Registration));
  EXPECT_EQ(calls[1].arguments.at(0), "get");
  EXPECT_EQ(calls[2].arguments.at(0), "patch");
  ExpectNoSecretOnACommandLine(env);
}

// kubectl create does not overwrite an existing secret. The refusal is handed back as a fatal stop
// with kubectl's own text, and the single recorded call shows that no version update follows.
TEST_F(InstallGatewayTest, AFailedSecretCreationIsAFatalStop) {
  fake.environment = test_support::Variables({{"zelkora_cloud_native", "enable"}});
  fake.runner.On("kubectl", "create secret *", Exited(1, "AlreadyExists"));
  auto result = Install(Env(false));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().error, "exit status 1: AlreadyExists");
  EXPECT_EQ(fake.runner.calls().size(), 1u);
}

}  // namespace
}  // namespace zelkora::k8s
