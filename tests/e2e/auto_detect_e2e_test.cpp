// Per-tab format auto-detection through the bridge of the real program: a tab
// without a pipeline collects samples from a TCP source and says when it is
// ready; a detection run settles on a built-in processor, saves and applies a
// pipeline and re-parses the tab; a run that finds nothing fails with its
// text, and a retry with an LLM service (a fake on loopback) writes a
// processor that is saved and applied.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "app/format_picks.h"
#include "e2e/e2e.h"
#include "llm/fake_llm.h"
#include "records/json.h"
#include "sources/support.h"

using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::sources::testing::free_port;
using brindlex::testing::App;
using brindlex::testing::TcpClient;
using brindlex::testing::FakeLlm;
using brindlex::testing::FakeReply;
using brindlex::testing::HttpResponse;
using brindlex::testing::SseReader;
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

struct Event {
  std::string name;
  Json data;
  // The status type of "auto-detect-status-changed", else empty.
  std::string status_type() const {
    if (!data.contains("status") || !data["status"].is_object()) return {};
    return data["status"].value("type", std::string());
  }
};

// Reads events until one passes `last` (or the time-out); every auto-detect
// event of `tab` read on the way, in order, `last` included.
std::vector<Event> detect_events_until(SseReader& events, const std::string& tab,
                                       const std::function<bool(const Event&)>& last,
                                       std::chrono::milliseconds limit = 60s) {
  std::vector<Event> seen;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto ev = events.next(std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()));
    if (!ev) break;
    if (!ev->name.starts_with("auto-detect")) continue;
    auto v = parse_json(ev->data);
    if (!v.ok() || !v->is_object() || (*v)["tabId"] != tab) continue;
    seen.push_back({ev->name, *v});
    if (last(seen.back())) break;
  }
  return seen;
}

class AutoDetectApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeLlm(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    app_ = std::make_unique<App>();
    ASSERT_TRUE(app_->ready()) << app_->stderr_text();
  }

  Json ok(const std::string& command, const std::string& args = "{}") {
    auto res = app_->ipc(command, args, 120s);
    EXPECT_EQ(res.status, 200) << command << " " << args << ": " << res.body;
    return body_of(res);
  }
  static std::string tab_args(const std::string& tab, const std::string& more = {}) {
    return R"({"tabId":")" + tab + "\"" + (more.empty() ? "" : "," + more) + "}";
  }
  Json status(const std::string& tab) { return ok("get_auto_detect_status", tab_args(tab)); }
  // The newest entry of the tab.
  Json newest(const std::string& tab) {
    auto page = ok("query_logs_window", tab_args(tab, R"("limit":1)"));
    if (!page.is_object() || !page["logs"].is_array() || page["logs"].size() != 1) return nullptr;
    return page["logs"][0];
  }
  // The names of the auto-detect events in order, each status change with
  // its status type ("auto-detect-status-changed:analyzing").
  static std::vector<std::string> sequence_of(const std::vector<Event>& seen) {
    std::vector<std::string> out;
    for (const auto& e : seen)
      out.push_back(e.status_type().empty() ? e.name : e.name + ":" + e.status_type());
    return out;
  }

  // A tab without a pipeline fed `lines` over a new TCP source; true once the
  // tab announced it is ready with as many samples as lines.
  bool feed_until_ready(SseReader& events, const std::string& tab,
                        const std::vector<std::string>& lines) {
    const std::uint16_t port = free_port();
    ok("create_tab", R"({"tabId":")" + tab + R"("})");
    auto added = app_->ipc("add_tab_source", tab_args(tab, R"("sourceType":{"type":"tcp","port":)" +
                                                               std::to_string(port) + "}"));
    EXPECT_EQ(added.status, 200) << added.body;
    TcpClient client(port);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    EXPECT_TRUE(client.send(text));
    auto seen = detect_events_until(events, tab,
                                    [](const Event& e) { return e.name == "auto-detect-ready"; });
    if (seen.empty() || seen.back().name != "auto-detect-ready") return false;
    EXPECT_EQ(seen.back().data, Json::parse(R"({"tabId":")" + tab + R"(","sampleCount":)" +
                                            std::to_string(lines.size()) + "}"));
    return true;
  }

  std::unique_ptr<App> app_;
  static FakeLlm* fake_;
};
FakeLlm* AutoDetectApp::fake_ = nullptr;

std::vector<std::string> apache_lines() {
  std::vector<std::string> out;
  for (int i = 0; i < 10; ++i)
    out.push_back("192.168.1." + std::to_string(i + 1) + R"( - frank [10/Oct/2024:13:55:3)" +
                  std::to_string(i) + R"( -0700] "GET /page/)" + std::to_string(i) +
                  R"x( HTTP/1.1" 200 2326 "http://example.com/start" "Mozilla/5.0 (X11; Linux)")x");
  return out;
}

TEST_F(AutoDetectApp, ABuiltInProcessorIsFoundSavedAsAPipelineAndTheTabReparsed) {
  auto events = app_->events();
  ASSERT_EQ(events.status(), 200);
  ASSERT_TRUE(feed_until_ready(events, "web", apache_lines()));

  auto collecting = status("web");
  EXPECT_EQ(collecting["type"], "collecting") << collecting.dump();
  EXPECT_EQ(collecting["sampleCount"], 10) << collecting.dump();
  EXPECT_EQ(ok("get_unparsed_logs", tab_args("web", R"("limit":3)")).size(), 3u);
  auto before = newest("web");
  ASSERT_TRUE(before.is_object());
  EXPECT_TRUE(before.contains("Plain")) << before.dump();

  auto res = app_->ipc("trigger_auto_detect", tab_args("web"), 120s);
  ASSERT_EQ(res.status, 200) << res.body;
  auto result = body_of(res);
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["matchSource"], "existing");
  EXPECT_EQ(result["matchRate"], 100);
  EXPECT_EQ(result["processorName"], "Apache Combined Log") << result.dump();
  ASSERT_TRUE(result["pipelineId"].is_string()) << result.dump();
  ASSERT_TRUE(result["processorId"].is_string()) << result.dump();

  auto seen = detect_events_until(events, "web",
                                  [](const Event& e) { return e.status_type() == "completed"; });
  EXPECT_EQ(sequence_of(seen), (std::vector<std::string>{"auto-detect-status-changed:analyzing",
                                                         "auto-detect-completed",
                                                         "auto-detect-status-changed:completed"}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].data["result"], result);
  EXPECT_EQ(seen[2].data["status"]["processorName"], "Apache Combined Log");

  auto final_status = status("web");
  EXPECT_EQ(final_status["type"], "completed") << final_status.dump();
  EXPECT_EQ(final_status["processorName"], "Apache Combined Log");

  // The wrapping pipeline was saved, and the tab's lines went through it.
  auto saved = ok("get_pipeline", R"({"id":)" + result["pipelineId"].dump() + "}");
  EXPECT_EQ(saved["name"], "Apache Combined Log Pipeline") << saved.dump();
  EXPECT_EQ(saved["isAutoDetected"], true);
  ASSERT_EQ(saved["steps"].size(), 1u) << saved.dump();
  EXPECT_EQ(saved["steps"][0]["processorId"], result["processorId"]);
  EXPECT_EQ(saved["sampleLogs"].size(), 10u);
  auto after = newest("web");
  ASSERT_TRUE(after.is_object());
  EXPECT_EQ(after["parsed_by_name"], "Apache Combined Log") << after.dump();
  EXPECT_EQ(after["Structured"]["fields"]["clientip"], "192.168.1.10") << after.dump();
  EXPECT_EQ(after["Structured"]["fields"]["request"], "/page/9");
  EXPECT_EQ(ok("get_tab_stats", tab_args("web"))["log_count"], 10);
  // Nothing is left for a later run.
  EXPECT_EQ(ok("get_unparsed_logs", tab_args("web")), Json::array());
}

TEST_F(AutoDetectApp, AFailedRunIsRecordedAndARetryWithAnLlmWritesTheProcessor) {
  auto events = app_->events();
  ASSERT_EQ(events.status(), 200);
  std::vector<std::string> lines;
  // No spaces: some built-in processors take any line with enough of them.
  for (int i = 0; i < 10; ++i) lines.push_back("~" + std::to_string(i) + "~ping~qzx");
  ASSERT_TRUE(feed_until_ready(events, "odd", lines));

  // No stored pipeline or processor fits, and no service is configured.
  const std::string no_llm =
      "No existing pipeline/processor matched. Configure LLM in Settings for AI detection.";
  auto res = app_->ipc("trigger_auto_detect", tab_args("odd"), 120s);
  EXPECT_NE(res.status, 200);
  EXPECT_EQ(error_of(res), no_llm);
  auto seen = detect_events_until(events, "odd",
                                  [](const Event& e) { return e.status_type() == "failed"; });
  EXPECT_EQ(sequence_of(seen), (std::vector<std::string>{"auto-detect-status-changed:analyzing",
                                                         "auto-detect-status-changed:failed"}));
  const Json failed =
      Json::parse(R"({"type":"failed","error":")" + no_llm + R"(","canRetry":true})");
  if (!seen.empty()) EXPECT_EQ(seen.back().data["status"], failed);
  EXPECT_EQ(status("odd"), failed);
  EXPECT_TRUE(newest("odd").contains("Plain"));

  // Failures of the service are recorded the same way, and nothing is saved.
  const std::string config = R"("llmConfig":{"provider":"custom","customBaseUrl":")" +
                             fake_->base_url() + R"(","customModel":"m"})";
  fake_->script({FakeReply::openai_text("Sorry, no idea")});
  res = app_->ipc("trigger_auto_detect", tab_args("odd", config), 120s);
  EXPECT_TRUE(error_of(res).starts_with("AI detection failed: Parse error:")) << res.body;
  auto retry_failed = status("odd");
  EXPECT_EQ(retry_failed["type"], "failed");
  EXPECT_EQ(retry_failed["error"], error_of(res));
  EXPECT_EQ(retry_failed["canRetry"], true);

  // The service answers with a schema: the processor is saved, wrapped in a
  // pipeline, applied and the lines re-parsed.
  const std::string schema =
      R"({"name":"Tilde Ping","description":"pings","fields":[],"parser_type":{"type":"regex",)"
      R"("pattern":)" +
      FakeReply::quote(R"(^~(?P<seq>\d+)~(?P<verb>[a-z]+))") + "}}";
  fake_->script({FakeReply::openai_text("```json\n" + schema + "\n```")});
  const std::size_t asked = fake_->request_count();
  res =
      app_->ipc("trigger_auto_detect", tab_args("odd", R"("parserType":"regex",)" + config), 120s);
  ASSERT_EQ(res.status, 200) << res.body;
  auto result = body_of(res);
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["matchSource"], "ai_generated");
  EXPECT_EQ(result["processorName"], "Tilde Ping");
  EXPECT_FALSE(result.contains("matchRate")) << result.dump();
  auto req = fake_->wait_request(asked);
  ASSERT_TRUE(req);
  EXPECT_NE(req->body.find("~3~ping~qzx"), std::string::npos);

  seen = detect_events_until(events, "odd",
                             [](const Event& e) { return e.status_type() == "completed"; });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().data["status"]["processorName"], "Tilde Ping");
  EXPECT_EQ(status("odd")["type"], "completed");

  auto processor = ok("get_processor", R"({"id":)" + result["processorId"].dump() + "}");
  EXPECT_EQ(processor["name"], "Tilde Ping") << processor.dump();
  auto pipeline = ok("get_pipeline", R"({"id":)" + result["pipelineId"].dump() + "}");
  EXPECT_EQ(pipeline["name"], "Tilde Ping Pipeline") << pipeline.dump();
  EXPECT_EQ(pipeline["isAutoDetected"], true);
  auto after = newest("odd");
  EXPECT_EQ(after["parsed_by_name"], "Tilde Ping") << after.dump();
  EXPECT_EQ(after["Structured"]["fields"]["seq"], "9") << after.dump();
  EXPECT_EQ(after["Structured"]["fields"]["verb"], "ping");
}

// The pick of a detection as the formats table names it (see
// format_picks.h): a built-in pipeline by its name, else the processor on
// the lines (behind the header of a two-step pipeline made for it).
struct Pick {
  std::string source, name, behind;
};

class FormatsTable : public AutoDetectApp {
 protected:
  void SetUp() override {
    AutoDetectApp::SetUp();
    for (const auto& p : ok("list_pipelines"))
      if (p.value("isBuiltIn", false)) builtin_[p["id"]] = p["name"];
    for (const auto& p : ok("list_processors")) processors_[p["id"]] = p["name"];
  }

  static std::filesystem::path path_of(const brindlex::testing::FormatPick& row) {
    return std::filesystem::path(row.dir == "formats" ? BRINDLEX_FORMATS_DIR : BRINDLEX_EXAMPLES_DIR) /
           row.file;
  }
  static std::vector<std::string> lines_of(const brindlex::testing::FormatPick& row) {
    std::ifstream in(path_of(row));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
    return lines;
  }

  Pick pick_of(const Json& result) {
    Pick pick{result.value("matchSource", "?"), result.value("processorName", "?"), {}};
    const std::string id = result.value("pipelineId", "");
    if (auto it = builtin_.find(id); it != builtin_.end()) {
      pick.name = it->second;
      return pick;
    }
    pick.source = "existing";  // a pipeline an earlier row made for its processor
    const Json pipeline = ok("get_pipeline", R"({"id":")" + id + R"("})");
    const Json& steps = pipeline["steps"];
    if (steps.is_array() && steps.size() == 2 && steps[1].contains("inputFromField") &&
        steps[1]["inputFromField"].is_string()) {
      pick.behind = processors_[steps[0]["processorId"]];
      pick.name = processors_[steps[1]["processorId"]];
    }
    return pick;
  }

  std::uint64_t log_count(const std::string& tab) {
    return ok("get_tab_stats", tab_args(tab))["log_count"].get<std::uint64_t>();
  }
  // True once the tab holds `n` entries (a rule's last group is released
  // after its time-out).
  bool holds(const std::string& tab, std::uint64_t n) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (log_count(tab) != n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    return log_count(tab) == n;
  }

  // How many of the tab's entries (all of them: the table's files are
  // small) a processor parsed.
  std::size_t parsed(const std::string& tab) {
    const Json page = ok("query_logs_window", tab_args(tab, R"("limit":1000)"));
    std::size_t n = 0;
    for (const auto& e : page["logs"]) n += e.contains("parsed_by") ? 1 : 0;
    return n;
  }
  // A pick parses the file, bar the odd line its program writes in another
  // form (haproxy's "Proxy … stopped." at its end).
  static bool most(std::size_t parsed, std::size_t entries) { return parsed * 10 >= entries * 9; }

  std::map<std::string, std::string> builtin_;     // id -> name, before any run
  std::map<std::string, std::string> processors_;  // id -> name
};

// The formats table through the program's own import road: each file
// opened with its existing content in a tab of its own without a pipeline.
// The tab detects the format from the file's first lines before it parses
// them (no command asked for): each gets its pick, announced as a
// detection run's would be, and holds the row's entries, every one parsed
// as it is stored. A file the library has no format for is stored as it is,
// and its tab says so (the failure a detection run without an LLM
// records) without asking for a run.
TEST_F(FormatsTable, EachFormatGetsItsPickAndItsEntriesWhileTheFileLoads) {
  auto events = app_->events();
  ASSERT_EQ(events.status(), 200);
  int n = 0;
  for (const brindlex::testing::FormatPick& row : brindlex::testing::kFormatPicks) {
    SCOPED_TRACE(path_of(row).string());
    const std::size_t lines = lines_of(row).size();
    ASSERT_GT(lines, 0u);
    const std::string tab = "f" + std::to_string(++n);
    ok("create_tab", R"({"tabId":")" + tab + R"("})");
    ok("add_tab_source", tab_args(tab, R"("sourceType":{"type":"file","load_existing":true,"path":)" +
                                           Json(path_of(row).string()).dump() + "}"));
    // Detected before any line is stored: the first final status seen
    // decides (a detection records "completed" before it applies its pick
    // and again after; the pipeline change puts the state back to idle
    // meanwhile).
    const auto end = std::chrono::steady_clock::now() + 30s;
    std::string type;
    while (type != "completed" && type != "failed" && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
      type = status(tab)["type"];
    }
    auto seen = detect_events_until(events, tab, [](const Event& e) {
      return e.name == "auto-detect-completed" || e.status_type() == "failed";
    });
    ASSERT_FALSE(seen.empty());
    Pick pick;
    if (type == "completed") {
      ASSERT_EQ(seen.back().name, "auto-detect-completed");
      pick = pick_of(seen.back().data["result"]);
      EXPECT_TRUE(holds(tab, row.entries)) << log_count(tab);
      EXPECT_TRUE(most(parsed(tab), row.entries)) << parsed(tab);
    } else {
      EXPECT_EQ(type, "failed");
      auto failed = status(tab);
      EXPECT_EQ(failed["error"], brindlex::testing::kNoMatchNoLlm);
      EXPECT_EQ(failed["canRetry"], true);
      EXPECT_TRUE(holds(tab, row.entries)) << log_count(tab);
      EXPECT_EQ(parsed(tab), 0u);
    }
    for (const Event& e : seen) EXPECT_NE(e.name, "auto-detect-ready");
    EXPECT_EQ(pick.source, row.source);
    EXPECT_EQ(pick.name, row.name);
    EXPECT_EQ(pick.behind, row.behind);
    ok("close_tab", tab_args(tab));
  }
}

// The same table over TCP: the tab stores each line as it arrives, then
// the page's command detects the format from the lines it sampled; the
// pick's rule joins the lines stored before it, so the tab holds the same
// entries as through the import.
TEST_F(FormatsTable, EachFormatGetsItsPickAndItsEntriesFromLiveLines) {
  int n = 0;
  for (const brindlex::testing::FormatPick& row : brindlex::testing::kFormatPicks) {
    SCOPED_TRACE(path_of(row).string());
    const auto lines = lines_of(row);
    const std::string tab = "live" + std::to_string(++n);
    const std::uint16_t port = free_port();
    ok("create_tab", R"({"tabId":")" + tab + R"("})");
    ok("add_tab_source",
       tab_args(tab, R"("sourceType":{"type":"tcp","port":)" + std::to_string(port) + "}"));
    {
      TcpClient client(port);
      std::string text;
      for (const auto& l : lines) text += l + "\n";
      ASSERT_TRUE(client.send(text));
    }
    ASSERT_TRUE(holds(tab, lines.size())) << log_count(tab);
    auto res = app_->ipc("trigger_auto_detect", tab_args(tab, R"("parserType":null,"llmConfig":null)"),
                         120s);
    Pick pick;
    if (res.status == 200) {
      pick = pick_of(body_of(res));
      EXPECT_TRUE(holds(tab, row.entries)) << log_count(tab);
      EXPECT_TRUE(most(parsed(tab), row.entries)) << parsed(tab);
    } else {
      EXPECT_EQ(error_of(res), brindlex::testing::kNoMatchNoLlm);
      EXPECT_EQ(status(tab)["type"], "failed");
      EXPECT_TRUE(holds(tab, row.entries)) << log_count(tab);
      EXPECT_EQ(parsed(tab), 0u);
    }
    EXPECT_EQ(pick.source, row.source);
    EXPECT_EQ(pick.name, row.name);
    EXPECT_EQ(pick.behind, row.behind);
    ok("close_tab", tab_args(tab));
  }
}

}  // namespace
