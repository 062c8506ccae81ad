/*
 * Checks that ReplaceFileContent either puts the whole new content in place or leaves the old
 * content whole, and that owner, mode and symbolic link survive. Some tests use the real system
 * calls, one swaps in failing ones through FileCalls, and two mount small file systems in a child
 * process. Code in that child reports through returned strings, which Check builds and
 * InPrivateMounts turns into an exit status. Each test also lists the directory, so a temporary
 * file left behind is noticed.
 */
#include "system/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "support/harness.h"

namespace zelkora::system {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Sorts the names because directory iteration has no fixed order. Hidden names are included, so a
// leftover such as .hosts.zc-XXXXXX would show up in the comparison.
Lines DirectoryEntries(const std::string& dir) {
  Lines names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFileContent, KeepsOwnerAndModeAndFollowsALink) {
  test_support::TempDir dir;
  test_support::WriteFile(dir / "real", "old\n");
  // Giving a file to another user needs root or the matching capability; without it the test stops
  // here.
  ASSERT_EQ(::chown((dir / "real").c_str(), 1234, 2345), 0);
  ASSERT_EQ(::chmod((dir / "real").c_str(), 0640), 0);
  fs::create_symlink(dir / "real", dir / "hosts");

  ASSERT_TRUE(ReplaceFileContent(dir / "hosts", "new content\n"));
  EXPECT_EQ(test_support::ReadFile(dir / "real"), "new content\n");
  // A rename onto the link's own path would have replaced the link with a regular file and left
  // "real" with its old content.
  EXPECT_TRUE(fs::is_symlink(dir / "hosts"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "real").c_str(), &st), 0);
  // The mask drops the file type bits that stat stores in the same field.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
  EXPECT_EQ(DirectoryEntries(dir.path()), (Lines{"hosts", "real"}));
}

TEST(ReplaceFileContent, AMissingFileIsNotCreated) {
  test_support::TempDir dir;
  auto written = ReplaceFileContent(dir / "hosts", "x");
  ASSERT_FALSE(written);
  // The / operator binds tighter than +, so each dir / "hosts" is a complete path before it is
  // joined to the text.
  EXPECT_EQ(written.error().message, "failed to open file " + dir / "hosts" + ", error : open " +
                                         dir / "hosts" + ": No such file or directory");
  EXPECT_EQ(DirectoryEntries(dir.path()), Lines{});
}

// The fallbacks, with the system's refusals injected: the file is rewritten in place where a
// temporary file or the rename cannot work, a failed in-place write puts the old content back,
// and space is reserved before a longer content is written over the old.
TEST(ReplaceFileContent, FallbacksWhenTheSystemRefuses) {
  struct Case {
    std::string name;
    std::string old_content, new_content;
    // An errno value to fail with; 0 lets the call reach the system.
    int mkostemp_error = 0, rename_error = 0, fallocate_error = 0;
    bool pwrite_fails_midway = false;  // the first write of the new content
    std::string error;                 // "": success
    std::vector<off_t> reserved;       // lengths asked of fallocate
  };
  // The lengths decide whether space is reserved: 34 bytes here against 15 in the old content, so
  // fallocate is expected. The shorter text has 12 bytes and needs no reservation, but the file
  // must then lose its last 3 old bytes.
  const std::string longer = "127.0.1.1 gw-b-with-a-longer-name\n";
  const std::string shorter = "127.0.1.1 b\n";
  const std::string old_content = "127.0.1.1 gw-a\n";
  const auto size = [](const std::string& text) { return static_cast<off_t>(text.size()); };
  // The errno selects the route. EXDEV or EBUSY from rename and EACCES from mkostemp lead to the
  // in-place rewrite, while ENOSPC from mkostemp and EIO from rename are reported as errors. Those
  // two cases expect no reservation, so fallocate belongs to the in-place route and not to writing
  // the temporary file.
  const Case cases[] = {
      {"rename across file systems: in place",
       old_content,
       longer,
       0,
       EXDEV,
       0,
       false,
       "",
       {size(longer)}},
      {"rename of a mount point: in place", old_content, shorter, 0, EBUSY, 0, false, "", {}},
      {"no temporary file allowed: in place",
       old_content,
       longer,
       EACCES,
       0,
       0,
       false,
       "",
       {size(longer)}},
      {"temporary file refused otherwise: no fallback",
       old_content,
       longer,
       ENOSPC,
       0,
       0,
       false,
       "failed to open file <hosts>, error : open <dir>/.hosts.zc-XXXXXX: No space left on device",
       {}},
      {"rename refused otherwise: no fallback",
       old_content,
       longer,
       0,
       EIO,
       0,
       false,
       "failed to write date to file <hosts>, error : rename <dir>/.hosts.zc-",
       {}},
      {"failed in-place write restores the old content",
       old_content,
       longer,
       EACCES,
       0,
       0,
       true,
       "failed to write date to file <hosts>, error : write <hosts>: No space left on device",
       {size(longer)}},
      {"no space to reserve: nothing written",
       old_content,
       longer,
       EACCES,
       0,
       ENOSPC,
       false,
       "failed to write date to file <hosts>, error : write <hosts>: No space left on device",
       {size(longer)}},
      {"reservation unsupported: written all the same",
       old_content,
       longer,
       EACCES,
       0,
       EOPNOTSUPP,
       false,
       "",
       {size(longer)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const std::string hosts = dir / "hosts";
    test_support::WriteFile(hosts, c.old_content);
    std::vector<off_t> reserved;
    size_t writes = 0;
    FileCalls calls;
    // Members not assigned here keep their defaults from FileCalls. The replacements follow the C
    // convention of setting errno and returning -1, since the error text is built from errno.
    if (c.mkostemp_error != 0)
      calls.mkostemp = [&](char*, int) {
        errno = c.mkostemp_error;
        return -1;
      };
    if (c.rename_error != 0)
      calls.rename = [&](const char*, const char*) {
        errno = c.rename_error;
        return -1;
      };
    calls.fallocate = [&](int fd, int mode, off_t offset, off_t length) {
      // Recorded before the outcome is chosen, so refused reservations count as well.
      reserved.push_back(length);
      if (c.fallocate_error == 0) return ::fallocate(fd, mode, offset, length);
      errno = c.fallocate_error;
      return -1;
    };
    calls.pwrite = [&](int fd, const void* data, size_t count, off_t offset) -> ssize_t {
      // The flag is tested first, so writes are counted only in the case that wants a failure. The
      // first write fails and later ones succeed, which lets the old content be put back. If all
      // 34 bytes come in one call, 17 reach the file, more than the 15 old bytes, so restoring has
      // to rewrite the text and cut the length too.
      if (c.pwrite_fails_midway && writes++ == 0) {
        // Half the new content reaches the file before the device is full.
        (void)!::pwrite(fd, data, count / 2, offset);
        // Set after the real pwrite, which may change errno itself.
        errno = ENOSPC;
        return -1;
      }
      return ::pwrite(fd, data, count, offset);
    };
    auto written = ReplaceFileContent(hosts, c.new_content, calls);
    if (c.error.empty()) {
      EXPECT_TRUE(written) << written.error().message;
      EXPECT_EQ(test_support::ReadFile(hosts), c.new_content);
    } else {
      ASSERT_FALSE(written);
      std::string message = written.error().message;
      // Temporary directory names differ from run to run, so they become placeholders. The file
      // path must be replaced first: it begins with the directory path, and the other order would
      // leave "<dir>/hosts", which matches no expected text.
      for (const auto& [from, to] :
           {std::pair{hosts, std::string("<hosts>")}, std::pair{dir.path(), std::string("<dir>")}})
        for (size_t at; (at = message.find(from)) != std::string::npos;)
          message.replace(at, from.size(), to);
      // Compares the beginning only, because the rename message goes on with the random part of
      // the temporary name.
      EXPECT_TRUE(message.starts_with(c.error)) << message;
      EXPECT_EQ(test_support::ReadFile(hosts), c.old_content);
    }
    EXPECT_EQ(reserved, c.reserved);
    EXPECT_EQ(DirectoryEntries(dir.path()), Lines{"hosts"});
  }
}

// Runs `body` in a child process of its own mount namespace, where it may mount file systems
// that vanish with it. `body` returns what went wrong, or "".
void InPrivateMounts(const std::function<std::string()>& body) {
  // The skip returns from this helper, not from the calling test, so the callers have nothing
  // after this call.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  // The child is a fork of this process (the default style), so it works in the parent's
  // temporary directory, which the parent then removes.
  EXPECT_EXIT(
      {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          std::fputs("no private mount namespace", stderr);
          // _Exit runs no destructors or exit handlers, so the child does not delete the temporary
          // directory it shares with the parent. Status 2 means the namespace could not be set up,
          // and 1 that `body` reported a failure.
          std::_Exit(2);
        }
        const std::string failure = body();
        std::fputs(failure.c_str(), stderr);
        std::_Exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A tmpfs of `pages` pages at `dir`, holding `file` with `content`; `fill` then takes up all the
// space left.
std::string SmallTmpfs(const std::string& dir, int pages, const std::string& file,
                       const std::string& content, bool fill) {
  fs::create_directories(dir);
  // The tmpfs limit is given in bytes: 4 pages become "size=16384".
  const std::string size = "size=" + std::to_string(pages * 4096);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) return "cannot mount tmpfs";
  test_support::WriteFile(dir + "/" + file, content);
  if (test_support::ReadFile(dir + "/" + file) != content) return "fixture did not fit";
  if (fill) {
    int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    char block[4096] = {};
    // Writes whole blocks until the system refuses one. If the open failed, the first write fails
    // too and the loop ends at once.
    while (::write(fd, block, sizeof block) > 0) {
    }
    ::close(fd);
  }
  return "";
}

// Success gives an empty string, so the joined results stay empty exactly when all checks passed,
// which is what the child's exit status depends on.
std::string Check(bool ok, const std::string& what) { return ok ? "" : what + "\n"; }

// Old content of exactly one page, and a new one that needs a second page.
const std::string kOld = std::string(4000, '#') + "\n127.0.1.1 gw-a\n";
// With pages of 4096 bytes, kOld has 4000 + 16 = 4016 bytes and fits in one page, while this has
// 4236 bytes and spills into a second.
const std::string kNew =
    std::string(4000, '#') + "\n127.0.1.1 gw-b-with-a-longer-name\n" + std::string(200, ' ') + "\n";

TEST(ReplaceFileContent, AFullFileSystemLeavesTheOldFileWhole) {
  test_support::TempDir dir;
  InPrivateMounts([&] {
    const std::string small = dir / "small";
    if (auto failure = SmallTmpfs(small, 4, "hosts", kOld, true); !failure.empty()) return failure;
    // No page is free for the new content. The expected message names the write step, so the
    // failure has to come after the temporary file was opened and before anything replaced the old
    // file.
    auto written = ReplaceFileContent(small + "/hosts", kNew);
    std::string failures;
    failures += Check(!written, "write reported success");
    if (!written)
      failures += Check(written.error().message.starts_with("failed to write date to file " +
                                                            small + "/hosts, error : write "),
                        written.error().message);
    failures += Check(test_support::ReadFile(small + "/hosts") == kOld, "old content not whole");
    failures += Check(DirectoryEntries(small) == Lines{"filler", "hosts"}, "temporary file left");
    return failures;
  });
}

TEST(ReplaceFileContent, AFileMountedOnItsOwnIsRewrittenInPlace) {
  test_support::TempDir dir;
  InPrivateMounts([&] {
    // /etc/hosts inside a container: a file of another file system mounted onto the path.
    const std::string small = dir / "small";
    // Eight pages without a filler leave room for the second page, so this rewrite can succeed.
    if (auto failure = SmallTmpfs(small, 8, "hosts", kOld, false); !failure.empty()) return failure;
    ::chmod((small + "/hosts").c_str(), 0604);
    // A file can be bind-mounted only onto a file that already exists, hence the empty one.
    test_support::WriteFile(dir / "etc/hosts", "");
    // The lambda's return type is deduced, so all its returns must have the same type; that is why
    // the literal is wrapped in std::string.
    if (::mount((small + "/hosts").c_str(), (dir / "etc/hosts").c_str(), nullptr, MS_BIND,
                nullptr) != 0)
      return std::string("cannot bind-mount the file");
    // Linux refuses a rename onto a mount point with EBUSY, so this takes the in-place route with
    // the real system calls.
    auto written = ReplaceFileContent(dir / "etc/hosts", kNew);
    std::string failures;
    failures += Check(written.has_value(), written ? "" : written.error().message);
    // Reads through the original path, which proves that the mounted file itself changed and not
    // just what is visible under etc/hosts.
    failures +=
        Check(test_support::ReadFile(small + "/hosts") == kNew, "mounted file not rewritten");
    struct stat st {};
    ::stat((small + "/hosts").c_str(), &st);
    failures += Check((st.st_mode & 07777) == 0604, "mode changed");
    failures += Check(DirectoryEntries(dir / "etc") == Lines{"hosts"}, "temporary file left");

    // The same mounted file with its file system full: the old content stays.
    const std::string full = dir / "full";
    // Four pages, all taken: growing the file in place from one page to two cannot get the space
    // it needs.
    if (auto failure = SmallTmpfs(full, 4, "hosts", kOld, true); !failure.empty()) return failure;
    test_support::WriteFile(dir / "etc2/hosts", "");
    if (::mount((full + "/hosts").c_str(), (dir / "etc2/hosts").c_str(), nullptr, MS_BIND,
                nullptr) != 0)
      return std::string("cannot bind-mount the file");
    auto refused = ReplaceFileContent(dir / "etc2/hosts", kNew);
    failures += Check(!refused, "write on a full file system reported success");
    failures += Check(test_support::ReadFile(full + "/hosts") == kOld, "old content not whole");
    failures += Check(DirectoryEntries(dir / "etc2") == Lines{"hosts"}, "temporary file left");
    return failures;
  });
}

}  // namespace
}  // namespace zelkora::system
