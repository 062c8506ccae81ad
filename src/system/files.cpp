/*
 * Removes directory trees, reads files whole, replaces files and makes temporary directories.
 * Replacement goes through a ReplaceBatch: Add writes the data to a temporary file beside the
 * target, and Commit flushes all of these before it renames the first. Until then the targets keep
 * their old content. Directory holds an open descriptor, so names below it are resolved against
 * that same directory even if its path changes meanwhile. Failures come back as texts built by
 * ErrnoText.
 */
#include "system/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "system/environment.h"
#include "system/text.h"

namespace zelkora::system {

namespace {

// Removes everything inside the directory open at `dir_fd`. Entries are opened relative to
// their parent with O_NOFOLLOW, so a symbolic link is removed as a link and never followed out
// of the tree, even if one is swapped in while we work.
Status RemoveContents(int dir_fd, const std::string& path) {
  // closedir also closes the descriptor given to fdopendir, so the scan gets a duplicate and
  // `dir_fd` stays open for the calls below and for the caller.
  int scan_fd = ::dup(dir_fd);
  DIR* dir = scan_fd >= 0 ? ::fdopendir(scan_fd) : nullptr;
  if (dir == nullptr) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    if (scan_fd >= 0) ::close(scan_fd);
    return Fail(ErrnoText("open", path, error));
  }
  // The first failure is the one reported; the rest of the tree is still removed.
  Status removed;
  auto failed = [&removed](std::string error) {
    if (removed) removed = Fail(std::move(error));
  };
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = path + "/" + name;
    // Tried as a file first, which needs no stat and removes a link itself. A directory makes this
    // fail with EISDIR on Linux or EPERM under POSIX, and only these two lead to the descent
    // below.
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      // An entry that is already gone is the wanted result, not a failure.
      if (errno != ENOENT) failed(ErrnoText("unlinkat", child, errno));
      continue;
    }
    int child_fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child_fd < 0) {
      failed(ErrnoText("openat", child, errno));
      continue;
    }
    Status child_removed = RemoveContents(child_fd, child);
    ::close(child_fd);
    if (!child_removed) {
      // The deeper failure, which names its own path, is passed up. The directory itself is left,
      // since something may remain in it.
      failed(child_removed.error().message);
      continue;
    }
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      failed(ErrnoText("unlinkat", child, errno));
  }
  ::closedir(dir);
  return removed;
}

}  // namespace

// Takes the error number as an argument, so that a caller can save it before its cleanup changes
// errno. "open", "/a" and ENOENT give "open /a: No such file or directory".
std::string ErrnoText(const std::string& op, const std::string& path, int error) {
  return op + " " + path + ": " + std::strerror(error);
}

// A path that does not exist counts as removed, so a repeated call succeeds. O_NOFOLLOW concerns
// the last component only; links earlier in the path are followed.
Status RemoveTree(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    Status removed = RemoveContents(fd, path);
    ::close(fd);
    if (!removed) return removed;
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
      return Fail(ErrnoText("unlinkat", path, errno));
  } else if (errno == ELOOP || errno == ENOTDIR) {
    // A link or file where the directory should be: remove that entry itself, nothing beyond.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return Fail(ErrnoText("unlinkat", path, errno));
  } else if (errno != ENOENT) {
    return Fail(ErrnoText("open", path, errno));
  }
  return {};
}

// A single write may take only part of the data, so the loop goes on from `done`. After false,
// errno holds the cause; after an interrupt the write is simply repeated.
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

// Picks the largest unit that divides evenly, so the text is exact: 2048 gives "2 KiB", 1536 gives
// "1536 bytes". Zero divides by both units and is kept out of them to give "0 bytes".
std::string SizeText(std::size_t bytes) {
  if (bytes != 0 && bytes % (1024 * 1024) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

namespace {

// What a file that is not a regular one is, as the refusal names it.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Reads what `fd` holds up to its end; more than `limit` bytes is `too_large`.
Result<std::string> ReadUpTo(int fd, const std::string& fileName, std::size_t limit,
                             const std::string& too_large) {
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoText("read", fileName, errno));
    }
    if (n == 0) return content;
    // `content` never exceeds `limit`, so the subtraction cannot wrap, while a sum could overflow.
    // With a limit of 10 and 8 bytes held, 2 more are taken and 3 are refused.
    if (static_cast<std::size_t>(n) > limit - content.size()) return Fail(too_large);
    content.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

// Reads a regular file of at most `limit` bytes. Kind and size come from fstat on the open
// descriptor, so they describe the very file that is read, even if the name is given to another
// one meanwhile.
Result<std::string> ReadDataFromFile(const std::string& fileName, std::size_t limit) {
  auto fail = [&](const std::string& cause) {
    return Fail("failed to read data from file " + fileName + ", error : " + cause);
  };
  // Opened without waiting: a pipe with no writer would otherwise hold the run at the open.
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(ErrnoText("open", fileName, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(ErrnoText("stat", fileName, error));
  }
  const std::string too_large = "the file is larger than " + SizeText(limit);
  std::string refusal;
  if (!S_ISREG(st.st_mode))
    refusal = "it is " + KindOf(st.st_mode) + ", not a regular file";
  else if (static_cast<std::size_t>(st.st_size) > limit)
    refusal = too_large;
  // O_NONBLOCK was needed only for the open; it is taken off again once the file has passed the
  // checks.
  if (refusal.empty() && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    refusal = ErrnoText("fcntl", fileName, errno);
  if (!refusal.empty()) {
    ::close(fd);
    return fail(refusal);
  }
  // A file that grows while it is read is still held to the limit.
  auto content = ReadUpTo(fd, fileName, limit, too_large);
  ::close(fd);
  if (!content) return fail(content.error().message);
  return content;
}

// Without a limit the kind of file is not checked either: a pipe is read until its writers close
// it, and the open waits for a writer. A directory opens but fails at the read.
Result<std::string> ReadDataFromFile(const std::string& fileName) {
  auto fail = [&](const std::string& cause) {
    return Fail("failed to read data from file " + fileName + ", error : " + cause);
  };
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(ErrnoText("open", fileName, errno));
  auto content = ReadUpTo(fd, fileName, std::string().max_size(), "");
  ::close(fd);
  if (!content) return fail(content.error().message);
  return content;
}

Result<Directory> Directory::Open(const std::string& path, bool follow_link) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int error = errno;
    // The errno of the open does not by itself tell a link from a plain file, so lstat looks at
    // the name to give the clearer message.
    struct stat st {};
    if (!follow_link && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return Fail(path + " is a symbolic link");
    return Fail(ErrnoText("open", path, error));
  }
  return Directory(fd, path);
}

Directory::Directory(Directory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  // Moving an object onto itself must not get here, as it would close the descriptor it is meant
  // to keep. The source is left with -1, so each descriptor has one owner to close it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

// Makes the subdirectory or accepts the one already there, whose mode is left as it is. Making
// comes before looking, so nothing can slip in between a check and the making. The umask narrows
// `mode`.
Status Directory::MakeSubdirectory(const std::string& name, unsigned mode) const {
  const std::string path = *this / name;
  if (::mkdirat(fd_, name.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  const int error = errno;
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(ErrnoText("mkdir", path, error));
  if (S_ISLNK(st.st_mode)) return Fail(path + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return Fail(path + " is not a directory");
  return {};
}

Result<Directory> Directory::OpenSubdirectory(const std::string& name, unsigned mode) const {
  if (auto made = MakeSubdirectory(name, mode); !made) return std::unexpected(made.error());
  const std::string path = *this / name;
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Swapped for a link or a file since MakeSubdirectory looked.
    if (errno == ELOOP) return Fail(path + " is a symbolic link");
    return Fail(ErrnoText("open", path, errno));
  }
  return Directory(fd, path);
}

Status Directory::ReplaceFile(const std::string& name, std::string_view data, unsigned mode) const {
  ReplaceBatch batch;
  if (auto added = batch.Add(*this, name, data, mode); !added) return added;
  return batch.Commit();
}

// Entries still pending were never committed: their temporary files go and their targets stay
// untouched.
ReplaceBatch::~ReplaceBatch() {
  for (Pending& pending : pending_) Drop(pending);
}

// Resets both fields, so a second call does nothing. Commit clears `temp` after a rename for the
// same reason: there is no temporary file left to unlink.
void ReplaceBatch::Drop(Pending& pending) {
  if (pending.fd >= 0) ::close(pending.fd);
  pending.fd = -1;
  if (!pending.temp.empty()) ::unlinkat(pending.dir_fd, pending.temp.c_str(), 0);
  pending.temp.clear();
}

Status ReplaceBatch::Add(const Directory& dir, const std::string& name, std::string_view data,
                         unsigned mode) {
  const std::string path = dir / name;

  // A fresh name beside the target, created exclusively and never through a link.
  static std::atomic<unsigned> counter{0};
  // Only the number of the directory's descriptor is kept, so `dir` must stay open until the batch
  // is committed or destroyed.
  Pending pending{dir.fd(), path, name, "", -1};
  // In process 4242 the first name for "config" is ".config.tmp-4242-0". A name already taken
  // moves on to the next count; any other error ends the attempt at once.
  for (int attempt = 0; attempt < 100 && pending.fd < 0; ++attempt) {
    pending.temp =
        "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    pending.fd =
        ::openat(dir.fd(), pending.temp.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (pending.fd < 0 && errno != EEXIST) return Fail(ErrnoText("open", path, errno));
  }
  if (pending.fd < 0) return Fail(ErrnoText("open", path, EEXIST));
  // errno is passed by value and so read before Drop, whose close and unlink may change it.
  auto discard = [&](const std::string& op, int error) {
    Drop(pending);
    return Fail(ErrnoText(op, path, error));
  };
  if (!WriteAll(pending.fd, data)) return discard("write", errno);
  // Writing out starts now, so that Commit mostly waits for what is already under way.
  (void)::sync_file_range(pending.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  pending_.push_back(std::move(pending));
  return {};
}

// Works in two passes, so that a full disk or a write error shows while no target has changed yet.
// The renames then go one by one in the order of Add; if one fails, those before it stay done.
Status ReplaceBatch::Commit() {
  Status outcome;
  for (Pending& pending : pending_) {
    // Without this, a crash soon after the rename could leave the new name on a file whose data
    // never reached the disk.
    if (::fsync(pending.fd) != 0) {
      outcome = Fail(ErrnoText("fsync", pending.path, errno));
      break;
    }
    // Given up before the close: Linux frees the number even when close reports an error, and Drop
    // must not close it again when it may belong to another file.
    const int fd = std::exchange(pending.fd, -1);
    if (::close(fd) != 0) {
      outcome = Fail(ErrnoText("close", pending.path, errno));
      break;
    }
  }
  for (Pending& pending : pending_) {
    if (!outcome || pending.fd >= 0) break;
    if (::renameat(pending.dir_fd, pending.temp.c_str(), pending.dir_fd, pending.name.c_str()) !=
        0) {
      outcome = Fail(ErrnoText("rename", pending.path, errno));
      break;
    }
    pending.temp.clear();
  }
  // After a failure this closes what is still open and removes the temporary files not yet
  // renamed. The batch is then empty and can be filled again.
  for (Pending& pending : pending_) Drop(pending);
  pending_.clear();
  return outcome;
}

// Commit flushes the files, not the directory that lists them. Called after it, this makes the
// renames themselves last through a crash.
Status Directory::Sync() const {
  if (::fsync(fd_) != 0) return Fail(ErrnoText("fsync", path_, errno));
  return {};
}

namespace {

// The directory part and the name of `path`, for a write through the directory.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  // "hosts" gives "." and "hosts", "/etc/hosts" gives "/etc" and "hosts". For "/hosts" the part
  // before the slash is empty, so "/" is put in its place.
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

// A link to the directory is followed, but a link at the file's own name is replaced by the new
// file, because rename acts on the name and not on what it points to.
Status WriteWholeFile(const std::string& path, const std::string& data, unsigned mode) {
  const auto [dir_path, name] = SplitPath(path);
  auto dir = Directory::Open(dir_path, true);
  if (!dir) return std::unexpected(dir.error());
  return dir->ReplaceFile(name, data, mode);
}

namespace {
constexpr const char* kDefaultTempDir = "/tmp";
}  // namespace

Result<PrivateTempDir> PrivateTempDir::MakeIn(const std::string& parent,
                                              const std::string& prefix) {
  const std::string name = parent + "/" + prefix + "XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so it gets a copy and `name` keeps the
  // pattern.
  std::string path = name;
  // mkdtemp makes it 0700 whatever the umask. Its failure names the pattern, not the last try.
  if (::mkdtemp(path.data()) == nullptr) return Fail(ErrnoText("mkdtemp", name, errno));
  return PrivateTempDir(std::move(path));
}

// Tries TMPDIR, the default and then `elsewhere` in order, and takes the first place where a
// directory can be made. A place is tried once: with TMPDIR set to "/tmp" the default is skipped.
// Only when every place fails is there an error, which joins all the causes.
Result<PrivateTempDir> PrivateTempDir::Make(const Environment& environment,
                                            const std::string& prefix,
                                            const std::vector<std::string>& elsewhere) {
  std::vector<std::string> places;
  if (const std::string tmpdir = environment.Value("TMPDIR"); !tmpdir.empty())
    places.push_back(tmpdir);
  std::vector<std::string> fallbacks = {kDefaultTempDir};
  fallbacks.insert(fallbacks.end(), elsewhere.begin(), elsewhere.end());
  for (const std::string& place : fallbacks)
    if (!place.empty() && std::find(places.begin(), places.end(), place) == places.end())
      places.push_back(place);
  std::vector<std::string> errors;
  for (const std::string& place : places) {
    auto made = MakeIn(place, prefix);
    if (made) return made;
    errors.push_back(made.error().message);
  }
  return Fail(Join(errors, "; "));
}

PrivateTempDir::~PrivateTempDir() {
  // An object with an empty path has no directory to remove. The outcome is dropped, since a
  // destructor cannot return it.
  if (!path_.empty()) (void)RemoveTree(path_);
}

}  // namespace zelkora::system
