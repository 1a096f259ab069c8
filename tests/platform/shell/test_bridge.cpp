#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "asset_site/asset_site.h"
#include "e2e/http_client.h"
#include "platform/assets.h"
#include "platform/bridge.h"
#include "platform/frontend_files.h"
#include "runtime/runtime.h"

namespace brindlex::platform {
namespace {

using testing::Headers;
using testing::http_request;
using testing::SseReader;

// A bridge on an ephemeral port with two windows and a handler that echoes
// the caller's label and arguments, fails on "fail" and throws on "throw".
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_.start();
    auto started = bridge_.start(
        rt_.executor(), 0, [](IpcRequest req) -> boost::asio::awaitable<Result<Json>> {
          if (req.command == "fail") co_return Error{"it failed"};
          if (req.command == "throw") throw std::runtime_error("boom");
          if (!req.args_error.empty()) co_return Error{"not json: " + req.args_error};
          if (!req.repeated_keys.empty()) co_return Error{"repeated: " + req.repeated_keys[0].key};
          co_return Json{{"label", req.window_label}, {"command", req.command}, {"args", req.args}};
        });
    ASSERT_TRUE(started.ok()) << started.error();
    main_token_ = bridge_.register_window("main");
    child_token_ = bridge_.register_window("child");
  }
  void TearDown() override {
    bridge_.stop();
    rt_.stop();
  }

  Headers auth(const std::string& token) const { return {{"Authorization", "Bearer " + token}}; }
  std::string host() const { return "127.0.0.1:" + std::to_string(bridge_.port()); }

  runtime::Runtime rt_{2, 1};
  Bridge bridge_;
  std::string main_token_, child_token_;
};

TEST_F(BridgeTest, TokensAndUrls) {
  EXPECT_EQ(main_token_.size(), 32u);
  EXPECT_EQ(main_token_.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(main_token_, child_token_);
  EXPECT_EQ(bridge_.url_for("main", "/pipeline-config?x=1"),
            "http://127.0.0.1:" + std::to_string(bridge_.port()) +
                "/pipeline-config?x=1#token=" + main_token_);
  EXPECT_EQ(bridge_.url_for("nobody", "/"), "");

  // The token leads the fragment whatever the route's own fragment holds, so
  // the page's "#token=" / "&token=" reading finds it first.
  const std::string origin = "http://127.0.0.1:" + std::to_string(bridge_.port());
  const std::pair<const char*, std::string> routes[] = {
      {"/ok#x", "/ok#token=" + main_token_ + "&x"},
      {"/ok?a=1#x&y=2", "/ok?a=1#token=" + main_token_ + "&x&y=2"},
      {"/ok#x#token=forged", "/ok#token=" + main_token_ + "&x#token=forged"},
      {"/ok#", "/ok#token=" + main_token_},
  };
  for (const auto& [route, url] : routes) EXPECT_EQ(bridge_.url_for("main", route), origin + url);
}

TEST_F(BridgeTest, IpcAnswers) {
  struct Case {
    std::string target, body;
    int status;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/ipc/echo", R"({"a": [1, 2]})", 200,
       R"({"args":{"a":[1,2]},"command":"echo","label":"main"})"},
      {"/ipc/echo", "", 200, R"({"args":{},"command":"echo","label":"main"})"},
      {"/ipc/plugin%3Astore%7Cget", "{}", 200,
       R"({"args":{},"command":"plugin:store|get","label":"main"})"},
      // The label is the token's; one claimed in the arguments is only an argument.
      {"/ipc/echo", R"({"label":"child"})", 200,
       R"({"args":{"label":"child"},"command":"echo","label":"main"})"},
      {"/ipc/fail", "{}", 400, R"({"error":"it failed"})"},
      {"/ipc/throw", "{}", 500, R"({"error":"internal error"})"},
      // The bridge passes on why a body is not JSON and which keys repeat; the
      // command decides whether that fails it.
      {"/ipc/echo", "{\"a\":", 400,
       R"({"error":"not json: EOF while parsing a value at line 1 column 5"})"},
      {"/ipc/echo", R"({"b":1,"a":1,"b":2,"a":3})", 400, R"({"error":"repeated: b"})"},
      {"/ipc/echo", R"([{"a":1},{"a":2}])", 200,
       R"({"args":[{"a":1},{"a":2}],"command":"echo","label":"main"})"},
      {"/ipc/", "{}", 404, ""},
      {"/ipc/bad%zz", "{}", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    auto res = http_request(bridge_.port(), "POST", c.target, auth(main_token_), c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (!c.expected.empty()) EXPECT_EQ(res->body, c.expected);
    EXPECT_EQ(res->headers["content-type"], "application/json");
    if (c.status == 400 && c.expected.empty())
      EXPECT_EQ(res->body.rfind("{\"error\":\"", 0), 0u) << res->body;
  }
  auto get = http_request(bridge_.port(), "GET", "/ipc/echo", auth(main_token_));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
}

TEST_F(BridgeTest, CallerIsTheTokensWindow) {
  auto res = http_request(bridge_.port(), "POST", "/ipc/echo", auth(child_token_), "{}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"args":{},"command":"echo","label":"child"})");
}

TEST_F(BridgeTest, RefusesForeignRequests) {
  const std::string p = std::to_string(bridge_.port());
  struct Case {
    std::string name;
    Headers headers;
    int status;
  };
  const std::string bearer = "Bearer " + main_token_;
  const std::vector<Case> cases = {
      {"no token", {}, 401},
      {"unknown token", {{"Authorization", "Bearer 0123456789abcdef0123456789abcdef"}}, 401},
      {"token prefix", {{"Authorization", bearer.substr(0, bearer.size() - 1)}}, 401},
      {"other scheme", {{"Authorization", "Basic " + main_token_}}, 401},
      {"foreign host", {{"Host", "evil.example:" + p}, {"Authorization", bearer}}, 403},
      {"other port", {{"Host", "127.0.0.1:1"}, {"Authorization", bearer}}, 403},
      {"host without port", {{"Host", "localhost"}, {"Authorization", bearer}}, 403},
      {"localhost host", {{"Host", "localhost:" + p}, {"Authorization", bearer}}, 200},
      {"foreign origin", {{"Origin", "http://evil.example"}, {"Authorization", bearer}}, 403},
      {"null origin", {{"Origin", "null"}, {"Authorization", bearer}}, 403},
      {"https origin", {{"Origin", "https://127.0.0.1:" + p}, {"Authorization", bearer}}, 403},
      {"own origin", {{"Origin", "http://127.0.0.1:" + p}, {"Authorization", bearer}}, 200},
      {"foreign host without token", {{"Host", "evil.example"}}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::string target : {"/ipc/echo", "/events", "/index.html"}) {
      SCOPED_TRACE(target);
      if (target == "/events" && c.status == 200) continue;  // a stream would not end
      auto res = http_request(bridge_.port(), target == "/ipc/echo" ? "POST" : "GET", target,
                              c.headers, target == "/ipc/echo" ? "{}" : "");
      ASSERT_TRUE(res);
      // The front end's files need no token; Host and Origin still count.
      const int expected = target == "/index.html" && c.status == 401 ? 200 : c.status;
      EXPECT_EQ(res->status, expected);
      for (const auto& [name, value] : res->headers)
        EXPECT_NE(name.rfind("access-control-", 0), 0u) << name;
    }
  }
}

TEST_F(BridgeTest, EventsReachEveryWindowOrOne) {
  SseReader main_stream, child_stream;
  ASSERT_EQ(main_stream.open(bridge_.port(), auth(main_token_)), 200);
  ASSERT_EQ(child_stream.open(bridge_.port(), auth(child_token_)), 200);
  EXPECT_EQ(bridge_.stream_count(), 2u);

  ASSERT_TRUE(bridge_.emit("first", R"({"n":1})").ok());
  ASSERT_TRUE(bridge_.emit_to("child", "only-child", R"({"n":2})").ok());
  events::EventStreams& streams = bridge_;  // as the layers below the shell see it
  ASSERT_TRUE(streams.emit("second", R"({"n":3})").ok());

  for (auto* s : {&main_stream, &child_stream}) {
    auto ev = s->next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->name, "first");
    EXPECT_EQ(ev->data, R"({"n":1})");
  }
  auto targeted = child_stream.next();
  ASSERT_TRUE(targeted);
  EXPECT_EQ(targeted->name, "only-child");
  for (auto* s : {&main_stream, &child_stream}) {
    auto ev = s->next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->name, "second");  // main never saw "only-child"
    EXPECT_EQ(ev->data, R"({"n":3})");
  }
}

// What a layer above keeps per stream: made from the stream's address when it
// opens, handed back (by window, or for all) under the stream's lock, and
// gone with the stream; what a visit returns is queued on that stream only.
TEST_F(BridgeTest, StreamsCarryTheStateOfTheLayerAbove) {
  struct Noted final : events::StreamState {
    explicit Noted(std::string q, std::atomic<int>* live) : query(std::move(q)), live(live) { ++*live; }
    ~Noted() override { --*live; }
    std::string query;
    std::atomic<int>* live;
  };
  std::atomic<int> live{0};
  auto eventually = [](const std::function<bool()>& cond) {
    for (int i = 0; i < 500 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
  };
  bridge_.set_state_maker([&live](std::string_view query) -> std::unique_ptr<events::StreamState> {
    return std::make_unique<Noted>(std::string(query), &live);
  });
  SseReader main_stream, child_stream;
  ASSERT_EQ(main_stream.open(bridge_.port(), auth(main_token_), std::chrono::seconds(10), "/events?deltas=1&x=2"), 200);
  ASSERT_EQ(child_stream.open(bridge_.port(), auth(child_token_), std::chrono::seconds(10), "/events"), 200);
  ASSERT_TRUE(eventually([&] { return bridge_.stream_count() == 2; }));
  EXPECT_EQ(live.load(), 2);
  std::vector<std::string> seen;
  bridge_.visit(nullptr, [&](events::StreamState* state) -> std::shared_ptr<const std::string> {
    auto* n = dynamic_cast<Noted*>(state);
    EXPECT_NE(n, nullptr);
    if (!n) return nullptr;
    seen.push_back(n->query);
    // Each stream its own event; the child's none.
    if (n->query.empty()) return nullptr;
    return events::event_text("mine", "\"" + n->query + "\"");
  });
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"", "deltas=1&x=2"}));
  const std::string child = "child";
  int visited = 0;
  bridge_.visit(&child, [&](events::StreamState*) -> std::shared_ptr<const std::string> {
    ++visited;
    return events::event_text("child-only", "1");
  });
  EXPECT_EQ(visited, 1);
  auto ev = main_stream.next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->name, "mine");
  EXPECT_EQ(ev->data, "\"deltas=1&x=2\"");
  ev = child_stream.next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->name, "child-only");
  main_stream.close();
  EXPECT_TRUE(eventually([&] {
    bridge_.visit(nullptr, [](events::StreamState*) { return events::event_text("poke", "1"); });
    return live.load() == 1;
  })) << "a closed stream's state goes with it";
}

TEST_F(BridgeTest, RefusesEventsThatWouldBreakTheStream) {
  EXPECT_FALSE(bridge_.emit("two\nlines", "{}").ok());
  EXPECT_FALSE(bridge_.emit("", "{}").ok());
  EXPECT_FALSE(bridge_.emit("ok", "{\n}").ok());
  EXPECT_FALSE(bridge_.emit("ok", "{\r}").ok());
}

TEST_F(BridgeTest, ManyEventsArriveInOrder) {
  SseReader stream;
  ASSERT_EQ(stream.open(bridge_.port(), auth(main_token_)), 200);
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(bridge_.emit("tick", std::to_string(i)).ok());
  for (int i = 0; i < 500; ++i) {
    auto ev = stream.next();
    ASSERT_TRUE(ev) << i;
    ASSERT_EQ(ev->data, std::to_string(i));
  }
}

TEST_F(BridgeTest, NewTokenRetiresTheOldOne) {
  SseReader stream;
  ASSERT_EQ(stream.open(bridge_.port(), auth(child_token_)), 200);
  const std::string fresh = bridge_.register_window("child");
  EXPECT_TRUE(stream.wait_closed());
  auto old_res = http_request(bridge_.port(), "POST", "/ipc/echo", auth(child_token_), "{}");
  ASSERT_TRUE(old_res);
  EXPECT_EQ(old_res->status, 401);
  auto new_res = http_request(bridge_.port(), "POST", "/ipc/echo", auth(fresh), "{}");
  ASSERT_TRUE(new_res);
  EXPECT_EQ(new_res->status, 200);

  bridge_.unregister_window("child");
  auto gone = http_request(bridge_.port(), "POST", "/ipc/echo", auth(fresh), "{}");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 401);
}

TEST_F(BridgeTest, ServesAssets) {
  auto page = http_request(bridge_.port(), "GET", "/", auth(main_token_));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<html"), std::string::npos);

  bridge_.set_assets(
      [](std::string_view path, std::string_view accept) -> std::optional<StaticAsset> {
        if (path == "/app.js")
          return StaticAsset{
              "text/javascript", "compressed", "br", {{"X-Accepted", std::string(accept)}}};
        return std::nullopt;
      });
  auto js =
      http_request(bridge_.port(), "GET", "/app.js?v=2", Headers{{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_EQ(js->body, "compressed");
  EXPECT_EQ(js->headers["content-encoding"], "br");
  EXPECT_EQ(js->headers["x-accepted"], "gzip, br");
  auto missing = http_request(bridge_.port(), "GET", "/nothing", auth(main_token_));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

// The build names the files under /_app/immutable/ by a hash of their bytes:
// those may stay in the browser's cache for good, while the page, the other
// files and every refusal are never stored. The rule goes by the file found,
// so a missing hashed name answered with the page is not cached either. The
// built-in table and a development folder serve the same copy of the site.
TEST_F(BridgeTest, OnlyContentHashedFilesMayBeCached) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("brindlex-cache-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::copy(BRINDLEX_ASSET_SITE_DIR, folder, fs::copy_options::recursive);
  fs::create_directories(folder / "_app/immutable/nested");
  std::ofstream(folder / "_app/immutable/nested/index.html") << "<p>nested page</p>";
  auto policy = [](const std::vector<std::string>&, const std::vector<std::string>&) {
    return std::string("default-src 'self'");
  };

  const std::string kept = "public, max-age=31536000, immutable";
  const std::string css = "/_app/immutable/assets/start.C4fq2b.css";
  struct Case {
    std::string method, target;
    Headers headers;
    int status;
    std::string cache_control;
  };
  const std::vector<Case> cases = {
      {"GET", css, {}, 200, kept},
      {"GET", css + "?v=2", {{"Accept-Encoding", "br"}}, 200, kept},
      {"GET", css, {{"Authorization", "Bearer " + main_token_}}, 200, kept},
      {"GET", "/", {}, 200, "no-cache"},
      {"GET", "/index.html", {}, 200, "no-cache"},
      {"GET", "/app.js", {}, 200, "no-store"},
      {"GET", "/notes.txt", {{"Accept-Encoding", "br"}}, 200, "no-store"},
      {"GET", "/_app/immutable/gone.Ab12.js", {}, 200, "no-cache"},
      {"GET", "/_app/immutable/", {}, 200, "no-cache"},
      {"GET", "/_app/immutable/nested", {}, 200, "no-cache"},
      {"GET", "/_app/immutable/%2e%2e/%2e%2e/notes.txt", {}, 200, "no-cache"},
      {"GET", css, {{"Origin", "http://evil.example"}}, 403, "no-store"},
      {"GET", css, {{"Host", "evil.example"}}, 403, "no-store"},
      {"POST", css, {}, 405, "no-store"},
  };
  const std::pair<const char*, AssetLookup> lookups[] = {
      {"built in", embedded_assets(testing::asset_site(), policy)},
      {"folder", folder_assets(folder, policy)},
  };
  for (const auto& [name, lookup] : lookups) {
    bridge_.set_assets(lookup);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.method + " " + c.target);
      auto res = http_request(bridge_.port(), c.method, c.target, c.headers);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status);
      EXPECT_EQ(res->headers["cache-control"], c.cache_control);
      if (c.cache_control == kept) {
        EXPECT_EQ(res->headers["content-type"], "text/css; charset=utf-8");
      }
    }
  }
  fs::remove_all(folder);
}

TEST_F(BridgeTest, FilesNeedNoTokenCommandsAndEventsDo) {
  struct Case {
    std::string method, target;
    Headers headers;
    int status;
  };
  const std::string h = host();
  const std::vector<Case> cases = {
      {"GET", "/", {}, 200},
      {"GET", "/pipeline-config?id=x", {}, 200},
      {"GET", "/", {{"Origin", "http://" + h}}, 200},
      {"GET", "/", {{"Origin", "http://evil.example"}}, 403},
      {"GET", "/", {{"Host", "evil.example"}}, 403},
      {"POST", "/", {}, 405},
      {"POST", "/ipc/echo", {}, 401},
      {"POST", "/ipc/echo", {{"Authorization", "Bearer nope"}}, 401},
      {"GET", "/events", {}, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto res = http_request(bridge_.port(), c.method, c.target, c.headers, "");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
  }
}

// Reads one stream raw until `bytes` arrived after the head (bounded).
std::size_t read_stream_bytes(std::uint16_t port, const std::string& token, std::size_t bytes,
                              std::function<void()> after_open) {
  namespace d = brindlex::testing::detail;
  int fd = d::connect_loopback(port);
  if (fd < 0) return 0;
  d::send_all(fd, d::build_request(port, "GET", "/events", {{"Authorization", "Bearer " + token}},
                                   {}, true));
  std::string buf;
  const auto deadline = d::Clock::now() + std::chrono::seconds(60);
  while (buf.find("\r\n\r\n") == std::string::npos)
    if (!d::read_some(fd, buf, deadline)) break;
  buf.erase(0, buf.find("\r\n\r\n") + 4);
  after_open();
  while (buf.size() < bytes)
    if (!d::read_some(fd, buf, deadline)) break;
  ::close(fd);
  return buf.size();
}

TEST_F(BridgeTest, AnEventBiggerThanTheBacklogLimitTravelsOnAnEmptyQueue) {
  const std::string payload = "\"" + std::string(40u << 20, 'x') + "\"";
  const std::string framed = "event: tab-window-updated\ndata: " + payload + "\n\n";
  const std::size_t opening = std::string(": open\n\n").size();
  std::size_t got = read_stream_bytes(bridge_.port(), main_token_, opening + framed.size(), [&] {
    for (int i = 0; i < 500 && bridge_.stream_count("main") == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(bridge_.emit("tab-window-updated", payload).ok());
    EXPECT_EQ(bridge_.stream_count("main"), 1u);
  });
  EXPECT_EQ(got, opening + framed.size());
}

TEST_F(BridgeTest, AStreamIsDroppedWhenTooMuchWaitsBehindTheEventInWriting) {
  SseReader stalled;  // opened and never read
  ASSERT_EQ(stalled.open(bridge_.port(), auth(child_token_)), 200);
  for (int i = 0; i < 500 && bridge_.stream_count("child") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string big = "\"" + std::string(40u << 20, 'x') + "\"";
  const std::string part = "\"" + std::string(20u << 20, 'y') + "\"";
  ASSERT_TRUE(bridge_.emit_to("child", "a", big).ok());
  ASSERT_TRUE(bridge_.emit_to("child", "b", part).ok());
  ASSERT_TRUE(bridge_.emit_to("child", "c", part).ok());
  EXPECT_EQ(bridge_.stream_count("child"), 0u);
}

TEST_F(BridgeTest, StopClosesStreamsAndTheListener) {
  SseReader stream;
  ASSERT_EQ(stream.open(bridge_.port(), auth(main_token_)), 200);
  const auto port = bridge_.port();
  bridge_.stop();
  EXPECT_TRUE(stream.wait_closed());
  EXPECT_FALSE(
      http_request(port, "POST", "/ipc/echo", auth(main_token_), "{}", std::chrono::seconds(2)));
}

TEST(BridgeStart, PortFromTheEnvironment) {
  runtime::Runtime rt(2, 1);
  rt.start();
  auto handler = [](IpcRequest) -> boost::asio::awaitable<Result<Json>> {
    co_return Json(nullptr);
  };
  ::setenv(Bridge::kPortVariable, "not-a-port", 1);
  Bridge bad;
  auto refused = bad.start(rt.executor(), 0, handler);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("not-a-port"), std::string::npos);

  // The port of the last run is taken again when it is free; when it is
  // busy another one is; a pinned port wins over it.
  ::unsetenv(Bridge::kPortVariable);
  std::uint16_t kept = 0;
  {
    Bridge once;
    ASSERT_TRUE(once.start(rt.executor(), 0, handler).ok());
    kept = once.port();
    once.stop();
  }
  {
    Bridge again;
    ASSERT_TRUE(again.start(rt.executor(), 0, handler, kept).ok());
    EXPECT_EQ(again.port(), kept);
    Bridge beside;
    ASSERT_TRUE(beside.start(rt.executor(), 0, handler, kept).ok());
    EXPECT_NE(beside.port(), kept);
    EXPECT_NE(beside.port(), 0);
    beside.stop();
    again.stop();
  }

  // A port that is taken cannot be pinned twice.
  ::unsetenv(Bridge::kPortVariable);
  Bridge first;
  ASSERT_TRUE(first.start(rt.executor(), 0, handler).ok());
  ::setenv(Bridge::kPortVariable, std::to_string(first.port()).c_str(), 1);
  Bridge second;
  EXPECT_FALSE(second.start(rt.executor(), 0, handler).ok());
  ::unsetenv(Bridge::kPortVariable);
  first.stop();
  second.stop();
  bad.stop();
  rt.stop();
}

}  // namespace
}  // namespace brindlex::platform
