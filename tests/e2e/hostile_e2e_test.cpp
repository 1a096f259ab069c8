// Hostile inputs against the real program: paths naming named pipes, devices
// and folders, a piping reader that does not read, bodies that are not JSON
// or too large; agents without the MCP token, pins and markers of any size,
// MCP sessions and event streams whose clients never read, idle connections
// by the hundred with few descriptors, repeated Host headers and JSON-RPC ids
// that numbers cannot hold. Each call has a bounded wait; other commands must
// keep answering during and after, memory must stay bounded, and nothing the
// program accepted may be lost.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e/suite.h"
#include "records/json.h"
#include "sources/support.h"

using brindlex::testing::Headers;
using brindlex::testing::http_request;
using brindlex::testing::SseReader;
namespace detail = brindlex::testing::detail;

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::error_of;
using brindlex::testing::eventually;
using brindlex::testing::HttpResponse;
using brindlex::testing::json_text;
using brindlex::testing::rss_kib;
using brindlex::testing::SharedApp;
using namespace std::chrono_literals;

namespace {

class Hostile : public SharedApp<Hostile> {
 protected:
  friend SharedApp<Hostile>;
  // Every call here must answer well within its bound.
  static constexpr std::chrono::milliseconds kCallTimeout = 10s;

  // Starts the MCP server on a free port; its port and token.
  static std::pair<std::uint16_t, std::string> start_mcp() {
    const auto port = brindlex::sources::testing::free_port();
    ok("start_mcp_server", "{\"port\":" + std::to_string(port) + "}");
    return {port, ok("get_mcp_server_status")["token"].get<std::string>()};
  }
  static std::size_t mcp_clients() {
    return ok("get_mcp_server_status")["client_count"].get<std::size_t>();
  }
  static std::string fifo(const char* name) {
    const std::string p = (app_->home() / name).string();
    if (!fs::exists(p)) EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    return p;
  }
};

// Named pipes, devices and folders fail at once with the command's own text
// and the reason; no call waits for a writer or a reader.
TEST_F(Hostile, PathsThatAreNotRegularFilesFailAtOnce) {
  ok("create_tab", R"({"tabId":"p"})");
  const std::string pipe = fifo("pipe");
  const std::string dir = app_->home().string();
  const std::uint64_t rss_before = rss_kib(app_->pid());
  auto file_source = [](const std::string& p) {
    return R"({"tabId":"p","sourceType":{"type":"file","path":)" + json_text(p) +
           R"(,"load_existing":true}})";
  };
  auto import = [](const std::string& p) { return R"({"tabId":"p","path":)" + json_text(p) + "}"; };
  struct Case {
    std::string command, args, error;
  };
  const Case cases[] = {
      {"set_tab_pipe_logs", R"({"tabId":"p","enabled":true,"path":)" + json_text(pipe) + "}",
       "Failed to open log file: the named pipe has no reader"},
      {"configure_log_piping", R"({"enabled":true,"path":)" + json_text(pipe) + "}",
       "Failed to open log file: the named pipe has no reader"},
      {"set_tab_pipe_logs", R"({"tabId":"p","enabled":true,"path":"/dev/null"})",
       "Failed to open log file: not a regular file"},
      {"import_file_content", import(pipe),
       "Failed to read file '" + pipe + "': not a regular file"},
      {"import_file_content", import("/dev/zero"),
       "Failed to read file '/dev/zero': not a regular file"},
      {"import_file_content", import(dir), "Failed to read file '" + dir + "': Is a directory"},
      {"import_profile", R"({"path":)" + json_text(pipe) + "}",
       "Failed to read profile: not a regular file"},
      {"import_profile", R"({"path":)" + json_text(dir) + "}",
       "Failed to read profile: Is a directory"},
      {"add_tab_source", file_source(pipe), "Failed to open file " + pipe + ": not a regular file"},
      {"add_tab_source", file_source("/dev/zero"),
       "Failed to open file /dev/zero: not a regular file"},
      {"add_tab_source", file_source("/dev/urandom"),
       "Failed to open file /dev/urandom: not a regular file"},
  };
  for (const auto& c : cases) {
    auto res = call(c.command, c.args);
    EXPECT_EQ(res.status, 400) << c.command << " " << c.args << ": " << res.body;
    EXPECT_EQ(error_of(res), c.error) << c.command << " " << c.args;
    EXPECT_EQ(ok("list_tabs").size(), 1u) << "after " << c.command;
  }

  // Many at once cannot use up the workers either.
  std::vector<std::thread> callers;
  std::vector<int> statuses(12, 0);
  for (std::size_t i = 0; i < statuses.size(); ++i)
    callers.emplace_back(
        [&, i] { statuses[i] = call("import_file_content", import(pipe)).status; });
  EXPECT_EQ(ok("list_tabs").size(), 1u);
  for (auto& t : callers) t.join();
  for (int s : statuses) EXPECT_EQ(s, 400);

  // The default listeners' file, too, is refused; the command still answers.
  const auto tcp = brindlex::sources::testing::free_port();
  const auto udp = brindlex::sources::testing::free_port(SOCK_DGRAM);
  EXPECT_EQ(ok("restart_listeners", R"({"tcpPort":)" + std::to_string(tcp) + R"(,"udpPort":)" +
                                        std::to_string(udp) + R"(,"logFilePath":)" +
                                        json_text("/dev/zero") + "}"),
            nullptr);
  std::this_thread::sleep_for(500ms);  // a tailer left running would grow by now
  EXPECT_LT(rss_kib(app_->pid()), rss_before + 64 * 1024);
  ok("create_tab", R"({"tabId":"p2"})");
  EXPECT_EQ(ok("list_tabs").size(), 2u);
  ok("close_tab", R"({"tabId":"p2"})");
  ok("close_tab", R"({"tabId":"p"})");
}

// Piping into a named pipe whose reader does not read: the tab stores every
// line and keeps answering; the reader later gets whole records, and a reader
// that leaves does not end the program.
TEST_F(Hostile, APipeThatIsNotReadNeverHoldsUpTheTab) {
  ok("create_tab", R"({"tabId":"slow","maxLogs":50000})");
  const std::string pipe = fifo("slow-pipe");
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(
      ok("set_tab_pipe_logs", R"({"tabId":"slow","enabled":true,"path":)" + json_text(pipe) + "}"),
      nullptr);

  constexpr int kLines = 20'000;
  const fs::path lines = app_->home() / "many.log";
  {
    std::ofstream out(lines);
    for (int i = 0; i < kLines; ++i) out << "line " << i << " with some padding to fill the pipe\n";
  }
  EXPECT_EQ(ok("import_file_content", R"({"tabId":"slow","path":)" + json_text(lines.string()) + "}"),
            kLines);
  EXPECT_TRUE(eventually([] { return log_count("slow") == kLines; })) << log_count("slow");
  EXPECT_EQ(ok("list_tabs").size(), 1u);

  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, n);
  // The pipe took some records whole, and perhaps the start of one more whose
  // rest waits in the writer's buffer.
  ASSERT_NE(got.find('\n'), std::string::npos);
  got.erase(got.rfind('\n') + 1);
  std::istringstream in(got);
  std::string line;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.front(), '[') << line;
    ASSERT_TRUE(line.ends_with("with some padding to fill the pipe")) << line;
  }
  ::close(reader);

  EXPECT_EQ(ok("import_file_content", R"({"tabId":"slow","path":)" + json_text(lines.string()) + "}"),
            kLines);
  EXPECT_TRUE(eventually([] { return log_count("slow") == 2 * kLines; }));
  EXPECT_EQ(ok("set_tab_pipe_logs", R"({"tabId":"slow","enabled":false,"path":null})"), nullptr);
  ok("close_tab", R"({"tabId":"slow"})");
}

// A command without arguments ignores any body; one with arguments says the
// Closing a tab that shares a flooded source is an ordinary end for that
// tab: the source runs on for the other, and the log has no error for the
// queue the closed tab left behind.
TEST_F(Hostile, ClosingATabOnAFloodedSharedSourceIsNoError) {
  const auto port = brindlex::sources::testing::free_port();
  const std::string source = R"(,"sourceType":{"type":"tcp","port":)" + std::to_string(port) + "}}";
  ok("create_tab", R"({"tabId":"stays"})");
  ok("add_tab_source", R"({"tabId":"stays")" + source);
  std::atomic<bool> done{false};
  std::thread flood([&] {
    brindlex::testing::TcpClient sender(port);
    std::string batch;
    for (int i = 0; i < 1000; ++i) batch += "flooded line " + std::to_string(i) + "\n";
    while (!done && sender.send(batch)) {
    }
  });
  for (int round = 0; round < 10; ++round) {
    const std::string tab = "closes-" + std::to_string(round);
    ok("create_tab", R"({"tabId":")" + tab + "\"}");
    ok("add_tab_source", R"({"tabId":")" + tab + "\"" + source);
    EXPECT_TRUE(eventually([&] { return log_count(tab) > 0; }));
    ok("close_tab", R"({"tabId":")" + tab + "\"}");
  }
  EXPECT_EQ(ok("list_tab_sources", R"({"tabId":"stays"})").size(), 1u) << "the source runs on";
  EXPECT_GT(log_count("stays"), 0u);
  done = true;
  flood.join();
  ok("close_tab", R"({"tabId":"stays"})");
  const std::string out = app_->stdout_text();
  EXPECT_EQ(out.find("Failed to send to tab"), std::string::npos) << out.substr(0, 2000);
}

// body is not JSON. A body over the limit is answered, not cut off.
TEST_F(Hostile, BodiesThatAreNotJsonOrTooLarge) {
  for (const char* command : {"get_system_info", "is_debug_build", "list_tabs"}) {
    auto res = call(command, "this is not json");
    EXPECT_EQ(res.status, 200) << command << ": " << res.body;
  }

  const std::size_t limit = 64u * 1024 * 1024;
  int fd = brindlex::testing::detail::connect_loopback(app_->port());
  ASSERT_GE(fd, 0);
  std::string head =
      "POST /ipc/list_tabs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app_->port()) +
      "\r\nAuthorization: Bearer " + app_->token() +
      "\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n";
  ASSERT_TRUE(brindlex::testing::detail::send_all(fd, head));
  // Part of the body goes out before the answer is read, as a client sends it.
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 4; ++i) {
    if (!brindlex::testing::detail::send_all(fd, chunk)) break;
  }
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.find("}") == std::string::npos &&
         brindlex::testing::detail::read_some(fd, got, deadline)) {
  }
  ::close(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 413", 0), 0u) << got.substr(0, 200);
  EXPECT_NE(got.find(R"({"error":")"), std::string::npos) << got;
  EXPECT_EQ(call("get_system_info").status, 200);
}

// Sends `request` as it stands on a new connection; what came back until the
// server closed it (or `limit` passed).
std::string raw_exchange(std::uint16_t port, const std::string& request,
                         std::chrono::milliseconds limit = 10s) {
  int fd = detail::connect_loopback(port);
  if (fd < 0) return {};
  std::string got;
  if (detail::send_all(fd, request)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (detail::read_some(fd, got, deadline)) {
    }
  }
  ::close(fd);
  return got;
}

Headers bearer(const std::string& token, Headers more = {}) {
  more.insert(more.begin(), {"Authorization", "Bearer " + token});
  return more;
}

// The MCP server and the REST API answer only requests that show the token,
// in the Authorization header or in the query; the status gives URLs that
// carry it, a session opened with it in the URL is told an endpoint with it,
// a rotation ends the old token at once, and the test client sends it.
TEST_F(Hostile, McpAndRestNeedTheToken) {
  auto [port, token] = start_mcp();
  ASSERT_EQ(token.size(), 64u);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto status = ok("get_mcp_server_status");
  EXPECT_EQ(status["port"], port);
  EXPECT_EQ(status["sse_url"], base + "/sse?token=" + token);
  EXPECT_EQ(status["http_url"], base + "/?token=" + token);

  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const Headers json = {{"Content-Type", "application/json"}};
  struct Case {
    std::string method, target;
  };
  const std::vector<Case> targets = {
      {"GET", "/sse"}, {"POST", "/message?sessionId=x"}, {"POST", "/"}, {"GET", "/api/tabs"}};
  const std::vector<std::pair<std::string, Headers>> refused = {
      {"", json},
      {"", {{"Content-Type", "application/json"}, {"Authorization", "Bearer wrong"}}},
      {"?token=" + token.substr(1), json},
      {"", {{"Content-Type", "application/json"}, {"Authorization", token}}},
  };
  for (const auto& c : targets) {
    for (const auto& [query, headers] : refused) {
      std::string target = c.target + (c.target.find('?') == std::string::npos
                                           ? query
                                           : (query.empty() ? "" : "&" + query.substr(1)));
      auto res = http_request(port, c.method, target, headers, c.method == "POST" ? ping : "");
      ASSERT_TRUE(res) << c.method << " " << target;
      EXPECT_EQ(res->status, 401) << c.method << " " << target;
      EXPECT_EQ(res->body, R"({"error":"missing or wrong token"})");
      EXPECT_EQ(res->headers["www-authenticate"], "Bearer");
    }
  }
  EXPECT_EQ(http_request(port, "GET", "/api/tabs", bearer(token))->status, 200);
  EXPECT_EQ(http_request(port, "GET", "/api/tabs?token=" + token)->status, 200);
  EXPECT_EQ(http_request(port, "POST", "/?token=" + token, json, ping)->body,
            R"({"jsonrpc":"2.0","id":1,"result":{}})");

  // A session opened with the token in its URL posts to an endpoint that carries it.
  SseReader session;
  ASSERT_EQ(session.open(port, {}, 10s, "/sse?token=" + token), 200);
  auto endpoint = session.next();
  ASSERT_TRUE(endpoint);
  ASSERT_EQ(endpoint->data.rfind("/message?sessionId=", 0), 0u);
  EXPECT_TRUE(endpoint->data.ends_with("&token=" + token)) << endpoint->data;
  EXPECT_EQ(http_request(port, "POST", endpoint->data, json, ping)->status, 202);
  auto answer = session.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->data, R"({"jsonrpc":"2.0","id":1,"result":{}})");
  session.close();

  // The test client sends the token of the moment.
  EXPECT_EQ(ok("connect_mcp_test_client", "{\"port\":" + std::to_string(port) + "}"), nullptr);
  EXPECT_EQ(ok("call_mcp_test_tool", R"({"toolName":"get_tabs"})")["isError"], nullptr);

  // A rotation: only the new token works, and the status and file follow.
  auto rotated = ok("rotate_mcp_token");
  const std::string fresh = rotated["token"].get<std::string>();
  EXPECT_NE(fresh, token);
  EXPECT_EQ(rotated["sse_url"], base + "/sse?token=" + fresh);
  EXPECT_EQ(http_request(port, "GET", "/api/tabs", bearer(token))->status, 401);
  EXPECT_EQ(http_request(port, "GET", "/api/tabs", bearer(fresh))->status, 200);
  const fs::path file = app_->app_data_dir() / "mcp-token";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream kept(file);
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, fresh);
  EXPECT_EQ(ok("call_mcp_test_tool", R"({"toolName":"get_tabs"})")["isError"], nullptr);
  ok("disconnect_mcp_test_client");
  ok("stop_mcp_server");
}

// A sender of control characters, each six bytes once written in JSON:
// every road that answers entries refuses an answer that would carry more
// than 128 MiB of them, with a text that says how to ask for less, and
// answers the smaller ask.
TEST_F(Hostile, AnswersOfEntriesAreBoundedByTheirWrittenSize) {
  constexpr int kLines = 24;  // of 1 MiB: 144 MiB written
  const auto tcp = brindlex::sources::testing::free_port();
  ok("create_tab", R"({"tabId":"ctl"})");
  ok("add_tab_source",
     R"({"tabId":"ctl","sourceType":{"type":"tcp","port":)" + std::to_string(tcp) + "}}");
  {
    brindlex::testing::TcpClient sender(tcp);
    const std::string line = std::string((1 << 20) - 1, '\x01') + "\n";
    for (int i = 0; i < kLines; ++i) ASSERT_TRUE(sender.send(line));
  }
  ASSERT_TRUE(eventually([] { return log_count("ctl") == kLines; }, 30s)) << log_count("ctl");
  const std::string lead = "The answer would take ";
  auto refused = [&](const std::string& text, const std::string& how) {
    EXPECT_EQ(text.rfind(lead, 0), 0u) << text.substr(0, 200);
    const std::string tail = " MB written out, more than the 128 MiB one answer carries: " + how;
    EXPECT_TRUE(text.ends_with(tail)) << text.substr(0, 200);
    if (text.size() < lead.size() + tail.size()) return;
    const std::string mb = text.substr(lead.size(), text.size() - lead.size() - tail.size());
    EXPECT_EQ(mb, "151") << "24 entries of 6 MiB";
  };
  const auto ipc = app_->ipc("get_tab_logs", R"({"tabId":"ctl"})");
  EXPECT_EQ(ipc.status, 400);
  refused(error_of(ipc), "read the tab in pages with query_logs_window.");

  auto [port, token] = start_mcp();
  auto rest = http_request(port, "GET", "/api/tabs/ctl/logs", bearer(token));
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 400);
  auto body = parse_json(rest->body);
  ASSERT_TRUE(body.ok()) << rest->body.substr(0, 200);
  EXPECT_EQ((*body)["code"], "BAD_REQUEST");
  refused((*body)["error"].get<std::string>(),
          "ask for fewer entries with limit, and for the next ones with fromId.");
  rest = http_request(port, "GET", "/api/tabs/ctl/logs?limit=4", bearer(token));
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 200);
  body = parse_json(rest->body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["logs"].size(), 4u);
  rest = http_request(port, "GET", "/api/tabs/ctl/logs/search?limit=100", bearer(token));
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 400);
  body = parse_json(rest->body);
  ASSERT_TRUE(body.ok());
  refused((*body)["error"].get<std::string>(), "ask for fewer matches with limit.");

  auto tool = [&](const std::string& arguments) {
    auto res = http_request(
        port, "POST", "/", bearer(token, {{"Content-Type", "application/json"}}),
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_logs","arguments":)" +
            arguments + "}}");
    EXPECT_TRUE(res && res->status == 200);
    if (!res) return Json();
    auto v = parse_json(res->body);
    return v.ok() ? (*v)["result"] : Json();
  };
  const Json whole = tool(R"({"tabId":"ctl"})");
  EXPECT_EQ(whole["isError"], true);
  const std::string text = whole["content"][0]["text"].get<std::string>();
  ASSERT_EQ(text.rfind("Error: ", 0), 0u) << text.substr(0, 200);
  refused(text.substr(7), "ask for fewer entries with limit, and for the next ones with fromId.");
  const Json few = tool(R"({"tabId":"ctl","limit":2})");
  EXPECT_NE(few["isError"], true);
  ok("stop_mcp_server");
  ok("close_tab", R"({"tabId":"ctl"})");
}

// Two Host headers are refused on both servers (which one names us is
// anyone's guess); JSON-RPC ids come back exactly as they were written.
TEST_F(Hostile, RepeatedHostHeadersAndIdsThatNumbersCannotHold) {
  auto [port, token] = start_mcp();
  const std::string bridge_port = std::to_string(app_->port());
  const std::string twice = "GET /ipc/list_tabs HTTP/1.1\r\nHost: 127.0.0.1:" + bridge_port +
                            "\r\nHost: evil.example\r\nAuthorization: Bearer " + app_->token() +
                            "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(raw_exchange(app_->port(), twice).rfind("HTTP/1.1 400", 0), 0u);
  const std::string mcp_twice =
      "GET /api/tabs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + token +
      "\r\nConnection: close\r\n\r\n";
  const std::string answer = raw_exchange(port, mcp_twice);
  EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with("Bad request: more than one Host header")) << answer;
  EXPECT_EQ(http_request(port, "GET", "/api/tabs", bearer(token))->status, 200);

  const Headers json = bearer(token, {{"Content-Type", "application/json"}});
  for (const std::string& id : {"18446744073709551616", "-0", "1.0", "1e2", "-12.50",
                                "123456789012345678901234567890", R"("\u0041")", R"("a")", "7"}) {
    for (const std::string& body : {R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})",
                                    R"(["2.0", )" + id + R"( ,"ping",null])"}) {
      auto res = http_request(port, "POST", "/", json, body);
      ASSERT_TRUE(res) << body;
      EXPECT_EQ(res->body, R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})") << body;
    }
  }
  SseReader session;
  ASSERT_EQ(session.open(port, bearer(token), 10s, "/sse"), 200);
  auto endpoint = session.next();
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(http_request(port, "POST", endpoint->data, json,
                         R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})")
                ->status,
            202);
  auto event = session.next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->data, R"({"jsonrpc":"2.0","id":18446744073709551616,"result":{}})");
  session.close();
  ok("stop_mcp_server");
}

// Pins and markers from agents and commands are bounded: ids of 256 bytes,
// labels of 4 KiB; what is refused leaves the tab as it was.
TEST_F(Hostile, PinsAndMarkersOfAnySizeAreRefused) {
  ok("create_tab", R"({"tabId":"pins"})");
  const fs::path lines = app_->home() / "pins.log";
  std::ofstream(lines) << "one\ntwo\nthree\n";
  ok("import_file_content", R"({"tabId":"pins","path":)" + json_text(lines.string()) + "}");
  ASSERT_TRUE(eventually([] { return log_count("pins") == 3; }));
  auto [port, token] = start_mcp();
  const Headers json = bearer(token, {{"Content-Type", "application/json"}});
  auto post = [&](const std::string& target, const std::string& body) {
    auto res = http_request(port, "POST", target, json, body);
    return res ? *res : HttpResponse{};
  };
  auto tool = [&](const std::string& name, const std::string& args) {
    auto res = post("/", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
                             name + R"(","arguments":)" + args + "}}");
    auto v = parse_json(res.body);
    return v.ok() ? (*v)["result"] : Json();
  };
  const std::string id256(256, 'p'), id257(257, 'p');
  const std::string label4k(4096, 'l'), label_over(4097, 'l');

  EXPECT_EQ(post("/api/tabs/pins/pins", R"({"logId":")" + id256 + "\"}").status, 201);
  auto refused = post("/api/tabs/pins/pins", R"({"logId":")" + id257 + "\"}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"Invalid log id","code":"BAD_REQUEST"})");
  // The reproduction: ids of 2 MiB, many times over.
  const std::string huge(2 * 1024 * 1024 - 64, 'h');
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(post("/api/tabs/pins/pins", R"({"logId":")" + huge + "\"}").status, 400) << i;
  auto toggled = call("toggle_tab_pin", R"({"tabId":"pins","logId":")" + huge + "\"}");
  EXPECT_EQ(toggled.status, 400);
  EXPECT_EQ(error_of(toggled), "Invalid log id");
  auto pin = tool("add_pin", R"({"logId":")" + id257 + "\"}");
  EXPECT_EQ(pin["isError"], true);
  EXPECT_EQ(pin["content"][0]["text"], "Error: Invalid log id");
  EXPECT_EQ(ok("get_tab_pinned_ids", R"({"tabId":"pins"})"), Json::array({id256}));

  const std::string first =
      ok("query_logs_window", R"({"tabId":"pins","limit":10})")["logs"][0]["id"].get<std::string>();
  const std::string too_long = "Marker label too long (at most 4096 bytes)";
  EXPECT_EQ(post("/api/tabs/pins/markers",
                 R"({"logId":")" + first + R"(","position":"below","label":")" + label4k + "\"}")
                .status,
            201);
  auto marker =
      post("/api/tabs/pins/markers",
           R"({"logId":")" + first + R"(","position":"below","label":")" + label_over + "\"}");
  EXPECT_EQ(marker.status, 400);
  EXPECT_EQ(marker.body, R"({"error":")" + too_long + R"(","code":"BAD_REQUEST"})");
  auto by_tool = tool("add_marker", R"({"tabId":"pins","logId":")" + first +
                                        R"(","position":"below","label":")" + label_over + "\"}");
  EXPECT_EQ(by_tool["content"][0]["text"], "Error: " + too_long);
  EXPECT_EQ(error_of(call("add_tab_marker", R"({"tabId":"pins","label":")" + label_over + "\"}")),
            too_long);
  auto markers = ok("list_tab_markers", R"({"tabId":"pins"})");
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(error_of(call("update_tab_marker", R"({"tabId":"pins","markerId":)" +
                                                   markers[0]["id"].dump() + R"(,"label":")" +
                                                   label_over + "\"}")),
            too_long);
  EXPECT_EQ(ok("list_tab_markers", R"({"tabId":"pins"})")[0]["label"], label4k);
  ok("stop_mcp_server");
  ok("close_tab", R"({"tabId":"pins"})");
}

// An MCP session whose client never reads its stream: the answers pile up
// only to the session's bound, then the session is dropped (its stream
// closed, the client count down) and its posts are answered 410; the
// program keeps answering.
TEST_F(Hostile, AnMcpSessionThatNeverReadsIsDropped) {
  ok("create_tab", R"({"tabId":"deep","maxLogs":20000})");
  const fs::path lines = app_->home() / "deep.log";
  {
    std::ofstream out(lines);
    for (int i = 0; i < 10'000; ++i)
      out << R"({"level":"info","seq":)" << i << R"(,"msg":")" << std::string(240, 'm') << "\"}\n";
  }
  ok("import_file_content", R"({"tabId":"deep","path":)" + json_text(lines.string()) + "}");
  ASSERT_TRUE(eventually([] { return log_count("deep") == 10'000; }));
  auto [port, token] = start_mcp();
  const Headers json = bearer(token, {{"Content-Type", "application/json"}});

  SseReader stalled;  // reads the endpoint, then nothing more
  ASSERT_EQ(stalled.open(port, bearer(token), 10s, "/sse"), 200);
  auto endpoint = stalled.next();
  ASSERT_TRUE(endpoint);
  ASSERT_TRUE(eventually([] { return mcp_clients() == 1; }));
  ASSERT_EQ(http_request(port, "POST", endpoint->data, json,
                         R"({"jsonrpc":"2.0","id":0,"method":"initialize"})")
                ->status,
            202);
  const std::string get_logs =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_logs",)"
      R"("arguments":{"tabId":"deep"}}})";
  std::vector<int> statuses;
  for (int i = 0; i < 40; ++i) {
    auto res = http_request(port, "POST", endpoint->data, json, get_logs, 60s);
    statuses.push_back(res ? res->status : 0);
    if (statuses.back() == 410) break;
  }
  const auto accepted = std::count(statuses.begin(), statuses.end(), 202);
  const auto gone = std::count(statuses.begin(), statuses.end(), 410);
  EXPECT_GE(accepted, 1);
  EXPECT_GE(gone, 1) << "no post was refused";
  // Once refused, never accepted again.
  auto first_gone = std::find(statuses.begin(), statuses.end(), 410);
  EXPECT_EQ(std::count(first_gone, statuses.end(), 202), 0);
  EXPECT_TRUE(eventually([] { return mcp_clients() == 0; })) << "the session was not dropped";
  EXPECT_TRUE(stalled.wait_closed(20s));
  // Its posts stay refused as disconnected once the session itself is gone.
  auto later = http_request(port, "POST", endpoint->data, json, get_logs, 60s);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 410);
  EXPECT_NE(app_->stdout_text().find("[MCP SSE] Dropped session"), std::string::npos);
  // Another session works as before.
  SseReader fresh;
  ASSERT_EQ(fresh.open(port, bearer(token), 10s, "/sse"), 200);
  EXPECT_TRUE(fresh.next());
  fresh.close();
  ok("stop_mcp_server");
  ok("close_tab", R"({"tabId":"deep"})");
}

// Event streams that never read: a window has at most 64 open (a further one
// closes its oldest), and while the windows they wait for add up past the
// bound of all streams, the streams with the longest backlogs are dropped.
TEST_F(Hostile, StalledEventStreamsAreCappedAndBoundedTogether) {
  std::vector<SseReader> streams(70);
  for (auto& s : streams)
    ASSERT_EQ(s.open(app_->port(), {{"Authorization", "Bearer " + app_->token()}}, 10s,
                     "/events?deltas=1"),
              200);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(streams[i].wait_closed(10s)) << i;
  EXPECT_FALSE(streams.back().wait_closed(200ms));
  streams.clear();

  // Windows of about 24 MB, each stream opened after a new one was pushed, so
  // every stream waits for a window of its own.
  ok("create_tab", R"({"tabId":"wide","maxLogs":2000})");
  auto feed = [&](int from, int count) {
    const fs::path file = app_->home() / ("wide-" + std::to_string(from) + ".log");
    {
      std::ofstream out(file);
      for (int i = from; i < from + count; ++i)
        out << "line " << i << " " << std::string(12'000, 'w') << "\n";
    }
    ok("import_file_content", R"({"tabId":"wide","path":)" + json_text(file.string()) + "}");
  };
  feed(0, 2000);
  ASSERT_TRUE(eventually([] { return log_count("wide") == 2000; }));
  std::vector<SseReader> stalled(20);
  int next = 2000;
  for (auto& s : stalled) {
    ASSERT_EQ(s.open(app_->port(), {{"Authorization", "Bearer " + app_->token()}}, 10s,
                     "/events?deltas=1"),
              200);
    feed(next, 5);
    next += 5;
    std::this_thread::sleep_for(100ms);  // the next push goes to the new stream first
  }
  std::size_t dropped = 0;
  for (auto& s : stalled)
    if (s.wait_closed(3s)) ++dropped;
  EXPECT_GE(dropped, 1u) << "no stalled stream was dropped";
  EXPECT_LT(dropped, stalled.size());
  EXPECT_EQ(ok("list_tabs").size(), 1u);
  stalled.clear();
  ok("close_tab", R"({"tabId":"wide"})");
}

// With only 256 descriptors and hundreds of idle connections to the bridge
// and to the MCP server, commands, files and agents are still served: the
// idle connections make room instead of the accept loops spinning.
TEST(HostileDescriptors, IdleConnectionsByTheHundredDoNotStopTheProgram) {
  brindlex::testing::AppOptions options;
  options.binary = "/usr/bin/prlimit";
  options.args = {"--nofile=256:256", (fs::path(BRINDLEX_BINARY_DIR) / "brindlex").string()};
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  auto call = [&](const std::string& command, const std::string& args = "{}") {
    return app.ipc(command, args, 15s);
  };
  const auto port = brindlex::sources::testing::free_port();
  ASSERT_EQ(call("start_mcp_server", "{\"port\":" + std::to_string(port) + "}").status, 200);
  auto status = parse_json(call("get_mcp_server_status").body);
  ASSERT_TRUE(status.ok());
  const std::string token = (*status)["token"].get<std::string>();

  std::vector<int> idle;
  for (std::uint16_t target : {app.port(), port})
    for (int i = 0; i < 306; ++i) {
      int fd = detail::connect_loopback(target);
      if (fd >= 0) idle.push_back(fd);
    }
  EXPECT_GT(idle.size(), 300u);
  EXPECT_EQ(call("get_system_info").status, 200);
  ASSERT_EQ(call("create_tab", R"({"tabId":"fd"})").status, 200);
  const fs::path lines = app.home() / "fd.log";
  std::ofstream(lines) << "a\nb\n";
  auto imported =
      call("import_file_content", R"({"tabId":"fd","path":)" + json_text(lines.string()) + "}");
  EXPECT_EQ(imported.status, 200) << imported.body;
  auto tabs = http_request(port, "GET", "/api/tabs", bearer(token), {}, 15s);
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->status, 200);
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(call("stop_mcp_server").status, 200);
}

}  // namespace
