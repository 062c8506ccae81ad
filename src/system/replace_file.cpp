#include "system/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "system/files.h"

namespace zelkora::system {

namespace {

// The framing of the file errors, around the failed operation's own text.
struct Framing {
  std::string path;
  std::unexpected<Error> Open(const std::string& cause) const {
    return Fail("failed to open file " + path + ", error : " + cause);
  }
  std::unexpected<Error> Write(const std::string& cause) const {
    return Fail("failed to write date to file " + path + ", error : " + cause);
  }
  std::unexpected<Error> Close(const std::string& cause) const {
    return Fail("failed to close file " + path + ", error : " + cause);
  }
};

// The seam's call where one is given, the system's otherwise.
struct Calls {
  const FileCalls& seam;
  int Mkostemp(char* name_template, int flags) const {
    return seam.mkostemp ? seam.mkostemp(name_template, flags) : ::mkostemp(name_template, flags);
  }
  int Rename(const char* from, const char* to) const {
    return seam.rename ? seam.rename(from, to) : ::rename(from, to);
  }
  ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset) const {
    return seam.pwrite ? seam.pwrite(fd, data, size, offset) : ::pwrite(fd, data, size, offset);
  }
  int Fallocate(int fd, int mode, off_t offset, off_t length) const {
    return seam.fallocate ? seam.fallocate(fd, mode, offset, length)
                          : ::fallocate(fd, mode, offset, length);
  }
};

bool PWriteAll(const Calls& calls, int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = calls.Pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool PReadAll(int fd, std::string& data) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(data.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    data.append(buffer, static_cast<size_t>(n));
  }
}

// For a file that cannot be replaced by a rename. The new content is written over the old
// only once its space is reserved; should the write fail all the same, the old content goes
// back into the blocks it had.
Status RewriteInPlace(const Calls& calls, const Framing& framing, const std::string& target,
                      const std::string& content) {
  int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return framing.Open(ErrnoText("open", target, errno));
  std::string old_content;
  if (!PReadAll(fd, old_content)) {
    int error = errno;
    ::close(fd);
    return framing.Open(ErrnoText("read", target, error));
  }
  const auto old_size = static_cast<off_t>(old_content.size());
  if (content.size() > old_content.size() &&
      calls.Fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    int error = errno;
    // Gives back whatever part of the reservation was made.
    (void)::ftruncate(fd, old_size);
    ::close(fd);
    return framing.Write(ErrnoText("write", target, error));
  }
  if (!PWriteAll(calls, fd, content) ||
      (content.size() < old_content.size() &&
       ::ftruncate(fd, static_cast<off_t>(content.size())) != 0)) {
    int error = errno;
    (void)PWriteAll(calls, fd, old_content);
    (void)::ftruncate(fd, old_size);
    (void)::fsync(fd);
    ::close(fd);
    return framing.Write(ErrnoText("write", target, error));
  }
  if (::fsync(fd) != 0) {
    int error = errno;
    ::close(fd);
    return framing.Write(ErrnoText("sync", target, error));
  }
  if (::close(fd) != 0) return framing.Close(ErrnoText("close", target, errno));
  return {};
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Status ReplaceFileContent(const std::string& path, const std::string& content,
                          const FileCalls& seam) {
  const Calls calls{seam};
  const Framing framing{path};
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return framing.Open(ErrnoText("open", path, errno));
  const std::string target = resolved.get();
  struct stat original {};
  if (::stat(target.c_str(), &original) != 0) return framing.Open(ErrnoText("open", target, errno));

  const std::string directory = DirectoryOf(target);
  std::string temp = directory + "/." + target.substr(target.rfind('/') + 1) + ".zc-XXXXXX";
  int fd = calls.Mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    // A read-only directory can still hold a writable file mounted onto it.
    if (error == EROFS || error == EACCES || error == EPERM)
      return RewriteInPlace(calls, framing, target, content);
    return framing.Open(ErrnoText("open", temp, error));
  }
  auto discard = [&] {
    ::close(fd);
    ::unlink(temp.c_str());
  };
  // Owner before mode: a change of owner can clear set-id bits.
  if (::fchown(fd, original.st_uid, original.st_gid) != 0 ||
      ::fchmod(fd, original.st_mode & 07777) != 0) {
    discard();
    return RewriteInPlace(calls, framing, target, content);
  }
  if (!PWriteAll(calls, fd, content) || ::fsync(fd) != 0) {
    int error = errno;
    discard();
    return framing.Write(ErrnoText("write", temp, error));
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return framing.Close(ErrnoText("close", temp, error));
  }
  if (calls.Rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    // EBUSY: the file is a mount point; EXDEV: it lies on another file system than its
    // directory's view of it. Both are usual for /etc/hosts inside a container.
    if (error == EBUSY || error == EXDEV) return RewriteInPlace(calls, framing, target, content);
    return framing.Write(ErrnoText("rename", temp, error));
  }
  // The rename is done; syncing the directory only makes it survive a crash sooner.
  if (int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace zelkora::system
