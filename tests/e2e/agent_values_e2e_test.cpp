// What agents are given of real lines, over MCP and REST on the real
// program: a line's own time as RFC 3339 whatever form the line writes it
// in, and a quoted value as the text between its quotes, so that the value a
// row shows is the value a query matches and an agent gets.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "e2e/suite.h"
#include "records/datetime.h"
#include "records/json.h"
#include "sources/support.h"

namespace brindlex::testing {
namespace {

using records::Json;
using sources::testing::free_port;

constexpr const char* kApacheCombined = "00000000-0000-0000-0000-000000000003";

class AgentValues : public SharedApp<AgentValues> {
 public:
  // A zone with summer time, for the lines that write none.
  static AppOptions options() {
    AppOptions o;
    o.env["TZ"] = "Europe/Berlin";
    return o;
  }

 protected:
  void SetUp() override {
    SharedApp::SetUp();
    if (port_ == 0) {
      port_ = free_port();
      ok("start_mcp_server", "{\"port\":" + std::to_string(port_) + "}");
      token_ = ok("get_mcp_server_status")["token"].get<std::string>();
    }
  }

  // A tab of `lines` imported, parsed by the processor `processor` (none:
  // no pipeline).
  static void tab_of(const std::string& tab, const std::vector<std::string>& lines,
                     const std::string& processor = "") {
    ok("create_tab", Json{{"tabId", tab}, {"maxLogs", 10000}}.dump());
    if (!processor.empty())
      ok("set_tab_pipeline", Json{{"tabId", tab},
                                  {"pipeline",
                                   {{"id", "7d7a3b1e-0000-4000-8000-0000000000a1"},
                                    {"name", "access"},
                                    {"steps", {{{"processorId", processor}}}}}}}
                                 .dump());
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    const auto file = app_->home() / (tab + ".log");
    write_all(file, text);
    ok("import_file_content", Json{{"tabId", tab}, {"path", file.string()}}.dump());
    ASSERT_TRUE(eventually([&] { return log_count(tab) == lines.size(); }));
  }

  static Json rest(const std::string& target) {
    auto res = http_request(port_, "GET", target, {{"Authorization", "Bearer " + token_}});
    EXPECT_TRUE(res && res->status == 200) << target << ": " << (res ? res->body : "no answer");
    auto v = records::parse_json(res ? res->body : "");
    return v.ok() ? *v : Json();
  }
  static Json tool(const std::string& name, const Json& args) {
    const Json call = {{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "tools/call"},
                       {"params", {{"name", name}, {"arguments", args}}}};
    auto res = http_request(
        port_, "POST", "/",
        {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}}, call.dump());
    EXPECT_TRUE(res && res->status == 200) << name << ": " << (res ? res->body : "no answer");
    auto v = records::parse_json(res ? res->body : "");
    if (!v.ok() || !(*v)["result"].contains("content")) return Json();
    auto inner = records::parse_json((*v)["result"]["content"][0]["text"].get<std::string>());
    return inner.ok() ? *inner : Json();
  }

  static inline std::uint16_t port_ = 0;
  static inline std::string token_;
};

// Dec 18 01:23:13 in Berlin (+01:00) as the window reads a syslog time: this
// year, or the one before when that is more than a day ahead.
std::string syslog_dec_18() {
  const std::int64_t now = std::time(nullptr);
  const std::time_t berlin = static_cast<std::time_t>(now + 3600);  // winter time
  std::tm t{};
  gmtime_r(&berlin, &t);
  std::int64_t year = t.tm_year + 1900;
  auto at = [](std::int64_t y) {
    return records::days_from_civil(y, 12, 18) * 86400 + 23 * 60 + 13;
  };
  if (at(year) - now > 86400) --year;
  return std::to_string(year) + "-12-18T01:23:13+01:00";
}

TEST_F(AgentValues, TheTimestampIsRfc3339WhateverFormTheLineWritesItIn) {
  struct Case {
    std::string line;
    std::string timestamp;  // "" : the arrival time
  };
  const std::vector<Case> cases = {
      {R"({"timestamp":"Dec 18 01:23:13","msg":"syslog"})", syslog_dec_18()},
      {R"({"timestamp":"18/Dec/2026:01:12:39 +0000","msg":"access"})", "2026-12-18T01:12:39+00:00"},
      {R"({"timestamp":"2026/12/18 01:12:39","msg":"nginx error"})", "2026-12-18T01:12:39+01:00"},
      {R"({"timestamp":"2026-12-18 01:32:32,107","msg":"python"})",
       "2026-12-18T01:32:32.107+01:00"},
      {R"({"timestamp":"2026-12-18 01:13:34.337 UTC","msg":"postgres"})",
       "2026-12-18T01:13:34.337+00:00"},
      {R"({"timestamp":"2026-12-18T01:28:53+0000","msg":"no colon"})", "2026-12-18T01:28:53+00:00"},
      {R"({"timestamp":"14/Nov/2026:22:45:27.123","msg":"haproxy"})",
       "2026-11-14T22:45:27.123+01:00"},
      {R"({"timestamp":"2026-07-01 10:00:00","msg":"summer"})", "2026-07-01T10:00:00+02:00"},
      {R"({"ts":1772615600123,"msg":"pino"})", "2026-03-04T09:13:20.123+00:00"},
      // Times that are no times: a duration, a count beside a real time.
      {R"({"msg":"GET /x 200","time":12})", ""},
      {R"({"timestamp":7,"time":"2024-05-01T10:00:01Z"})", "2024-05-01T10:00:01+00:00"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  tab_of("times", lines);

  const Json via_rest = rest("/api/tabs/times/logs");
  const Json via_mcp = tool("get_logs", {{"tabId", "times"}});
  for (const Json* answer : {&via_rest, &via_mcp}) {
    ASSERT_TRUE(answer->contains("logs")) << answer->dump();
    const Json& logs = (*answer)["logs"];
    ASSERT_EQ(logs.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].line);
      const Json& e = logs[i];
      EXPECT_EQ(e["timestamp"],
                cases[i].timestamp.empty() ? e["_received_at"] : Json(cases[i].timestamp));
      // The line's own text stays in its fields.
      const Json line = *records::parse_json(cases[i].line);
      EXPECT_EQ(e["fields"], line);
    }
  }
}

TEST_F(AgentValues, AQuotedValueIsFoundAsTheRowShowsIt) {
  // Access lines as nginx and Apache write them: referrer and agent quoted.
  const std::vector<std::string> agents = {"curl/8.5.0", "Mozilla/5.0 (X11; Linux x86_64)",
                                           "curl/8.5.0", "Go-http-client/1.1", "curl/8.5.01"};
  const std::vector<std::string> referrers = {"http://ref.example/p1", "-", "http://ref.example/p1",
                                              "http://ref.example/p2", "-"};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 50; ++i) {
    const std::size_t k = i % agents.size();
    lines.push_back("192.0.2." + std::to_string(10 + k) + " - - [18/Dec/2026:01:12:" +
                    std::to_string(10 + i % 50) + " +0000] \"GET /p/" + std::to_string(i) +
                    " HTTP/1.1\" 200 512 \"" + referrers[k] + "\" \"" + agents[k] + "\"");
  }
  tab_of("access", lines, kApacheCombined);
  auto grep = [&](const std::string& quoted) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(quoted) != std::string::npos;
    return n;
  };

  struct Case {
    std::string query;
    std::size_t grep;
  } cases[] = {
      {R"(agent = "curl/8.5.0")", grep(R"("curl/8.5.0")")},
      {R"(referrer = "http://ref.example/p1")", grep(R"("http://ref.example/p1")")},
      {R"(referrer = "-")", grep(R"( "-" )")},
      {R"~(agent = "Mozilla/5.0 (X11; Linux x86_64)")~",
       grep(R"~("Mozilla/5.0 (X11; Linux x86_64)")~")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ASSERT_GT(c.grep, 0u);
    // The window's query, an agent's query and REST's search.
    const Json window = ok("query_logs_window",
                           Json{{"tabId", "access"}, {"limit", 200}, {"query", c.query}}.dump());
    EXPECT_EQ(window["total"], c.grep);
    const Json found = tool("query_logs", {{"tabId", "access"}, {"query", c.query}});
    EXPECT_EQ(found["matchedCount"], c.grep);
  }
  // The field filter the sidebar's "=" sets, and what agents read.
  const Json filtered =
      tool("query_logs",
           {{"tabId", "access"}, {"filters", {{{"field", "agent"}, {"values", {"curl/8.5.0"}}}}}});
  EXPECT_EQ(filtered["matchedCount"], grep(R"("curl/8.5.0")"));
  const Json first = rest("/api/tabs/access/logs?limit=1");
  ASSERT_EQ(first["logs"].size(), 1u);
  EXPECT_EQ(first["logs"][0]["fields"]["agent"], "curl/8.5.0");
  EXPECT_EQ(first["logs"][0]["fields"]["referrer"], "http://ref.example/p1");
  EXPECT_EQ(first["logs"][0]["timestamp"], "2026-12-18T01:12:10+00:00");
}

}  // namespace
}  // namespace brindlex::testing
