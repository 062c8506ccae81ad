/*
 * Keeps content in a file that only the owner can read, inside a fresh directory of its own.
 * Create makes both, and the object then owns the directory until it is destroyed or Remove is
 * called.
 */
#include "k8s/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "system/files.h"

namespace zelkora::k8s {

namespace {

std::string TemporaryRoot() {
  std::error_code error;
  std::filesystem::path root = std::filesystem::temp_directory_path(error);
  return error ? std::string("/tmp") : root.string();
}

}  // namespace

Result<PrivateFile> PrivateFile::Create(std::string_view name, std::string_view content) {
  std::string dir = TemporaryRoot() + "/zelkora-XXXXXX";
  // mkdtemp replaces the X characters in place, so the file path must be built from `dir`
  // afterwards.
  if (mkdtemp(dir.data()) == nullptr)
    return Fail("cannot create a private directory in " + TemporaryRoot() + ": " +
                std::strerror(errno));
  // From here on the destructor cleans up whatever was made.
  PrivateFile file(dir, dir + "/" + std::string(name));
  const int fd = open(file.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
  if (fd < 0) return Fail("cannot create " + file.path_ + ": " + std::strerror(errno));
  // The mode must not depend on the umask: 0600 exactly.
  bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && system::WriteAll(fd, content);
  // Saved before close, which may overwrite errno; a close error becomes the cause only if the
  // write had succeeded.
  int cause = errno;
  if (close(fd) != 0 && written) {
    written = false;
    cause = errno;
  }
  if (!written) return Fail("cannot write " + file.path_ + ": " + std::strerror(cause));
  return file;
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : dir_(std::move(other.dir_)), path_(std::move(other.path_)) {
  // A moved-from string need not be empty, and a directory name left here would make the old
  // object's destructor delete the new owner's file.
  other.dir_.clear();
  other.path_.clear();
}

PrivateFile::~PrivateFile() { Remove(); }

void PrivateFile::Remove() {
  // An empty directory name means nothing is owned, so repeated calls do nothing.
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  dir_.clear();
  path_.clear();
}

}  // namespace zelkora::k8s
