#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "records/datetime.h"
#include "runtime/clock.h"
#include "sources/file_tailer.h"
#include "storage/held_files.h"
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
  EXPECT_EQ(handle->report->truncations.load(), 0u);
  const auto before = records::Timestamp::now().unix_millis();
  fs::resize_file(path, 0);
  write("x\ny\n");
  EXPECT_EQ(texts(*rx, 2), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(handle->report->truncations.load(), 1u);
  EXPECT_GE(handle->report->last_truncation_ms.load(), before);
  EXPECT_EQ(handle->report->rotations.load(), 0u);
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

// After a rotation the old file is read on while its writer still appends
// to it (a service reopens its file only once told to), and the new one
// from its start; once the old file has been quiet for the set time it is
// closed.
TEST_F(Tailer, RotatedFileIsReadOnUntilQuietAndTheNewOneFromItsStart) {
  TailerOptions o;
  o.rotated_quiet = 600ms;
  write("", false);
  start(false, o);
  write("before\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"before"});
  const std::string old = path + ".1";
  std::ofstream writer(path, std::ios::app | std::ios::binary);  // the writer's own descriptor
  fs::rename(path, old);
  write("fresh\n", false);
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"fresh"});
  EXPECT_EQ(handle->report->rotations.load(), 1u);
  EXPECT_GT(handle->report->last_rotation_ms.load(), 0);
  writer << "late\n" << std::flush;
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"late"});
  write("fresh 2\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"fresh 2"});

  std::this_thread::sleep_for(1200ms);  // twice the quiet time: the old file is closed
  writer << "too late\n" << std::flush;
  write("fresh 3\n");
  EXPECT_EQ(texts(*rx, 2, 1000ms), std::vector<std::string>{"fresh 3"});
}

// The old file's unterminated last line is whole once the writer has moved
// on to the new file: it comes before the new file's lines, not after the
// hold time.
TEST_F(Tailer, RotatedFilesUnterminatedLineComesBeforeTheNewFilesLines) {
  TailerOptions o;
  o.hold = 30s;
  write("", false);
  start(false, o);
  write("complete\npartial");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"complete"});
  fs::rename(path, path + ".1");
  write("next\n", false);
  EXPECT_EQ(texts(*rx, 2), (std::vector<std::string>{"partial", "next"}));
}

// Several rotations in a row, each old file still written to by its own
// writer: every file is read on at once, and what the writers add arrives
// once, in the order written.
TEST_F(Tailer, RotationsInARowKeepEveryLineOnceInOrder) {
  write("", false);
  start(false);
  std::vector<std::unique_ptr<std::ofstream>> writers;
  std::vector<std::string> expected;
  for (int r = 0; r < 5; ++r) {
    writers.push_back(std::make_unique<std::ofstream>(path, std::ios::app | std::ios::binary));
    *writers.back() << "in " << r << "\n" << std::flush;
    expected.push_back("in " + std::to_string(r));
    EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{expected.back()});
    for (int k = r; k > 0; --k)
      fs::rename(path + "." + std::to_string(k), path + "." + std::to_string(k + 1));
    fs::rename(path, path + ".1");
    write("", false);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (handle->report->rotations.load() < static_cast<std::uint64_t>(r + 1) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(handle->report->rotations.load(), static_cast<std::uint64_t>(r + 1));
  }
  expected.clear();
  for (int r = 0; r < 5; ++r) {
    *writers[r] << "late " << r << "\n" << std::flush;
    expected.push_back("late " + std::to_string(r));
  }
  write("last\n");
  expected.push_back("last");
  EXPECT_EQ(texts(*rx, expected.size() + 1, 1500ms), expected);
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

// A compressed file's signatures, as the tools write them; a shorter head
// that begins one waits for more bytes; text is text.
TEST(CompressionSignatures, FirstBytesTellTheCompression) {
  using C = Compression;
  const std::string nul(1, '\0');
  struct Row {
    std::string head;
    std::optional<C> want;
  } rows[] = {
      {std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10), C::gzip},
      {"\x1f\x8b\x08", C::gzip},
      {"\x1f\x8b", std::nullopt},
      {"\x1f\x8b\x09", C::none},  // gzip knows one method, deflate (8)
      {"\xfd"
       "7zXZ" +
           nul + "\x00\x04",
       C::xz},
      {"\xfd"
       "7zX",
       std::nullopt},
      {"\xfd"
       "7zXY" +
           nul,
       C::none},
      {"\x28\xb5\x2f\xfd\x24\x00", C::zstd},
      {"(", std::nullopt},
      {"(b) started", C::none},
      {"BZh91AY&SY\x00", C::bzip2},
      {"BZh1\x17\x72\x45\x38\x50\x90", C::bzip2},  // an empty stream
      {"BZh9", std::nullopt},
      {"BZh9 units", C::none},
      {"BZh0"
       "1AY&SY",
       C::none},
      {"BZh is a line", C::none},
      {"", std::nullopt},
      {"2024-01-15 10:30:00 INFO started", C::none},
      {"\xef\xbb\xbfline", C::none},
  };
  for (const auto& r : rows)
    EXPECT_EQ(compression_of(r.head), r.want) << ::testing::PrintToString(r.head);
  EXPECT_STREQ(compression_name(C::gzip), "gzip");
  EXPECT_STREQ(compression_name(C::xz), "xz");
  EXPECT_STREQ(compression_name(C::zstd), "zstd");
  EXPECT_STREQ(compression_name(C::bzip2), "bzip2");
}

// A compressed file is not read, neither what it holds nor what it grows by,
// and says so in the report; the same file written again as text is read.
TEST_F(Tailer, CompressedFileIsNotReadAsText) {
  const std::string gzip_hello(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\xe7\x02\x00\x20\x30"
      "\x3a\x36\x06\x00\x00\x00",
      26);
  TailerOptions o;
  o.max_initial_load = 8;  // a compressed file over the limit is not reported as skipped
  write(gzip_hello + "\nline one\n", false);
  start(true, o);
  EXPECT_EQ(handle->report->compressed.load(), static_cast<int>(Compression::gzip));
  EXPECT_FALSE(handle->skipped_size.has_value());
  write("appended\n");
  EXPECT_TRUE(stays_empty(*rx, 300ms));
  stop_file_source(*handle);
  handle.reset();

  // Not known at the start (empty): told once the first bytes come.
  write("", false);
  start(true);
  EXPECT_EQ(handle->report->compressed.load(), 0);
  write(gzip_hello + "\nmore\n");
  EXPECT_TRUE(stays_empty(*rx, 300ms));
  EXPECT_EQ(handle->report->compressed.load(), static_cast<int>(Compression::gzip));
  // Truncated and written as text: read from its start.
  fs::resize_file(path, 0);
  write("text again\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"text again"});
  EXPECT_EQ(handle->report->compressed.load(), 0);
  // Rotated to an xz file at the path: not read either.
  fs::rename(path, path + ".1");
  write(std::string("\xfd"
                    "7zXZ",
                    5) +
            std::string(2, '\0') + "\x04 xz body\n",
        false);
  EXPECT_TRUE(stays_empty(*rx, 300ms));
  EXPECT_EQ(handle->report->compressed.load(), static_cast<int>(Compression::xz));
}

// A link flipped from one file to another and back (a blue/green
// deployment's `current` link): the file it names again goes on from where
// it was read, whether the tailer still held it (read on while quiet) or
// had closed it meanwhile.
TEST_F(Tailer, ALinkFlippedBackGoesOnWhereItsFileWasRead) {
  const fs::path blue = dir / "blue.log";
  const fs::path green = dir / "green.log";
  auto lines = [](const std::string& name, int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += name + " " + std::to_string(i) + "\n";
    return text;
  };
  auto expected = [](const std::string& name, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(name + " " + std::to_string(i));
    return out;
  };
  auto append = [](const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::app | std::ios::binary) << text;
  };
  // As `ln -sfn` does: a new link renamed over the old one.
  auto point_at = [&](const fs::path& target) {
    const fs::path tmp = dir / "link.tmp";
    fs::remove(tmp);
    fs::create_symlink(target, tmp);
    fs::rename(tmp, path);
  };
  struct Case {
    const char* name;
    std::chrono::milliseconds quiet;  // how long a file left by the link is read on
  } cases[] = {{"still held", 30s}, {"closed meanwhile", 0ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    std::ofstream(blue, std::ios::binary) << lines("blue", 0, 50);
    std::ofstream(green, std::ios::binary);
    fs::create_symlink(blue, path);
    TailerOptions o;
    o.rotated_quiet = c.quiet;
    start(true, o);
    EXPECT_EQ(texts(*rx, 50), expected("blue", 0, 50));
    append(blue, lines("blue", 50, 60));
    EXPECT_EQ(texts(*rx, 10), expected("blue", 50, 60));
    point_at(green);
    append(green, lines("green", 0, 20));
    EXPECT_EQ(texts(*rx, 20), expected("green", 0, 20));
    point_at(blue);
    append(blue, lines("blue", 60, 70));
    EXPECT_EQ(texts(*rx, 11, 1500ms), expected("blue", 60, 70));
    EXPECT_EQ(handle->report->rotations.load(), 2u);
    stop_file_source(*handle);
    handle.reset();
  }
}

// Files that came to the path and were renamed away again while the tailer
// could not look (its queue full, a busy machine) are found under their new
// names and read in the order they were at the path, each line once.
TEST_F(Tailer, FilesThatCameAndWentWhileTheReaderWaitedAreReadInOrder) {
  auto [t, r] = runtime::UnboundedChannel<lines::LogEntry>::create_paced(
      1, 0, [](const lines::LogEntry&) -> std::size_t { return 0; });
  tx.emplace(std::move(t));
  rx.emplace(std::move(r));
  write("", false);
  start(false);
  std::ofstream first(path, std::ios::app | std::ios::binary);  // the writer's own descriptor
  first << "one\n" << std::flush;
  // The tailer has queued "one" and waits for room; meanwhile the file is
  // rotated away and two files come and go before the last one stays.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (handle->stats->sent.load() < 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(handle->stats->sent.load(), 1u);
  fs::rename(path, path + ".1");
  first << "one, late\n" << std::flush;
  write("two\n", false);
  fs::rename(path, path + ".2");
  write("three\n", false);
  fs::rename(path, path + ".3");
  write("four\n", false);
  EXPECT_EQ(texts(*rx, 6, 3000ms),
            (std::vector<std::string>{"one", "one, late", "two", "three", "four"}));
  EXPECT_EQ(handle->report->rotations.load(), 3u);
}

// A file written over in place (no truncation, the new bytes longer than the
// old): its first bytes have changed, so it is read again from its start; a
// compressed file written so is not read at all.
TEST_F(Tailer, AFileRewrittenInPlaceIsReadAgainUnlessCompressed) {
  const std::string gzip(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\xe7\x02\x00\x20\x30"
      "\x3a\x36\x06\x00\x00\x00",
      26);
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> read;
    int compressed;
  } cases[] = {
      {"gzip", gzip + gzip + gzip + "\nno text\n", {}, static_cast<int>(Compression::gzip)},
      {"text",
       "other 0 written over\nother 1 written over\n",
       {"other 0 written over", "other 1 written over"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("plain 0\nplain 1\n", false);
    start(true);
    EXPECT_EQ(texts(*rx, 2), (std::vector<std::string>{"plain 0", "plain 1"}));
    {
      std::fstream over(path, std::ios::in | std::ios::out | std::ios::binary);
      over.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    EXPECT_EQ(texts(*rx, c.read.size() + 1, 1000ms), c.read);
    EXPECT_EQ(handle->report->compressed.load(), c.compressed);
    EXPECT_EQ(handle->report->truncations.load(), 1u);
    stop_file_source(*handle);
    handle.reset();
  }
}

// The kernel's pseudo files report a size of 0 and give their whole content
// at every read: never a log that grows, so they are refused with a text
// that says why. Files elsewhere are not taken for them.
TEST_F(Tailer, KernelPseudoFilesAreRefused) {
  struct Case {
    std::string path;
    const char* fs;
  } cases[] = {
      {"/proc/loadavg", "proc"},
      {"/proc/version", "proc"},
      {"/proc/self/status", "proc"},
      {"/sys/kernel/address_bits", "sysfs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (!fs::exists(c.path)) continue;
    auto refused = start_file_source(rt.executor(), *tx, c.path, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Cannot tail " + c.path + ": files of the kernel's " + c.fs +
                                   " file system are made anew at each read and never grow like "
                                   "a log");
  }
  write("ordinary\n", false);
  start(true);
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"ordinary"});
}

// A file this program's log piping writes to is never read, also when the
// path comes to name it only later (renamed there, a link flipped): its lines
// would come back into it without end. The report says so while it is at the
// path; once the piping lets go of it, what is added from then on is read.
TEST_F(Tailer, AFilePipedIntoIsPassedOverWhilePipingHoldsIt) {
  write("", false);
  start(false);
  write("before\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"before"});
  const fs::path piped = dir / "piped.log";
  std::ofstream(piped) << "piped 0\n";
  auto piping = std::make_optional<storage::HeldFile>(*storage::file_identity(piped.string()),
                                                      storage::HeldFor::writing);
  fs::rename(piped, path);
  std::ofstream(path, std::ios::app) << "piped 1\n";
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!handle->report->piped_into.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(handle->report->piped_into.load());
  EXPECT_EQ(handle->report->rotations.load(), 1u);
  std::ofstream(path, std::ios::app) << "piped 2\n";
  EXPECT_TRUE(stays_empty(*rx, 300ms));
  piping.reset();
  std::ofstream(path, std::ios::app) << "after\n";
  EXPECT_EQ(texts(*rx, 2, 1000ms), std::vector<std::string>{"after"});
  EXPECT_FALSE(handle->report->piped_into.load());
}

// Every file the tailer holds open is known as read by a tailer, under any
// name: the one at the path and one rotated away from it, until the tailer
// closes it.
TEST_F(Tailer, FilesItHoldsAreKnownAsRead) {
  write("", false);
  const auto first = *storage::file_identity(path);
  EXPECT_FALSE(storage::is_held(first, storage::HeldFor::reading));
  start(false);
  EXPECT_TRUE(storage::is_held(first, storage::HeldFor::reading));
  fs::rename(path, path + ".1");
  write("new\n", false);
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"new"});
  EXPECT_TRUE(storage::is_held(first, storage::HeldFor::reading));
  EXPECT_TRUE(storage::is_held(*storage::file_identity(path), storage::HeldFor::reading));
  stop_file_source(*handle);
  handle->task.wait_blocking();
  handle.reset();
  EXPECT_FALSE(storage::is_held(first, storage::HeldFor::reading));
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
