// The data folder lookup and the atomic write.

#include "storage/library_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "storage_fixture.h"

namespace brindlex::storage {
namespace {

using testing::StorageTest;
namespace fs = std::filesystem;

TEST_F(StorageTest, DataFolderFollowsXdgThenHome) {
  EXPECT_EQ(data_folder().value(), data());

  // An empty or relative XDG_DATA_HOME is not usable: HOME/.local/share stands in.
  for (const char* xdg : {"", "relative/share"}) {
    ::setenv("XDG_DATA_HOME", xdg, 1);
    EXPECT_EQ(data_folder().value(), root() / "home/.local/share/corvath/brindlex/data") << xdg;
  }
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(data_folder().value(), root() / "home/.local/share/corvath/brindlex/data");

  for (const char* home : {"", "relative-home"}) {
    ::setenv("HOME", home, 1);
    auto r = data_folder();
    ASSERT_FALSE(r.ok()) << home;
    EXPECT_EQ(r.error(), "Unable to determine configuration directory");
  }
  ::unsetenv("HOME");
  EXPECT_EQ(data_folder().error(), "Unable to determine configuration directory");
}

TEST(TemporaryPath, ReplacesTheLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/patterns.json", "/d/patterns.tmp"},
      {"/d/packs.json", "/d/packs.tmp"},
      {"/d/web-servers.grok", "/d/web-servers.tmp"},
      {"/d/my-pattern-pattern.json", "/d/my-pattern-pattern.tmp"},
      {"/d/archive.tar.gz", "/d/archive.tar.tmp"},
      {"/d/noext", "/d/noext.tmp"},
  };
  for (const auto& [target, tmp] : cases) EXPECT_EQ(temporary_path(target), fs::path(tmp));
}

TEST_F(StorageTest, WriteAtomicCreatesParentsAndReplacesTarget) {
  const fs::path target = root() / "a/b/c/file.json";
  ASSERT_TRUE(write_atomic(target, "first").ok());
  EXPECT_EQ(read_file(target), "first");

  // A temporary file left by an earlier failed write is reused and moved away.
  write_file(root() / "a/b/c/file.tmp", "stale content that is longer");
  ASSERT_TRUE(write_atomic(target, "second").ok());
  EXPECT_EQ(read_file(target), "second");
  EXPECT_FALSE(fs::exists(root() / "a/b/c/file.tmp"));
}

TEST_F(StorageTest, WriteAtomicDoesNotFollowLinksAtTheTemporaryName) {
  const fs::path target = root() / "store/packs.json";
  const fs::path tmp = root() / "store/packs.tmp";
  const fs::path victim = root() / "victim.txt";
  write_file(victim, "precious");
  write_file(target, "old");

  fs::create_symlink(victim, tmp);
  auto r = write_atomic(target, "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to create temporary file at " + tmp.string());
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(target), "old");

  // A hard link would let truncation reach the other file just the same.
  fs::remove(tmp);
  fs::create_hard_link(victim, tmp);
  r = write_atomic(target, "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to create temporary file at " + tmp.string());
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(target), "old");
}

TEST_F(StorageTest, WriteAtomicFailuresNameTheirStep) {
  // A folder at the temporary name.
  {
    const fs::path target = root() / "s1/processors.json";
    fs::create_directories(root() / "s1/processors.tmp");
    auto r = write_atomic(target, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Failed to create temporary file at " + (root() / "s1/processors.tmp").string());
    EXPECT_FALSE(r.store_error().cause.empty());
    EXPECT_FALSE(fs::exists(target));
  }
  // A folder where the target file should be: the rename fails, the complete
  // temporary file stays behind.
  {
    const fs::path target = root() / "s2/processors.json";
    fs::create_directories(target / "inner");
    auto r = write_atomic(target, "new content");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to move temporary file to " + target.string());
    EXPECT_EQ(read_file(root() / "s2/processors.tmp"), "new content");
    EXPECT_TRUE(fs::is_directory(target / "inner"));
  }
  // A file where the parent folder should be created.
  {
    write_file(root() / "blocker", "");
    const fs::path target = root() / "blocker/sub/file.json";
    auto r = write_atomic(target, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to create directory at " + (root() / "blocker/sub").string());
  }
}

}  // namespace
}  // namespace brindlex::storage
