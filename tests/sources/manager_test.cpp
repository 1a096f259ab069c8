#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "records/record.h"
#include "sources/source_manager.h"
#include "support.h"

namespace brindlex::sources {
namespace {

using namespace std::chrono_literals;
using lines::TabLogMessage;
using testing::Client;
using testing::free_port;
using testing::stays_empty;
using testing::take;

struct Tab {
  Tab() {
    auto [t, r] = runtime::UnboundedChannel<TabLogMessage>::create();
    tx.emplace(std::move(t));
    rx.emplace(std::move(r));
  }
  std::optional<TabSender> tx;
  std::optional<runtime::Receiver<TabLogMessage>> rx;
};

class Manager : public ::testing::Test {
 protected:
  Manager() : rt(2) { rt.start(); }
  ~Manager() override {
    manager.reset();
    rt.stop();
  }
  runtime::Runtime rt;
  std::optional<SourceManager> manager{std::in_place, rt.executor()};
};

TEST_F(Manager, TwoTabsShareOneListenerThatStopsWithTheLast) {
  Tab a, b;
  const auto port = free_port();
  const auto src = LogSourceType::tcp(port);
  auto first = manager->add_source(src, "A", *a.tx);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->id, "source_1");
  EXPECT_EQ(first->subscriber_count, 1u);
  EXPECT_EQ(first->status, SourceStatus::active());
  auto second = manager->add_source(LogSourceType::tcp(port, "127.0.0.1"), "B", *b.tx);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->id, "source_1");
  EXPECT_EQ(second->subscriber_count, 2u);
  // The same tab again: its sender is replaced, the count stays.
  auto again = manager->add_source(src, "B", *b.tx);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->subscriber_count, 2u);

  Client c(SOCK_STREAM, port);
  c.send("shared line\n");
  for (Tab* t : {&a, &b}) {
    auto got = take(*t->rx, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source, std::optional<std::string>("tcp:" + std::to_string(port)));
    EXPECT_EQ(got[0].entry, lines::LogEntry::raw("shared line"));
    EXPECT_TRUE(stays_empty(*t->rx, 50ms));
  }
  ASSERT_EQ(manager->list_sources("A").size(), 1u);
  EXPECT_EQ(manager->list_sources("A")[0].subscriber_count, 2u);
  EXPECT_TRUE(manager->list_sources("nobody").empty());

  manager->unsubscribe(src, "A");
  c.send("only b\n");
  EXPECT_EQ(testing::texts(*b.rx, 1), std::vector<std::string>{"only b"});
  EXPECT_TRUE(stays_empty(*a.rx, 50ms));

  manager->unsubscribe(src, "B");
  EXPECT_TRUE(manager->list_sources("B").empty());
  EXPECT_TRUE(c.peer_closed());  // stopping the source closed the connection
  Client late(SOCK_STREAM, port);
  EXPECT_FALSE(late.connected());

  // Added again: a new source with a new id.
  auto fresh = manager->add_source(src, "A", *a.tx);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(fresh->id, "source_2");
}

TEST_F(Manager, FailedAddsLeaveNothingButSpendAnId) {
  Tab a;
  // A UDP port taken by someone else whose TCP side is free: the kernel hands
  // out a free TCP port, and the UDP socket takes the same number (retried
  // when another process holds that UDP port).
  int fd = -1;
  std::uint16_t taken = 0;
  for (int attempt = 0; attempt < 50 && fd < 0; ++attempt) {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &len);
    int udp_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (::bind(udp_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      fd = udp_fd;
      taken = ntohs(sa.sin_port);
    } else {
      ::close(udp_fd);
    }
    ::close(probe);
  }
  ASSERT_GE(fd, 0);

  auto udp = manager->add_source(LogSourceType::udp(taken), "A", *a.tx);
  ASSERT_FALSE(udp.ok());
  EXPECT_EQ(udp.error(), "UDP port " + std::to_string(taken) + " is already in use");
  // Its TCP side is free: a TCP source there is fine.
  auto tcp = manager->add_source(LogSourceType::tcp(taken), "A", *a.tx);
  ASSERT_TRUE(tcp.ok()) << tcp.error();
  EXPECT_EQ(tcp->id, "source_2");
  ::close(fd);

  EXPECT_EQ(manager->list_sources("A").size(), 1u);
  EXPECT_EQ(manager->next_source_id(), "source_3");
  manager->unsubscribe(LogSourceType::tcp(1), "A");  // unknown source: nothing happens
  manager->unsubscribe(LogSourceType::tcp(taken), "nobody");
  EXPECT_EQ(manager->list_sources("A").size(), 1u);
}

// A file source whose file cannot be read is a source all the same: its
// status says why (and stays so while the file stays so), and once the file
// can be read it is read from its start. One that stops while it waits
// reads nothing more.
TEST_F(Manager, AFileThatCannotBeReadSaysWhyAndIsReadOnceItCan) {
  Tab a;
  const auto dir =
      std::filesystem::temp_directory_path() / ("brindlex_mgr_wait_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder");
  const auto missing = (dir / "later.log").string();
  const auto folder = (dir / "folder").string();
  const auto fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto status_of = [&](const std::string& path) {
    for (const auto& row : manager->list_sources("A"))
      if (row.source_type.path == path) return row.status;
    return SourceStatus::stopped();
  };
  const std::pair<std::string, std::string> cases[] = {
      {missing, "File does not exist: " + missing},
      {folder, "Failed to open file " + folder + ": Is a directory"},
  };
  for (const auto& [path, reason] : cases) {
    auto added = manager->add_source(LogSourceType::file(path), "A", *a.tx);
    ASSERT_TRUE(added.ok()) << added.error();
    EXPECT_EQ(added->status, SourceStatus::error(reason));
  }
  // A named pipe never becomes a log by waiting: refused at once.
  auto refused = manager->add_source(LogSourceType::file(fifo), "A", *a.tx);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Failed to open file " + fifo + ": not a regular file");
  // Tried again meanwhile, with the same answer.
  EXPECT_TRUE(stays_empty(*a.rx, 300ms));
  for (const auto& [path, reason] : cases) EXPECT_EQ(status_of(path), SourceStatus::error(reason));

  // The file appears: what it holds is read, then what it grows by.
  { std::ofstream(missing) << "first\nsecond\n"; }
  auto first = take(*a.rx, 1);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].block);
  EXPECT_EQ(std::vector<std::string>(first[0].block->lines.begin(), first[0].block->lines.end()),
            (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(status_of(missing), SourceStatus::active());
  { std::ofstream(missing, std::ios::app) << "third\n"; }
  EXPECT_EQ(testing::texts(*a.rx, 1), std::vector<std::string>{"third"});

  // A waiting source that stops is not read when its file appears.
  manager->unsubscribe(LogSourceType::file(folder), "A");
  std::filesystem::remove(folder);
  { std::ofstream(folder) << "never read\n"; }
  EXPECT_TRUE(stays_empty(*a.rx, 500ms));
  EXPECT_EQ(manager->list_sources("A").size(), 1u);
  manager->unsubscribe(LogSourceType::file(missing), "A");
  EXPECT_TRUE(manager->list_sources("A").empty());
  std::filesystem::remove_all(dir);
}

TEST_F(Manager, GoneSubscriberIsDroppedOthersKeepReceiving) {
  Tab a, b;
  const auto port = free_port();
  const auto src = LogSourceType::udp(port);
  ASSERT_TRUE(manager->add_source(src, "A", *a.tx).ok());
  ASSERT_TRUE(manager->add_source(src, "B", *b.tx).ok());
  a.rx.reset();
  Client c(SOCK_DGRAM, port);
  c.send("one\n");
  c.send("two\n");
  EXPECT_EQ(testing::texts(*b.rx, 2), (std::vector<std::string>{"one", "two"}));
  // "A" is no longer a subscriber in the counts.
  auto rows = manager->list_sources("B");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].subscriber_count, 1u);
}

TEST_F(Manager, FileSourcesAreKeyedByTheWholeDescription) {
  Tab a;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("brindlex_mgr_" + std::to_string(::getpid())) / "logs";
  std::filesystem::create_directories(dir);
  const auto path = (dir / "app.log").string();
  { std::ofstream(path) << "old line\n"; }
  auto loaded = manager->add_source(LogSourceType::file(path, true), "A", *a.tx);
  auto tailing = manager->add_source(LogSourceType::file(path, false), "A", *a.tx);
  ASSERT_TRUE(loaded.ok() && tailing.ok());
  EXPECT_NE(loaded->id, tailing->id);
  auto got = take(*a.rx, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].source, std::optional<std::string>("file:logs/app.log"));
  // The existing content comes as a block of lines, the road of an import.
  ASSERT_TRUE(got[0].block);
  EXPECT_EQ(std::vector<std::string>(got[0].block->lines.begin(), got[0].block->lines.end()),
            std::vector<std::string>{"old line"});
  { std::ofstream(path, std::ios::app) << "new line\n"; }
  auto both = take(*a.rx, 2);
  ASSERT_EQ(both.size(), 2u);  // one copy from each tailer
  EXPECT_EQ(both[0].entry.line_text(), "new line");
  EXPECT_EQ(both[1].entry.line_text(), "new line");
  manager->unsubscribe(LogSourceType::file(path, true), "A");
  manager->unsubscribe(LogSourceType::file(path, false), "A");
  std::filesystem::remove_all(dir.parent_path());
}

// The lines a tab got from a file source, blocks (an initial load, a
// catch-up) and single lines alike, waiting (at most `limit`) until `n` came.
std::vector<std::string> file_lines(Tab& tab, std::size_t n,
                                    std::chrono::milliseconds limit = 10s) {
  std::vector<std::string> out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (out.size() < n && std::chrono::steady_clock::now() < end) {
    auto got = take(*tab.rx, 1, 20ms);
    if (got.empty()) continue;
    if (got[0].block)
      out.insert(out.end(), got[0].block->lines.begin(), got[0].block->lines.end());
    else
      out.emplace_back(got[0].entry.line_text());
  }
  return out;
}

// A tab that joins a running file source that loads existing content asked
// for that content: it gets the lines read so far, then the source's lines
// from there on, so it ends with the same lines as the tab that started the
// source, each once, however fast the file grows meanwhile. The same tab
// subscribing again gets nothing twice.
TEST_F(Manager, ATabJoiningAFileSourceThatLoadsGetsTheExistingContentOnce) {
  Tab a, b;
  const auto dir =
      std::filesystem::temp_directory_path() / ("brindlex_mgr_join_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "app.log").string();
  constexpr int kExisting = 3000;  // several blocks
  constexpr int kAppended = 6000;
  {
    std::ofstream out(path);
    for (int i = 0; i < kExisting; ++i) out << "line " << i << "\n";
  }
  const auto source = LogSourceType::file(path, true);
  ASSERT_TRUE(manager->add_source(source, "A", *a.tx).ok());
  ASSERT_EQ(file_lines(a, kExisting).size(), static_cast<std::size_t>(kExisting));
  // The file grows while B joins.
  std::atomic<int> written{0};
  std::thread writer([&] {
    std::ofstream out(path, std::ios::app);
    for (int i = kExisting; i < kExisting + kAppended; ++i) {
      out << "line " << i << "\n" << std::flush;
      written = i - kExisting + 1;
      if (i % 50 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  while (written < kAppended / 3) std::this_thread::sleep_for(1ms);
  auto joined = manager->add_source(source, "B", *b.tx);
  writer.join();
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(joined->subscriber_count, 2u);
  const auto from_a = file_lines(a, kAppended);
  const auto from_b = file_lines(b, kExisting + kAppended);
  ASSERT_EQ(from_b.size(), static_cast<std::size_t>(kExisting + kAppended));
  for (int i = 0; i < kExisting + kAppended; ++i)
    ASSERT_EQ(from_b[i], "line " + std::to_string(i)) << i;
  ASSERT_EQ(from_a.size(), static_cast<std::size_t>(kAppended));
  EXPECT_EQ(from_a.back(), from_b.back());

  ASSERT_TRUE(manager->add_source(source, "B", *b.tx).ok());
  { std::ofstream(path, std::ios::app) << "last\n"; }
  EXPECT_EQ(file_lines(b, 2, 1000ms), std::vector<std::string>{"last"});
  EXPECT_EQ(file_lines(a, 1), std::vector<std::string>{"last"});
  // A source that does not load existing content gives a joining tab only
  // what comes from then on.
  Tab c, d;
  const auto tailing = LogSourceType::file(path, false);
  ASSERT_TRUE(manager->add_source(tailing, "C", *c.tx).ok());
  ASSERT_TRUE(manager->add_source(tailing, "D", *d.tx).ok());
  { std::ofstream(path, std::ios::app) << "only new\n"; }
  EXPECT_EQ(file_lines(d, 2, 1000ms), std::vector<std::string>{"only new"});
  for (const char* tab : {"A", "B"}) manager->unsubscribe(source, tab);
  for (const char* tab : {"C", "D"}) manager->unsubscribe(tailing, tab);
  std::filesystem::remove_all(dir);
}

// Tabs joining a file source that waits for its file: one joins while the
// file is not there, one after the waiter began reading it. Each gets what
// the file holds once, then what it grows by.
TEST_F(Manager, TabsJoiningAFileSourceThatWaitsGetTheFileOnce) {
  Tab a, b, c;
  const auto dir =
      std::filesystem::temp_directory_path() / ("brindlex_mgr_wjoin_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto path = (dir / "later.log").string();
  const auto source = LogSourceType::file(path, true);
  ASSERT_TRUE(manager->add_source(source, "A", *a.tx).ok());
  auto joined = manager->add_source(source, "B", *b.tx);
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(joined->status, SourceStatus::error("File does not exist: " + path));

  { std::ofstream(path) << "first\nsecond\n"; }
  const std::vector<std::string> both{"first", "second"};
  EXPECT_EQ(file_lines(a, 2), both);
  EXPECT_EQ(file_lines(b, 2), both);
  ASSERT_TRUE(manager->add_source(source, "C", *c.tx).ok());
  EXPECT_EQ(file_lines(c, 2), both);

  { std::ofstream(path, std::ios::app) << "third\n"; }
  for (Tab* t : {&a, &b, &c}) EXPECT_EQ(file_lines(*t, 2, 1000ms), std::vector<std::string>{"third"});
  for (const char* tab : {"A", "B", "C"}) manager->unsubscribe(source, tab);
  std::filesystem::remove_all(dir);
}

// A file source's row tells of the rotations and truncations it followed
// (how many, and when the last was) and of a compressed file at its path,
// which it does not read; rows without them carry none of the keys.
TEST_F(Manager, FileSourceRowTellsOfRotationsTruncationsAndCompression) {
  Tab a;
  const auto dir =
      std::filesystem::temp_directory_path() / ("brindlex_mgr_row_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "app.log").string();
  { std::ofstream(path) << ""; }
  const auto source = LogSourceType::file(path);
  auto added = manager->add_source(source, "A", *a.tx);
  ASSERT_TRUE(added.ok()) << added.error();
  const std::string quiet = records::to_compact(*added);
  for (const char* key : {"rotated", "truncated", "compressed"})
    EXPECT_EQ(quiet.find(key), std::string::npos) << quiet;

  auto row = [&] {
    auto rows = manager->list_sources("A");
    return rows.empty() ? SourceInfo{} : rows[0];
  };
  auto wait_for = [&](auto done) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done(row()) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    return row();
  };
  const auto before = records::Timestamp::now();
  { std::ofstream(path, std::ios::app) << "first\n"; }
  ASSERT_EQ(take(*a.rx, 1).size(), 1u);
  std::filesystem::rename(path, path + ".1");
  { std::ofstream(path) << "second\n"; }
  auto r = wait_for([](const SourceInfo& i) { return i.rotated.has_value(); });
  ASSERT_TRUE(r.rotated.has_value());
  EXPECT_EQ(r.rotated->count, 1u);
  EXPECT_GE(r.rotated->last.unix_millis(), before.unix_millis());
  ASSERT_EQ(take(*a.rx, 1).size(), 1u);
  std::filesystem::resize_file(path, 0);
  { std::ofstream(path, std::ios::binary) << std::string("\x1f\x8b\x08\x00", 4); }
  r = wait_for([](const SourceInfo& i) { return i.compressed.has_value(); });
  ASSERT_TRUE(r.truncated.has_value());
  EXPECT_EQ(r.truncated->count, 1u);
  EXPECT_EQ(r.compressed, std::optional<std::string>("gzip"));
  const std::string json = records::to_compact(r);
  EXPECT_NE(json.find(R"("rotated":{"count":1,"last":")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("truncated":{"count":1,"last":")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("compressed":"gzip")"), std::string::npos) << json;
  manager->unsubscribe(source, "A");
  std::filesystem::remove_all(dir);
}

// A flood of long lines into a tab that takes nothing for a while: the
// readers stop once the source's queue and the tab's are at their pace
// (lines::kQueueBytes each, plus one batch and the line in hand), and every
// line read reaches the tab, whole and in order, once it takes them.
class Flood : public Manager {
 protected:
  static constexpr std::size_t kLines = 48;
  static constexpr std::size_t kLineBytes = 1024 * 1024;
  // What the two queues may hold at most, and the tab's queue alone.
  static constexpr std::size_t kMostQueued = 2 * lines::kQueueBytes + 6 * kLineBytes;
  static constexpr std::size_t kMostInTab = lines::kQueueBytes + 3 * kLineBytes;

  static std::string line(std::size_t i) {
    std::string s = std::to_string(10000 + i);
    s.resize(kLineBytes, static_cast<char>('a' + i % 26));
    return s;
  }

  Flood() {
    SourceManagerOptions options;
    options.listeners.stats = stats;
    options.tailer.stats = stats;
    flooded.emplace(rt.executor(), options);
    auto [t, r] = tab_queue();
    tx.emplace(std::move(t));
    rx.emplace(std::move(r));
  }
  ~Flood() override { flooded.reset(); }

  // Waits until the reader has queued nothing new for a while; the number
  // of lines it queued.
  std::uint64_t settled_sent() {
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::uint64_t seen = 0;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
      const std::uint64_t now = stats->sent.load();
      if (now != seen) {
        seen = now;
        since = std::chrono::steady_clock::now();
      } else if (seen > 0 && std::chrono::steady_clock::now() - since >= 500ms) {
        return seen;
      }
    }
    ADD_FAILURE() << "the reader never settled";
    return seen;
  }

  // Takes lines one at a time, as a slow tab would, until `done(taken)`
  // (or 20 s); the tab's queue is looked at after each take.
  template <class Done>
  std::vector<std::string> take_slowly(Done&& done, std::size_t& most_in_tab) {
    std::vector<std::string> got;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done(got.size()) && std::chrono::steady_clock::now() < end) {
      auto one = take(*rx, 1, 100ms);
      if (one.empty()) continue;
      most_in_tab = std::max(most_in_tab, tx->queued_bytes());
      got.push_back(std::string(one[0].entry.line_text()));
      if (got.size() % 8 == 0) std::this_thread::sleep_for(5ms);
    }
    return got;
  }

  std::shared_ptr<LineStats> stats = std::make_shared<LineStats>();
  std::optional<SourceManager> flooded;
  std::optional<TabSender> tx;
  std::optional<runtime::Receiver<TabLogMessage>> rx;
};

TEST_F(Flood, ReadersWaitForASlowTabAndLoseNothing) {
  enum class Road { Tcp, Http, File };
  for (const Road road : {Road::Tcp, Road::Http, Road::File}) {
    SCOPED_TRACE(road == Road::Tcp ? "tcp" : road == Road::Http ? "http" : "file");
    stats->sent = 0;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("brindlex_flood_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "flood.log").string();
    { std::ofstream(path, std::ios::trunc); }
    const LogSourceType src = road == Road::Tcp    ? LogSourceType::tcp(free_port())
                              : road == Road::Http ? LogSourceType::http(free_port())
                                                   : LogSourceType::file(path);
    ASSERT_TRUE(flooded->add_source(src, "T", *tx).ok());
    std::atomic<std::size_t> written{0};
    std::thread writer([&] {
      if (road == Road::File) {
        std::ofstream out(path, std::ios::app);
        for (std::size_t i = 0; i < kLines; ++i, ++written) out << line(i) << '\n' << std::flush;
        return;
      }
      std::optional<Client> c;
      if (road == Road::Tcp) c.emplace(SOCK_STREAM, src.port);
      for (std::size_t i = 0; i < kLines; ++i, ++written) {
        if (road == Road::Tcp) {
          if (!c->send(line(i) + "\n")) return;
        } else if (testing::http_status(src.port, testing::post("/", line(i))) != 200) {
          return;
        }
      }
    });
    const std::uint64_t sent = settled_sent();
    EXPECT_LE(sent * kLineBytes, kMostQueued) << "lines queued while the tab took none";
    EXPECT_LE(tx->queued_bytes(), kMostInTab);
    // Each post waits for its answer: the sender itself was held back.
    if (road == Road::Http) {
      EXPECT_LT(written.load(), kLines);
    }

    std::size_t most_in_tab = 0;
    const auto got = take_slowly([](std::size_t n) { return n == kLines; }, most_in_tab);
    writer.join();
    EXPECT_LE(most_in_tab, kMostInTab);
    ASSERT_EQ(got.size(), kLines);
    for (std::size_t i = 0; i < kLines; ++i) ASSERT_EQ(got[i], line(i)) << "line " << i;
    flooded->unsubscribe(src, "T");
    std::filesystem::remove_all(dir);
  }
}

// UDP cannot hold its senders back: past the queues and the socket's receive
// buffer the system drops datagrams, and every one of them is counted where
// the tab's sources are listed.
TEST_F(Flood, DatagramsPastTheQueuesAreCountedAsDropped) {
  constexpr std::size_t kDatagrams = 2000;
  constexpr std::size_t kBytes = 60000;
  const auto src = LogSourceType::udp(free_port(SOCK_DGRAM));
  ASSERT_TRUE(flooded->add_source(src, "T", *tx).ok());
  {
    Client c(SOCK_DGRAM, src.port);
    // In bursts the listener could take as they come were it not held back.
    for (std::size_t i = 0; i < kDatagrams; ++i) {
      std::string d = std::to_string(10000 + i);
      d.resize(kBytes, 'u');
      c.send(d);
      if (i % 16 == 15) std::this_thread::sleep_for(2ms);
    }
  }
  settled_sent();
  EXPECT_LE(tx->queued_bytes(), kMostInTab);

  std::size_t most_in_tab = 0;
  const auto got = take_slowly(
      [&](std::size_t n) { return n + stats->datagrams_dropped.load() == kDatagrams; },
      most_in_tab);
  EXPECT_LE(most_in_tab, kMostInTab);
  ASSERT_FALSE(got.empty());
  std::size_t last = 0;
  for (const auto& text : got) {
    ASSERT_EQ(text.size(), kBytes);
    const std::size_t index = std::stoul(text.substr(0, 5)) - 10000;
    if (&text != &got.front()) {
      EXPECT_GT(index, last);
    }
    last = index;
  }
  auto rows = flooded->list_sources("T");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].datagrams_dropped.has_value()) << "no drop was counted";
  EXPECT_EQ(got.size() + *rows[0].datagrams_dropped, kDatagrams);
  EXPECT_EQ(stats->datagrams_dropped.load(), *rows[0].datagrams_dropped);
}

// A tab that takes nothing holds a shared source back while the other takes
// every line: every subscriber's row names it while it does, and no longer
// once it takes its lines again. A source nobody holds back names nobody.
TEST_F(Flood, ASharedSourceNamesTheTabThatHoldsItBack) {
  auto [other_tx, other_rx] = tab_queue();
  const auto src = LogSourceType::tcp(free_port());
  ASSERT_TRUE(flooded->add_source(src, "Slow", *tx).ok());
  ASSERT_TRUE(flooded->add_source(src, "Quick", other_tx).ok());
  auto held_back_by = [&](const std::string& tab) {
    auto rows = flooded->list_sources(tab);
    return rows.size() == 1 ? rows[0].held_back_by : std::optional<std::string>("<no row>");
  };
  EXPECT_EQ(held_back_by("Quick"), std::nullopt);

  // "Quick" takes every line as it comes; "Slow" none, for now.
  std::atomic<bool> quick_stop{false};
  std::atomic<std::size_t> quick_got{0};
  std::thread quick([&] {
    while (!quick_stop) quick_got += take(other_rx, 64, 20ms).size();
  });
  std::thread writer([&] {
    Client c(SOCK_STREAM, src.port);
    for (std::size_t i = 0; i < kLines; ++i)
      if (!c.send(line(i) + "\n")) return;
  });
  auto named = [&](const std::optional<std::string>& who) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      if (held_back_by("Quick") == who && held_back_by("Slow") == who) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  EXPECT_TRUE(named("Slow")) << "the rows never named the tab that holds the source back";

  std::size_t most_in_tab = 0;
  const auto got = take_slowly([](std::size_t n) { return n == kLines; }, most_in_tab);
  writer.join();
  EXPECT_EQ(got.size(), kLines);
  EXPECT_TRUE(named(std::nullopt)) << "the rows still name a tab that takes its lines";
  quick_stop = true;
  quick.join();
  EXPECT_EQ(quick_got.load(), kLines);
  flooded->unsubscribe(src, "Slow");
  flooded->unsubscribe(src, "Quick");
}

}  // namespace
}  // namespace brindlex::sources
