// The registry login through a real helm against a real registry that serves TLS with a
// certificate of a test CA and checks Basic authentication against an htpasswd file.
//
// helm treats registries on loopback addresses specially, so the registry listens on a TEST-NET-1
// address given to the loopback interface of a network namespace of the test's own, under a name
// that only that namespace's /etc/hosts (a bind mount in a mount namespace of its own) knows. The
// test re-runs its own binary inside those namespaces; nothing there can reach another machine,
// and the machine's network, /etc/hosts and helm configuration are never touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "crypto/base64.h"
#include "k8s/registry_login.h"
#include "settings/install_settings.h"
#include "support/harness.h"
#include "support/registry.h"
#include "system/context.h"

namespace zelkora::test_support {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRegistryName = "registry.zelkora.test";
constexpr const char* kRegistryAddress = "192.0.2.10";
constexpr int kRegistryPort = 5000;
const std::string kRepository = std::string(kRegistryName) + ":" + std::to_string(kRegistryPort);
const std::string kUser = "zc-robot";
// Blanks, a colon and shell characters: it must reach helm intact on standard input.
const std::string kPassword = "s3cret pass:with $HOME 'quotes'";

// Tells the re-run binary where the outer test's directory is; unset everywhere else.
constexpr const char* kFixtureDirEnv = "ZC_REGISTRY_LOGIN_DIR";
const std::string kInsideTest = "HelmRegistryLoginReal.DISABLED_InsideItsOwnNetwork";

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kIp = "/usr/sbin/ip";

// Runs before the re-run binary, inside its new namespaces: the loopback interface up and
// holding the registry's address, and /etc/hosts replaced by the test's own within this mount
// namespace only. A failure here means namespaces cannot be set up on this machine.
const std::string kNamespaceSetup =
    std::string("{ ip link set lo up && ip addr add ") + kRegistryAddress +
    "/32 dev lo && mount --make-rprivate / && mount --bind \"$" + kFixtureDirEnv +
    "/hosts\" /etc/hosts; } || exit 77; exec \"$@\"";
constexpr int kSetupFailed = 77;

std::string RealHelm() {
  if (const char* helm = std::getenv("ZC_REAL_HELM"); helm != nullptr && *helm != '\0') return helm;
  return ZC_SOURCE_DIR "/build/tools/helm";
}

struct Login {
  bool ok;
  std::string printed;
};

Login LoginAs(const system::Context& context, const std::string& user,
              const std::string& password) {
  std::ostringstream printed;
  std::streambuf* console = std::cout.rdbuf(printed.rdbuf());
  const bool ok = k8s::HelmRegistryLogin(context, user, password, kRepository);
  std::cout.rdbuf(console);
  return {ok, printed.str()};
}

// The credentials helm keeps for the registry in `config_file`, or "" when it keeps none.
std::string StoredAuth(const std::string& config_file) {
  const auto config = nlohmann::json::parse(ReadFile(config_file), nullptr, false);
  if (config.is_discarded() || !config.contains("auths") || !config["auths"].contains(kRepository))
    return "";
  return config["auths"][kRepository].value("auth", "");
}

TEST(HelmRegistryLoginReal, GoodAndBadPasswordsAgainstARealRegistry) {
  if (::geteuid() != 0) GTEST_SKIP() << "network and mount namespaces need root";
  const std::string helm = RealHelm();
  if (::access(helm.c_str(), X_OK) != 0)
    GTEST_SKIP() << "no real helm at " << helm
                 << " (scripts/fetch-tools.sh puts one there; ZC_REAL_HELM names another)";
  if (const std::string why = TestRegistry::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const char* program : {kUnshare, kIp}) {
    if (::access(program, X_OK) != 0) GTEST_SKIP() << "no " << program << " on this machine";
  }
  const std::map<std::string, std::string> base_env = {
      {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"LANG", "C.UTF-8"}, {"TZ", "UTC"}};
  if (const RunResult probe = RunProcess({kUnshare, "--net", "--mount", "/bin/true"}, base_env);
      probe.status != 0)
    GTEST_SKIP() << "cannot make network and mount namespaces here: " << probe.err;

  TempDir dir;
  WriteFile(dir / "hosts",
            "127.0.0.1\tlocalhost\n" + std::string(kRegistryAddress) + "\t" + kRegistryName + "\n");
  // helm under its own name first on PATH, whatever the file is called.
  fs::create_directories(dir / "bin");
  fs::create_symlink(fs::absolute(helm), dir / "bin/helm");

  // Exactly this environment: a temporary HOME and helm configuration, no proxies, nothing of
  // the machine's own settings.
  std::map<std::string, std::string> env = base_env;
  env["PATH"] = dir / "bin" + ":" + env["PATH"];
  env["HOME"] = dir / "home";
  env["XDG_CONFIG_HOME"] = dir / "home/.config";
  env["XDG_CACHE_HOME"] = dir / "home/.cache";
  env["XDG_DATA_HOME"] = dir / "home/.local/share";
  env["HELM_REGISTRY_CONFIG"] = dir / "home/registry.json";
  env[kFixtureDirEnv] = dir.path();
  for (const char* d : {"home/.config", "home/.cache", "home/.local/share"})
    fs::create_directories(dir / d);

  const std::string hosts_before = ReadFile("/etc/hosts");
  // The namespaces' first process is the pid namespace's init: when it ends, for whatever
  // reason, the kernel ends the registry with it. The timeout bounds a hung run.
  const RunResult run =
      RunProcess({"/usr/bin/timeout", "-k", "5", "120", kUnshare, "--net", "--mount", "--pid",
                  "--fork", "--kill-child", "/bin/sh", "-c", kNamespaceSetup, "sh",
                  fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + kInsideTest,
                  "--gtest_also_run_disabled_tests", "--gtest_color=no"},
                 env);
  EXPECT_EQ(ReadFile("/etc/hosts"), hosts_before);
  if (run.status == kSetupFailed)
    GTEST_SKIP() << "cannot set up the registry's network namespace here: " << run.err;
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, ::testing::HasSubstr("[  PASSED  ] 1 test.")) << run.out << run.err;
}

// Only the test above runs this, inside the namespaces it makes.
TEST(HelmRegistryLoginReal, DISABLED_InsideItsOwnNetwork) {
  const char* fixture_dir = std::getenv(kFixtureDirEnv);
  if (fixture_dir == nullptr)
    GTEST_SKIP() << "runs only inside the namespaces that "
                    "HelmRegistryLoginReal.GoodAndBadPasswordsAgainstARealRegistry makes";
  const std::string dir = fixture_dir;
  const IssuedCertificate certificate = IssueCertificate(dir, kRegistryName);
  TestRegistry registry(dir + "/registry", kRegistryAddress, kRegistryPort, certificate, kUser,
                        kPassword);
  ASSERT_TRUE(registry.running()) << registry.error();
  // helm is a Go program: it trusts exactly the CA in SSL_CERT_FILE.
  ScopedEnv trust("SSL_CERT_FILE", certificate.ca_file);
  ScopedEnv no_cert_dir("SSL_CERT_DIR", std::nullopt);

  system::SpawnRunner runner;
  system::SystemClock clock;
  const system::Context context{runner, clock, "", system::TheProcessEnvironment(),
                                system::TheStandardOutput()};
  const std::string registry_config = std::getenv("HELM_REGISTRY_CONFIG");
  const std::string good_auth = crypto::Base64Encode(kUser + ":" + kPassword);
  // The command error carries helm's error output unchanged, its line break included, so the
  // printed line is followed by an empty one.
  const std::string refused =
      "Helm registry login failed exit status 1: Error: login attempt to "
      "https://" +
      kRepository + "/v2/ failed with status: 401 Unauthorized\n\n";

  const struct {
    std::string name, user, password;
    bool ok;
    std::string stored;  // the credentials helm keeps afterwards
  } cases[] = {
      {"wrong password", kUser, kPassword + "x", false, ""},
      {"unknown user", "zc-nobody", kPassword, false, ""},
      {"good password", kUser, kPassword, true, good_auth},
      {"a refused login leaves the stored credentials alone", kUser, "wrong", false, good_auth},
      // The login takes the password as given: helm is handed it so that it reads it back
      // unchanged, final line break included.
      {"a password ending in a line break is not the password without it", kUser, kPassword + "\n",
       false, good_auth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Login login = LoginAs(context, c.user, c.password);
    EXPECT_EQ(login.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(login.printed, "Helm registry login successful\n");
    } else {
      EXPECT_EQ(login.printed, refused);
    }
    EXPECT_EQ(StoredAuth(registry_config), c.stored);
  }

  // A password file means to the program what it means to helm itself: the same bytes piped
  // into helm's own --password-stdin and read by the program for its login give the same
  // outcome and the same stored credentials.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  const auto logout = [&] { RunProcess({"helm", "registry", "logout", kRepository}, env); };
  const struct {
    std::string suffix;
    bool ok;
  } files[] = {{"\n", true}, {"\r\n", true}, {"\r", true}, {"\n\n", false}, {"\r\r", false}};
  for (const auto& file : files) {
    SCOPED_TRACE("password file ending in " + ::testing::PrintToString(file.suffix));
    const std::string content = kPassword + file.suffix;
    WriteFile(dir + "/pw", content);
    logout();
    const RunResult helm_itself = RunProcess(
        {"helm", "registry", "login", "-u", kUser, "--password-stdin", kRepository}, env, content);
    const std::string helm_stored = StoredAuth(registry_config);
    logout();
    const auto password = settings::ReadRepositoryPassword(dir + "/pw");
    ASSERT_TRUE(password);
    const Login login = LoginAs(context, kUser, *password);
    EXPECT_EQ(helm_itself.status == 0, file.ok) << helm_itself.err;
    EXPECT_EQ(login.ok, file.ok) << login.printed;
    EXPECT_EQ(StoredAuth(registry_config), helm_stored);
    EXPECT_EQ(helm_stored, file.ok ? good_auth : "");
  }

  // A credential helper first on PATH, as a desktop's keyring or pass puts one there: stand-ins
  // for both that helm looks for, recording what they are handed and knowing no credentials.
  const std::string helpers = dir + "/helpers";
  const std::string handed = dir + "/handed-to-helpers";
  for (const char* name : {"docker-credential-secretservice", "docker-credential-pass"}) {
    WriteFile(helpers + "/" + name,
              "#!/bin/sh\n{ printf '%s %s\\n' \"$(basename \"$0\")\" \"$*\"; cat; echo; } >>'" +
                  handed +
                  "'\n[ \"$1\" = get ] && { echo 'credentials not found in native "
                  "keychain'; exit 1; }\nexit 0\n");
    fs::permissions(helpers + "/" + name, fs::perms::owner_all);
  }
  ScopedEnv helper_first("PATH", helpers + ":" + std::getenv("PATH"));
  env["PATH"] = helpers + ":" + env["PATH"];
  // What helm itself does with a registry configuration of each form.
  const struct {
    std::string form;
    std::optional<std::string> content;  // nullopt: no file yet
    bool reaches_helper;
  } forms[] = {
      {"no configuration yet", std::nullopt, true},
      {"a configuration naming no store", R"({"credsStore":""})", true},
      {"the self-contained configuration", k8s::kSelfContainedRegistryConfig, false},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.form);
    const std::string config = dir + "/forms/" + std::to_string(&form - forms) + ".json";
    fs::create_directories(dir + "/forms");
    if (form.content) WriteFile(config, *form.content);
    fs::remove(handed);
    const RunResult helm_itself =
        RunProcess({"helm", "registry", "login", "-u", kUser, "--password-stdin", kRepository,
                    "--registry-config", config},
                   env, kPassword);
    EXPECT_EQ(helm_itself.status, 0) << helm_itself.err;
    EXPECT_EQ(Exists(handed), form.reaches_helper) << ReadFile(handed);
    EXPECT_EQ(StoredAuth(config), form.reaches_helper ? "" : good_auth);
  }
  // The dry run's check: logged in, nothing handed to a helper, nothing left in its place.
  fs::remove(handed);
  fs::create_directories(dir + "/tmp");
  ScopedEnv tmpdir("TMPDIR", dir + "/tmp");
  const std::string stored_before = ReadFile(registry_config);
  std::ostringstream printed;
  std::streambuf* console = std::cout.rdbuf(printed.rdbuf());
  const bool checked = k8s::CheckHelmRegistryLogin(context, kUser, kPassword, kRepository);
  std::cout.rdbuf(console);
  EXPECT_TRUE(checked);
  EXPECT_EQ(printed.str(), "Helm registry login successful\n");
  EXPECT_FALSE(Exists(handed)) << ReadFile(handed);
  EXPECT_TRUE(fs::is_empty(dir + "/tmp"));
  EXPECT_EQ(ReadFile(registry_config), stored_before);
  if (HasFailure()) std::cout << "registry log:\n" << registry.Log();
}

}  // namespace
}  // namespace zelkora::test_support
