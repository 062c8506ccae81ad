/*
 * Checks writing, replacing, reading and removing files against real temporary directories. The
 * tests set up a state on disk, run an operation, and compare its result or error text with what
 * is then on disk, so a stray temporary file or a followed link shows up. The batch test runs
 * three batches over the same files in turn, each starting from what the one before left.
 */
#include "system/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "support/harness.h"

namespace zelkora::system {
namespace {

using test_support::ReadFile;
using test_support::TempDir;

TEST(WriteWholeFile, ReplacesTheContentExactly) {
  TempDir dir;
  // The second content is shorter, so a write that kept old bytes would leave their tail after the
  // new text.
  ASSERT_TRUE(WriteWholeFile(dir / "f", "a longer first content", 0644));
  ASSERT_TRUE(WriteWholeFile(dir / "f", "a", 0644));
  EXPECT_EQ(ReadFile(dir / "f"), "a");
  auto failed = WriteWholeFile(dir / "missing/f", "x", 0644);
  ASSERT_FALSE(failed);
  // The error names the parent directory, not the file f.
  EXPECT_EQ(failed.error().message, "open " + (dir / "missing") + ": No such file or directory");
}

TEST(WriteWholeFile, ReplacesWholeAndLeavesNothingBehind) {
  TempDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "hosts", "old", 0644));
  ASSERT_TRUE(WriteWholeFile(dir / "hosts", "new", 0644));
  EXPECT_EQ(ReadFile(dir / "hosts"), "new");

  // Renaming over a directory fails: the error names the last step and no temporary file stays.
  std::filesystem::create_directory(dir / "busy");
  auto failed = WriteWholeFile(dir / "busy", "x", 0644);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "rename " + (dir / "busy") + ": Is a directory");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"busy", "hosts"}));
}

TEST(WriteWholeFile, ReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  test_support::WriteFile(dir / "target", "precious");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  // The new content takes the place of the link itself: target keeps its text, and link is no
  // longer a symlink.
  ASSERT_TRUE(WriteWholeFile(dir / "link", "new", 0640));
  EXPECT_EQ(ReadFile(dir / "target"), "precious");
  EXPECT_EQ(ReadFile(dir / "link"), "new");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
}

TEST(ReplaceBatch, RenamesOnlyWhatIsOnDiskAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub/blocked/inside");  // a rename cannot replace it
  WriteWholeFile(dir / "a", "old a", 0644);
  WriteWholeFile(dir / "sub/b", "old b", 0644);
  auto top = Directory::Open(dir.path(), true);
  ASSERT_TRUE(top);
  auto sub = top->OpenSubdirectory("sub", 0755);
  ASSERT_TRUE(sub);
  // Lists every path below the directory, sorted because the iteration order is unspecified.
  // Comparing two listings reveals a temporary file left in the top directory or in sub.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      out.push_back(std::filesystem::relative(e.path(), dir.path()));
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto before = names();

  {  // Ended without a commit: nothing changes.
    // The batch goes out of scope without Commit, so whatever Add put on disk must be gone once
    // its destructor has run.
    ReplaceBatch batch;
    ASSERT_TRUE(batch.Add(*top, "a", "new a", 0644));
    ASSERT_TRUE(batch.Add(*sub, "b", "new b", 0644));
  }
  EXPECT_EQ(ReadFile(dir / "a"), "old a");
  EXPECT_EQ(names(), before);

  {  // The second rename fails: the first file is new, the rest keep their content.
    ReplaceBatch batch;
    // The order of the Adds matters: a is renamed first, blocked fails because it is a non-empty
    // directory, and b, added last, must keep its old content. The rename of a is not rolled back.
    ASSERT_TRUE(batch.Add(*top, "a", "new a", 0644));
    ASSERT_TRUE(batch.Add(*sub, "blocked", "x", 0644));
    ASSERT_TRUE(batch.Add(*sub, "b", "new b", 0644));
    auto committed = batch.Commit();
    ASSERT_FALSE(committed);
    EXPECT_TRUE(committed.error().message.starts_with("rename " + (dir / "sub/blocked") + ": "))
        << committed.error().message;
  }
  EXPECT_EQ(ReadFile(dir / "a"), "new a");
  EXPECT_EQ(ReadFile(dir / "sub/b"), "old b");
  EXPECT_EQ(names(), before);

  // This batch lives until the end of the test, so the last listing is taken before its destructor
  // runs: a successful Commit must itself leave no temporary name.
  ReplaceBatch batch;
  ASSERT_TRUE(batch.Add(*top, "a", "newer a", 0600));
  ASSERT_TRUE(batch.Add(*sub, "b", "new b", 0644));
  ASSERT_TRUE(batch.Commit());
  EXPECT_EQ(ReadFile(dir / "a"), "newer a");
  EXPECT_EQ(ReadFile(dir / "sub/b"), "new b");
  EXPECT_EQ(names(), before);
}

// A tree is removed without following a link anywhere; a link or a file in the tree's place is
// removed itself, and what it points at stays.
TEST(RemoveTree, RemovesTheEntryItselfAndNothingALinkPointsAt) {
  namespace fs = std::filesystem;
  TempDir outside;
  test_support::WriteFile(outside / "keep/file", "precious");
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a tree with links inside",
       [&](const std::string& at) {
         // Comes first because the links below need the directory deep to exist already.
         test_support::WriteFile(at + "/deep/deeper/f", "x");
         fs::create_directory_symlink(outside / "keep", at + "/deep/to-dir");
         fs::create_symlink(outside / "keep/file", at + "/to-file");
       }},
      {"a link to a directory",
       [&](const std::string& at) { fs::create_directory_symlink(outside / "keep", at); }},
      {"a dangling link", [&](const std::string& at) { fs::create_symlink(outside / "none", at); }},
      {"a file", [&](const std::string& at) { test_support::WriteFile(at, "x"); }},
      {"nothing", [](const std::string&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir / "data");
    // An absent path counts as success: in the last case make creates nothing, and RemoveTree must
    // still report no error.
    const auto removed = RemoveTree(dir / "data");
    EXPECT_TRUE(removed) << removed.error().message;
    EXPECT_FALSE(test_support::Exists(dir / "data"));
    // The file is shared by all the cases and checked after each, so the trace names the case that
    // reached it through a link.
    EXPECT_EQ(ReadFile(outside / "keep/file"), "precious");
  }
}

TEST(ReadDataFromFile, ReturnsContentOrFramedError) {
  TempDir dir;
  // The explicit length keeps the NUL byte; built from the bare literal, the string would end
  // after the a.
  test_support::WriteFile(dir / "f", std::string("a\0b\n", 4));
  EXPECT_EQ(*ReadDataFromFile(dir / "f"), std::string("a\0b\n", 4));
  auto missing = ReadDataFromFile(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to read data from file " + (dir / "nope") +
                                         ", error : open " + (dir / "nope") +
                                         ": No such file or directory");
}

}  // namespace
}  // namespace zelkora::system

namespace zelkora::system {
namespace {

// A TMPDIR that cannot hold the directory is no reason to fail: /tmp, then the places given, take
// it; each is private and goes with the object.
TEST(PrivateTempDir, FallsBackFromAnUnusableTmpdir) {
  TempDir dir;
  const struct {
    std::string tmpdir, expected_parent;
  } cases[] = {{dir.path(), dir.path()}, {dir / "missing", "/tmp"}, {"", "/tmp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    MapEnvironment environment({{"TMPDIR", c.tmpdir}});
    // Declared outside the block so that the path outlives the object and its removal can be
    // checked.
    std::string path;
    {
      auto made = PrivateTempDir::Make(environment, "zc-test-private.", {dir / "elsewhere"});
      ASSERT_TRUE(made) << made.error().message;
      path = made->path();
      EXPECT_EQ(std::filesystem::path(path).parent_path(), c.expected_parent);
      // Equality with owner_all means mode 0700 exactly; a single group or other bit fails the
      // check.
      EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_all);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // MakeIn does not fall back to /tmp as Make does. Its error shows the mkdtemp template: the
  // prefix followed by six X's.
  auto nowhere = PrivateTempDir::MakeIn(dir / "missing", "p.");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message,
            "mkdtemp " + (dir / "missing") + "/p.XXXXXX: No such file or directory");
}

}  // namespace
}  // namespace zelkora::system
