// Hostile and careless agents and queries against the real program: MCP
// sessions by the hundred that never post, a token rotated under open
// sessions, regular expressions over long values and ones that stop at the
// engine's limit, and tabs of long lines whose memory is reported. Every wait
// is bounded.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "e2e/suite.h"
#include "sources/support.h"

namespace fs = std::filesystem;
using brindlex::testing::AppOptions;
using brindlex::testing::eventually;
using brindlex::testing::Headers;
using brindlex::testing::http_request;
using brindlex::testing::json_text;
using brindlex::testing::SharedApp;
using brindlex::testing::SseReader;
using namespace std::chrono_literals;

namespace {

// How long an MCP session's client must post nothing before a new session
// may take its place at the limit (shortened for the test).
constexpr auto kIdleGrace = 5s;

class HostileAgents : public SharedApp<HostileAgents> {
 protected:
  friend SharedApp<HostileAgents>;
  static AppOptions options() {
    AppOptions options;
    options.env["BRINDLEX_MCP_IDLE_MS"] = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(kIdleGrace).count());
    return options;
  }

  // A tab filled from a file of `lines`; waits (bounded) until all are stored.
  static void fill(const std::string& tab, const std::vector<std::string>& lines) {
    ok("create_tab", R"({"tabId":")" + tab + "\"}");
    const fs::path file = app_->home() / (tab + ".log");
    {
      std::ofstream out(file);
      for (const auto& l : lines) out << l << "\n";
    }
    ok("import_file_content", R"({"tabId":")" + tab + R"(","path":")" + file.string() + "\"}");
    EXPECT_TRUE(eventually([&] { return log_count(tab) == lines.size(); }, 60s));
  }
  // The program's resident memory, in KiB (0 when unreadable).
  static std::uint64_t rss_kib() { return brindlex::testing::rss_kib(app_->pid()); }
};

// At the session limit a new agent gets in once a session has posted nothing
// for a long time: the one idle longest gives way (its posts are answered
// 410), sessions that posted lately stay, and with none idle long enough the
// new one is still refused. A rotated token ends the sessions opened with
// the old one.
TEST_F(HostileAgents, IdleSessionsGiveWayAndARotatedTokenEndsItsSessions) {
  const auto port = brindlex::sources::testing::free_port();
  ok("start_mcp_server", "{\"port\":" + std::to_string(port) + "}");
  std::string token = ok("get_mcp_server_status")["token"].get<std::string>();
  auto auth = [&] { return Headers{{"Authorization", "Bearer " + token}}; };
  const Headers json = {{"Authorization", "Bearer " + token},
                        {"Content-Type", "application/json"}};
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

  std::vector<SseReader> open(256);
  std::vector<std::string> endpoints;
  for (auto& s : open) {
    ASSERT_EQ(s.open(port, auth(), 10s, "/sse"), 200);
    auto endpoint = s.next();
    ASSERT_TRUE(endpoint);
    endpoints.push_back(endpoint->data);
  }
  std::this_thread::sleep_for(kIdleGrace + 500ms);
  // All but the first post something now.
  for (std::size_t i = 1; i < open.size(); ++i)
    ASSERT_EQ(http_request(port, "POST", endpoints[i], json, ping)->status, 202);
  SseReader fresh;
  EXPECT_EQ(fresh.open(port, auth(), 10s, "/sse"), 200);
  EXPECT_TRUE(open[0].wait_closed());
  EXPECT_EQ(http_request(port, "POST", endpoints[0], json, ping)->status, 410);
  // The others posted within the grace: the next agent is refused.
  auto refused = http_request(port, "GET", "/sse", auth());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(http_request(port, "POST", endpoints[1], json, ping)->status, 202);
  for (auto& s : open) s.close();
  fresh.close();
  ASSERT_TRUE(eventually([] { return ok("get_mcp_server_status")["client_count"] == 0; }));

  // A rotation ends the session opened with the old token.
  SseReader old_session;
  ASSERT_EQ(old_session.open(port, auth(), 10s, "/sse"), 200);
  auto old_endpoint = old_session.next();
  ASSERT_TRUE(old_endpoint);
  token = ok("rotate_mcp_token")["token"].get<std::string>();
  EXPECT_TRUE(old_session.wait_closed());
  const Headers fresh_json = {{"Authorization", "Bearer " + token},
                              {"Content-Type", "application/json"}};
  const int status = http_request(port, "POST", old_endpoint->data, fresh_json, ping)->status;
  EXPECT_TRUE(status == 410 || status == 404) << status;
  SseReader new_session;
  EXPECT_EQ(new_session.open(port, auth(), 10s, "/sse"), 200);
  new_session.close();
  ok("stop_mcp_server");
}

// A regular expression over long values finds what containment finds (67
// entries whose `big` holds 200 KB before "needle"); one that stops at the
// engine's limit is said to, under the query box and in the window's answer.
TEST_F(HostileAgents, RegexesOverLongValuesMatchAndLimitStopsAreSaid) {
  std::string big;
  while (big.size() < 200'000) big += "ab";
  std::vector<std::string> lines;
  for (int i = 0; i < 67; ++i)
    lines.push_back(R"({"n":)" + std::to_string(i) + R"(,"big":")" + big + "needle\"}");
  fill("long", lines);
  fill("bad", {R"({"v":")" + std::string(40, 'a') + "!\"}", R"({"v":"b"})"});

  struct Case {
    std::string tab, query;
    std::uint64_t total;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"long", R"(big : "needle")", 67, false},
      {"long", R"(big =~ ~"(a|b)*needle$")", 67, false},
      {"long", R"(big =~ ~"^(ab)+needle")", 67, false},
      {"bad", R"(v =~ ~"(a+)+$")", 0, true},
      {"bad", R"(v =~ ~"^b$")", 1, false},
  };
  const std::string warning =
      "The regular expression reached the engine's limit on 1 value, which count as not "
      "matching: some matches may be missing";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto window = ok("query_logs_window", R"({"tabId":")" + c.tab + R"(","query":)" +
                                              json_text(c.query) + R"(,"limit":100})");
    EXPECT_EQ(window["total"], c.total);
    EXPECT_EQ(window.contains("warning"), c.warned);
    auto checked =
        ok("check_query", R"({"tabId":")" + c.tab + R"(","query":)" + json_text(c.query) + "}");
    if (c.warned) {
      EXPECT_EQ(checked, warning);
      EXPECT_EQ(window["warning"], warning);
    } else {
      EXPECT_EQ(checked, nullptr);
    }
  }
  // Without a tab only the syntax is checked.
  EXPECT_EQ(ok("check_query", R"({"query":"v =~ ~\"(a+)+$\""})"), nullptr);
  ok("close_tab", R"({"tabId":"long"})");
  ok("close_tab", R"({"tabId":"bad"})");
}

// The memory a tab reports is what its entries take: twenty lines of
// 100 KB weigh 2 MB, not a flat few hundred bytes each.
TEST_F(HostileAgents, TabStatsReportWhatTheEntriesTake) {
  std::vector<std::string> lines(20, std::string(100'000, 'm'));
  fill("wide", lines);
  auto stats = ok("get_tab_stats", R"({"tabId":"wide"})");
  EXPECT_GE(stats["memory_usage"].get<std::uint64_t>(), 20u * 100'000);
  EXPECT_LT(stats["memory_usage"].get<std::uint64_t>(), 20u * 400'000);
  ok("close_tab", R"({"tabId":"wide"})");
}

// Large answers give their memory back once written: six get_logs calls of
// about 25 MB at once, then the program's resident memory falls most of the
// way back to where it was before them.
TEST_F(HostileAgents, LargeAnswersGiveTheirMemoryBack) {
  ok("create_tab", R"({"tabId":"deep","maxLogs":50000})");
  const fs::path file = app_->home() / "deep.log";
  {
    std::ofstream out(file);
    for (int i = 0; i < 50'000; ++i)
      out << R"({"level":"info","seq":)" << i << R"(,"msg":")" << std::string(300, 'm') << "\"}\n";
  }
  ok("import_file_content", R"({"tabId":"deep","path":")" + file.string() + "\"}");
  ASSERT_TRUE(eventually([] { return log_count("deep") == 50'000; }, 120s));
  const auto port = brindlex::sources::testing::free_port();
  ok("start_mcp_server", "{\"port\":" + std::to_string(port) + "}");
  const std::string token = ok("get_mcp_server_status")["token"].get<std::string>();
  const Headers json = {{"Authorization", "Bearer " + token},
                        {"Content-Type", "application/json"}};
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_logs","arguments":{"tabId":"deep"}}})";
  // One call first, so that what stays for good (caches, pools) is counted
  // in `before`.
  ASSERT_EQ(http_request(port, "POST", "/", json, call, 120s)->status, 200);
  std::this_thread::sleep_for(1s);
  const std::uint64_t before = rss_kib();
  std::vector<std::thread> callers;
  std::vector<std::size_t> sizes(6, 0);
  for (std::size_t i = 0; i < sizes.size(); ++i)
    callers.emplace_back([&, i] {
      auto res = http_request(port, "POST", "/", json, call, 120s);
      if (res && res->status == 200) sizes[i] = res->body.size();
    });
  for (auto& t : callers) t.join();
  for (std::size_t n : sizes) EXPECT_GT(n, 20'000'000u);
  // Less than 64 MiB of the answers may stay resident.
  EXPECT_TRUE(eventually([&] { return rss_kib() < before + 64 * 1024; }, 10s))
      << "before " << before << " KiB, after " << rss_kib() << " KiB";
  ok("stop_mcp_server");
  ok("close_tab", R"({"tabId":"deep"})");
  fs::remove(file);
}

}  // namespace
