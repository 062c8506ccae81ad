#include "system/private_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "system/files.h"
#include "system/signals.h"

namespace zelkora::system {

namespace {

// The private files alive now, for the signal handler: an interrupt (the operator's Ctrl-C reaches
// helm and us together) or a termination must not leave secrets behind, and destructors do not
// run then. Fixed buffers and atomics only, since the handler may use nothing else.
struct Slot {
  std::atomic<bool> used{false};
  char dir[PATH_MAX] = {};
  char path[PATH_MAX] = {};
};
constexpr int kSlots = 4;
// Set up by the compiler rather than at start, where it would touch 32 KiB of memory in every run.
constinit Slot g_slots[kSlots];
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[std::size(kCleanupSignals)];

extern "C" void RemoveOnSignal(int signal_number) {
  for (Slot& slot : g_slots) {
    if (!slot.used.load()) continue;
    ::unlink(slot.path);
    ::rmdir(slot.dir);
  }
  ResumeAfterSignal(signal_number, kCleanupSignals, g_previous);
}

void InstallHandlers() {
  static const bool installed = [] {
    CatchUnlessIgnored(kCleanupSignals, RemoveOnSignal, g_previous);
    return true;
  }();
  (void)installed;
}

// The slot now watching `dir` and `path`, or -1 when the names do not fit or all are taken (the
// destructor still removes the file; only an interrupt would miss it).
int Watch(const std::string& dir, const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  InstallHandlers();
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.used.load()) continue;
    std::memcpy(slot.dir, dir.c_str(), dir.size() + 1);
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used.store(true);
    return i;
  }
  return -1;
}

void Unwatch(int slot) {
  if (slot >= 0) g_slots[slot].used.store(false);
}

std::string TemporaryRoot() {
  std::error_code error;
  const std::string root = std::filesystem::temp_directory_path(error).string();
  // The file's path goes into "--from-file=regInfo=<path>", which kubectl refuses when the path
  // holds "=", and into helm's "--values", a comma-separated list.
  if (error || root.find_first_of("=,") != std::string::npos) return "/tmp";
  return root;
}

}  // namespace

Result<PrivateFile> PrivateFile::Create(std::string_view name, std::string_view content) {
  std::string dir = TemporaryRoot() + "/zelkora-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr)
    return Fail("cannot create a private directory in " + TemporaryRoot() + ": " +
                std::strerror(errno));
  // From here on the destructor cleans up whatever was made.
  PrivateFile file(dir, dir + "/" + std::string(name));
  file.slot_ = Watch(file.dir_, file.path_);
  const int fd = open(file.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
  if (fd < 0) return Fail("cannot create " + file.path_ + ": " + std::strerror(errno));
  // The mode must not depend on the umask: 0600 exactly.
  bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && system::WriteAll(fd, content);
  int cause = errno;
  if (close(fd) != 0 && written) {
    written = false;
    cause = errno;
  }
  if (!written) return Fail("cannot write " + file.path_ + ": " + std::strerror(cause));
  return file;
}

Status PrivateFile::Replace(std::string_view content) const {
  const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open " + path_ + ": " + std::strerror(errno));
  bool written = system::WriteAll(fd, content);
  int cause = errno;
  if (close(fd) != 0 && written) {
    written = false;
    cause = errno;
  }
  if (!written) return Fail("cannot write " + path_ + ": " + std::strerror(cause));
  return {};
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : dir_(std::move(other.dir_)), path_(std::move(other.path_)), slot_(other.slot_) {
  other.dir_.clear();
  other.path_.clear();
  other.slot_ = -1;
}

PrivateFile::~PrivateFile() { Remove(); }

void PrivateFile::Remove() {
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  Unwatch(slot_);
  slot_ = -1;
  dir_.clear();
  path_.clear();
}

}  // namespace zelkora::system
