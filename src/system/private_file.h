#pragma once

#include <string>
#include <string_view>

#include "system/error.h"

namespace zelkora::system {

// A file that only this user can read (0600), alone in a fresh directory that only this user
// can enter (0700, made by mkdtemp under the temporary directory, or under /tmp when that
// directory's path holds "=" or ","). Secrets reach a child process through it instead of its
// command line, which every local user can read. The file and its directory are removed when
// the object dies, whatever happened in between, and also when an interrupt, hang-up, quit or
// termination signal ends the program meanwhile; a signal that was ignored when the first file
// was made stays ignored.
class PrivateFile {
 public:
  // Writes `content` exactly as the file `name` of a new private directory.
  static Result<PrivateFile> Create(std::string_view name, std::string_view content);

  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&&) = delete;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile();

  // Writes `content` as the whole file in place of what it held.
  Status Replace(std::string_view content) const;

  const std::string& path() const { return path_; }

 private:
  PrivateFile(std::string dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}
  void Remove();

  std::string dir_;
  std::string path_;
  int slot_ = -1;  // where the signal handler finds it
};

}  // namespace zelkora::system
