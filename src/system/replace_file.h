#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "system/error.h"

namespace zelkora::system {

// Replaces the whole content of the existing file at `path` (a symbolic link is followed) with
// `content`, such that the file is never lost or left half-written:
// - the content goes to a temporary file beside it, which takes the file's owner and mode and
//   is then renamed over it;
// - where that cannot work (the file is a mount point of its own, as /etc/hosts inside a
//   container, or its directory is read-only or the owner cannot be given), the file is
//   rewritten in place: its space is reserved first, and a failed write puts the old content
//   back;
// - on any failure the old content stays and no temporary file is left.
// Errors read "failed to open file <path>, error : <cause>", "failed to write date to file
// <path>, error : <cause>" or "failed to close file <path>, error : <cause>".
// `calls` replaces the system calls where tests inject their failures; empty: the real ones.
struct FileCalls {
  std::function<int(char* name_template, int flags)> mkostemp;
  std::function<int(const char* from, const char* to)> rename;
  std::function<ssize_t(int fd, const void* data, size_t size, off_t offset)> pwrite;
  std::function<int(int fd, int mode, off_t offset, off_t length)> fallocate;
};
Status ReplaceFileContent(const std::string& path, const std::string& content,
                          const FileCalls& calls = {});

}  // namespace zelkora::system
