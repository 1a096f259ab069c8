// Long work against the real program: while a large tab is re-parsed, its
// own queries and the other tab on its sources go on, and a stop request
// ends the program at once, during a re-parse as during large REST answers.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e.h"
#include "e2e/suite.h"
#include "sources/support.h"

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::testing::App;
using brindlex::testing::HttpResponse;
using brindlex::testing::json_text;
using brindlex::testing::ok_json;
using namespace std::chrono_literals;

namespace {

// The tab re-parsed while the other one receives, and again when the stop
// comes: a pass over it takes a few seconds, many times the bounds below.
constexpr std::size_t kEntries = 400'000;
// The longest an answer may wait while the tab is re-parsed (one slice of
// the pass takes a few tens of milliseconds).
constexpr auto kAnswerBound = 500ms;
// The longest the program may take to end once asked during a pass (its
// shutdown's own limit is 5 s).
constexpr auto kStopBound = 1s;
constexpr const char* kJsonProcessor = "00000000-0000-0000-0000-000000000001";

std::string imported_line(std::size_t k) {
  return R"({"level":")" + std::string(k % 4 == 0 ? "error" : "info") +
         R"(","msg":"request handled","seq":)" + std::to_string(k) + "}";
}

// A tab of `n` JSON lines that no pipeline parsed, imported from a file;
// the ids of its first and last entries.
struct Filled {
  std::string first;
  std::string last;
};

std::uint64_t count_of(const App& app, const std::string& tab) {
  auto stats = ok_json(app, "get_tab_stats", R"({"tabId":")" + tab + "\"}");
  return stats.is_object() ? stats["log_count"].get<std::uint64_t>() : 0;
}

std::string newest_id(const App& app, const std::string& tab) {
  auto w = ok_json(app, "query_logs_window", R"({"tabId":")" + tab + R"(","limit":1})");
  return w.is_object() && w["logs"].size() == 1 ? w["logs"][0]["id"].get<std::string>() : "";
}

Filled fill(const App& app, const std::string& tab, std::size_t n) {
  // Stored as read: a tab without a pipeline would otherwise take the
  // format it detects from the import's first lines.
  ok_json(app, "set_auto_detect_enabled", R"({"tabId":")" + tab + R"(","enabled":false})");
  Filled out;
  auto import = [&](std::size_t from, std::size_t to) {
    const fs::path file = app.home() / ("fill-" + std::to_string(from) + ".log");
    {
      std::ofstream f(file);
      for (std::size_t k = from; k < to; ++k) f << imported_line(k) << '\n';
    }
    ok_json(app, "import_file_content",
            R"({"tabId":")" + tab + R"(","path":)" + json_text(file.string()) + "}", 300s);
    EXPECT_TRUE(brindlex::testing::eventually([&] { return count_of(app, tab) == to; }, 300s))
        << count_of(app, tab) << " of " << to;
    fs::remove(file);
  };
  import(0, 1);
  out.first = newest_id(app, tab);
  import(1, n);
  out.last = newest_id(app, tab);
  return out;
}

void set_json_pipeline(const App& app, const std::string& tab) {
  ok_json(app, "set_tab_pipeline",
          R"({"tabId":")" + tab +
              R"(","pipeline":{"id":"7d7a3b1e-0000-4000-8000-000000000001","name":"json",)"
              R"("steps":[{"processorId":")" +
              kJsonProcessor + R"("}]}})");
}

// Whether the pass has begun and not ended: a pass goes oldest first, so
// the tab's first entry is in the new form and its last imported one not
// yet (`parsing`: whether the new form is a parsed one). Every answer that
// says so came while the pass ran. None when no answer came in `limit`.
std::optional<bool> half_way(const App& app, const std::string& tab, const Filled& ids,
                             bool parsing, std::chrono::milliseconds limit = 120s) {
  auto res = app.ipc(
      "query_tab_entries",
      R"({"tabId":")" + tab + R"(","ids":[")" + ids.first + R"(",")" + ids.last + R"("]})", limit);
  if (res.status == 0) return std::nullopt;
  const Json got = Json::parse(res.body, nullptr, false);
  if (!got.is_array() || got.size() != 2) return false;
  auto parsed = [](const Json& item) {
    return item["entry"].is_object() && item["entry"].contains("parsed_by");
  };
  return parsed(got[0]) == parsing && parsed(got[1]) != parsing;
}

// After a stop asked `took` ago: the program ended within kStopBound and its
// shutdown waited for nothing (no "Shutdown did not finish" in its output).
void expect_prompt_stop(const App& app, std::chrono::steady_clock::duration took) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  const std::string out = app.stdout_text();
  EXPECT_EQ(out.find("Shutdown did not finish"), std::string::npos) << out.substr(0, 2000);
  ::testing::Test::RecordProperty("stop_ms", std::to_string(ms));
  EXPECT_LT(took, kStopBound) << ms << " ms";
}

}  // namespace

// Two tabs on one HTTP source, one of them re-parsed: while the pass runs,
// posts into the shared source are answered, the other tab keeps storing
// them and the re-parsed tab answers its queries, none of them waiting for
// more than kAnswerBound; a stop request during the next pass ends the
// program within kStopBound, its shutdown waiting for nothing.
TEST(Reparse, OtherTabsAndQueriesGoOnWhileItRunsAndAStopEndsIt) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_TRUE(brindlex::testing::wait_builtins_merged(app));
  ok_json(app, "create_tab", R"({"tabId":"a","name":"Reparsed","maxLogs":4000000})");
  ok_json(app, "create_tab", R"({"tabId":"b","name":"Other","maxLogs":4000000})");
  const Filled ids = fill(app, "a", kEntries);
  ASSERT_FALSE(ids.first.empty());
  ASSERT_FALSE(ids.last.empty());
  const auto port = brindlex::sources::testing::free_port();
  for (const char* tab : {"a", "b"})
    ok_json(app, "add_tab_source",
            std::string(R"({"tabId":")") + tab + R"(","sourceType":{"type":"http","port":)" +
                std::to_string(port) + "}}");
  set_json_pipeline(app, "a");

  // Lines posted into the shared source all along; the slowest answer to a
  // post sent while the pass ran.
  std::string body;
  for (int k = 0; k < 100; ++k) body += R"({"from":"http","k":)" + std::to_string(k) + "}\n";
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  std::atomic<std::uint64_t> answered{0};
  std::atomic<std::int64_t> slowest_post_ms{0};
  std::thread poster([&] {
    while (!stop) {
      const bool during = running;
      const auto sent = std::chrono::steady_clock::now();
      auto res = brindlex::testing::http_request(port, "POST", "/",
                                                 {{"Content-Type", "text/plain"}}, body, 120s);
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - sent)
                              .count();
      if (during && waited > slowest_post_ms) slowest_post_ms = waited;
      if (res && res->status / 100 == 2) ++answered;
      // A steady sender, not a flood: the tab's limit is never reached.
      std::this_thread::sleep_for(20ms);
    }
  });

  std::atomic<bool> done{false};
  HttpResponse reparsed;
  running = true;
  std::thread pass([&] {
    reparsed = app.ipc("reparse_tab_logs", R"({"tabId":"a"})", 300s);
    running = false;
    done = true;
  });
  // A window of the tab, the other tab's count and a probe of the pass,
  // each timed, all along; half way through, the other tab's count and the
  // posts answered; half way again later: both have grown.
  std::uint64_t windows = 0;
  std::chrono::steady_clock::duration slowest_answer{};
  auto timed = [&slowest_answer](auto&& ask) {
    // Asked while the pass runs (its answer may come after it ended).
    const auto asked = std::chrono::steady_clock::now();
    auto answer = ask();
    slowest_answer = std::max(slowest_answer, std::chrono::steady_clock::now() - asked);
    return answer;
  };
  std::optional<std::uint64_t> b_first, posts_first;
  std::uint64_t b_grown = 0, posts_grown = 0;
  while (!done) {
    auto window =
        timed([&] { return app.ipc("query_logs_window", R"({"tabId":"a","limit":100})", 120s); });
    const std::uint64_t b = timed([&] { return count_of(app, "b"); });
    const std::uint64_t posts = answered.load();
    if (window.status != 200 || !timed([&] { return half_way(app, "a", ids, true); }).value_or(false)) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    ++windows;
    if (!b_first) {
      b_first = b;
      posts_first = posts;
    } else {
      b_grown = std::max(b_grown, b - *b_first);
      posts_grown = std::max(posts_grown, posts - *posts_first);
    }
    std::this_thread::sleep_for(50ms);
  }
  pass.join();
  stop = true;
  poster.join();

  const auto answer_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(slowest_answer).count();
  RecordProperty("slowest_answer_ms", std::to_string(answer_ms));
  RecordProperty("slowest_post_ms", std::to_string(slowest_post_ms.load()));
  ASSERT_EQ(reparsed.status, 200) << reparsed.body;
  // The imported entries and the posted ones stored before it began.
  EXPECT_GE(std::stoull(reparsed.body), kEntries);
  EXPECT_GE(windows, 2u) << "no query was answered while the pass ran";
  EXPECT_GT(b_grown, 0u) << "the other tab stored nothing while the pass ran";
  EXPECT_GT(posts_grown, 0u) << "no post into the shared source was answered while the pass ran";
  EXPECT_LT(slowest_answer, kAnswerBound) << "an answer waited " << answer_ms << " ms";
  EXPECT_LT(std::chrono::milliseconds(slowest_post_ms.load()), kAnswerBound)
      << "a post into the shared source waited " << slowest_post_ms.load() << " ms";
  // Every entry ended in the new form: the imported ones by the pass, the
  // posted ones (stored meanwhile) by the listener.
  auto ends = ok_json(app, "query_tab_entries",
                      R"({"tabId":"a","ids":[")" + ids.first + R"(",")" + ids.last + R"("]})");
  ASSERT_TRUE(ends.is_array() && ends.size() == 2);
  for (const Json& e : ends)
    EXPECT_TRUE(e["entry"].contains("parsed_by")) << e.dump().substr(0, 300);
  auto newest = ok_json(app, "query_logs_window", R"({"tabId":"a","limit":1})");
  ASSERT_TRUE(newest.is_object() && newest["logs"].size() == 1);
  EXPECT_TRUE(newest["logs"][0].contains("parsed_by")) << newest.dump().substr(0, 300);

  // A stop request in the middle of a re-parse (back to unparsed lines)
  // ends the program at once: the pass stops, nothing waits for the
  // shutdown's limit.
  ok_json(app, "set_tab_pipeline", R"({"tabId":"a","pipeline":null})");
  std::thread back([&] { (void)app.ipc("reparse_tab_logs", R"({"tabId":"a"})", 300s); });
  const bool begun = brindlex::testing::eventually(
      [&] { return half_way(app, "a", ids, false, 1s).value_or(true); }, 120s);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  const auto status = app.wait_exit(60s);
  const auto took = std::chrono::steady_clock::now() - asked;
  back.join();
  ASSERT_TRUE(begun) << "the second pass was never seen under way";
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_EQ(*status, 0);
  expect_prompt_stop(app, took);
}

// REST answers of every entry of a large tab, several at once (each takes
// seconds to write): a stop request while they are written ends the
// program within kStopBound, its shutdown waiting for none of them.
TEST(Reparse, AStopDuringLargeRestAnswersEndsTheProgramAtOnce) {
  constexpr std::size_t kRestEntries = 200'000;
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ok_json(app, "create_tab", R"({"tabId":"r","name":"Large","maxLogs":1000000})");
  fill(app, "r", kRestEntries);
  const auto port = brindlex::sources::testing::free_port();
  ok_json(app, "start_mcp_server", "{\"port\":" + std::to_string(port) + "}");
  const std::string token = ok_json(app, "get_mcp_server_status")["token"].get<std::string>();

  std::atomic<int> whole{0};
  std::vector<std::thread> readers;
  for (int k = 0; k < 3; ++k)
    readers.emplace_back([&] {
      auto res = brindlex::testing::http_request(
          port, "GET", "/api/tabs/r/logs", {{"Authorization", "Bearer " + token}}, {}, 120s);
      if (res && res->status == 200) ++whole;
    });
  // Well into the answers (three of them take several seconds).
  std::this_thread::sleep_for(700ms);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  const auto status = app.wait_exit(60s);
  const auto took = std::chrono::steady_clock::now() - asked;
  for (auto& t : readers) t.join();
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_EQ(*status, 0);
  EXPECT_LT(whole.load(), 3) << "every answer was written before the stop came";
  expect_prompt_stop(app, took);
}
