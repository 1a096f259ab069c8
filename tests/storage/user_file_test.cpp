// Opening files a user named: only regular files are read, no open blocks on
// a named pipe or a device, and the appending writer takes a regular file or
// a named pipe that is being read, without ever blocking on it.

#include "storage/user_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace brindlex::storage {
namespace {

namespace fs = std::filesystem;

class UserFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "brindlex-user-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string path(const char* name) const { return (root_ / name).string(); }
  std::string file(const char* name, const std::string& content) const {
    std::ofstream(root_ / name, std::ios::binary) << content;
    return path(name);
  }
  std::string fifo(const char* name) const {
    EXPECT_EQ(::mkfifo(path(name).c_str(), 0600), 0);
    return path(name);
  }

  fs::path root_;
};

// Every kind of path a caller may name, read as a whole. Nothing here holds
// the named pipe open for writing: a blocking open would hang the test.
TEST_F(UserFileTest, ReadsRegularFilesOnly) {
  struct Case {
    std::string path;
    std::size_t limit;
    std::string content;  // expected on success
    std::string reason;   // expected on failure
  };
  const std::string big(100'000, 'x');
  const Case cases[] = {
      {file("a.txt", "one\ntwo\n"), kNoSizeLimit, "one\ntwo\n", ""},
      {file("empty.txt", ""), kNoSizeLimit, "", ""},
      {file("big.txt", big), kNoSizeLimit, big, ""},
      {file("exact.txt", "12345"), 5, "12345", ""},
      {file("over.txt", "123456"), 5, "", "the file is larger than 5 bytes"},
      {path("missing.txt"), kNoSizeLimit, "", "No such file or directory"},
      {root_.string(), kNoSizeLimit, "", "Is a directory"},
      {fifo("pipe"), kNoSizeLimit, "", "not a regular file"},
      {"/dev/zero", kNoSizeLimit, "", "not a regular file"},
      {"/dev/null", kNoSizeLimit, "", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = read_user_file(c.path, c.limit);
    if (c.reason.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().reason;
      EXPECT_EQ(*r, c.content);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().reason, c.reason);
    }
  }
}

// Files under /proc report a size of 0 and still have content.
TEST_F(UserFileTest, ReadsFilesThatReportNoSize) {
  auto r = read_user_file("/proc/self/status");
  ASSERT_TRUE(r.ok()) << r.error().reason;
  EXPECT_NE(r->find("VmRSS"), std::string::npos);
  EXPECT_EQ(read_user_file("/proc/self/status", 10).error().code, EFBIG);
}

TEST_F(UserFileTest, OpenForReadingKeepsTheStatus) {
  const std::string p = file("a.txt", "abc");
  auto f = open_user_file(p);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->status().st_size, 3);
  EXPECT_FALSE(f->is_fifo());
  EXPECT_EQ(open_user_file(path("nothing")).error().code, ENOENT);
}

TEST_F(UserFileTest, AppendTargets) {
  struct Case {
    std::string path;
    std::string reason;  // empty: accepted
  };
  const Case cases[] = {
      {path("new.log"), ""},
      {file("old.log", "kept\n"), ""},
      {fifo("unread"), std::string(kPipeWithoutReader)},
      {root_.string(), "Is a directory"},
      {"/dev/null", std::string(kNotRegularFile)},
      {path("no/such/folder/x.log"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = open_user_file_for_append(c.path);
    if (c.reason.empty()) {
      ASSERT_TRUE(f.ok()) << f.error().reason;
      EXPECT_EQ(::write(f->fd(), "x\n", 2), 2);
    } else {
      ASSERT_FALSE(f.ok());
      EXPECT_EQ(f.error().reason, c.reason);
    }
  }
  // Appending keeps what was there; a missing file is created.
  std::ifstream in(root_ / "old.log");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "kept\nx\n");
  EXPECT_TRUE(fs::is_regular_file(root_ / "new.log"));
}

// A pipe whose reader does not keep up fails the write at once; one whose
// reader left fails it with EPIPE instead of ending the process.
TEST_F(UserFileTest, PipeWritesNeverBlock) {
  const std::string p = fifo("pipe");
  const int reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto f = open_user_file_for_append(p);
  ASSERT_TRUE(f.ok()) << f.error().reason;
  EXPECT_TRUE(f->is_fifo());

  const std::string block(4096, 'y');
  std::size_t written = 0;
  for (int i = 0; i < 10'000; ++i) {
    const ssize_t n = ::write(f->fd(), block.data(), block.size());
    if (n < 0) {
      EXPECT_EQ(errno, EAGAIN);
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 10'000u * block.size());

  ::close(reader);
  EXPECT_EQ(::write(f->fd(), "z", 1), -1);
  EXPECT_EQ(errno, EPIPE);
}

}  // namespace
}  // namespace brindlex::storage
