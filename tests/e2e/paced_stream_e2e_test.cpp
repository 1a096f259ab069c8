// A page that is busy (it reads its event stream slowly and says when it took
// each window push) while a burst far larger than a stream's backlog bound
// arrives: it is never dropped, it gets the tab's pushes folded into few
// events, and the range it rebuilds from them is the newest rows with the
// final counts. A stream that stopped reading meanwhile is still dropped.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e.h"
#include "records/json.h"

namespace {

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::SseReader;
using namespace std::chrono_literals;

std::string quoted(const std::string& s) {
  std::string out;
  brindlex::records::append_json(out, Json(s));
  return out;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

TEST(PacedStream, ABusyPageIsNotDroppedAndEndsWithTheNewestRowsWhileAStalledStreamIs) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  auto ok = [&](const std::string& command, const std::string& args = "{}") {
    auto res = app.ipc(command, args, 30s);
    EXPECT_EQ(res.status, 200) << command << ": " << res.body;
    auto v = parse_json(res.body);
    return v.ok() ? *v : Json();
  };
  constexpr int kLines = 30'000;  // about 60 MB of rows: twice a stream's backlog bound
  ok("create_tab", R"({"tabId":"burst","maxLogs":100000})");
  const fs::path file = app.home() / "burst.log";
  {
    std::ofstream out(file);
    for (int i = 0; i < kLines; ++i) out << "line " << i << " " << std::string(2000, 'b') << "\n";
  }
  const brindlex::testing::Headers auth{{"Authorization", "Bearer " + app.token()}};
  SseReader busy;
  ASSERT_EQ(busy.open(app.port(), auth, 10s, "/events?deltas=1&ranges=1&acks=1"), 200);
  SseReader stalled;  // never reads
  ASSERT_EQ(stalled.open(app.port(), auth, 10s, "/events?deltas=1"), 200);
  // The page holds the tab's range from the first push on.
  ok("set_tab_window_range", R"({"tabId":"burst"})");
  ok("import_file_content", R"({"tabId":"burst","path":)" + quoted(file.string()) + "}");

  // The page: takes one event, is busy for a while, says it took it.
  Json range = Json::array();
  std::size_t events = 0;
  Json last;
  bool final_seen = false;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!final_seen && std::chrono::steady_clock::now() < until) {
    auto e = busy.next(5s);
    ASSERT_TRUE(e) << "the busy page's stream ended or went quiet after " << events << " events";
    if (e->name != "tab-window-range") continue;
    auto parsed = parse_json(e->data);
    ASSERT_TRUE(parsed.ok());
    const Json& d = *parsed;
    if (d["update"]["tabId"] != "burst") continue;
    ++events;
    Json next = d["prepend"];
    if (!d["base"].is_null()) {
      std::size_t at = 0;
      for (const auto& run : d["removed"]) {
        const auto from = run[0].get<std::size_t>();
        for (; at < from; ++at) next.push_back(range[at]);
        at = from + run[1].get<std::size_t>();
      }
      for (; at < range.size(); ++at) next.push_back(range[at]);
    }
    for (const auto& x : d["append"]) next.push_back(x);
    ASSERT_EQ(next.size(), d["count"].get<std::size_t>());
    range = std::move(next);
    last = d;
    final_seen = d["update"]["unfilteredTotal"] == kLines && d["size"] == kLines;
    std::this_thread::sleep_for(30ms);
    ok("ack_tab_window", R"({"tabId":"burst"})");
  }
  ASSERT_TRUE(final_seen) << "the final counts never came";
  // The newest rows, in order, ending with the last line.
  ASSERT_EQ(range.size(), last["count"].get<std::size_t>());
  ASSERT_GT(range.size(), 0u);
  const std::size_t first_line = kLines - range.size();
  for (std::size_t k = 0; k < range.size(); ++k) {
    const std::string text = range[k].dump();
    ASSERT_NE(text.find("line " + std::to_string(first_line + k) + " "), std::string::npos)
        << "row " << k;
  }
  // Folded: far fewer events than pushes, and the page's stream stayed open.
  const Json stats = ok("get_window_push_stats");
  EXPECT_GT(stats["heldBack"].get<std::uint64_t>(), 0u);
  EXPECT_LT(events, stats["pushes"].get<std::uint64_t>());
  EXPECT_TRUE(stalled.wait_closed(20s)) << "the stream that stopped reading was not dropped";
  EXPECT_FALSE(busy.wait_closed(200ms));
  EXPECT_NE(app.stdout_text().find("dropped the event stream of window main"), std::string::npos);
  ok("close_tab", R"({"tabId":"burst"})");
}

}  // namespace
