// The MCP server, its REST API and the MCP test client on the real program:
// the seven commands, raw SSE sessions, plain POST JSON-RPC, every REST route
// and the loopback, size and method rules.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "e2e/e2e.h"
#include "records/json.h"
#include "sources/support.h"

namespace {

using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::sources::testing::free_port;
using brindlex::testing::App;
using brindlex::testing::AppOptions;
using brindlex::testing::Headers;
using brindlex::testing::http_request;
using brindlex::testing::HttpResponse;
using brindlex::testing::SseReader;
using namespace std::chrono_literals;

// Text that is not JSON becomes a JSON string holding that text, so a failed comparison shows the
// body instead of only a parse failure.
Json body_of(const HttpResponse& res) {
  auto v = parse_json(res.body);
  return v.ok() ? *v : Json("<not json: " + res.body + ">");
}

// Polls every 20 ms until the condition holds or the limit is over. The last check after the loop
// catches a change made during the final sleep, and makes the condition run at least once even
// with a zero limit. The condition can run many times, so it must bear being repeated.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

const Headers kJson = {{"Content-Type", "application/json"}};

// All tests here share one running program with its two tabs, while the MCP server is started by a
// test and stopped after it. A test that adds pins or markers to tab "a" has to remove them again,
// since later tests compare exact lists and counts.
class McpApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    AppOptions options;
    // A ping every 150 ms lets the session test see two of them without a long wait.
    options.env["BRINDLEX_MCP_PING_MS"] = "150";
    app_ = new App(options);
    // Leaves quietly when the program did not come up. SetUp then fails each test with the
    // program's error output.
    if (!app_->ready()) return;
    // Tab "a" (named "api") with five lines, tab "b" empty.
    ok("create_tab", R"({"tabId":"a","name":"api"})");
    ok("create_tab", R"({"tabId":"b","name":"batch"})");
    const auto file = app_->home() / "five.log";
    std::ofstream(file) << R"({"level":"info","message":"m1","timestamp":"2024-01-01T00:00:01Z"})"
                        << "\n"
                        << R"({"level":"error","message":"m2"})"
                        << "\n"
                        << "plain three\n"
                        << R"({"level":"error","message":"m4","time":"T4"})"
                        << "\n"
                        << R"({"level":"info","message":"m5"})"
                        << "\n";
    ok("import_file_content", R"({"tabId":"a","path":")" + file.string() + "\"}");
    // The lines reach the store through the tab's listener.
    eventually(
        [] { return body_of(app_->ipc("get_tab_stats", R"({"tabId":"a"})"))["log_count"] == 5; });
    // The limit of 10 is above the five lines, so one window holds them all. The ids are kept in
    // the order of the file: ids_[0] belongs to the first line and ids_[4] to the last.
    auto window = ok("query_logs_window", R"({"tabId":"a","limit":10})");
    for (const auto& e : window["logs"]) ids_.push_back(e["id"].get<std::string>());
    // The status gives the token even while the server is stopped, so it can be read once here,
    // before any test starts the server.
    token_ = ok("get_mcp_server_status")["token"].get<std::string>();
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  // Turns a failed suite setup into a clear failure of each test. The check on the size also
  // guards the tests' direct use of ids_[0] to ids_[4].
  void SetUp() override {
    ASSERT_TRUE(app_->ready()) << app_->stderr_text();
    ASSERT_EQ(ids_.size(), 5u);
  }
  // Runs after a fatal assertion as well, so a test that broke off does not leave a server that
  // would make the next start fail with "already running". It asks for the status first because
  // stopping a stopped server is an error, which ok would report.
  void TearDown() override {
    if (body_of(app_->ipc("get_mcp_server_status"))["running"] == true) ok("stop_mcp_server");
  }

  // Runs a command that must succeed and returns its parsed answer. The status check does not end
  // the test, so the caller goes on with whatever came back. A command that answers null gives a
  // JSON null, hence the comparisons with nullptr.
  static Json ok(const std::string& command, const std::string& args = "{}") {
    auto res = app_->ipc(command, args);
    EXPECT_EQ(res.status, 200) << command << " " << args << ": " << res.body;
    return body_of(res);
  }
  // The counterpart of ok: the command must answer 400. It returns the text under "error", or the
  // whole body when the answer has another shape.
  static std::string error(const std::string& command, const std::string& args = "{}") {
    auto res = app_->ipc(command, args);
    EXPECT_EQ(res.status, 400) << command << ": " << res.body;
    auto v = body_of(res);
    return v.is_object() && v.contains("error") ? v["error"].get<std::string>() : res.body;
  }
  // Starts the server on a freshly picked port and returns that port, which the request helpers
  // need. Stopping is left to TearDown unless the test does it itself.
  std::uint16_t start() {
    const std::uint16_t port = free_port();
    auto res = app_->ipc("start_mcp_server", "{\"port\":" + std::to_string(port) + "}");
    EXPECT_EQ(res.status, 200) << res.body;
    return port;
  }
  // The count comes through the bridge and not from the MCP server, so it can still be read after
  // the server has stopped.
  static std::size_t clients() {
    return body_of(app_->ipc("get_mcp_server_status"))["client_count"].get<std::size_t>();
  }
  // The agents' token as a header, before `more`.
  static Headers auth(Headers more = {}) {
    more.insert(more.begin(), {"Authorization", "Bearer " + token_});
    return more;
  }
  // Requests that show the token.
  static std::optional<HttpResponse> request(std::uint16_t port, const std::string& method,
                                             const std::string& target, const Headers& headers,
                                             const std::string& body = {}) {
    return http_request(port, method, target, auth(headers), body);
  }
  // When no answer came at all, an empty response is returned, so the caller's status check fails
  // instead of an empty optional being read. Tests that need to tell "no answer" apart use request
  // or http_request.
  HttpResponse post(std::uint16_t port, const std::string& target, const std::string& body,
                    const Headers& headers = kJson) {
    auto res = request(port, "POST", target, headers, body);
    return res ? *res : HttpResponse{};
  }
  HttpResponse get(std::uint16_t port, const std::string& target, const Headers& headers = {}) {
    auto res = request(port, "GET", target, headers);
    return res ? *res : HttpResponse{};
  }
  // A JSON-RPC call on POST /; its tool result's text parsed when asked.
  Json rpc(std::uint16_t port, const std::string& body) {
    auto res = post(port, "/", body);
    EXPECT_EQ(res.status, 200) << body << ": " << res.body;
    return body_of(res);
  }
  // The arguments are pasted in as raw JSON, which lets a test send "null" or a wrongly typed
  // value. Only "result" is returned, so an answer with a JSON-RPC error shows up as null here.
  Json tool(std::uint16_t port, const std::string& name, const std::string& args) {
    Json r = rpc(port, R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":")" +
                           name + R"(","arguments":)" + args + "}}");
    return r["result"];
  }
  // A tool's value is JSON written as text inside the first content item, so it needs a second
  // parse. Wrapping it in a response reuses body_of, which keeps an error text readable.
  static Json tool_value(const Json& result) {
    return body_of(HttpResponse{200, {}, result["content"][0]["text"].get<std::string>()});
  }

  // Static because the test framework builds a new fixture object for each test, while the program
  // has to outlive them. It is created in SetUpTestSuite and freed in TearDownTestSuite.
  static App* app_;
  // The entry ids of tab "a" in file order, filled once and only read afterwards.
  static std::vector<std::string> ids_;
  static std::string token_;
};
App* McpApp::app_ = nullptr;
std::vector<std::string> McpApp::ids_;
std::string McpApp::token_;

TEST_F(McpApp, StartStopStatusAndABusyPort) {
  // The whole status of a stopped server is compared: port and both URLs are null, but the token
  // is there.
  EXPECT_EQ(ok("get_mcp_server_status"),
            Json::parse(R"({"client_count":0,"running":false,"port":null,"token":")" + token_ +
                        R"(","sse_url":null,"http_url":null})"));
  EXPECT_EQ(error("stop_mcp_server"), "MCP server is not running");
  // The second round proves that a stop leaves nothing behind that would block another start.
  for (int round = 0; round < 2; ++round) {
    const auto port = start();
    EXPECT_EQ(error("start_mcp_server", "{\"port\":" + std::to_string(port) + "}"),
              "MCP server is already running");
    EXPECT_EQ(ok("get_mcp_server_status")["running"], true);
    EXPECT_EQ(post(port, "/", R"({"jsonrpc":"2.0","id":1,"method":"ping"})").body,
              R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_EQ(ok("stop_mcp_server"), nullptr);
    EXPECT_EQ(error("stop_mcp_server"), "MCP server is not running");
    // After the stop there must be no answer at all. http_request is called directly because post
    // would turn a missing answer into an empty response.
    EXPECT_FALSE(http_request(port, "POST", "/", auth(kJson), "{}", 2s));
  }
  // The bridge's own port is taken.
  auto busy = error("start_mcp_server", "{\"port\":" + std::to_string(app_->port()) + "}");
  // rfind with position 0 tests for a prefix, here and below. The rest of the message is left
  // open, and the status check that follows shows that the failed start did not leave the server
  // marked as running.
  EXPECT_EQ(busy.rfind("Failed to start MCP server: ", 0), 0u) << busy;
  EXPECT_EQ(ok("get_mcp_server_status")["running"], false);
}

TEST_F(McpApp, SseSessionLifecycle) {
  const auto port = start();
  SseReader s;
  ASSERT_EQ(s.open(port, auth(), 10s, "/sse"), 200);
  auto endpoint = s.next();
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->name, "endpoint");
  ASSERT_EQ(endpoint->data.rfind("/message?sessionId=", 0), 0u);
  const std::string target = endpoint->data;
  // Checks the length only: 19 characters of prefix and 36 of id make 55.
  EXPECT_EQ(target.size(), std::string("/message?sessionId=").size() + 36);
  // The count may lag behind the opened stream, so it is polled rather than read once.
  EXPECT_TRUE(eventually([] { return clients() == 1; }));

  // Before "initialize": the call is accepted, its answer is the -32002 error.
  auto call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_tabs"}})";
  // The POST answers 202 with the call merely accepted. The JSON-RPC answer arrives as an event on
  // the open stream, where next_message picks it up.
  EXPECT_EQ(post(port, target, call).status, 202);
  // Skips pings and other events until a "message" arrives. It gives up with a null value when no
  // event comes within 5 s or after 50 events, which at one ping per 150 ms is about 7.5 s. The
  // null then fails the caller's comparison.
  auto next_message = [&] {
    for (int i = 0; i < 50; ++i) {
      auto ev = s.next(5s);
      if (!ev) return Json();
      if (ev->name == "message") return body_of(HttpResponse{200, {}, ev->data});
    }
    return Json();
  };
  EXPECT_EQ(next_message()["error"],
            Json::parse(R"({"code":-32002,"message":"Server not initialized"})"));
  EXPECT_EQ(post(port, target, R"({"jsonrpc":"2.0","id":"i","method":"initialize"})").status, 202);
  EXPECT_EQ(next_message()["result"]["protocolVersion"], "2024-11-05");
  // A notification acts and gets no event; the next answer is the call's.
  EXPECT_EQ(post(port, target, R"({"jsonrpc":"2.0","method":"notifications/initialized"})").status,
            202);
  EXPECT_EQ(post(port, target, call).status, 202);
  auto listed = next_message();
  EXPECT_EQ(listed["id"], 1);
  EXPECT_EQ(tool_value(listed["result"])["count"], 2);
  // Pings keep coming.
  int pings = 0;
  // Two pings are needed to show that they repeat. The loop is bounded at 20 events so that a
  // stream without pings ends in a failed count and not in an endless wait.
  for (int i = 0; i < 20 && pings < 2; ++i) {
    auto ev = s.next(5s);
    if (ev && ev->name == "ping" && ev->data == "keepalive") ++pings;
  }
  EXPECT_EQ(pings, 2);

  // Refusals of the message endpoint.
  EXPECT_EQ(post(port, "/message", call).status, 400);
  // A repeated sessionId is refused while the query is read, so the text is about the query and
  // not about an unknown session.
  EXPECT_EQ(post(port, "/message?sessionId=a&sessionId=b", call).body,
            "Failed to deserialize query string: duplicate field `sessionId`");
  EXPECT_EQ(post(port, "/message?sessionId=nope", call).body, "Session not found");
  // The session is real and the body is valid, so the content type alone causes the 415.
  EXPECT_EQ(post(port, target, call, {{"Content-Type", "text/plain"}}).status, 415);

  // The client goes: the count falls, and the session is gone.
  s.close();
  EXPECT_TRUE(eventually([] { return clients() == 0; }));
  // Right after the close the session may be found ended (410) or already removed (404), and both
  // are accepted. The poll below then waits for the lasting state, 404.
  auto after = post(port, target, call);
  EXPECT_TRUE(after.status == 404 || after.status == 410) << after.status;
  EXPECT_TRUE(eventually([&] { return post(port, target, call).status == 404; }));
}

TEST_F(McpApp, StopClosesOpenStreamsAndCountsThemDown) {
  const auto port = start();
  SseReader a, b;
  ASSERT_EQ(a.open(port, auth(), 10s, "/sse"), 200);
  ASSERT_EQ(b.open(port, auth(), 10s, "/sse"), 200);
  // Both sessions have to be counted before the stop, otherwise the zero checked after it would
  // prove nothing.
  ASSERT_TRUE(eventually([] { return clients() == 2; }));
  ok("stop_mcp_server");
  EXPECT_EQ(clients(), 0u);  // the stop answered after every session ended
  // The count alone could fall while sockets stay open, so each reader also has to see the end of
  // its stream.
  EXPECT_TRUE(a.wait_closed());
  EXPECT_TRUE(b.wait_closed());
}

TEST_F(McpApp, SessionsPastTheLimitAreRefusedUncounted) {
  const auto port = start();
  // The readers are built in place, and the vector keeps its size, so no open stream has to be
  // moved to new storage.
  std::vector<SseReader> open(256);
  for (auto& s : open) ASSERT_EQ(s.open(port, auth(), 10s, "/sse"), 200);
  ASSERT_TRUE(eventually([] { return clients() == 256; }));
  // This is session number 257. Since it is refused with a complete response and not a stream, the
  // plain get helper can read it.
  auto refused = get(port, "/sse");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "Too many sessions");
  // Read at once, without polling: the refused request must not have touched the count.
  EXPECT_EQ(clients(), 256u);
  for (auto& s : open) s.close();
  EXPECT_TRUE(eventually([] { return clients() == 0; }));
}

TEST_F(McpApp, PlainPostAnswers) {
  const auto port = start();
  struct Case {
    std::string body;
    std::string expected;  // the whole answer; empty: see below
  };
  // The rows fix the lenient and the strict sides of the endpoint. A "jsonrpc" of "1.0" is
  // accepted, and an array is read by position as version, id, method, params. Method and tool
  // names are case-sensitive, and a client asking for protocol 2025-11-25 is still answered with
  // 2024-11-05.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"1.0","id":"abc","method":"initialized"})",
       R"({"jsonrpc":"2.0","id":"abc","result":null})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"Initialize"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: Initialize"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"notifications/initialized"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: notifications/initialized"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Missing params"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params: missing field `name`"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"GET_TABS"}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"Error: Unknown tool: GET_TABS","type":"text"}],"isError":true}})"},
      {R"(["2.0",1,"ping",null])", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
       R"({"jsonrpc":"2.0","id":2,"result":{"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2024-11-05","serverInfo":{"name":"zed-uzirav-uzu","version":"1.0.3"}}})"},
  };
  for (const auto& c : cases) {
    auto res = post(port, "/", c.body);
    // JSON-RPC errors such as -32601 also travel with HTTP status 200; other statuses are left to
    // the refusals below. Bodies are compared as text, so the order of the keys counts as well.
    EXPECT_EQ(res.status, 200) << c.body;
    EXPECT_EQ(res.headers["content-type"], "application/json");
    EXPECT_EQ(res.body, c.expected) << c.body;
  }
  struct Refusal {
    std::string body;
    Headers headers;
    int status;
    // Start of the expected body. The empty prefix of the notification row matches any text, so
    // for the 202 just the status is checked.
    std::string prefix;
  };
  // The status tells the kind of fault: 400 for text that is not valid JSON, 422 for valid JSON of
  // the wrong shape, such as an array of two, and 415 for the wrong content type.
  const std::vector<Refusal> refusals = {
      {R"({"jsonrpc":"2.0","method":"ping"})", kJson, 202, ""},  // a notification
      {R"(["2.0",1])", kJson, 422,
       "Failed to deserialize the JSON body into the target type: invalid length 2"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} trailing)", kJson, 400,
       "Failed to parse the request body as JSON: trailing characters at line 1"},
      {R"({"jsonrpc":"2.0","id":1)", kJson, 400, "Failed to parse the request body as JSON: "},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       {{"Content-Type", "text/plain"}},
       415,
       "Expected request with `Content-Type: application/json`"},
  };
  for (const auto& r : refusals) {
    auto res = post(port, "/", r.body, r.headers);
    EXPECT_EQ(res.status, r.status) << r.body;
    EXPECT_EQ(res.body.rfind(r.prefix, 0), 0u) << res.body;
    if (r.status != 202) {
      EXPECT_EQ(res.headers["content-type"], "text/plain; charset=utf-8");
    }
  }
  // One byte over 2 MiB, 2097153 in all. The body is only spaces and would not parse either, so
  // the 413 shows that the length is judged before the JSON is read.
  auto big = post(port, "/", std::string(2 * 1024 * 1024 + 1, ' '));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");

  // Routing and the loopback rule.
  EXPECT_EQ(get(port, "/").status, 405);
  EXPECT_EQ(get(port, "/").headers["allow"], "POST");
  EXPECT_EQ(post(port, "/sse", "{}").status, 405);
  EXPECT_EQ(get(port, "/nowhere").status, 404);
  // These requests carry the valid token, so the 403 comes from the foreign Host or Origin alone.
  // The last request shows that "localhost" with the server's own port passes in both headers.
  EXPECT_EQ(get(port, "/api/tabs", {{"Host", "evil.example:" + std::to_string(port)}}).status, 403);
  EXPECT_EQ(get(port, "/api/tabs", {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(get(port, "/api/tabs",
                {{"Host", "localhost:" + std::to_string(port)},
                 {"Origin", "http://localhost:" + std::to_string(port)}})
                .status,
            200);
}

TEST_F(McpApp, ToolsOverTheTabs) {
  const auto port = start();
  auto tabs = tool_value(tool(port, "get_tabs", "{}"));
  EXPECT_EQ(tabs["count"], 2);
  EXPECT_EQ(tabs["tabs"][0]["tabId"], "a");
  EXPECT_EQ(tabs["tabs"][0]["stats"]["logCount"], 5);
  EXPECT_EQ(tabs["tabs"][1]["index"], 1);

  auto logs =
      tool(port, "get_logs", R"({"tabName":"api","fromId":")" + ids_[0] + R"(","limit":2})");
  // A successful result leaves isError out altogether instead of setting it to false.
  EXPECT_FALSE(logs.contains("isError"));
  auto lv = tool_value(logs);
  // The total counts the whole tab and not the page. fromId is exclusive: starting from the first
  // entry with a limit of 2 gives the second and third.
  EXPECT_EQ(lv["totalCount"], 5);
  ASSERT_EQ(lv["logs"].size(), 2u);
  EXPECT_EQ(lv["logs"][0]["id"], ids_[1]);
  auto all = tool_value(tool(port, "get_logs", R"({"tabIndex":0})"));
  // The line's own time in RFC 3339; a "time" that is no time gives way to
  // the arrival time (the text stays in the fields).
  EXPECT_EQ(all["logs"][0]["timestamp"], "2024-01-01T00:00:01+00:00");
  EXPECT_EQ(all["logs"][3]["timestamp"], all["logs"][3]["_received_at"]);
  EXPECT_EQ(all["logs"][3]["fields"]["time"], "T4");
  // The third line is not JSON, yet its entry still has a message field holding a string.
  EXPECT_EQ(all["logs"][2]["fields"]["message"].is_string(), true);

  auto found = tool_value(tool(port, "query_logs", R"({"tabId":"a","query":"  level:error  "})"));
  // The two error lines, m2 and m4. The query is echoed without the spaces around it.
  EXPECT_EQ(found["matchedCount"], 2);
  EXPECT_EQ(found["query"], "level:error");
  auto filtered = tool_value(tool(
      port, "query_logs",
      R"({"tabId":"a","filters":[{"field":"level","values":["error"]},{"field":"level","values":["info"]}]})"));
  // The later filter for a field replaces the earlier one: no error line passes.
  EXPECT_EQ(filtered["logs"][0]["fields"]["message"], "m1");
  // Entries without a level, like the plain line, read as an empty string here instead of raising
  // an error on the missing key.
  for (const auto& l : filtered["logs"]) EXPECT_NE(l["fields"].value("level", ""), "error");

  struct Failure {
    std::string name, args, text;
  };
  // The rows also fix the order of the checks. For add_marker a tab must be named first, then
  // position must be present and valid, and only then are tab and entry looked up, so "x" is
  // reported as not found only with a good position. A tabIndex of 1.5 counts as not given, and
  // index 2 is already out of range with two tabs.
  const std::vector<Failure> failures = {
      {"get_logs", "{}", "Error: Either 'tabId', 'tabName', or 'tabIndex' parameter is required"},
      {"get_logs", R"({"tabIndex":1.5})",
       "Error: Either 'tabId', 'tabName', or 'tabIndex' parameter is required"},
      {"get_logs", R"({"tabId":"zz"})", "Error: Tab not found: zz"},
      {"get_pins", R"({"tabName":"API"})", "Error: Tab with name 'API' not found"},
      {"get_markers", R"({"tabIndex":2})", "Error: Tab index 2 out of range (total tabs: 2)"},
      {"add_pin", "null", "Error: Missing arguments"},
      {"add_marker", "{}", "Error: Either 'tabId', 'tabName', or 'tabIndex' parameter is required"},
      {"add_marker", R"({"tabId":"a","logId":"x"})", "Error: Missing 'position' parameter"},
      {"add_marker", R"({"tabId":"a","logId":"x","position":"Above"})",
       "Error: Invalid position: Above. Use 'above' or 'below'"},
      {"add_marker", R"({"tabId":"a","logId":"x","position":"below"})", "Error: Log not found: x"},
      {"add_marker", R"({"tabId":"zz","logId":"x","position":"below"})", "Error: Tab zz not found"},
  };
  // A failing tool is still a normal JSON-RPC result: tool goes through rpc, which expects status
  // 200, and the failure shows only in isError and the text.
  for (const auto& f : failures) {
    auto r = tool(port, f.name, f.args);
    EXPECT_EQ(r["isError"], true) << f.name << f.args;
    EXPECT_EQ(r["content"][0]["text"], f.text) << f.name << f.args;
  }

  // A pin lands in the tab that holds the entry; a second one was already there.
  auto pin = tool_value(tool(port, "add_pin", R"({"logId":")" + ids_[2] + "\"}"));
  EXPECT_EQ(pin["wasAlreadyPinned"], false);
  EXPECT_EQ(
      tool_value(tool(port, "add_pin", R"({"logId":")" + ids_[2] + "\"}"))["wasAlreadyPinned"],
      true);
  EXPECT_EQ(tool_value(tool(port, "get_pins", R"({"tabId":"a"})"))["pinnedIds"],
            Json::array({ids_[2]}));
  EXPECT_EQ(tool_value(tool(port, "get_logs", R"({"tabId":"a"})"))["logs"][2]["isPinned"], true);
  // Takes the pin off again, as the REST test expects tab "a" to start with an empty pin list.
  ok("toggle_tab_pin", R"({"tabId":"a","logId":")" + ids_[2] + "\"}");

  auto marker = tool_value(
      tool(port, "add_marker", R"({"tabId":"a","logId":")" + ids_[0] + R"(","position":"above"})"));
  // Nothing comes before the first entry, so a marker above it is stored with a null predecessor.
  // Label and color were not sent and fall back to "Marker" and null.
  EXPECT_EQ(marker["insertedAfterLogId"], nullptr);
  EXPECT_EQ(marker["label"], "Marker");
  EXPECT_EQ(marker["color"], nullptr);
  auto markers = tool_value(tool(port, "get_markers", R"({"tabId":"a"})"));
  EXPECT_EQ(markers["count"], 1);
  EXPECT_EQ(markers["markers"][0]["id"], marker["markerId"]);
  // Clears the marker from the shared tab; dump supplies the quotes around its id. The REST test
  // later expects to find just the two markers it adds itself.
  ok("remove_tab_marker", R"({"tabId":"a","markerId":)" + marker["markerId"].dump() + "}");
}

// Every percent-encoded byte: enough for a query key.
std::string url_encoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up do not turn negative, which would
  // make the shifted value a bad index into hex.
  for (unsigned char c : text) {
    out += '%';
    // The high four bits come first: "=" is 0x3D, so 3 and 13 give "%3D".
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// A query that is not read as written says why in every answer that runs
// it: the query box's check, the MCP search and the REST search give the
// same warning, first line and caret alike; a query read as written gets
// none. What the queries find is unchanged: these find nothing.
TEST_F(McpApp, QueriesNotReadAsWrittenSaySoInEveryAnswer) {
  const auto port = start();
  // Each warning ends with the query, indented by two spaces, and a caret below the column it
  // names. "level =" has 7 characters, so the missing value is at column 8, and the caret follows
  // 2 + 7 = 9 spaces.
  const std::pair<std::string, std::string> cases[] = {
      {"level =",
       "Not a comparison: line 1, column 8: expected a value after \"=\"; the words are "
       "searched as free text\n  level =\n         ^"},
      {"message =~ ~\"(\"",
       "Regular expression error: line 1, column 15: missing closing parenthesis; the "
       "expression matches no value\n  message =~ ~\"(\"\n                ^"},
      {"response >= abc",
       "Not a number: line 1, column 13: expected a number after \">=\", found abc; the "
       "comparison matches no value\n  response >= abc\n              ^"},
      {"(level = error",
       "Parse error: line 1, column 15: expected \")\" to close the \"(\" at column 1\n  "
       "(level = error\n                ^"},
  };
  for (const auto& [query, warning] : cases) {
    SCOPED_TRACE(query);
    // Dumping the query gives a quoted and escaped JSON string, needed because one of the queries
    // contains quotes itself.
    const std::string q = Json(query).dump();
    // The check answers with the warning itself as a JSON string, while both searches put it under
    // a "warning" key beside their results.
    EXPECT_EQ(ok("check_query", R"({"tabId":"a","query":)" + q + "}"), warning);
    auto mcp = tool_value(tool(port, "query_logs", R"({"tabId":"a","query":)" + q + "}"));
    EXPECT_EQ(mcp["warning"], warning);
    EXPECT_EQ(mcp["matchedCount"], 0);
    auto rest = body_of(get(port, "/api/tabs/a/logs/search?q=" + url_encoded(query)));
    EXPECT_EQ(rest["warning"], warning);
    EXPECT_EQ(rest["matchedCount"], 0);
  }
  // A query read as written has no "warning" key at all, not a null one. For REST the raw body is
  // searched for the word, which would also catch a null.
  EXPECT_FALSE(tool_value(tool(port, "query_logs", R"({"tabId":"a","query":"level = error"})"))
                   .contains("warning"));
  auto rest = get(port, "/api/tabs/a/logs/search?q=" + url_encoded("level = error"));
  EXPECT_EQ(body_of(rest)["matchedCount"], 2);
  EXPECT_EQ(rest.body.find("warning"), std::string::npos) << rest.body;
}

TEST_F(McpApp, RestRoutes) {
  const auto port = start();
  // An unknown query key is ignored, in contrast to a repeated known one, which is refused further
  // down.
  auto tabs = get(port, "/api/tabs?anything=1");
  EXPECT_EQ(tabs.status, 200);
  // Comparing the start of the raw text fixes the order of the keys, which a comparison of parsed
  // values would not notice, and leaves the remaining fields open.
  EXPECT_EQ(
      tabs.body.rfind(R"({"tabs":[{"index":0,"name":"api","sources":[],"stats":{"logCount":5,)", 0),
      0u)
      << tabs.body;
  EXPECT_NE(tabs.body.find(R"(],"count":2})"), std::string::npos);

  auto page = get(port, "/api/tabs/a/logs?limit=2&fromId=" + ids_[0]);
  EXPECT_EQ(page.status, 200);
  // Two of the four entries after the first are returned, so hasMore is true.
  EXPECT_EQ(
      page.body.rfind(
          R"({"tabId":"a","totalCount":5,"returnedCount":2,"hasMore":true,"logs":[{"_received_at":)", 0),
      0u)
      << page.body;
  // On this read route a tabIndex in the query wins over the tab in the path, and the next line
  // shows that it wins over tabName too.
  EXPECT_EQ(body_of(get(port, "/api/tabs/zz/logs?tabIndex=0"))["tabId"], "a");
  EXPECT_EQ(body_of(get(port, "/api/tabs/zz/logs?tabIndex=0&tabName=none"))["tabId"], "a");

  auto search = get(port, "/api/tabs/a/logs/search?q=level%3Aerror&limit=1");
  // %3A is decoded to a colon in the echoed query. The limit cuts only the returned entries: one
  // is returned of two matched.
  EXPECT_EQ(
      search.body.rfind(
          R"({"tabId":"a","query":"level:error","totalCount":5,"matchedCount":2,"returnedCount":1,)",
          0),
      0u)
      << search.body;

  struct Case {
    std::string method, target, body;
    int status;
    std::string expected;  // the whole body
  };
  // Faults in the query are found before the tab is looked up: "limit=" on the unknown tab "zz"
  // gives 400, not 404. For a new marker the tab is checked first, then the position, then the
  // entry. A tabIndex does not rescue an unknown tab when a pin is posted. 18446744073709551616 is
  // 2^64, one more than an unsigned 64-bit number holds.
  const std::vector<Case> cases = {
      {"GET", "/api/tabs/zz/logs", "", 404, R"({"error":"Tab not found: zz","code":"NOT_FOUND"})"},
      {"GET", "/api/tabs/a/pins?tabIndex=2", "", 404,
       R"x({"error":"Tab index 2 out of range (total tabs: 2)","code":"NOT_FOUND"})x"},
      {"GET", "/api/tabs/a/pins?tabName=API", "", 404,
       R"({"error":"Tab with name 'API' not found","code":"NOT_FOUND"})"},
      {"GET", "/api/tabs/a/logs?limit=1&limit=1", "", 400,
       "Failed to deserialize query string: duplicate field `limit`"},
      {"GET", "/api/tabs/zz/logs?limit=", "", 400,
       "Failed to deserialize query string: cannot parse integer from empty string"},
      {"GET", "/api/tabs/a/logs?limit=+7", "", 400,
       "Failed to deserialize query string: invalid digit found in string"},
      {"GET", "/api/tabs/a/logs?tabIndex=18446744073709551616", "", 400,
       "Failed to deserialize query string: number too large to fit in target type"},
      {"GET", "/api/tabs/a/logs/search?filters=nope", "", 400,
       R"({"error":"Invalid filters: expected a JSON array of {field, values} objects","code":"BAD_REQUEST"})"},
      {"GET", "/api/tabs/a/pins", "", 200, R"({"tabId":"a","pinnedIds":[],"count":0})"},
      {"GET", "/api/tabs/b/markers", "", 200, R"({"tabId":"b","markers":[],"count":0})"},
      {"POST", "/api/tabs/a/pins", R"({"logId":"free-text"})", 201,
       R"({"logId":"free-text","pinned":true})"},
      {"POST", "/api/tabs/a/pins", R"(["free-text"])", 201,
       R"({"logId":"free-text","pinned":true})"},
      {"GET", "/api/tabs/a/pins", "", 200, R"({"tabId":"a","pinnedIds":["free-text"],"count":1})"},
      {"DELETE", "/api/tabs/a/pins/free-text", "", 200, R"({"success":true})"},
      {"DELETE", "/api/tabs/a/pins/free-text", "", 200, R"({"success":true})"},
      {"POST", "/api/tabs/zz/pins?tabIndex=0", R"({"logId":"x"})", 404,
       R"({"error":"Tab not found: zz","code":"NOT_FOUND"})"},
      {"POST", "/api/tabs/a/pins", R"({"logId":5})", 422,
       "Failed to deserialize the JSON body into the target type: logId: invalid type: integer "
       "`5`, expected a string at line 1 column 10"},
      {"POST", "/api/tabs/a/pins", R"(["a","b"])", 400,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 6"},
      {"POST", "/api/tabs/zz/markers", R"({"logId":"x","position":"middle"})", 404,
       R"({"error":"Tab not found: zz","code":"NOT_FOUND"})"},
      {"POST", "/api/tabs/a/markers", R"({"logId":"x","position":" above"})", 400,
       R"({"error":"Position must be 'above' or 'below'","code":"BAD_REQUEST"})"},
      {"POST", "/api/tabs/a/markers", R"({"logId":"x","position":"above"})", 404,
       R"({"error":"Log not found: x","code":"NOT_FOUND"})"},
      {"POST", "/api/tabs/a/markers", R"(["x","above"])", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 2, expected "
       "struct AddMarkerBody with 4 elements at line 1 column 13"},
      {"DELETE", "/api/tabs/a/markers/none", "", 500,
       R"({"error":"Marker none not found","code":"INTERNAL_ERROR"})"},
      {"PUT", "/api/tabs/a/pins", "", 405, ""},
      {"GET", "/api/tabs/a/pins/x", "", 405, ""},
      {"GET", "/api/tabs/", "", 404, ""},
      {"GET", "/api/tabs/a/other", "", 404, ""},
      {"GET", "/api/tabs/%FF/logs", "", 400, "Invalid URL: Invalid UTF-8 in `tab_id`"},
  };
  // The rows depend on their order. "free-text" is pinned twice, once as an object and once as an
  // array, and is listed once. It is then deleted twice, both times with success, which leaves the
  // tab without pins.
  for (const auto& c : cases) {
    auto res = request(port, c.method, c.target, kJson, c.body);
    // Fatal, because the checks below read through the optional.
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status)
        << c.method << " " << c.target << " " << c.body << ": " << res->body;
    EXPECT_EQ(res->body, c.expected) << c.method << " " << c.target << " " << c.body;
  }
  EXPECT_EQ(
      post(port, "/api/tabs/a/pins", R"({"logId":"x"})", {{"Content-Type", "text/plain"}}).status,
      415);

  // Markers: above the third entry follows the second; two in a row count up.
  auto m1 = post(port, "/api/tabs/a/markers",
                 R"({"logId":")" + ids_[2] + R"(","position":"above","label":""})");
  EXPECT_EQ(m1.status, 201);
  // The array form is read by position: logId, position, label, color. All four have to be there,
  // as the two-element row above is refused with 422, so the unused label is sent as null.
  auto m2 = post(port, "/api/tabs/a/markers", R"([")" + ids_[4] + R"(","below",null,"red"])");
  EXPECT_EQ(m2.status, 201);
  auto id1 = body_of(m1)["markerId"].get<std::string>();
  auto id2 = body_of(m2)["markerId"].get<std::string>();
  EXPECT_EQ(m1.body, R"({"markerId":")" + id1 + R"(","tabId":"a"})");
  // Marker ids end in a dash and a number. The two were created one after the other, so an id
  // ending in -3 must be followed by one ending in -4.
  EXPECT_EQ(std::stoi(id2.substr(id2.rfind('-') + 1)),
            std::stoi(id1.substr(id1.rfind('-') + 1)) + 1);
  auto markers = body_of(get(port, "/api/tabs/a/markers"));
  ASSERT_EQ(markers["count"], 2);
  // Markers are told apart by id, so the test does not depend on the order in which they are
  // listed.
  for (const auto& m : markers["markers"]) {
    if (m["id"] == id1) {
      EXPECT_EQ(m["insertedAfterLogId"], ids_[1]);
      // A label sent as an empty string stays empty. The default "Marker" is for a label that was
      // left out.
      EXPECT_EQ(m["label"], "");
    } else {
      EXPECT_EQ(m["insertedAfterLogId"], ids_[4]);
      EXPECT_EQ(m["color"], "red");
    }
  }
  // The text before the match, {"tabId":"a", is 13 characters long, so "markers" must directly
  // follow tabId, and each listed marker must begin with its id.
  EXPECT_EQ(get(port, "/api/tabs/a/markers").body.find(R"("markers":[{"id":")"), 13u);
  // Both markers are removed so that the shared tab is left as it was found.
  EXPECT_EQ(request(port, "DELETE", "/api/tabs/a/markers/" + id1, {})->status, 200);
  EXPECT_EQ(request(port, "DELETE", "/api/tabs/a/markers/" + id2, {})->status, 200);
}

TEST_F(McpApp, TestClientCommands) {
  // Without a client the status says it is not connected (an answer, not
  // an error); a tool call is refused.
  const std::string not_connected =
      R"({"connected":false,"server_url":"","server_info":null,"tools":[]})";
  auto idle = app_->ipc("get_mcp_test_client_status");
  EXPECT_EQ(idle.status, 200);
  // Compared as raw text, and used again after the disconnect to show that nothing of the old
  // connection is left in the status.
  EXPECT_EQ(idle.body, not_connected);
  EXPECT_EQ(error("call_mcp_test_tool", R"({"toolName":"get_tabs"})"), "Not connected");
  const auto port = start();
  // The program connects to its own server here: the test client and the MCP server run in the
  // same process under test.
  EXPECT_EQ(ok("connect_mcp_test_client", "{\"port\":" + std::to_string(port) + "}"), nullptr);
  auto status = app_->ipc("get_mcp_test_client_status");
  EXPECT_EQ(
      status.body.rfind(
          "{\"connected\":true,\"server_url\":\"http://localhost:" + std::to_string(port) +
              R"(","server_info":{"name":"zed-uzirav-uzu","version":"1.0.3"},"tools":[{"name":"get_tabs","description":)",
          0),
      0u)
      << status.body;
  EXPECT_EQ(body_of(status)["tools"].size(), 7u);
  auto tabs = app_->ipc("call_mcp_test_tool", R"({"toolName":"get_tabs"})");
  // The tool's text is itself indented JSON, so its line breaks and quotes appear escaped inside
  // the outer string.
  EXPECT_EQ(tabs.body.rfind(R"({"content":[{"type":"text","text":"{\n  \"count\": 2,)", 0), 0u)
      << tabs.body;
  EXPECT_EQ(body_of(tabs).contains("isError"), false);
  auto unknown =
      body_of(app_->ipc("call_mcp_test_tool", R"({"toolName":"nope","arguments":null})"));
  // A tool that does not exist is no failure of the command: the call succeeds and the result
  // carries isError. Null arguments are accepted.
  EXPECT_EQ(unknown["isError"], true);
  EXPECT_EQ(unknown["content"][0]["text"], "Error: Unknown tool: nope");
  EXPECT_EQ(ok("disconnect_mcp_test_client"), nullptr);
  EXPECT_EQ(app_->ipc("get_mcp_test_client_status").body, not_connected);
  // Disconnecting without a connection succeeds as well, unlike stopping a stopped server, which
  // is an error.
  EXPECT_EQ(ok("disconnect_mcp_test_client"), nullptr);
  // The port was just picked as free and the server runs on another one, so the connection has to
  // fail. Only the start of the message is compared.
  auto refused = error("connect_mcp_test_client", "{\"port\":" + std::to_string(free_port()) + "}");
  EXPECT_EQ(refused.rfind("Failed to connect: ", 0), 0u) << refused;
}

}  // namespace
