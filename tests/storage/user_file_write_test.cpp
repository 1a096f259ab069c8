// Writing a file at a path the user chose.

#include "storage/user_file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "storage_fixture.h"

namespace brindlex::storage {
namespace {

using testing::StorageTest;
namespace fs = std::filesystem;

// Exercises write_user_file on a real directory tree: creating and replacing a file with its mode
// kept, refused targets, symbolic links, and failures injected at a chosen step. Each test lists
// folders through the sorted names returned here, so a leftover temporary or a stray new file
// shows up as an extra name. Injected failures are set through a free function rather than on an
// object, so the fixture clears them after each test.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Masks off the file type bits, so a regular file's 0100640 compares equal to 0640. It follows
// links, and a failed stat records a failure and returns 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class UserFileWrite : public StorageTest {
 protected:
  void TearDown() override {
    // Needed here as well as in the test that injects: an ASSERT that fails there returns before
    // its own reset.
    detail::inject_user_write_failure(std::nullopt);
    StorageTest::TearDown();
  }
};

TEST_F(UserFileWrite, CreatesOrReplacesTheWholeFileAndKeepsItsMode) {
  const fs::path dir = root() / "out";
  fs::create_directories(dir);
  const fs::path target = dir / "web-servers.grok";

  ASSERT_TRUE(write_user_file(target, "first text, rather long").ok());
  EXPECT_EQ(read_file(target), "first text, rather long");

  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // The new text is shorter than the old, so overwriting in place without truncating would leave a
  // tail behind "short".
  ASSERT_TRUE(write_user_file(target, "short").ok());
  EXPECT_EQ(read_file(target), "short");
  EXPECT_EQ(mode_of(target), 0640u);

  // Empty text is a valid write that leaves an empty file, not a refusal or a removal.
  ASSERT_TRUE(write_user_file(target, "").ok());
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"web-servers.grok"});
}

TEST_F(UserFileWrite, RefusalsLeaveEverythingAsItWas) {
  write_file(root() / "plain", "");
  fs::create_directories(root() / "folder/inner");
  // Nothing reads this pipe, so a blocking open for writing would hang the test instead of failing
  // it.
  ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
  // Each link names the other, so resolving either one never reaches a file and must end in an
  // error.
  fs::create_symlink("loop-b", root() / "loop-a");
  fs::create_symlink("loop-a", root() / "loop-b");

  const struct {
    fs::path path;
    std::string message;
  } cases[] = {
      // No parent folder is created.
      {root() / "missing/sub/file.grok", "Failed to write file: No such file or directory"},
      {root() / "folder", "Failed to write file: Is a directory"},
      {root() / "plain/file.grok", "Failed to write file: Not a directory"},
      {root() / "fifo", "Failed to write file: not a regular file"},
      {root() / "loop-a", "Failed to write file: Too many levels of symbolic links"},
  };
  // Taken after the set-up, so any difference later comes from the refused writes alone.
  const auto before = names_in(root());
  for (const auto& c : cases) {
    auto r = write_user_file(c.path, "text");
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), c.message) << c.path;
  }
  EXPECT_EQ(names_in(root()), before);
  EXPECT_FALSE(fs::exists(root() / "missing"));
  // The top-level listing can't show a change inside the folder, so its content is checked
  // separately.
  EXPECT_EQ(names_in(root() / "folder"), std::vector<std::string>{"inner"});
}

TEST_F(UserFileWrite, FollowsASymbolicLinkAndReplacesTheFileItNames) {
  fs::create_directories(root() / "real");
  fs::create_directories(root() / "links");
  const fs::path real = root() / "real/patterns.grok";
  write_file(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  // A relative link is resolved from its own folder: links/ plus ../real/patterns.grok gives
  // real/patterns.grok. The chained link is absolute and adds a second hop.
  fs::create_symlink("../real/patterns.grok", root() / "links/relative");
  fs::create_symlink(root() / "links/relative", root() / "links/chained");

  ASSERT_TRUE(write_user_file(root() / "links/chained", "new").ok());
  EXPECT_EQ(read_file(real), "new");
  EXPECT_EQ(mode_of(real), 0600u);
  // Renaming onto the link's own path would turn it into a regular file and leave the real one
  // old; these checks catch that.
  EXPECT_TRUE(fs::is_symlink(root() / "links/relative"));
  EXPECT_TRUE(fs::is_symlink(root() / "links/chained"));
  EXPECT_EQ(names_in(root() / "real"), std::vector<std::string>{"patterns.grok"});

  // A dangling link: the file it names is created.
  fs::create_symlink("../real/new.grok", root() / "links/dangling");
  ASSERT_TRUE(write_user_file(root() / "links/dangling", "made").ok());
  EXPECT_EQ(read_file(root() / "real/new.grok"), "made");
  EXPECT_TRUE(fs::is_symlink(root() / "links/dangling"));
}

TEST_F(UserFileWrite, AFailureAtAnyStepKeepsTheOldFileAndLeavesNoTemporary) {
  const fs::path dir = root() / "out";
  fs::create_directories(dir);
  const fs::path target = dir / "pack.grok";
  write_file(target, "old content");

  const struct {
    detail::UserWriteStep step;
    int error_number;
    std::string message;
  } cases[] = {
      {detail::UserWriteStep::create, EACCES, "Failed to write file: Permission denied"},
      {detail::UserWriteStep::write, ENOSPC, "Failed to write file: No space left on device"},
      {detail::UserWriteStep::sync, EIO, "Failed to write file: Input/output error"},
      {detail::UserWriteStep::rename, EXDEV, "Failed to write file: Invalid cross-device link"},
  };
  for (const auto& c : cases) {
    // Each pass replaces the previous injection, so exactly one step is set to fail per case.
    detail::inject_user_write_failure(detail::InjectedWriteFailure{c.step, c.error_number});
    auto r = write_user_file(target, "new content that would replace it");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
    // The cause is the message without its prefix, such as "Permission denied" for EACCES.
    EXPECT_EQ(r.store_error().cause,
              c.message.substr(std::string("Failed to write file: ").size()));
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"pack.grok"});
  }
  detail::inject_user_write_failure(std::nullopt);
  // With the injection gone the same target is written normally, so the failed attempts left
  // nothing that blocks a later one.
  ASSERT_TRUE(write_user_file(target, "new").ok());
  EXPECT_EQ(read_file(target), "new");
}

}  // namespace
}  // namespace brindlex::storage
