// The program's memory bounds through its commands: pinned entries kept
// beside a tab's limit, the bound of all tabs (made small for the test with
// $BRINDLEX_MEMORY_BOUND_BYTES) taking from the tab that holds the most, and
// what get_memory_usage and get_detailed_memory_stats say of both.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "e2e/e2e.h"
#include "e2e/suite.h"
#include "records/json.h"
#include "sources/support.h"

using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::sources::testing::free_port;
using brindlex::testing::App;
using brindlex::testing::eventually;
using brindlex::testing::AppOptions;
using brindlex::testing::TcpClient;
using namespace std::chrono_literals;

namespace {

std::string tab_args(const std::string& tab, const std::string& more = {}) {
  return R"({"tabId":")" + tab + "\"" + (more.empty() ? "" : "," + more) + "}";
}

class MemoryBoundApp : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kBound = 256u << 10;
  static void SetUpTestSuite() {
    AppOptions options;
    options.env["BRINDLEX_MEMORY_BOUND_BYTES"] = std::to_string(kBound);
    app_ = new App(options);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(app_->ready()) << app_->stderr_text(); }

  static Json ok(const std::string& command, const std::string& args = "{}") {
    auto res = app_->ipc(command, args);
    EXPECT_EQ(res.status, 200) << command << " " << args << ": " << res.body;
    auto v = parse_json(res.body);
    return v.ok() ? *v : Json();
  }
  static std::uint64_t log_count(const std::string& tab) {
    auto stats = ok("get_tab_stats", tab_args(tab));
    return stats.is_object() ? stats["log_count"].get<std::uint64_t>() : 0;
  }
  // A tab fed by its own TCP source.
  static std::uint16_t open_tab(const std::string& tab, const std::string& more = {}) {
    const std::uint16_t port = free_port();
    ok("create_tab", tab_args(tab, more));
    ok("add_tab_source",
       tab_args(tab, R"("sourceType":{"type":"tcp","port":)" + std::to_string(port) + "}"));
    return port;
  }
  static Json tab_use(const Json& usage, const std::string& tab) {
    for (const Json& t : usage["tabs"])
      if (t["tab_id"] == tab) return t;
    return Json();
  }

  static App* app_;
};
App* MemoryBoundApp::app_ = nullptr;

TEST_F(MemoryBoundApp, PinnedEntriesAreKeptBesideTheLimitAndCountedEverywhere) {
  const std::uint16_t port = open_tab("p", R"("maxLogs":5)");
  TcpClient client(port);
  auto send = [&](int from, int to) {
    std::string lines;
    for (int i = from; i <= to; ++i) lines += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(client.send(lines));
  };
  send(1, 5);
  ASSERT_TRUE(eventually([&] { return log_count("p") == 5; }));
  for (const Json& e : ok("get_tab_logs", tab_args("p")))
    EXPECT_EQ(ok("toggle_tab_pin", tab_args("p", R"("logId":)" + e["id"].dump())), true);
  send(6, 8);
  ASSERT_TRUE(eventually([&] { return log_count("p") == 8; })) << log_count("p");
  const Json page = ok("query_logs_window", tab_args("p", R"("limit":100)"));
  EXPECT_EQ(page["total"], 8);
  ASSERT_EQ(page["logs"].size(), 8u);
  EXPECT_EQ(page["logs"][7]["Plain"], "line 8");
  send(9, 20);
  ASSERT_TRUE(eventually([&] {
    const Json logs = ok("get_tab_logs", tab_args("p"));
    return logs.size() == 10 && logs[9]["Plain"] == "line 20";
  }));
  EXPECT_EQ(ok("get_tab_logs", tab_args("p"))[5]["Plain"], "line 16");
  EXPECT_EQ(tab_use(ok("get_memory_usage"), "p")["dropped"], 0);
  ok("close_tab", tab_args("p"));
}

TEST_F(MemoryBoundApp, TabsPastTheBoundOfAllTabsGiveFromTheLargestAndSaySo) {
  const std::uint16_t a = open_tab("a", R"("name":"first")");
  const std::uint16_t b = open_tab("b", R"("name":"second")");
  auto feed = [](std::uint16_t port, int n) {
    TcpClient client(port);
    std::string lines;
    for (int i = 0; i < n; ++i) lines += std::to_string(i) + " " + std::string(1000, 'x') + "\n";
    ASSERT_TRUE(client.send(lines));
  };
  feed(a, 200);  // about 220 KiB: within the bound
  ASSERT_TRUE(eventually([&] { return log_count("a") == 200; })) << log_count("a");
  Json usage = ok("get_memory_usage");
  EXPECT_EQ(usage["stores_bound"], kBound);
  EXPECT_EQ(usage["stores_dropped"], 0);
  feed(b, 100);
  ASSERT_TRUE(eventually([&] { return log_count("b") == 100; })) << log_count("b");
  // The first tab held the most: it gave, and every entry it gave is counted.
  // (A tab closed before is gone from the stores in a moment.)
  ASSERT_TRUE(eventually([&] {
    usage = ok("get_memory_usage");
    return usage["stores_bytes"].get<std::uint64_t>() ==
           tab_use(usage, "a")["bytes"].get<std::uint64_t>() +
               tab_use(usage, "b")["bytes"].get<std::uint64_t>();
  })) << usage.dump();
  EXPECT_LE(usage["stores_bytes"].get<std::uint64_t>(), kBound);
  const Json ua = tab_use(usage, "a");
  const Json ub = tab_use(usage, "b");
  EXPECT_GT(ua["dropped"].get<std::uint64_t>(), 0u) << usage.dump();
  EXPECT_EQ(ua["dropped"].get<std::uint64_t>() + log_count("a"), 200u);
  EXPECT_EQ(ub["dropped"], 0);
  EXPECT_EQ(usage["stores_dropped"], ua["dropped"]);
  EXPECT_GE(ua["bound"].get<std::uint64_t>(), std::uint64_t{1} << 30);  // its own bound

  const Json detail = ok("get_detailed_memory_stats");
  EXPECT_EQ(detail["storesBoundBytes"], kBound);
  EXPECT_EQ(detail["storesDroppedEntries"], usage["stores_dropped"]);
  ASSERT_EQ(detail["tabs"].size(), 2u);
  EXPECT_EQ(detail["tabs"][0]["tabName"], "first");
  EXPECT_EQ(detail["tabs"][0]["droppedEntries"], ua["dropped"]);
  EXPECT_EQ(detail["tabs"][1]["droppedEntries"], 0);
  ok("close_tab", tab_args("a"));
  ok("close_tab", tab_args("b"));
}

// The process's resident memory (VmRSS, or its peak VmHWM) in bytes.
std::uint64_t resident(pid_t pid, const char* key = "VmRSS:") {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key))) * 1024;
  return 0;
}

// A source flooded with long lines for many tabs at once: what the process
// holds for them (the stores, the queues between the source and the tabs,
// the lines being parsed, memory the flood freed) stays near the bound of
// all tabs, as its resident memory shows, whether the tabs were there
// before the flood or come and go during it.
class FloodedSource : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kBound = 128u << 20;
  static constexpr std::size_t kLineBytes = 256u << 10;
  static constexpr std::size_t kFloodBytes = 192u << 20;
  static constexpr int kTabs = 24;
  // Beyond the bound, whatever the bound: the lines on their way as the
  // stores last counted them and as many again (the queues to the tabs
  // share 64 MiB, the lines being parsed about as much), and the heap a
  // flood leaves in the threads' arenas between two give-backs. Without the
  // queues' shared pace and the give-backs the peak is twice as high.
  static constexpr std::uint64_t kSlack = 224u << 20;

  void SetUp() override {
    AppOptions options;
    options.env["BRINDLEX_MEMORY_BOUND_BYTES"] = std::to_string(kBound);
    app_.emplace(options);
    ASSERT_TRUE(app_->ready()) << app_->stderr_text();
  }
  Json ok(const std::string& command, const std::string& args = "{}") {
    auto res = app_->ipc(command, args);
    EXPECT_EQ(res.status, 200) << command << " " << args << ": " << res.body;
    auto v = parse_json(res.body);
    return v.ok() ? *v : Json();
  }
  void open_tab(const std::string& tab, std::uint16_t port) {
    ok("create_tab", tab_args(tab));
    ok("add_tab_source",
       tab_args(tab, R"("sourceType":{"type":"tcp","port":)" + std::to_string(port) + "}"));
  }
  // Sends kFloodBytes of kLineBytes lines on one connection.
  static void flood(std::uint16_t port) {
    TcpClient client(port);
    std::string line(kLineBytes - 1, 'f');
    line += '\n';
    for (std::size_t sent = 0; sent < kFloodBytes; sent += line.size())
      ASSERT_TRUE(client.send(line));
  }
  // Waits until the program has stored what the flood sent and gone quiet.
  void settle() {
    std::uint64_t last = 0;
    int quiet = 0;
    for (int i = 0; i < 600 && quiet < 10; ++i) {
      std::this_thread::sleep_for(100ms);
      const Json usage = ok("get_memory_usage");
      const std::uint64_t dropped = usage["stores_dropped"].get<std::uint64_t>();
      quiet = dropped == last && usage["held_bytes"] == 0 ? quiet + 1 : 0;
      last = dropped;
    }
    EXPECT_EQ(quiet, 10) << "the flood never settled";
  }
  void expect_under_the_bound(std::uint64_t before) {
    const std::uint64_t peak = resident(app_->pid(), "VmHWM:");
    EXPECT_LE(peak - before, kBound + kSlack) << "peak resident memory " << (peak >> 20) << " MiB, "
                                              << (before >> 20) << " MiB before the flood";
    const Json usage = ok("get_memory_usage");
    EXPECT_LE(usage["stores_bytes"].get<std::uint64_t>(), kBound) << usage.dump();
    EXPECT_GT(usage["stores_dropped"].get<std::uint64_t>(), 0u) << usage.dump();
    EXPECT_LE(resident(app_->pid()) - before, kBound + kSlack);
  }

  std::optional<App> app_;
};

TEST_F(FloodedSource, ManyTabsOnOneSourceStayUnderTheBound) {
  const std::uint16_t port = free_port();
  for (int k = 0; k < kTabs; ++k) open_tab("many-" + std::to_string(k), port);
  const std::uint64_t before = resident(app_->pid());
  flood(port);
  settle();
  expect_under_the_bound(before);
}

TEST_F(FloodedSource, TabsCreatedAndClosedDuringAFloodStayUnderTheBound) {
  const std::uint16_t port = free_port();
  open_tab("base", port);
  const std::uint64_t before = resident(app_->pid());
  std::thread sender([&] { flood(port); });
  for (int k = 0; k < 3 * kTabs; ++k) {
    const std::string tab = "churn-" + std::to_string(k);
    open_tab(tab, port);
    if (k % 3 != 2) ok("close_tab", tab_args(tab));
  }
  sender.join();
  settle();
  expect_under_the_bound(before);
}

// Without the test's bound: 2 GiB (the tabs' limits allow less), never more
// than half the machine's memory.
TEST(MemoryBound, TheProgramsBoundIsTwoGibibytesAtMostHalfTheMemory) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  auto usage = parse_json(app.ipc("get_memory_usage").body);
  ASSERT_TRUE(usage.ok());
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  const std::uint64_t half = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 2;
  EXPECT_EQ((*usage)["stores_bound"], std::min<std::uint64_t>(std::uint64_t{2} << 30, half));
  EXPECT_EQ((*usage)["tabs"], Json::array());
}

}  // namespace
