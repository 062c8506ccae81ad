// The install configuration file (--registration-config, YAML). Its reader takes a path, so
// each input is written to an anonymous in-memory file and read through /proc/self/fd.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "settings/install_settings.h"

namespace {

const std::string& InputPath(int& fd) {
  static int file = memfd_create("zc-fuzz-settings", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(file);
  fd = file;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = -1;
  const std::string& path = InputPath(fd);
  ZC_FUZZ_CHECK(fd >= 0);
  ZC_FUZZ_CHECK(ftruncate(fd, 0) == 0);
  ZC_FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));

  const auto config = zelkora::settings::GetRegistrationConfig(path);
  if (!config) {
    const std::string& message = config.error().message;
    ZC_FUZZ_CHECK(message.starts_with("Failed to unmarshal RegistrationConfig file: line ") ||
                  message.starts_with("Failed to read data from RegistrationConfig file: "));
  }
  return 0;
}
