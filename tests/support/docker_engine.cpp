#include "support/docker_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace zelkora::test_support {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

// How long the engine may take to answer after it is started (well under a second here), and
// how long it may take to stop its containers and itself before everything is killed.
constexpr seconds kStartLimit{60};
constexpr seconds kStopLimit{20};
// What dockerd grants a container between SIGTERM and SIGKILL when it shuts down.
constexpr const char* kShutdownTimeout = "5";
constexpr milliseconds kPollInterval{100};

constexpr const char* kLauncher = "/usr/bin/unshare";
constexpr const char* kDaemon = "/usr/sbin/dockerd";
constexpr const char* kInit = "/usr/bin/docker-init";
constexpr const char* kBusybox = "/bin/busybox";
// Debian's own directories only: the engine must find Debian's containerd, runc and
// docker-proxy, and never a program someone put into /usr/local.
constexpr const char* kDebianPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// The image's command: PID 1 of a container ignores SIGTERM unless it handles it, which would
// make every stop wait for the engine's timeout.
constexpr const char* kImageCommand =
    R"(CMD ["/bin/busybox","sh","-c","trap 'exit 0' TERM; /bin/busybox sleep 3600 & wait"])";

// Runs inside the engine's new namespaces before dockerd: overlays keep what the engine writes
// to its fixed host paths (/etc/docker/key.json, the shims' sockets under /run/containerd, ...)
// inside the test's directory, and the namespace's own loopback comes up.
constexpr const char* kNamespaceSetup =
    "set -e; root=$1; shift; "
    "for d in etc var run; do "
    "mount -t overlay overlay -o lowerdir=/$d,upperdir=$root/ns/$d-upper,workdir=$root/ns/$d-work "
    "/$d; "
    "done; "
    "/bin/busybox ip link set lo up; "
    "exec \"$@\"";

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The process whose parent is `parent`, or -1.
pid_t FindChild(pid_t parent) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile("/proc/" + name + "/stat");
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(close_paren + 1));
    std::string state;
    pid_t ppid = 0;
    if (fields >> state >> ppid && ppid == parent) {
      found = static_cast<pid_t>(std::stoi(name));
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// True when the engine's API answers its ping on `socket_path`.
bool Ping(const std::string& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET /_ping HTTP/1.0\r\nHost: docker\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      std::string answer;
      char buffer[512];
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, 1000) > 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
      }
      ok = answer.starts_with("HTTP/1.") && answer.find(" 200 ") != std::string::npos;
    }
  }
  ::close(fd);
  return ok;
}

// Mount points at or below `root` in this process's mount namespace, deepest first.
std::vector<std::string> MountsBelow(const std::string& root) {
  std::vector<std::string> found;
  std::istringstream table(ReadFile("/proc/self/mountinfo"));
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, source, target;
    if (!(fields >> id >> parent >> device >> source >> target)) continue;
    std::string decoded;  // mountinfo writes blanks and the like as octal escapes
    for (size_t i = 0; i < target.size(); ++i) {
      if (target[i] == '\\' && i + 3 < target.size()) {
        decoded += static_cast<char>(std::stoi(target.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += target[i];
      }
    }
    if (decoded == root || decoded.starts_with(root + "/")) found.push_back(decoded);
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return found;
}

// Removes a cgroup directory and the ones below it. A cgroup whose last task is still exiting
// refuses removal for a moment, hence the bounded retries.
void RemoveCgroupTree(const std::string& path) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    std::vector<std::string> directories;
    for (const auto& entry : fs::recursive_directory_iterator(path, ec))
      if (entry.is_directory(ec)) directories.push_back(entry.path().string());
    std::sort(directories.begin(), directories.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });
    directories.push_back(path);
    bool removed = true;
    for (const auto& d : directories)
      removed = (::rmdir(d.c_str()) == 0 || errno == ENOENT) && removed;
    if (removed) return;
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace

DockerEngine::DockerEngine() {
  socket_ = root_ / "docker.sock";
  cgroup_parent_ = "zc-engine-" + fs::path(root_.path()).filename().string();
  Start();
}

DockerEngine::~DockerEngine() { Stop(); }

void DockerEngine::Start() {
  if (::geteuid() != 0) {
    skip_reason_ = "the Docker engine needs root";
    return;
  }
  for (const char* program : {kDaemon, kDockerClient, kInit, kLauncher, kBusybox,
                              "/usr/bin/containerd", "/usr/sbin/runc"}) {
    if (!IsExecutable(program)) {
      skip_reason_ =
          std::string("no ") + program + " on this machine (Debian's docker.io and busybox-static)";
      return;
    }
  }
  for (const char* d : {"data", "exec", "home", "ns/etc-upper", "ns/etc-work", "ns/var-upper",
                        "ns/var-work", "ns/run-upper", "ns/run-work"})
    fs::create_directories(root_ / d);
  // An empty configuration, so that a daemon.json on the machine cannot add listeners or
  // registries to this engine.
  WriteFile(root_ / "daemon.json", "{}\n");

  // The launcher gives the engine its own mount, network and process namespaces; tini is the
  // namespace's init, which reaps the shims that containerd leaves behind and passes SIGTERM on.
  // clang-format off
  const std::vector<std::string> argv = {
      kLauncher, "--mount", "--net", "--pid", "--fork", "--kill-child", "--mount-proc",
      "--propagation", "private", "--",
      kInit, "--",
      "/bin/sh", "-c", kNamespaceSetup, "sh", root_.path(),
      kDaemon,
      "--config-file", root_ / "daemon.json",
      "--data-root", root_ / "data",
      "--exec-root", root_ / "exec",
      "--pidfile", root_ / "dockerd.pid",
      "-H", host(),
      "--bridge=none", "--iptables=false", "--ip6tables=false", "--ip-masq=false",
      "--default-address-pool", std::string("base=") + kAddressPool + ",size=24",
      "--cgroup-parent", "/" + cgroup_parent_,
      "--shutdown-timeout", kShutdownTimeout};
  // clang-format on
  const std::vector<std::string> env = {std::string("PATH=") + kDebianPath,
                                        "HOME=" + (root_ / "home"), "LANG=C.UTF-8"};
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  const int log =
      ::open((root_ / "dockerd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log < 0 || null < 0) {
    if (log >= 0) ::close(log);
    if (null >= 0) ::close(null);
    skip_reason_ = "cannot open the engine's log file";
    return;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Its own session, so no terminal signal reaches it. If the test process dies without its
    // destructors, the launcher is killed with it and takes the namespace's init along
    // (--kill-child), and the kernel then kills everything in the namespace.
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execve(kLauncher, cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(log);
  ::close(null);
  if (pid < 0) {
    skip_reason_ = std::string("cannot start the engine: ") + std::strerror(errno);
    return;
  }
  pid_ = pid;

  const auto deadline = Clock::now() + kStartLimit;
  while (!Ping(socket_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      skip_reason_ = "the Docker engine ended while starting; its log:\n" + Log();
      return;
    }
    if (Clock::now() >= deadline) {
      skip_reason_ = "the Docker engine did not answer within " +
                     std::to_string(kStartLimit.count()) + " s; its log:\n" + Log();
      Stop();
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

void DockerEngine::Stop() {
  if (pid_ > 0) {
    // The namespace's init (tini) passes SIGTERM on to dockerd, which stops its containers and
    // its containerd. Killing that init instead makes the kernel kill everything in the
    // namespace, containers included; the launcher's process group goes with it.
    const pid_t init = FindChild(pid_);
    ::kill(init > 0 ? init : pid_, SIGTERM);
    if (!WaitForExit(pid_, kStopLimit)) {
      if (init > 0) ::kill(init, SIGKILL);
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      WaitForExit(pid_, kStopLimit);
    }
    pid_ = -1;
  }
  // The engine's mounts lived in its own namespace, which is gone now; anything that still shows
  // here would block the removal of the roots.
  for (const auto& target : MountsBelow(root_.path())) ::umount2(target.c_str(), MNT_DETACH);
  // Below every hierarchy of cgroup v1, or below the root of a unified hierarchy.
  RemoveCgroupTree("/sys/fs/cgroup/" + cgroup_parent_);
  std::error_code ec;
  for (const auto& hierarchy : fs::directory_iterator("/sys/fs/cgroup", ec))
    if (hierarchy.is_directory(ec)) RemoveCgroupTree((hierarchy.path() / cgroup_parent_).string());
}

RunResult DockerEngine::Docker(const std::vector<std::string>& args, seconds limit) const {
  std::vector<std::string> argv = {"/usr/bin/timeout", "-k", "5", std::to_string(limit.count()),
                                   kDockerClient};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, {{"PATH", kDebianPath},
                    {"HOME", root_ / "home"},
                    {"DOCKER_HOST", host()},
                    {"LANG", "C.UTF-8"}});
}

std::string DockerEngine::ImportBusyboxImage(const std::vector<std::string>& names) const {
  if (names.empty()) return "no image name given";
  const std::string tree = root_ / "image";
  const std::string archive = root_ / "image.tar";
  std::error_code ec;
  fs::create_directories(tree + "/bin", ec);
  fs::copy_file(kBusybox, tree + "/bin/busybox", fs::copy_options::overwrite_existing, ec);
  if (ec) return "cannot copy " + std::string(kBusybox) + ": " + ec.message();
  const RunResult tar = Run({"/usr/bin/timeout", "60", "tar", "--numeric-owner", "--owner=0",
                             "--group=0", "-C", tree, "-cf", archive, "bin"},
                            {{"PATH", kDebianPath}});
  if (tar.status != 0) return "tar: " + tar.err;
  const RunResult imported = Docker({"import", "--change", kImageCommand, archive, names.front()});
  if (imported.status != 0) return "docker import: " + imported.err;
  for (size_t i = 1; i < names.size(); ++i) {
    const RunResult tagged = Docker({"tag", names.front(), names[i]});
    if (tagged.status != 0) return "docker tag " + names[i] + ": " + tagged.err;
  }
  return "";
}

std::vector<std::string> DockerEngine::ContainerNames(bool include_stopped) const {
  std::vector<std::string> args = {"ps", "--format", "{{.Names}}"};
  if (include_stopped) args.push_back("--all");
  const RunResult listed = Docker(args);
  if (listed.status != 0) ADD_FAILURE() << "docker ps failed: " << listed.err;
  std::istringstream out(listed.out);
  std::vector<std::string> names;
  for (std::string line; std::getline(out, line);)
    if (!line.empty()) names.push_back(line);
  std::sort(names.begin(), names.end());
  return names;
}

std::string DockerEngine::Log() const { return ReadFile(root_ / "dockerd.log"); }

}  // namespace zelkora::test_support
