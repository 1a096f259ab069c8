#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "runtime/clock.h"
#include "sources/file_tailer.h"
#include "support.h"

namespace brindlex::sources {
namespace {

using namespace std::chrono_literals;
using testing::stays_empty;
using testing::texts;
namespace fs = std::filesystem;

class Tailer : public ::testing::Test {
 protected:
  Tailer() : rt(2) {
    rt.start();
    dir = fs::temp_directory_path() /
          ("brindlex_tail_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    path = (dir / "app.log").string();
    auto [t, r] = runtime::UnboundedChannel<lines::LogEntry>::create();
    tx.emplace(std::move(t));
    rx.emplace(std::move(r));
  }
  ~Tailer() override {
    if (handle) stop_file_source(*handle);
    rt.stop();
    fs::remove_all(dir);
  }
  void write(const std::string& s, bool append = true) {
    std::ofstream out(path, append ? std::ios::app | std::ios::binary : std::ios::binary);
    out << s;
  }
  void start(bool load_existing, TailerOptions o = {}) {
    auto r = start_file_source(rt.executor(), *tx, path, load_existing, o);
    ASSERT_TRUE(r.ok()) << r.error();
    handle = *r;
  }
  runtime::Runtime rt;
  fs::path dir;
  std::string path;
  std::optional<EntrySender> tx;
  std::optional<EntryReceiver> rx;
  std::optional<FileSourceHandle> handle;
};

TEST_F(Tailer, InitialLoadThenAppendedLines) {
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "line " + std::to_string(i) + "\r\n";
  write(ten + "\n  \n", false);
  start(true);
  auto got = texts(*rx, 10);
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0], "line 0");
  EXPECT_EQ(got[9], "line 9");
  write("appended\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"appended"});
}

TEST_F(Tailer, WithoutLoadOnlyNewLinesArrive) {
  write("old\n", false);
  start(false);
  EXPECT_TRUE(stays_empty(*rx, 250ms));
  write("new\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"new"});
}

TEST_F(Tailer, TooLargeFileSkipsTheInitialLoad) {
  TailerOptions o;
  o.max_initial_load = 16;
  write("0123456789abcdef\n", false);  // 17 bytes: one over the limit
  start(true, o);
  // Reported, with the size and the limit.
  EXPECT_EQ(handle->skipped_size, std::optional<std::uint64_t>(17));
  EXPECT_EQ(handle->limit, 16u);
  EXPECT_TRUE(stays_empty(*rx, 250ms));
  write("after\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"after"});
  stop_file_source(*handle);
  handle.reset();

  write("exactly16bytes!\n", false);  // the limit itself is loaded
  start(true, o);
  EXPECT_FALSE(handle->skipped_size.has_value());
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"exactly16bytes!"});
}

TEST_F(Tailer, UnterminatedLineIsHeldUntilItsLineFeedOrTwoSeconds) {
  auto clock = std::make_shared<runtime::ManualClock>();
  TailerOptions o;
  o.clock = clock;
  write("", false);
  start(false, o);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  write("hel");
  clock->advance(100ms);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  write("lo\n");
  clock->advance(100ms);
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"hello"});

  write("tail");
  clock->advance(100ms);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_TRUE(stays_empty(*rx, 100ms));
  clock->advance(2s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(100ms);
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"tail"});
}

TEST_F(Tailer, ShrunkFileIsReadAgainFromItsStart) {
  write("a fairly long first line\n", false);
  start(false);
  write("more\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"more"});
  fs::resize_file(path, 0);
  write("x\ny\n");
  EXPECT_EQ(texts(*rx, 2), (std::vector<std::string>{"x", "y"}));
}

TEST_F(Tailer, RotatedFileIsFollowedAtItsPath) {
  write("", false);
  start(false);
  write("before\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"before"});
  fs::rename(path, path + ".1");
  write("fresh\n", false);
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"fresh"});
}

TEST_F(Tailer, InvalidLinesAreKeptWithReplacementCharactersAndCounted) {
  write("", false);
  start(false);
  write("ok 1\n\xff\xfe\nok 2\n");
  EXPECT_EQ(texts(*rx, 3), (std::vector<std::string>{"ok 1", "\xef\xbf\xbd\xef\xbf\xbd", "ok 2"}));
  EXPECT_EQ(handle->stats->invalid_utf8.load(), 1u);
}

TEST_F(Tailer, StartErrors) {
  auto missing = start_file_source(rt.executor(), *tx, (dir / "none.log").string(), false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "File not found: " + (dir / "none.log").string());
  auto directory = start_file_source(rt.executor(), *tx, dir.string(), false);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error(), "Failed to open file " + dir.string() + ": Is a directory");

  // A named pipe or a device fails at once: opening one must not wait for a
  // writer, and reading one never ends.
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& p : {fifo, std::string("/dev/zero"), std::string("/dev/urandom")}) {
    auto refused = start_file_source(rt.executor(), *tx, p, true);
    ASSERT_FALSE(refused.ok()) << p;
    EXPECT_EQ(refused.error(), "Failed to open file " + p + ": not a regular file");
  }
}

// A file larger than one read pass arrives whole and in order, across the
// passes of the initial load and of the tail.
TEST_F(Tailer, ReadsThatSpanManyPassesKeepEveryLineInOrder) {
  constexpr int kLines = 60'000;  // about 3 MiB, several passes
  auto block = [](int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += "line " + std::to_string(i) + " of a longer file\n";
    return text;
  };
  write(block(0, kLines), false);
  start(true);
  write(block(kLines, 2 * kLines));
  auto got = texts(*rx, 2 * kLines, 60s);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(2 * kLines));
  for (int i = 0; i < 2 * kLines; ++i)
    ASSERT_EQ(got[i], "line " + std::to_string(i) + " of a longer file");
}

// With a sink for the initial load, the existing lines go to it as blocks,
// cut, decoded and trimmed as the line road cuts them, in order; the held
// last line and the lines appended later take the line road. The load waits
// while the sink's takers are kMaxInitialBlocksWaiting blocks behind.
TEST_F(Tailer, InitialLoadGoesToItsSinkAsBlocks) {
  constexpr int kLines = 2500;
  std::string text;
  for (int i = 0; i < kLines; ++i) text += "line " + std::to_string(i) + "  \r\n";
  write(text + "\n   \nna\xefve\nheld", false);
  std::mutex mu;
  std::vector<std::vector<std::string>> blocks;
  std::atomic<std::size_t> backlog{kMaxInitialBlocksWaiting};
  InitialLoadSink sink;
  sink.send = [&](std::shared_ptr<const lines::LineBlock> b) {
    std::lock_guard lk(mu);
    blocks.emplace_back(b->lines.begin(), b->lines.end());
    return true;
  };
  sink.backlog = [&] { return backlog.load(); };
  auto received = [&] {
    std::lock_guard lk(mu);
    std::vector<std::string> all;
    for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
    return all;
  };
  TailerOptions o;
  o.hold = 100ms;
  auto r = start_file_source(rt.executor(), *tx, path, true, o, sink);
  ASSERT_TRUE(r.ok()) << r.error();
  handle = *r;
  EXPECT_FALSE(handle->skipped_size.has_value());
  // The takers are behind: nothing is sent meanwhile.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(received().empty());
  backlog = 0;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (received().size() < kLines + 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  const auto got = received();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines + 1));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[i], "line " + std::to_string(i)) << i;
  EXPECT_EQ(got[kLines], "na\xef\xbf\xbdve");
  {
    std::lock_guard lk(mu);
    for (const auto& b : blocks) EXPECT_LE(b.size(), kInitialBlockLines);
  }
  EXPECT_EQ(handle->stats->invalid_utf8.load(), 1u);
  // The unterminated last line and what comes later: the line road.
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"held"});
  write("appended\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"appended"});
  EXPECT_EQ(received().size(), static_cast<std::size_t>(kLines + 1));
}

TEST_F(Tailer, StopEndsTheTask) {
  write("", false);
  start(false);
  stop_file_source(*handle);
  EXPECT_NE(handle->task.wait_blocking(), runtime::TaskEnd::failed);
  write("after stop\n");
  EXPECT_TRUE(stays_empty(*rx, 250ms));
  handle.reset();
}

}  // namespace
}  // namespace brindlex::sources
