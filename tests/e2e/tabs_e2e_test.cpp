// Tabs, their sources, paging, pins, markers and aggregation, driven through
// the bridge of the real program.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "e2e/e2e.h"
#include "records/json.h"
#include "sources/support.h"
#include "text/unicode.h"

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::HttpResponse;
using brindlex::testing::SseReader;
using brindlex::testing::TcpClient;
using namespace std::chrono_literals;

namespace {

Json body_of(const HttpResponse& res) {
  auto v = parse_json(res.body);
  return v.ok() ? *v : Json("<not json: " + res.body + ">");
}

std::string error_of(const HttpResponse& res) {
  auto v = body_of(res);
  if (!v.is_object() || !v.contains("error")) return "<no error: " + res.body + ">";
  return v["error"].get<std::string>();
}

using brindlex::sources::testing::free_port;

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

// The next event called `name` (others are skipped) whose payload passes `want`.
std::optional<Json> next_event(SseReader& events, const std::string& name,
                               const std::function<bool(const Json&)>& want = nullptr,
                               std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto ev = events.next(std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()));
    if (!ev) return std::nullopt;
    if (ev->name != name) continue;
    auto v = parse_json(ev->data);
    if (!v.ok()) continue;
    if (!want || want(*v)) return *v;
  }
  return std::nullopt;
}

std::string source_json(std::uint16_t port) {
  return R"({"type":"tcp","port":)" + std::to_string(port) + "}";
}

std::string tab_args(const std::string& tab, const std::string& more = {}) {
  return R"({"tabId":")" + tab + "\"" + (more.empty() ? "" : "," + more) + "}";
}

class TabsApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app_ = new App(); }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(app_->ready()) << app_->stderr_text(); }

  static Json ok(const std::string& command, const std::string& args = "{}") {
    auto res = app_->ipc(command, args);
    EXPECT_EQ(res.status, 200) << command << " " << args << ": " << res.body;
    return body_of(res);
  }
  // A tab that keeps imported lines as they are: without a pipeline, a tab
  // detects the format of an import's first lines and parses them with it.
  static void keep_as_read(const std::string& tab) {
    ok("set_auto_detect_enabled", tab_args(tab, R"("enabled":false)"));
  }
  static std::uint64_t log_count(const std::string& tab) {
    auto stats = ok("get_tab_stats", tab_args(tab));
    return stats.is_object() ? stats["log_count"].get<std::uint64_t>() : 0;
  }

  static App* app_;
};
App* TabsApp::app_ = nullptr;

TEST_F(TabsApp, LinesFromATcpSourceArePagedPinnedMarkedAndShared) {
  auto events = app_->events();
  ASSERT_EQ(events.status(), 200);
  const std::uint16_t port = free_port();

  EXPECT_EQ(ok("create_tab", R"({"tabId":"a","name":"api"})"), nullptr);
  auto first =
      next_event(events, "tab-window-updated", [](const Json& v) { return v["tabId"] == "a"; });
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["window"]["total"], 0);

  // The first tab creates the source.
  auto res = app_->ipc("add_tab_source", tab_args("a", "\"sourceType\":" + source_json(port)));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body.rfind(R"({"id":"source_)", 0), 0u) << res.body;
  auto info = body_of(res);
  EXPECT_EQ(info["type"], "tcp");
  EXPECT_EQ(info["port"], port);
  EXPECT_EQ(info["bind_address"], "127.0.0.1");
  EXPECT_EQ(info["status"], "active");
  EXPECT_EQ(info["subscriber_count"], 1);
  auto changed = next_event(events, "source-changed");
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, "a");
  EXPECT_EQ(
      ok("check_port_available", R"({"port":)" + std::to_string(port) + R"(,"protocol":"tcp"})"),
      false);

  {
    TcpClient client(port);
    std::string lines;
    for (int i = 0; i < 5; ++i)
      lines += R"({"level":"info","message":"line )" + std::to_string(i) + "\"}\n";
    ASSERT_TRUE(client.send(lines));
    ASSERT_TRUE(eventually([&] { return log_count("a") == 5; })) << log_count("a");
  }
  auto pushed = next_event(events, "tab-window-updated", [](const Json& v) {
    return v["tabId"] == "a" && v["window"]["total"] == 5;
  });
  ASSERT_TRUE(pushed);
  EXPECT_EQ((*pushed)["unfilteredTotal"], 5);

  // Pages: newest two, then the two before them.
  auto page = ok("query_logs_window", tab_args("a", R"("limit":2)"));
  ASSERT_EQ(page["logs"].size(), 2u);
  EXPECT_EQ(page["logs"][1]["Json"]["value"]["message"], "line 4");
  EXPECT_EQ(page["has_more_before"], true);
  auto older =
      ok("query_logs_window",
         tab_args("a", R"("limit":2,"direction":"before","anchorId":)" + page["first_id"].dump()));
  ASSERT_EQ(older["logs"].size(), 2u);
  EXPECT_EQ(older["logs"][0]["Json"]["value"]["message"], "line 1");
  auto found = ok("query_logs_window", tab_args("a", R"("query":"  “line 3”  ")"));
  ASSERT_EQ(found["logs"].size(), 1u) << found.dump();
  EXPECT_EQ(found["total"], 1);

  // Pins and markers.
  const std::string id = page["logs"][0]["id"];
  EXPECT_EQ(ok("toggle_tab_pin", tab_args("a", R"("logId":")" + id + "\"")), true);
  EXPECT_EQ(ok("get_tab_pinned_ids", tab_args("a")), Json::array({id}));
  EXPECT_EQ(ok("toggle_tab_pin", tab_args("a", R"("logId":")" + id + "\"")), false);
  EXPECT_EQ(ok("get_tab_pinned_ids", tab_args("a")), Json::array());
  res = app_->ipc("add_tab_marker",
                  tab_args("a", R"("label":"deploy","insertedAfterLogId":")" + id + "\""));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body.rfind(R"({"id":"marker-a-1","label":"deploy","createdAt":")", 0), 0u)
      << res.body;
  auto marker = body_of(res);
  EXPECT_EQ(marker["color"], nullptr);
  EXPECT_EQ(marker["insertedAfterLogId"], id);
  EXPECT_EQ(ok("update_tab_marker", tab_args("a", R"("markerId":"marker-a-1","color":"red")")),
            nullptr);
  auto markers = ok("list_tab_markers", tab_args("a"));
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0]["label"], "deploy");
  EXPECT_EQ(markers[0]["color"], "red");
  EXPECT_EQ(ok("remove_tab_marker", tab_args("a", R"("markerId":"marker-a-1")")), nullptr);
  EXPECT_EQ(ok("list_tab_markers", tab_args("a")), Json::array());

  // A second tab joins the same listener; a source without bind_address is
  // the one on 127.0.0.1.
  ok("create_tab", R"({"tabId":"b"})");
  auto joined = ok("add_tab_source",
                   tab_args("b", R"("sourceType":{"type":"tcp","port":)" + std::to_string(port) +
                                     R"(,"bind_address":"127.0.0.1"})"));
  EXPECT_EQ(joined["id"], info["id"]);
  EXPECT_EQ(joined["subscriber_count"], 2);
  auto all = ok("get_all_tab_sources");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], "a");
  EXPECT_EQ(all[0]["name"], "api");
  EXPECT_EQ(all[1]["name"], "Untitled Tab");
  EXPECT_EQ(all[1]["stats"]["source_count"], 1);
  EXPECT_EQ(all[1]["sources"][0]["id"], info["id"]);
  {
    TcpClient client(port);
    ASSERT_TRUE(client.send("shared line\n"));
    ASSERT_TRUE(eventually([&] { return log_count("a") == 6 && log_count("b") == 1; }));
  }
  auto b_logs = ok("get_tab_logs", tab_args("b"));
  ASSERT_EQ(b_logs.size(), 1u);
  EXPECT_EQ(b_logs[0]["Plain"], "shared line");
  EXPECT_TRUE(b_logs[0]["id"].is_string());

  // Closing both stops the listener and frees the port.
  EXPECT_EQ(ok("close_tab", tab_args("a")), nullptr);
  EXPECT_EQ(ok("list_tab_sources", tab_args("b"))[0]["subscriber_count"], 1);
  EXPECT_EQ(ok("check_port_available", R"({"port":)" + std::to_string(port) + "}"), false);
  EXPECT_EQ(ok("close_tab", tab_args("b")), nullptr);
  EXPECT_TRUE(eventually([&] {
    return ok("check_port_available", R"({"port":)" + std::to_string(port) + "}") == true;
  }));
  EXPECT_EQ(ok("list_tabs"), Json::array());
}

TEST_F(TabsApp, ErrorsNameTheirCause) {
  ok("create_tab", R"({"tabId":"e1","name":"build"})");
  const std::string missing = (app_->home() / "no-such-file.log").string();
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"create_tab", R"({"tabId":"e1","name":"other"})", "Tab e1 already exists"},
      {"create_tab", R"({"tabId":"e2","name":" Build "})", "Tab name ' Build ' already exists"},
      {"close_tab", tab_args("nope"), "Tab nope not found"},
      {"set_tab_name", tab_args("nope", R"("name":"build")"), "Tab nope not found"},
      {"get_tab_stats", tab_args("nope"), "Tab nope not found"},
      {"get_tab_logs", tab_args("nope"), "Tab nope not found"},
      {"set_tab_log_limit", tab_args("nope", R"("limit":5)"), "Tab nope not found"},
      {"set_tab_pipeline", tab_args("nope", R"("pipeline":null)"), "Tab nope not found"},
      {"set_hidden_fields", tab_args("nope", R"("fields":[])"), "Tab nope not found"},
      {"add_tab_source", tab_args("nope", R"("sourceType":{"type":"tcp","port":1})"),
       "Tab nope not found"},
      {"import_file_content", tab_args("e1", R"("path":")" + missing + "\""),
       "Failed to read file '" + missing + "': No such file or directory"},
      {"query_logs_window", tab_args("nope"), "failed to get tab window: Tab nope not found"},
      {"update_tab_marker", tab_args("e1", R"("markerId":"m9")"), "Marker m9 not found"},
      {"remove_tab_marker", tab_args("e1", R"("markerId":"m9")"), "Marker m9 not found"},
      {"set_tab_pipe_logs", tab_args("e1", R"("enabled":true,"path":null)"),
       "A file path is needed to turn on log piping"},
      // Arguments are refused before the body runs.
      {"set_tab_log_limit", tab_args("e1", R"("limit":-1)"),
       "invalid args `limit` for command `set_tab_log_limit`: invalid value: integer `-1`, "
       "expected u64"},
      {"create_tab", R"({"tabId":"e3","maxLogs":"many"})",
       "invalid args `maxLogs` for command `create_tab`: invalid type: string \"many\", expected "
       "u64"},
      {"add_tab_source", tab_args("e1", R"("sourceType":{"type":"smtp","port":25})"),
       "invalid args `sourceType` for command `add_tab_source`: unknown variant `smtp`, expected "
       "one of `tcp`, `udp`, `http`, `file`"},
      {"aggregate_fields", tab_args("e1"),
       "invalid args `messageField` for command `aggregate_fields`: missing required key"},
  };
  for (const auto& c : cases) {
    auto res = app_->ipc(c.command, c.args);
    EXPECT_NE(res.status, 200) << c.command << " " << c.args;
    EXPECT_EQ(error_of(res), c.error) << c.command << " " << c.args;
  }
  // Nothing was created by the failures.
  EXPECT_EQ(ok("list_tabs"), Json::array({"e1"}));
  // A file that is not there is no failure: the source waits for it and its
  // status says why it reads nothing.
  const std::string file_source = R"("sourceType":{"type":"file","path":")" + missing + "\"}";
  const Json waiting = {{"error", {{"message", "File does not exist: " + missing}}}};
  EXPECT_EQ(ok("add_tab_source", tab_args("e1", file_source))["status"], waiting);
  EXPECT_EQ(ok("list_tab_sources", tab_args("e1"))[0]["status"], waiting);
  ok("remove_tab_source", tab_args("e1", file_source));
  EXPECT_NE(app_->ipc("set_tab_log_limit", tab_args("e1", R"("limit":1.5)")).status, 200);
  // A tab that does not exist is answered from the (empty) app-level store.
  EXPECT_EQ(ok("aggregate_fields", tab_args("nope", R"("messageField":"message")")),
            Json::object());
  ok("close_tab", tab_args("e1"));
}

// A line that is not valid UTF-8 (a Latin-1 line) is kept with U+FFFD for
// each ill-formed sequence, over a TCP source and from an imported file.
TEST_F(TabsApp, LinesThatAreNotUtf8AreKeptOverTcpAndImport) {
  const std::string R = "\xef\xbf\xbd";
  const std::uint16_t port = free_port();
  ok("create_tab", R"({"tabId":"u8","name":"latin"})");
  auto res = app_->ipc("add_tab_source", tab_args("u8", "\"sourceType\":" + source_json(port)));
  ASSERT_EQ(res.status, 200) << res.body;
  {
    TcpClient client(port);
    ASSERT_TRUE(client.send("before\ncaf\xe9 cr\xe8me\n\xff\xfe\nafter\n"));
    ASSERT_TRUE(eventually([&] { return log_count("u8") == 4; })) << log_count("u8");
  }
  const fs::path file = app_->home() / "latin1.log";
  {
    std::ofstream out(file, std::ios::binary);
    out << "import one\nna\xefve\nimport three\n";
  }
  EXPECT_EQ(ok("import_file_content", tab_args("u8", R"("path":")" + file.string() + "\"")), 3);
  ASSERT_TRUE(eventually([&] { return log_count("u8") == 7; })) << log_count("u8");
  std::vector<std::string> got;
  for (const auto& e : ok("get_tab_logs", tab_args("u8"))) got.push_back(e["Plain"].get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{"before", "caf" + R + " cr" + R + "me", R + R, "after",
                                           "import one", "na" + R + "ve", "import three"}));
}

// The newest part of a file: the whole lines among the last bytes before
// the given end (a line the part starts inside of is left out).
TEST_F(TabsApp, ImportOfTheNewestPartTakesItsWholeLines) {
  ok("create_tab", R"({"tabId":"np","maxLogs":100})");
  keep_as_read("np");
  const fs::path file = app_->home() / "newest.log";
  // Lines of 8 bytes: "line 00\n" … "line 09\n" (80 bytes).
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 10; ++i) out << "line 0" << i << "\n";
  }
  const std::string path = "\"path\":\"" + file.string() + "\"";
  struct Case {
    std::string args;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      // The last 20 bytes start inside "line 07": 08 and 09.
      {path + R"(,"newestBytes":20)", {"line 08", "line 09"}},
      // At a line's start: that line too.
      {path + R"(,"newestBytes":24)", {"line 07", "line 08", "line 09"}},
      // Up to where the tailing began (byte 64: before "line 08").
      {path + R"(,"newestBytes":20,"endAt":64)", {"line 06", "line 07"}},
      // More than the file holds: all of it, up to its size.
      {path + R"(,"newestBytes":1000,"endAt":100000)",
       {"line 00", "line 01", "line 02", "line 03", "line 04", "line 05", "line 06", "line 07",
        "line 08", "line 09"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ok("clear_tab_logs", tab_args("np", R"("keepPinned":false)"));
    ASSERT_TRUE(eventually([&] { return log_count("np") == 0; }));
    EXPECT_EQ(ok("import_file_content", tab_args("np", c.args)), c.lines.size());
    ASSERT_TRUE(eventually([&] { return log_count("np") == c.lines.size(); })) << log_count("np");
    std::vector<std::string> got;
    for (const auto& e : ok("get_tab_logs", tab_args("np"))) got.push_back(e["Plain"].get<std::string>());
    EXPECT_EQ(got, c.lines);
  }
}

// A tab that keeps fewer entries than the import holds is sent only the
// lines it keeps, read from the file's end (the answer counts the lines
// sent): it ends as if it had read them all and evicted the oldest, with a
// multiline rule counting groups, the oldest kept group whole. A tab without
// a pipeline that detects formats detects the format from the newest lines
// it keeps first, and counts its entries by the rule of the pipeline found.
TEST_F(TabsApp, AnImportSendsOnlyTheLinesTheTabKeeps) {
  const fs::path file = app_->home() / "keep.log";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 10; ++i) out << "line 0" << i << "\n  at 0" << i << "\n\n";
  }
  // The sample Spring Boot log 30 times: 18 lines, 13 entries, the tenth
  // with a trace of five lines.
  const fs::path spring = app_->home() / "spring.log";
  {
    std::ifstream in(fs::path(BRINDLEX_EXAMPLES_DIR) / "spring_boot.log", std::ios::binary);
    const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(sample.empty());
    std::ofstream out(spring, std::ios::binary);
    for (int i = 0; i < 30; ++i) out << sample;
  }
  const std::string path = "\"path\":\"" + file.string() + "\"";
  struct Case {
    std::string tab, pipeline, args;
    std::uint64_t sent;
    std::vector<std::string> first;  // what the oldest kept entry holds
    std::size_t kept;
    std::string newest = "at 09";    // what the newest entry holds
    bool detect = false;             // the tab detects formats (no pipeline given)
    std::string parsed_by;           // every kept entry's parser (empty: none)
  };
  const std::string rule =
      R"({"id":"7b0d3c1e-1111-4222-8333-444455556667","name":"groups","steps":[],)"
      R"("multilineRule":{"startPattern":"^line","patternType":"regex"}})";
  const std::vector<Case> cases = {
      {"k1", "", path, 3, {"at 08"}, 3},
      {"k2", rule, path, 6, {"line 07", "at 07"}, 3},
      // The newest part of the file (from inside "line 05"), then the lines
      // the tab keeps of it.
      {"k3", rule, path + R"(,"newestBytes":80,"endAt":100000)", 6, {"line 07", "at 07"}, 3},
      // The last four entries: the one with the trace (six lines) and three.
      {"k4", "", "\"path\":\"" + spring.string() + "\"", 9,
       {"Servlet.service() for servlet", "unknown currency: XTS",
        "at org.springframework.web.servlet.FrameworkServlet.service"},
       4, "LedgerPool - Shutdown completed.", true, "Java - Spring Boot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    ok("create_tab", R"({"tabId":")" + c.tab + R"(","maxLogs":)" + std::to_string(c.kept) + "}");
    if (!c.detect) keep_as_read(c.tab);
    if (!c.pipeline.empty()) ok("set_tab_pipeline", tab_args(c.tab, R"("pipeline":)" + c.pipeline));
    EXPECT_EQ(ok("import_file_content", tab_args(c.tab, c.args)), c.sent);
    ASSERT_TRUE(eventually([&] {
      auto logs = ok("get_tab_logs", tab_args(c.tab));
      return logs.size() == c.kept && logs.back().dump().find(c.newest) != std::string::npos;
    })) << log_count(c.tab);
    const Json logs = ok("get_tab_logs", tab_args(c.tab));
    const std::string oldest = logs[0].dump();
    for (const auto& part : c.first) EXPECT_NE(oldest.find(part), std::string::npos) << oldest;
    if (!c.parsed_by.empty()) {
      for (const auto& entry : logs) EXPECT_EQ(entry.value("parsed_by_name", ""), c.parsed_by) << entry.dump();
      EXPECT_EQ(ok("get_auto_detect_status", tab_args(c.tab))["type"], "completed");
    }
    ok("close_tab", tab_args(c.tab));
  }
}

TEST_F(TabsApp, ImportLimitsClearsAndAggregates) {
  auto events = app_->events();
  ok("create_tab", R"({"tabId":"i","maxLogs":100})");
  keep_as_read("i");
  const fs::path file = app_->home() / "import.log";
  {
    std::ofstream out(file, std::ios::binary);
    out << "{\"svc\":\"a\",\"message\":\"one\"}\r\n\r\n   \n"
        << "{\"svc\":\"a\",\"message\":\"two\"}\n"
        << "  {\"svc\":\"b\",\"message\":\"three\"}  \n"
        << "{\"svc\":\"b\",\"message\":\"four\"}";
  }
  EXPECT_EQ(ok("import_file_content", tab_args("i", R"("path":")" + file.string() + "\"")), 4);
  ASSERT_TRUE(eventually([&] { return log_count("i") == 4; }));
  auto logs = ok("get_tab_logs", tab_args("i"));
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0]["Json"]["raw"], R"({"svc":"a","message":"one"})");
  // As every reader frames a line: its leading white space stays.
  EXPECT_EQ(logs[2]["Json"]["raw"], R"(  {"svc":"b","message":"three"})");

  // Plain aggregation is cached; a filtered one never replaces the cache.
  auto plain = ok("aggregate_fields", tab_args("i", R"("messageField":"message")"));
  ASSERT_TRUE(plain.contains("svc")) << plain.dump();
  EXPECT_EQ(plain["svc"].size(), 2u);
  EXPECT_EQ(plain["svc"][0]["count"], 2);
  // The message field is listed, never counted.
  EXPECT_EQ(plain["message"], Json::array()) << plain.dump();
  auto filtered =
      ok("aggregate_fields", tab_args("i", R"("messageField":"message","query":"svc:b")"));
  EXPECT_EQ(filtered["svc"], Json::parse(R"([{"count":2,"value":"b"}])")) << filtered.dump();
  EXPECT_EQ(ok("aggregate_fields", tab_args("i", R"("messageField":"message","query":"")")), plain);

  // Hiding a field re-aggregates and tells the front end (after the count
  // of the import's first entries, which has it).
  EXPECT_EQ(ok("set_hidden_fields", tab_args("i", R"("fields":["svc","svc"])")), nullptr);
  auto agg = next_event(events, "fields-aggregated", [](const Json& v) {
    return v["tabId"] == "i" && !v["fields"].contains("svc");
  });
  ASSERT_TRUE(agg);
  EXPECT_TRUE((*agg)["fields"].contains("message"));

  // A lower limit evicts the oldest unpinned entries and reports them; the
  // pinned one is kept beside the limit.
  const std::string oldest = logs[0]["id"], second = logs[1]["id"];
  ok("toggle_tab_pin", tab_args("i", R"("logId":")" + oldest + "\""));
  auto evicted = ok("set_tab_log_limit", tab_args("i", R"("limit":2)"));
  EXPECT_EQ(evicted, Json::array({second}));
  EXPECT_EQ(log_count("i"), 3u);

  // Clearing with pins kept reports what went; without, everything goes.
  EXPECT_EQ(ok("clear_tab_logs", tab_args("i", R"("keepPinned":true)")),
            Json::array({logs[2]["id"], logs[3]["id"]}));
  EXPECT_EQ(ok("get_tab_logs", tab_args("i"))[0]["id"], oldest);
  EXPECT_EQ(ok("clear_tab_logs", tab_args("i", R"("keepPinned":false)")), Json::array({oldest}));
  EXPECT_EQ(log_count("i"), 0u);
  ok("close_tab", tab_args("i"));
}

TEST_F(TabsApp, PipelinesOrderAndReparse) {
  ok("create_tab", R"({"tabId":"p1","name":"web"})");
  ok("create_tab", R"({"tabId":"p2"})");
  keep_as_read("p1");
  EXPECT_EQ(ok("set_tab_order", R"({"order":["p2","ghost","p1","p2"]})"), nullptr);
  EXPECT_EQ(ok("list_tabs"), Json::array({"p2", "p1"}));
  EXPECT_EQ(ok("set_tab_name", tab_args("p2", R"("name":" WEB2 ")")), nullptr);
  EXPECT_EQ(ok("get_all_tab_sources")[0]["name"], " WEB2 ");

  const std::string line =
      R"(127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] "GET /apache_pb.gif HTTP/1.0" 200 2326 "http://www.example.com/start.html" "Mozilla/4.08")";
  const fs::path file = app_->home() / "access.log";
  { std::ofstream(file) << line << "\n"; }
  ok("import_file_content", tab_args("p1", R"("path":")" + file.string() + "\""));
  ASSERT_TRUE(eventually([&] { return log_count("p1") == 1; }));
  EXPECT_TRUE(ok("get_tab_logs", tab_args("p1"))[0].contains("Plain"));

  // The built-in Apache processor, named twice, plus one unknown id.
  EXPECT_EQ(ok("set_tab_pipeline",
               tab_args("p1", R"("pipeline":{"id":"7b0d3c1e-1111-4222-8333-444455556666",)"
                              R"("steps":[{"processorId":"00000000-0000-0000-0000-000000000003"},)"
                              R"({"processorId":"00000000-0000-0000-0000-000000000003"},)"
                              R"({"processorId":"9a9a9a9a-0000-4000-8000-000000000000"}]})")),
            nullptr);
  EXPECT_EQ(ok("reparse_tab_logs", tab_args("p1")), 1);
  auto entry = ok("get_tab_logs", tab_args("p1"))[0];
  ASSERT_TRUE(entry.contains("Structured")) << entry.dump();
  EXPECT_EQ(entry["Structured"]["raw"], line);

  EXPECT_EQ(ok("set_tab_pipeline", tab_args("p1", R"("pipeline":null)")), nullptr);
  EXPECT_EQ(ok("reparse_tab_logs", tab_args("p1")), 1);
  EXPECT_TRUE(ok("get_tab_logs", tab_args("p1"))[0].contains("Plain"));

  auto memory = ok("get_detailed_memory_stats");
  ASSERT_EQ(memory["tabs"].size(), 2u);
  EXPECT_EQ(memory["tabs"][1]["tabId"], "p1");
  EXPECT_EQ(memory["tabs"][1]["logCount"], 1);
  ok("close_tab", tab_args("p1"));
  ok("close_tab", tab_args("p2"));
}

TEST_F(TabsApp, AppLevelListenersFeedTheAppStore) {
  auto events = app_->events();
  const std::uint16_t tcp = free_port(), udp = free_port(SOCK_DGRAM);
  EXPECT_EQ(ok("restart_listeners", R"({"tcpPort":)" + std::to_string(tcp) + R"(,"udpPort":)" +
                                        std::to_string(udp) + "}"),
            nullptr);
  auto cleared = next_event(events, "fields-aggregated");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, Json::parse(R"({"tabId":null,"fields":{}})"));
  {
    TcpClient client(tcp);
    ASSERT_TRUE(client.send("app line one\napp line two\n"));
    ASSERT_TRUE(eventually([&] { return ok("get_logs").size() == 2; }));
  }
  const std::string keep = ok("get_logs")[0]["id"];
  EXPECT_EQ(ok("toggle_pin", R"({"logId":")" + keep + "\"}"), true);
  // An empty argument object pages the app-level store.
  auto page = ok("query_logs_window");
  ASSERT_EQ(page["logs"].size(), 2u);
  EXPECT_EQ(page["logs"][1]["Raw"], "app line two");

  // clear_logs keeps pinned entries.
  EXPECT_EQ(ok("clear_logs"), nullptr);
  auto left = ok("get_logs");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], keep);

  // A second restart on other ports frees the first ones; a client that
  // connected before keeps delivering.
  TcpClient early(tcp);
  ASSERT_TRUE(early.send("before restart\n"));
  ASSERT_TRUE(eventually([&] { return ok("get_logs").size() == 2; }));
  const std::uint16_t tcp2 = free_port(), udp2 = free_port(SOCK_DGRAM);
  ok("restart_listeners",
     R"({"tcpPort":)" + std::to_string(tcp2) + R"(,"udpPort":)" + std::to_string(udp2) + "}");
  EXPECT_TRUE(eventually([&] {
    return ok("check_port_available", R"({"port":)" + std::to_string(tcp) + "}") == true;
  }));
  EXPECT_EQ(
      ok("check_port_available", R"({"port":)" + std::to_string(tcp2) + R"(,"protocol":"tcp"})"),
      false);
  ASSERT_EQ(ok("get_logs").size(), 1u);  // the pinned entry
  ASSERT_TRUE(early.send("after restart\n"));
  ASSERT_TRUE(eventually([&] { return ok("get_logs").size() == 2; }));
  EXPECT_EQ(ok("get_logs")[1]["Raw"], "after restart");
}

}  // namespace

namespace {

TEST_F(TabsApp, QueriesGuardsPipingAndSourceRemoval) {
  auto events = app_->events();
  ok("create_tab", R"({"tabId":"q"})");
  keep_as_read("q");
  const fs::path file = app_->home() / "q.log";
  {
    std::ofstream out(file);
    for (int i = 0; i < 6; ++i)
      out << R"({"level":")" << (i % 2 ? "error" : "info") << R"(","message":"m)" << i << "\"}\n";
  }
  ok("import_file_content", tab_args("q", R"("path":")" + file.string() + "\""));
  ASSERT_TRUE(eventually([&] { return log_count("q") == 6; }));

  // A query (typographic quotes straightened) filters the pushed window.
  EXPECT_EQ(ok("set_tab_query", tab_args("q", R"("query":" level:“error” ","fieldFilters":null)")),
            nullptr);
  auto pushed = next_event(events, "tab-window-updated", [](const Json& v) {
    return v["tabId"] == "q" && v["window"]["total"] == 3;
  });
  ASSERT_TRUE(pushed);
  EXPECT_EQ((*pushed)["unfilteredTotal"], 6);
  EXPECT_EQ(
      ok("set_tab_query", tab_args("q", R"("fieldFilters":[{"field":"level","values":["info"]}])")),
      nullptr);
  pushed = next_event(events, "tab-window-updated", [](const Json& v) {
    return v["tabId"] == "q" && v["window"]["logs"].size() == 3 &&
           v["window"]["logs"][0]["Json"]["value"]["level"] == "info";
  });
  ASSERT_TRUE(pushed);
  auto page =
      ok("query_logs_window",
         tab_args("q", R"("fieldFilters":[{"field":"level","values":["error"]}],"limit":2)"));
  EXPECT_EQ(page["logs"].size(), 2u);
  EXPECT_EQ(page["has_more_before"], true);
  ok("set_tab_query", tab_args("q"));

  // Guarded entries survive a lower limit; pins are cleared in one call.
  auto logs = ok("get_tab_logs", tab_args("q"));
  const std::string guarded = logs[0]["id"];
  EXPECT_EQ(ok("set_tab_viewport_guard",
               tab_args("q", R"("logIds":[")" + guarded + R"("],"paused":false)")),
            nullptr);
  auto evicted = ok("set_tab_log_limit", tab_args("q", R"("limit":3)"));
  EXPECT_EQ(evicted.size(), 3u);
  EXPECT_EQ(ok("get_tab_logs", tab_args("q"))[0]["id"], guarded);
  ok("toggle_tab_pin", tab_args("q", R"("logId":")" + guarded + "\""));
  EXPECT_EQ(ok("clear_tab_pins", tab_args("q")), nullptr);
  EXPECT_EQ(ok("get_tab_pinned_ids", tab_args("q")), Json::array());

  // Piping writes new lines to the named file; switching off needs no path.
  const fs::path piped = app_->home() / "q-piped.log";
  EXPECT_EQ(
      ok("set_tab_pipe_logs", tab_args("q", R"("enabled":true,"path":")" + piped.string() + "\"")),
      nullptr);
  const fs::path more = app_->home() / "q-more.log";
  { std::ofstream(more) << "piped line\n"; }
  ok("import_file_content", tab_args("q", R"("path":")" + more.string() + "\""));
  // The line travels through the tab's listener: switching off only once it
  // was written, or the switch may come first.
  EXPECT_TRUE(eventually([&] {
    std::ifstream in(piped);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("] piped line") != std::string::npos;
  }));
  EXPECT_EQ(ok("set_tab_pipe_logs", tab_args("q", R"("enabled":false,"path":null)")), nullptr);

  // Removing a source the manager no longer holds still succeeds and tells
  // the front end.
  const std::uint16_t port = free_port();
  ok("add_tab_source", tab_args("q", "\"sourceType\":" + source_json(port)));
  EXPECT_EQ(ok("get_tab_stats", tab_args("q"))["source_count"], 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ok("remove_tab_source", tab_args("q", "\"sourceType\":" + source_json(port))),
              nullptr);
    auto changed = next_event(events, "source-changed");
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, "q");
  }
  EXPECT_EQ(ok("get_tab_stats", tab_args("q"))["source_count"], 0);
  EXPECT_EQ(ok("list_tab_sources", tab_args("q")), Json::array());

  // The app-level aggregation cache and the shared interval.
  EXPECT_EQ(ok("set_aggregation_interval", R"({"seconds":0})"), nullptr);
  // The program's own log lines refresh the cache too, so a line logged
  // between the two calls may change it: the pair is asked again until they
  // meet (bounded).
  EXPECT_TRUE(eventually([&] {
    return ok("aggregate_fields", R"({"messageField":"message"})") == ok("get_aggregated_fields");
  }));
  EXPECT_EQ(ok("set_aggregation_interval", R"({"seconds":5})"), nullptr);
  ok("close_tab", tab_args("q"));
}

}  // namespace

namespace {

// The front end restarts a source by removing and adding it again at once.
TEST_F(TabsApp, ASourceRemovedAndAddedAgainAtOnceStarts) {
  ok("create_tab", R"({"tabId":"r"})");
  for (const char* kind : {"tcp", "udp", "http"}) {
    const std::uint16_t port = free_port(std::string(kind) == "udp" ? SOCK_DGRAM : SOCK_STREAM);
    const std::string source =
        R"({"type":")" + std::string(kind) + R"(","port":)" + std::to_string(port) + "}";
    for (int round = 0; round < 3; ++round) {
      auto added = app_->ipc("add_tab_source", tab_args("r", "\"sourceType\":" + source));
      ASSERT_EQ(added.status, 200) << kind << " round " << round << ": " << added.body;
      ok("remove_tab_source", tab_args("r", "\"sourceType\":" + source));
    }
  }
  ok("close_tab", tab_args("r"));
}

// A file is read a block at a time: lines that cross the blocks, CR LF
// endings, white space and characters cut by a block's end import as they
// are (without the line end and trailing white space); a file with a byte that is not UTF-8 at its
// very end imports nothing; a tab keeps the newest of more lines than its limit; and closing the
// tab ends an import that is still running, with the error of a closed tab.
TEST_F(TabsApp, ImportsReadInBlocksKeepTheNewestAndEndWhenTheTabCloses) {
  constexpr std::size_t kBlock = 1 << 20;
  ok("create_tab", R"({"tabId":"big","maxLogs":100})");
  keep_as_read("big");
  std::vector<std::string> lines;
  {
    std::ofstream out(app_->home() / "blocks.log", std::ios::binary);
    std::size_t written = 0;
    auto put = [&](const std::string& line, const std::string& end) {
      out << line << end;
      written += line.size() + end.size();
      // As every reader frames it: trailing white space goes, leading stays.
      const std::string_view framed = brindlex::text::trim_end(line);
      if (!framed.empty()) lines.emplace_back(framed);
    };
    int n = 0;
    while (written < 3 * kBlock) {
      // A two-byte character right across the next block's start.
      const std::size_t next = (written / kBlock + 1) * kBlock;
      if (next - written < 200 && next - written > 10) {
        put(std::string(next - written - 4, 'a') + "caf\u00e9", "\n");
        continue;
      }
      switch (n++ % 5) {
        case 0:
          put("line " + std::to_string(n) + " \"quoted\" \u2713", "\r\n");
          break;
        case 1:
          put("   ", "\n");
          break;
        case 2:
          put(std::string(50'000 + n % 7, 'x') + " long " + std::to_string(n), "\n");
          break;
        default:
          put("  padded " + std::to_string(n) + "\t", "\n");
          break;
      }
    }
    out << "the last line without an end";
    lines.emplace_back("the last line without an end");
  }
  // Read whole into a tab that keeps every line (the reads cut the file at
  // its blocks), and into one that keeps 100, which is sent only those.
  ok("create_tab", R"({"tabId":"all","maxLogs":100000})");
  keep_as_read("all");
  for (const auto& [tab, kept] : {std::pair<std::string, std::size_t>{"all", lines.size()}, {"big", 100}}) {
    SCOPED_TRACE(tab);
    EXPECT_EQ(ok("import_file_content",
                 tab_args(tab, R"("path":")" + (app_->home() / "blocks.log").string() + "\"")),
              kept);
    ASSERT_TRUE(eventually([&] {
      auto logs = ok("get_tab_logs", tab_args(tab));
      return logs.is_array() && !logs.empty() && logs.back().contains("Plain") &&
             logs.back()["Plain"] == lines.back();
    }));
    auto logs = ok("get_tab_logs", tab_args(tab));
    ASSERT_GT(lines.size(), 100u);
    ASSERT_EQ(logs.size(), kept);
    for (std::size_t k = 0; k < logs.size(); ++k)
      ASSERT_EQ(logs[k]["Plain"], lines[lines.size() - logs.size() + k]) << k;
    ok("close_tab", tab_args(tab));
  }

  // A byte that is not UTF-8 at the end of a file of several blocks: every
  // line is imported (the tab keeps them all), the broken sequence as U+FFFD.
  ok("create_tab", R"({"tabId":"bad","maxLogs":100000})");
  {
    std::ofstream out(app_->home() / "bad.log", std::ios::binary);
    for (int k = 0; k < 40'000; ++k) out << "good line " << k << "\n";
    out << "bad \xC3";
  }
  EXPECT_EQ(ok("import_file_content",
               tab_args("bad", R"("path":")" + (app_->home() / "bad.log").string() + "\"")),
            40'001);
  ASSERT_TRUE(eventually([&] {
    auto logs = ok("get_tab_logs", tab_args("bad"));
    return logs.is_array() && !logs.empty() && logs.back().contains("Plain") &&
           logs.back()["Plain"] == "bad \xEF\xBF\xBD";
  }));
  ok("close_tab", tab_args("bad"));

  // Closing the tab while its import runs ends the import (the tab keeps
  // every line, so the import reads the whole file).
  ok("create_tab", R"({"tabId":"closing","maxLogs":1000000})");
  {
    std::ofstream out(app_->home() / "many.log", std::ios::binary);
    for (int k = 0; k < 1'000'000; ++k) out << "l" << k % 10 << "\n";
  }
  HttpResponse running;
  std::thread importer([&] {
    running = app_->ipc("import_file_content",
                        tab_args("closing", R"("path":")" + (app_->home() / "many.log").string() + "\""),
                        std::chrono::seconds(120));
  });
  ASSERT_TRUE(eventually([&] { return log_count("closing") > 0; }));
  ok("close_tab", tab_args("closing"));
  importer.join();
  EXPECT_EQ(error_of(running), "Failed to push log to tab closing: sending on a closed channel");
}

}  // namespace
