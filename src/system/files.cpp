#include "system/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

namespace zelkora::system {

namespace {

std::string Reason(const std::string& op, const std::string& path, int error) {
  return op + " " + path + ": " + std::strerror(error);
}

}  // namespace

bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string SizeText(std::size_t bytes) {
  if (bytes != 0 && bytes % (1024 * 1024) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

Result<std::string> ReadDataFromFile(const std::string& fileName, std::size_t limit) {
  auto fail = [&](const std::string& cause) {
    return Fail("failed to read data from file " + fileName + ", error : " + cause);
  };
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Reason("open", fileName, errno));
  const std::string too_large = "the file is larger than " + SizeText(limit);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::size_t>(st.st_size) > limit) {
    ::close(fd);
    return fail(too_large);
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return fail(Reason("read", fileName, error));
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > limit - content.size()) {
      ::close(fd);
      return fail(too_large);
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<std::string> ReadDataFromFile(const std::string& fileName) {
  return ReadDataFromFile(fileName, std::string().max_size());
}

Status WriteWholeFile(const std::string& path, const std::string& data, unsigned mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(Reason("open", path, errno));
  if (!WriteAll(fd, data)) {
    int error = errno;
    ::close(fd);
    return Fail(Reason("write", path, error));
  }
  if (::close(fd) != 0) return Fail(Reason("close", path, errno));
  return {};
}

Status WriteDataToFile(const std::string& fileName, const std::string& fileData) {
  int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0)
    return Fail("failed to open file " + fileName + ", error : " + Reason("open", fileName, errno));
  if (!WriteAll(fd, fileData + "\n")) {
    int error = errno;
    ::close(fd);
    return Fail("failed to write date to file " + fileName +
                ", error : " + Reason("write", fileName, error));
  }
  if (::close(fd) != 0)
    return Fail("failed to close file " + fileName +
                ", error : " + Reason("close", fileName, errno));
  return {};
}

std::string LogTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

void CreateDir(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 || errno != ENOENT) return;
  if (::mkdir(dir.c_str(), 0777) != 0) {
    std::cerr << LogTimestamp() << " " << Reason("mkdir", dir, errno) << std::endl;
  }
}

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_dir;
  return "";
}

}  // namespace zelkora::system
