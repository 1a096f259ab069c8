/*
 * Checks a log writer from the outside: records go in through write, and the tests compare the
 * bytes that reach a file or named pipe with the expected text. In the fixture, time moves by a
 * test adding to `now`, so whether a record is still buffered follows from the calls made and not
 * from the speed of the machine. Configuring comes before any output, and switching off or
 * destroying the writer pushes out the rest. The later tests make the target refuse data, with a
 * full pipe or an injected error, and balance what arrived against what was counted as dropped.
 */
#include "log_writer/log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brindlex::log_writer {
namespace {

using records::Json;
using lines::LogEntry;
using namespace std::chrono_literals;

// A writer with a hand-moved clock and a fixed time text, in a fresh folder.
struct WriterFixture : ::testing::Test {
  std::filesystem::path dir;
  std::filesystem::path file;
  // Starts at the clock's zero value, so the tests rely on differences between instants alone.
  LogWriter::Instant now{};
  std::unique_ptr<LogWriter> writer;

  void SetUp() override {
    // Process id and test name keep test processes running side by side out of each other's
    // folder.
    dir = std::filesystem::temp_directory_path() /
          ("log_writer_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left; appended output would
    // otherwise mix with it.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    file = dir / "pipe.log";
    LogWriter::Options o;
    // Reads the member at each call, so a later `now += 50ms` is seen by the writer already built.
    o.now = [this] { return now; };
    o.time_text = [] { return std::string("2024-05-01 14:03:07.042"); };
    // With no flusher thread, pending counts change through the test's own calls alone and can be
    // compared exactly.
    o.background_flush = false;
    writer = std::make_unique<LogWriter>(std::move(o));
  }
  void TearDown() override {
    // Must come before the folder goes: destroying the writer still flushes buffered records to a
    // file inside it.
    writer.reset();
    std::filesystem::remove_all(dir);
  }
  // A missing file reads as an empty string, so a test that cares about the difference has to ask
  // `exists`.
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// Must match the fixture's `time_text`, in brackets and with one space after. Wrap it in
// std::string before joining it to a literal, as two char pointers cannot be added.
constexpr const char* kT = "[2024-05-01 14:03:07.042] ";

TEST_F(WriterFixture, RecordFormats) {
  // The expected texts leave out the time prefix. JSON is written from the parsed value, so the
  // odd spacing and the b-before-a order of the input vanish; a structured entry shows its name
  // and raw line but not its fields; continuation lines get four spaces.
  struct Case {
    LogEntry entry;
    std::string text;
  } cases[] = {
      {LogEntry::raw("raw line"), "raw line\n"},
      {LogEntry::plain("plain"), "plain\n"},
      {LogEntry::json(" { \"b\" : 1, \"a\" : [1, 2] }", Json{{"b", 1}, {"a", {1, 2}}}),
       "{\"a\":[1,2],\"b\":1}\n"},
      {LogEntry::structured("the raw", "grok", Json{{"x", 1}}), "[grok] the raw\n"},
      {LogEntry::multiline({"a", "b"}), "a\n    b\n"},
      {LogEntry::multiline({"a", "b", "c"}, "java"), "[java] a\n    b\n    c\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LogWriter::record(c.entry, "2024-05-01 14:03:07.042"), kT + c.text);
  // The real time can't be predicted, so its shape is checked: 10 characters of date, a space, 8
  // of time, a dot and 3 digits make 23.
  const std::string t = LogWriter::local_time_text();
  EXPECT_EQ(t.size(), 23u) << t;
  EXPECT_EQ(t[10], ' ');
  EXPECT_EQ(t[19], '.');
}

TEST_F(WriterFixture, NothingIsWrittenUntilConfigured) {
  EXPECT_TRUE(writer->write(LogEntry::plain("x")).ok());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(writer->configure(true, "").ok());  // on with no path is off
  EXPECT_TRUE(writer->write(LogEntry::plain("x")).ok());
  // Records written while off are discarded, not kept for a later configure.
  EXPECT_EQ(writer->pending_lines(), 0u);
}

TEST_F(WriterFixture, FlushRules) {
  { std::ofstream(file) << "existing\n"; }
  // Opening counts as a flush for the timing below, and it appends: the existing line has to
  // survive.
  ASSERT_TRUE(writer->configure(true, file.string()).ok());
  // 50 ms after the flush: stays buffered.
  now += 50ms;
  ASSERT_TRUE(writer->write(LogEntry::plain("one")).ok());
  EXPECT_EQ(read(file), "existing\n");
  // Not yet idle for 100 ms.
  now += 99ms;
  // Idle time runs from the last write: 149 ms have passed since configure, but 99 since "one".
  EXPECT_FALSE(writer->flush_if_idle());
  // Exactly 100 ms is enough, so the limit is inclusive.
  now += 1ms;
  EXPECT_TRUE(writer->flush_if_idle());
  EXPECT_EQ(read(file), std::string("existing\n") + kT + "one\n");

  // The 100th record since the last flush goes out at once.
  for (int k = 0; k < 99; ++k) ASSERT_TRUE(writer->write(LogEntry::plain("r")).ok());
  // The clock stands still in this loop, so the count is the one rule that can trigger. "one" was
  // flushed before and doesn't count towards the 100.
  EXPECT_EQ(writer->pending_lines(), 99u);
  ASSERT_TRUE(writer->write(LogEntry::plain("r")).ok());
  EXPECT_EQ(writer->pending_lines(), 0u);

  // A write 100 ms after the last flush flushes too.
  now += 100ms;
  ASSERT_TRUE(writer->write(LogEntry::plain("late")).ok());
  EXPECT_EQ(writer->pending_lines(), 0u);
  EXPECT_TRUE(read(file).ends_with(std::string(kT) + "late\n"));
}

TEST_F(WriterFixture, SwitchingOffAndReleasingFlush) {
  ASSERT_TRUE(writer->configure(true, file.string()).ok());
  ASSERT_TRUE(writer->write(LogEntry::plain("a")).ok());
  // No time has passed and one record is waiting, so neither flush rule applies; the switch itself
  // must write "a".
  ASSERT_TRUE(writer->configure(false, file.string()).ok());
  EXPECT_EQ(read(file), std::string(kT) + "a\n");
  EXPECT_FALSE(writer->enabled());
  ASSERT_TRUE(writer->write(LogEntry::plain("ignored")).ok());

  ASSERT_TRUE(writer->configure(true, file.string()).ok());
  ASSERT_TRUE(writer->write(LogEntry::plain("b")).ok());
  // Destruction has to flush as well. TearDown's own reset then finds an empty pointer, which is
  // harmless.
  writer.reset();
  EXPECT_EQ(read(file), std::string(kT) + "a\n" + kT + "b\n");
}

TEST_F(WriterFixture, AFailedConfigureKeepsThePreviousFile) {
  ASSERT_TRUE(writer->configure(true, file.string()).ok());
  // The folder "missing" is never created, so the open fails with ENOENT, whose system text ends
  // the message.
  const std::string bad = (dir / "missing" / "x.log").string();
  const Status s = writer->configure(true, bad);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to open log file: No such file or directory");
  EXPECT_EQ(writer->path(), file.string());
  EXPECT_TRUE(writer->enabled());
  // Shows that the old file is still open for writing, not just still reported by `path`.
  ASSERT_TRUE(writer->write(LogEntry::plain("still here")).ok());
  ASSERT_TRUE(writer->configure(false, "").ok());
  EXPECT_EQ(read(file), std::string(kT) + "still here\n");
}

TEST_F(WriterFixture, RecordsLargerThanTheBufferArriveWhole) {
  ASSERT_TRUE(writer->configure(true, file.string()).ok());
  const std::string big(70'000, 'x');
  // Still buffered when the big record comes, so it must go out first for the order to hold.
  ASSERT_TRUE(writer->write(LogEntry::plain("small")).ok());
  ASSERT_TRUE(writer->write(LogEntry::plain(big)).ok());
  ASSERT_TRUE(writer->configure(false, "").ok());
  EXPECT_EQ(read(file), std::string(kT) + "small\n" + kT + big + "\n");
}

TEST(BackgroundFlush, IdleRecordsReachTheFileWithoutAnotherWrite) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("log_writer_bg_" + std::to_string(::getpid()) + ".log");
  std::filesystem::remove(path);
  LogWriter::Options o;
  // Shortens the wait; the clock and the background flusher stay at their defaults, since this
  // test needs both real.
  o.flush_after = 5ms;
  LogWriter w(std::move(o));
  ASSERT_TRUE(w.configure(true, path.string()).ok());
  ASSERT_TRUE(w.write(LogEntry::plain("x")).ok());
  // Waits for the flusher (no assertion on how long it takes).
  for (int k = 0; k < 2000 && w.pending_lines() != 0; ++k) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(w.pending_lines(), 0u);
  // The time differs on each run but its width doesn't, so the size is compared: 28 bytes for this
  // record.
  EXPECT_EQ(std::filesystem::file_size(path), std::string("[2024-05-01 14:03:07.042] x\n").size());
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace brindlex::log_writer

namespace brindlex::log_writer {
namespace {

// Reads what the pipe holds now, without waiting.
std::string drain_pipe(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // The descriptor must be non-blocking: an empty pipe with its writer still open then gives -1,
    // and one whose writer has closed gives 0. A blocking one would hang here.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST_F(WriterFixture, TargetsThatAreNotRegularFiles) {
  ASSERT_TRUE(writer->configure(true, file.string()).ok());
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {fifo, "Failed to open log file: the named pipe has no reader"},
      {"/dev/null", "Failed to open log file: not a regular file"},
      {dir.string(), "Failed to open log file: Is a directory"},
  };
  for (const auto& c : cases) {
    const Status s = writer->configure(true, c.path);
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error(), c.error);
    // Each refusal must leave the earlier target in place, so the cases can run one after another
    // on the same writer.
    EXPECT_EQ(writer->path(), file.string());
  }
}

// A reader that does not keep up never stalls the writer: what the pipe
// cannot take is dropped and counted, and what arrives is whole records in
// order. A reader that leaves does not end the process.
TEST_F(WriterFixture, AFullPipeDropsAndCountsRecords) {
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader has to open before configure, which refuses a pipe without one. O_NONBLOCK lets
  // this open return although no writer exists yet.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(writer->configure(true, fifo).ok());

  constexpr int kRecords = 1000;
  // Makes the 1000 records about 1 MB together, far more than the pipe is expected to hold while
  // nobody reads.
  const std::string pad(1000, 'p');
  for (int i = 0; i < kRecords; ++i)
    ASSERT_TRUE(writer->write(LogEntry::plain(std::to_string(i) + " " + pad)).ok());
  const std::uint64_t dropped = writer->dropped_records();
  EXPECT_GT(dropped, 0u);

  // Let the reader catch up; the buffered rest arrives with idle flushes.
  std::string got = drain_pipe(reader);
  // Moving the clock makes the writer idle again, and draining makes room for the next flush; one
  // round might not empty the buffer.
  for (int round = 0; round < 20; ++round) {
    now += 100ms;
    writer->flush_if_idle();
    got += drain_pipe(reader);
  }
  std::istringstream lines(got);
  std::string line;
  int count = 0, last = -1;
  while (std::getline(lines, line)) {
    ASSERT_TRUE(line.starts_with(kT)) << line.substr(0, 40);
    ASSERT_TRUE(line.ends_with(pad));
    // Parsing stops at the space after the number. Strictly rising numbers allow gaps from dropped
    // records but no repeats or swaps.
    const int n = std::stoi(line.substr(std::string(kT).size()));
    EXPECT_GT(n, last);
    last = n;
    ++count;
  }
  // `dropped` was taken before draining, so a record lost during the catch-up would break this
  // sum.
  EXPECT_EQ(count + dropped, static_cast<std::uint64_t>(kRecords));

  // Once the reader caught up, records flow again.
  ASSERT_TRUE(writer->write(LogEntry::plain("after the burst")).ok());
  now += 100ms;
  writer->flush_if_idle();
  EXPECT_EQ(drain_pipe(reader), std::string(kT) + "after the burst\n");
  EXPECT_EQ(writer->dropped_records(), dropped);

  ::close(reader);
  // Writing to a pipe with no reader raises SIGPIPE, which by default ends the process. 300
  // records pass the 100-record flush limit, so such writes are tried inside the loop too.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(writer->write(LogEntry::plain(pad)).ok());
  now += 100ms;
  writer->flush_if_idle();
  EXPECT_GT(writer->dropped_records(), dropped);
}

// Records still waiting for a reader that never reads are counted as dropped
// when piping is switched off, not lost without a word.
TEST_F(WriterFixture, SwitchingOffCountsWhatThePipeNeverTook) {
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(writer->configure(true, fifo).ok());
  constexpr int kRecords = 400;
  const std::string pad(1000, 'p');
  for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(writer->write(LogEntry::plain(pad)).ok());
  // Without a backlog or losses the switch-off below would have nothing to account for.
  ASSERT_GT(writer->pending_lines() + writer->dropped_records(), 0u);
  ASSERT_TRUE(writer->configure(false, "").ok());
  // Everything is either in the pipe, whole, or counted.
  const std::string got = drain_pipe(reader);
  // The padding holds no newline, so newlines equal records.
  const auto arrived = static_cast<std::uint64_t>(std::count(got.begin(), got.end(), '\n'));
  EXPECT_EQ(arrived + writer->dropped_records(), static_cast<std::uint64_t>(kRecords));
  EXPECT_EQ(writer->pending_lines(), 0u);
  ::close(reader);
}

// A full disk: one error for the whole episode however many records are
// lost, the system's message without its number, and the episode over once
// a write gets through; the next episode is reported again.
TEST_F(WriterFixture, AFullDiskFailsOnceAnEpisode) {
  // Zero means no error; any other value is the errno the hook reports. Declared before the writer
  // that refers to it, so it outlives it.
  std::atomic<int> fail{0};
  LogWriter::Options o;
  o.now = [this] { return now; };
  o.time_text = [] { return std::string("2024-05-01 14:03:07.042"); };
  o.background_flush = false;
  o.write_error = [&fail] { return fail.load(); };
  LogWriter w(std::move(o));
  ASSERT_TRUE(w.configure(true, file.string()).ok());
  const std::string line(40, 'x');
  for (int episode = 0; episode < 2; ++episode) {
    SCOPED_TRACE(episode);
    fail = ENOSPC;
    std::vector<std::string> errors;
    // Enough records for many flush attempts, of which a single one may return the error.
    for (int i = 0; i < 6100; ++i) {
      if (auto s = w.write(LogEntry::plain(line)); !s) errors.push_back(s.error());
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed to flush log: No space left on device");
    EXPECT_EQ(w.failure(), errors[0]);
    fail = 0;
    EXPECT_TRUE(w.write(LogEntry::plain("back " + std::to_string(episode))).ok());
    // The episode ends when a flush succeeds, not when the fault goes away. With the clock still,
    // that can take until the record count forces one.
    for (int i = 0; i < 200 && w.failure(); ++i) EXPECT_TRUE(w.write(LogEntry::plain("more")).ok());
    EXPECT_EQ(w.failure(), std::nullopt);
  }
  // Flushes the last records so that the file can be searched for them.
  w.configure(false, "");
  EXPECT_NE(read(file).find("back 1"), std::string::npos);
}

}  // namespace
}  // namespace brindlex::log_writer
