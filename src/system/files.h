#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/environment.h"
#include "system/error.h"

namespace zelkora::system {

// "<op> <path>: <the system's reason for `error`>", the shape of the file errors here.
std::string ErrnoText(const std::string& op, const std::string& path, int error);

// Writes all of `data` to `fd`, retrying short and interrupted writes.
bool WriteAll(int fd, std::string_view data);

// The whole content of `fileName`, or "failed to read data from file <f>, error : <cause>".
Result<std::string> ReadDataFromFile(const std::string& fileName);

// As ReadDataFromFile, for a file an operator names: anything but a regular file (a directory,
// pipe, device) is refused without being read or waited for, the cause reading "it is a pipe,
// not a regular file"; a file holding more than `limit` bytes is refused with the cause "the file
// is larger than <limit>", and no more than that is read.
Result<std::string> ReadDataFromFile(const std::string& fileName, std::size_t limit);

// Bounds of the files the program reads that an operator or the host provides.
inline constexpr std::size_t kMaxSettingsFileSize = 1024 * 1024;  // configuration, discovery
inline constexpr std::size_t kMaxSecretFileSize = 64 * 1024;      // a password file
inline constexpr std::size_t kMaxHostFileSize = 1024 * 1024;      // appliance file, /etc/hosts

// "1 MiB", "64 KiB" or "100 bytes": a size limit as error texts name it.
std::string SizeText(std::size_t bytes);

// A directory held open, through which entries are made and replaced by name (mkdirat,
// openat, renameat), never by path: a symbolic link planted inside is replaced, not followed,
// and the directory cannot be swapped for another while we work in it.
class Directory {
 public:
  // Opens `path`. `follow_link` says whether a symbolic link as its last component is followed
  // (for a directory the operator chose, such as the home directory) or refused.
  static Result<Directory> Open(const std::string& path, bool follow_link);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  // Creates the directory `name` inside this one (`mode` & ~umask) unless it is there; a link or
  // anything but a directory in its place is an error.
  Status MakeSubdirectory(const std::string& name, unsigned mode) const;
  // MakeSubdirectory, then opens it without following a link.
  Result<Directory> OpenSubdirectory(const std::string& name, unsigned mode) const;

  // Makes `data` the whole content of the entry `name`: written to a new file beside it
  // (`mode` & ~umask), flushed to disk, then renamed over `name` in one step, so that `name`
  // always holds either its former content or all of the new one.
  Status ReplaceFile(const std::string& name, std::string_view data, unsigned mode) const;

  // Flushes the directory's own entries (the renames) to disk.
  Status Sync() const;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  Directory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Files replaced together, each as Directory::ReplaceFile replaces one: Add writes the new
// content beside its target and starts writing it out; Commit waits until every new file is on
// disk and only then renames each over its target. Flushing the batch together lets the file
// system commit its journal once for all of them instead of once per file. The directories
// added through must outlive the batch; whatever was added but not renamed is removed when the
// batch ends.
class ReplaceBatch {
 public:
  ReplaceBatch() = default;
  ~ReplaceBatch();
  ReplaceBatch(const ReplaceBatch&) = delete;
  ReplaceBatch& operator=(const ReplaceBatch&) = delete;

  Status Add(const Directory& dir, const std::string& name, std::string_view data, unsigned mode);
  // On the first failure the files not yet renamed are dropped: their targets keep their former
  // content, the ones renamed before have the new.
  Status Commit();

 private:
  struct Pending {
    int dir_fd;
    std::string path;  // the target's, for errors
    std::string name;
    std::string temp;
    int fd;
  };
  void Drop(Pending& pending);
  std::vector<Pending> pending_;
};

// Replaces the content of `path` with `data` exactly, whole or not at all, as a new file with
// `mode` & ~umask (Directory::ReplaceFile). Errors carry the system's reason.
Status WriteWholeFile(const std::string& path, const std::string& data, unsigned mode);

// Removes the directory `path` with everything inside it; a symbolic link or file at `path`
// is removed as that entry alone, and a missing `path` is no error. Entries are removed
// relative to their open parent and never through a link, so nothing outside the tree is
// touched even if a link is swapped in meanwhile. The error names the first entry that stayed.
Status RemoveTree(const std::string& path);

// A directory of the run's own, "<prefix>XXXXXX", which only its owner may enter; removed with
// everything in it when the object ends.
class PrivateTempDir {
 public:
  // Under TMPDIR of `environment` when set; where that cannot be made (unset, missing, read-only,
  // full), under /tmp, then under each of `elsewhere` in turn. The error names every place tried.
  static Result<PrivateTempDir> Make(const Environment& environment, const std::string& prefix,
                                     const std::vector<std::string>& elsewhere = {});
  // Under `parent` only.
  static Result<PrivateTempDir> MakeIn(const std::string& parent, const std::string& prefix);

  PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, "")) {}
  PrivateTempDir& operator=(PrivateTempDir&&) = delete;
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  ~PrivateTempDir();

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  explicit PrivateTempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace zelkora::system
