#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

  auto missing = manager->add_source(LogSourceType::file("/nonexistent/x.log"), "A", *a.tx);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "File does not exist: /nonexistent/x.log");
  const auto dir = std::filesystem::temp_directory_path().string();
  auto directory = manager->add_source(LogSourceType::file(dir), "A", *a.tx);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error(), "Failed to open file " + dir + ": Is a directory");
  EXPECT_EQ(manager->list_sources("A").size(), 1u);
  EXPECT_EQ(manager->next_source_id(), "source_5");
  manager->unsubscribe(LogSourceType::tcp(1), "A");  // unknown source: nothing happens
  manager->unsubscribe(LogSourceType::tcp(taken), "nobody");
  EXPECT_EQ(manager->list_sources("A").size(), 1u);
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

}  // namespace
}  // namespace brindlex::sources
