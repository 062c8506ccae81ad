/*
 * Checks that replacing the content of a file either succeeds completely or leaves the old content
 * whole, keeps owner, mode and links, and leaves no temporary file behind. Two tests use plain
 * temporary directories. The other two need file systems that are full or mounted onto a single
 * file, so they build small tmpfs mounts in a forked child and send their findings back as text
 * and exit status.
 */
#include "appliance/hosts_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "support/harness.h"

namespace zelkora::appliance {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Sorted, since directory iteration has no fixed order; an exact list also shows any stray
// temporary file.
Lines DirectoryEntries(const std::string& dir) {
  Lines names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The content must land in the link's target. Renaming a new file onto the link's own path would
// turn the link into a plain file and leave real with its old text. Setting the foreign owner
// needs root.
TEST(ReplaceFileContent, KeepsOwnerAndModeAndFollowsALink) {
  testing::TempDir dir;
  testing::WriteFile(dir / "real", "old\n");
  ASSERT_EQ(::chown((dir / "real").c_str(), 1234, 2345), 0);
  ASSERT_EQ(::chmod((dir / "real").c_str(), 0640), 0);
  fs::create_symlink(dir / "real", dir / "hosts");

  ASSERT_TRUE(ReplaceFileContent(dir / "hosts", "new content\n"));
  EXPECT_EQ(testing::ReadFile(dir / "real"), "new content\n");
  EXPECT_TRUE(fs::is_symlink(dir / "hosts"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "real").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
  EXPECT_EQ(DirectoryEntries(dir.path()), (Lines{"hosts", "real"}));
}

TEST(ReplaceFileContent, AMissingFileIsNotCreated) {
  testing::TempDir dir;
  auto written = ReplaceFileContent(dir / "hosts", "x");
  // Fatal on purpose: the error may be read only when there is no success value.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "failed to open file " + dir / "hosts" + ", error : open " +
                                         dir / "hosts" + ": No such file or directory");
  EXPECT_EQ(DirectoryEntries(dir.path()), Lines{});
}

// Runs `body` in a child process of its own mount namespace, where it may mount file systems
// that vanish with it. `body` returns what went wrong, or "".
void InPrivateMounts(const std::function<std::string()>& body) {
  // The skip macro returns from this helper alone, so a test must do nothing after calling it.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  // The child is a fork of this process (the default style), so it works in the parent's
  // temporary directory, which the parent then removes.
  EXPECT_EXIT(
      {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          // Reached when either step fails. Marking all mounts private matters because a shared
          // mount would pass the child's new mounts on to the parent's namespace.
          std::fputs("no private mount namespace", stderr);
          // Status 2 tells a failed set-up from status 1, a failed check. _Exit runs no
          // destructors, so the child does not delete the temporary directory the parent still
          // owns.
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
  // Four pages give 4 * 4096 = 16384 bytes.
  const std::string size = "size=" + std::to_string(pages * 4096);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) return "cannot mount tmpfs";
  testing::WriteFile(dir + "/" + file, content);
  // Reading the file back catches a tmpfs too small for it, which would otherwise look like a
  // fault of the code under test.
  if (testing::ReadFile(dir + "/" + file) != content) return "fixture did not fit";
  if (fill) {
    int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    char block[4096] = {};
    // Writes whole blocks until one fails for lack of space; the work is in the condition, so the
    // body is empty.
    while (::write(fd, block, sizeof block) > 0) {
    }
    ::close(fd);
  }
  return "";
}

// The checks run in the child, where a failed gtest expectation would not reach the parent. Each
// gives a line of text instead, and joining them reports every failure of one run.
std::string Check(bool ok, const std::string& what) { return ok ? "" : what + "\n"; }

// Old content of exactly one page, and a new one that needs a second page.
const std::string kOld = std::string(4000, '#') + "\n127.0.1.1 gw-a\n";
// 4236 bytes against the 4016 of kOld, so it crosses the 4096-byte page boundary.
const std::string kNew =
    std::string(4000, '#') + "\n127.0.1.1 gw-b-with-a-longer-name\n" + std::string(200, ' ') + "\n";

TEST(ReplaceFileContent, AFullFileSystemLeavesTheOldFileWhole) {
  testing::TempDir dir;
  InPrivateMounts([&] {
    const std::string small = dir / "small";
    // The filler leaves no free page. Emptying the old file would release one page while the new
    // content needs two, so a rewrite that truncates first would lose data here.
    if (auto failure = SmallTmpfs(small, 4, "hosts", kOld, true); !failure.empty()) return failure;
    auto written = ReplaceFileContent(small + "/hosts", kNew);
    std::string failures;
    failures += Check(!written, "write reported success");
    if (!written)
      failures += Check(written.error().message.starts_with("failed to write date to file " +
                                                            small + "/hosts, error : write "),
                        written.error().message);
    failures += Check(testing::ReadFile(small + "/hosts") == kOld, "old content not whole");
    // The filler is expected; anything else beside hosts would be a leftover of the failed write.
    failures += Check(DirectoryEntries(small) == Lines{"filler", "hosts"}, "temporary file left");
    return failures;
  });
}

TEST(ReplaceFileContent, AFileMountedOnItsOwnIsRewrittenInPlace) {
  testing::TempDir dir;
  InPrivateMounts([&] {
    // /etc/hosts inside a container: a file of another file system mounted onto the path.
    const std::string small = dir / "small";
    // Eight pages without a filler leave ample room, so this first half must succeed.
    if (auto failure = SmallTmpfs(small, 8, "hosts", kOld, false); !failure.empty()) return failure;
    ::chmod((small + "/hosts").c_str(), 0604);
    // A file can be bind-mounted only onto a path that already exists, so an empty one is made
    // first.
    testing::WriteFile(dir / "etc/hosts", "");
    // From here on the path is a mount point, and Linux refuses to rename another file over it.
    // The content has to go into the mounted file itself.
    if (::mount((small + "/hosts").c_str(), (dir / "etc/hosts").c_str(), nullptr, MS_BIND,
                nullptr) != 0)
      return std::string("cannot bind-mount the file");
    auto written = ReplaceFileContent(dir / "etc/hosts", kNew);
    std::string failures;
    failures += Check(written.has_value(), written ? "" : written.error().message);
    // Read through the tmpfs path, not the mount, to prove that the new bytes reached the mounted
    // file.
    failures += Check(testing::ReadFile(small + "/hosts") == kNew, "mounted file not rewritten");
    struct stat st {};
    ::stat((small + "/hosts").c_str(), &st);
    failures += Check((st.st_mode & 07777) == 0604, "mode changed");
    failures += Check(DirectoryEntries(dir / "etc") == Lines{"hosts"}, "temporary file left");

    // The same mounted file with its file system full: the old content stays.
    const std::string full = dir / "full";
    if (auto failure = SmallTmpfs(full, 4, "hosts", kOld, true); !failure.empty()) return failure;
    // The etc2 directory lies on the outer file system, which has not been filled; only the file
    // mounted into it is short of space. Writing a temporary file there would not show that the
    // new content fits.
    testing::WriteFile(dir / "etc2/hosts", "");
    if (::mount((full + "/hosts").c_str(), (dir / "etc2/hosts").c_str(), nullptr, MS_BIND,
                nullptr) != 0)
      return std::string("cannot bind-mount the file");
    auto refused = ReplaceFileContent(dir / "etc2/hosts", kNew);
    failures += Check(!refused, "write on a full file system reported success");
    // Being written in place does not excuse a loss: running out of space must not leave the file
    // cut short or half new.
    failures += Check(testing::ReadFile(full + "/hosts") == kOld, "old content not whole");
    failures += Check(DirectoryEntries(dir / "etc2") == Lines{"hosts"}, "temporary file left");
    return failures;
  });
}

}  // namespace
}  // namespace zelkora::appliance
