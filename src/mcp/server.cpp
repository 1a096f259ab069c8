// The MCP server: routes, SSE sessions and JSON-RPC answers.
#include "mcp/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "mcp/rest.h"
#include "mcp/tools.h"
#include "platform/log.h"
#include "records/uuid.h"
#include "runtime/channel.h"
#include "runtime/runtime.h"
#include "runtime/rwlock.h"

namespace brindlex::mcp {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace asio::experimental::awaitable_operators;
using platform::HttpConnection;
using platform::HttpRequest;
using platform::HttpResponse;
using records::JsonRpcError;
using records::JsonRpcRequest;
using records::JsonRpcResponse;

namespace {

constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kSessionQueue = 100;  // events a session's stream may hold
// A session whose client stopped reading is dropped once this much of its
// answers waits behind the one being written...
constexpr std::size_t kSessionBacklogLimit = 32 * 1024 * 1024;
// ... and sessions are dropped, the longest backlog first, while the answers
// waiting on all of them (being written included) are more than this.
constexpr std::size_t kAllSessionsBacklogLimit = 128 * 1024 * 1024;

// One event of a session's stream; `counted` is its size when it is an
// answer counted in the session's backlog (the session's own endpoint and
// ping events are not).
struct SseEvent {
  std::string text;
  std::size_t counted = 0;
};

spdlog::logger& log() {
  return platform::logger(kServerTarget);
}

JsonRpcResponse success(const std::optional<records::Json>& id, records::Json result) {
  JsonRpcResponse r;
  r.id = id;
  r.result = std::move(result);
  return r;
}

JsonRpcResponse failure(const std::optional<records::Json>& id, std::int32_t code,
                        std::string message) {
  JsonRpcResponse r;
  r.id = id;
  r.error = JsonRpcError{code, std::move(message), std::nullopt};
  return r;
}

records::InitializeResult initialize_result() {
  records::InitializeResult r;
  r.protocol_version = kProtocolVersion;
  r.capabilities.tools = records::ToolsCapability{false};
  r.server_info = records::ServerInfo{kServerName, kServerVersion};
  return r;
}

// The body is moved into the response: a large answer is not copied again.
HttpResponse reply(const HttpRequest& req, Reply r) {
  HttpResponse res = platform::make_http_response(req, static_cast<http::status>(r.status),
                                                  std::move(r.body), r.content_type);
  if (!r.allow.empty()) res.set(http::field::allow, r.allow);
  if (req.method() == http::verb::head) {
    res.body().clear();
    res.prepare_payload();
  }
  return res;
}

HttpResponse method_not_allowed(const HttpRequest& req, const char* allow) {
  Reply r = plain_reply(405, "");
  r.allow = allow;
  return reply(req, r);
}

// The JSON-RPC body of a request, or the plain-text refusal to send.
std::variant<JsonRpcRequest, Reply> read_request_body(const HttpRequest& req) {
  if (!is_json_content_type(req[http::field::content_type]))
    return plain_reply(415, "Expected request with `Content-Type: application/json`");
  auto read = records::read_jsonrpc_request_body(req.body());
  if (!read.ok()) {
    if (read.error.data)
      return plain_reply(
          422, "Failed to deserialize the JSON body into the target type: " + read.error.text);
    return plain_reply(400, "Failed to parse the request body as JSON: " + read.error.text);
  }
  return std::move(*read.value);
}

// A turn of the large-answer gate, given back when it goes.
struct LargeCallTurn {
  LargeAnswerGate* gate = nullptr;
  ~LargeCallTurn() {
    if (gate) gate->leave();
  }
};

constexpr auto kLargeCallPoll = std::chrono::milliseconds(10);

asio::awaitable<void> wait_large_call_turn(const McpServerConfig& config, LargeCallTurn& turn) {
  LargeAnswerGate& gate =
      config.large_answers ? *config.large_answers : *LargeAnswerGate::process();
  while (!gate.try_enter()) co_await config.clock->sleep(kLargeCallPoll);
  turn.gate = &gate;
}

asio::awaitable<JsonRpcResponse> tools_call(const McpServerConfig& config,
                                            const JsonRpcRequest& req) {
  if (!req.params) co_return failure(req.id, -32602, "Missing params");
  auto params = records::read_value<records::CallToolParams>(*req.params);
  if (!params) co_return failure(req.id, -32602, "Invalid params: " + params.error());
  log().info("[MCP] Calling tool: {}", params->name);
  auto tabs = config.tabs;
  auto store = config.app_store;
  LargeCallTurn turn;
  if (params->name == "get_logs" || params->name == "query_logs")
    co_await wait_large_call_turn(config, turn);
  auto result = co_await runtime::run_blocking(config.blocking, [&]() {
    return std::optional<Result<records::CallToolResult>>(
        call_tool(params->name, params->arguments, tabs, *store));
  });
  if (result->ok()) {
    records::Json value = tool_result_value(std::move(result->value()));
    result.reset();
    co_return success(req.id, std::move(value));
  }
  records::CallToolResult failed;
  failed.content.push_back(
      records::ToolContent{records::ToolContent::Kind::Text, "Error: " + result->error()});
  failed.is_error = true;
  co_return success(req.id, records::to_value(failed));
}

// The methods both endpoints share; `initialized` and "tools/call"'s
// precondition are the caller's.
asio::awaitable<std::optional<JsonRpcResponse>> shared_method(const McpServerConfig& config,
                                                              const JsonRpcRequest& req) {
  if (req.method == "initialize") {
    log().info("[MCP] Handling initialize");
    co_return success(req.id, records::to_value(initialize_result()));
  }
  if (req.method == "ping") co_return success(req.id, records::Json::object());
  if (req.method == "tools/list") {
    log().info("[MCP] Listing tools");
    co_return success(req.id, records::to_value(records::ListToolsResult{get_tool_definitions()}));
  }
  if (req.method == "tools/call") co_return co_await tools_call(config, req);
  co_return std::nullopt;
}

}  // namespace

LargeAnswerGate::LargeAnswerGate(std::size_t at_once)
    : at_once_(std::max<std::size_t>(at_once, 1)) {}

const std::shared_ptr<LargeAnswerGate>& LargeAnswerGate::process() {
  static const auto gate = std::make_shared<LargeAnswerGate>(kAtOnce);
  return gate;
}

bool LargeAnswerGate::try_enter() {
  std::size_t n = inside_.load();
  while (n < at_once_) {
    if (inside_.compare_exchange_weak(n, n + 1)) return true;
  }
  return false;
}

void LargeAnswerGate::leave() {
  inside_.fetch_sub(1);
}

void count_down(std::atomic<std::size_t>& counter) {
  std::size_t v = counter.load();
  while (v > 0 && !counter.compare_exchange_weak(v, v - 1)) {
  }
}

std::chrono::steady_clock::duration ping_interval_from_environment() {
  if (const char* env = std::getenv(kPingVariable); env && *env) {
    char* end = nullptr;
    long long ms = std::strtoll(env, &end, 10);
    if (*end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(30);
}

std::chrono::steady_clock::duration idle_grace_from_environment() {
  if (const char* env = std::getenv(kIdleGraceVariable); env && *env) {
    char* end = nullptr;
    long long ms = std::strtoll(env, &end, 10);
    if (*end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return kSessionIdleGrace;
}

asio::awaitable<JsonRpcResponse> answer_request(const McpServerConfig& config,
                                                const JsonRpcRequest& req) {
  if (req.method == "initialized") {
    log().info("[MCP] Client initialized");
    co_return success(req.id, nullptr);
  }
  if (auto r = co_await shared_method(config, req)) co_return std::move(*r);
  co_return failure(req.id, -32601, "Method not found: " + req.method);
}

struct McpServer::Run : std::enable_shared_from_this<McpServer::Run> {
  explicit Run(McpServerConfig c) : config(std::move(c)), http(config.limits) {}

  // What one session's client has not read yet: answers queued or waiting
  // for room, and the event being written. Guarded by backlog_mu.
  struct Backlog {
    std::size_t queued = 0;
    std::size_t writing = 0;
    bool ended = false;           // dropped, or its stream has gone
    std::function<void()> close;  // closes the session's connection
    std::string token;            // the token the session was opened with
    runtime::Clock::time_point last_post;  // opened, or its client's last post
    std::size_t size() const { return queued + writing; }
  };

  struct Session {
    runtime::BoundedSender<SseEvent> sender;
    std::shared_ptr<Backlog> backlog;
    bool initialized = false;
  };

  McpServerConfig config;
  platform::HttpServer http;
  runtime::RwLock sessions_lock;
  std::map<std::string, Session> sessions;  // guarded by sessions_lock

  std::mutex backlog_mu;
  std::map<std::string, std::shared_ptr<Backlog>> backlogs;  // of the open streams
  std::size_t backlog_total = 0;                             // over every session

  // Sessions dropped for their backlog, newest last: their posts are answered
  // 410 after the session itself is gone (a few hundred ids are plenty).
  static constexpr std::size_t kDroppedIdsKept = 256;
  std::deque<std::string> dropped_ids;  // guarded by backlog_mu

  using Dropped = std::vector<std::pair<std::string, std::shared_ptr<Backlog>>>;
  void drop_locked(const std::string& id, const std::shared_ptr<Backlog>& b, Dropped& dropped) {
    b->ended = true;
    backlog_total -= b->size();
    b->queued = b->writing = 0;
    dropped.emplace_back(id, b);
    dropped_ids.push_back(id);
    if (dropped_ids.size() > kDroppedIdsKept) dropped_ids.pop_front();
  }
  bool was_dropped(const std::string& id) {
    std::lock_guard lock(backlog_mu);
    return std::find(dropped_ids.begin(), dropped_ids.end(), id) != dropped_ids.end();
  }

  // Counts an answer of `size` bytes about to be queued on session `id`;
  // false when the session has ended, or is dropped now because its client
  // does not read (its connection closes, so its queue and the event being
  // written go, and posts waiting for room fail).
  bool admit(const std::string& id, const std::shared_ptr<Backlog>& b, std::size_t size) {
    Dropped dropped;
    bool admitted = false;
    {
      std::lock_guard lock(backlog_mu);
      if (b->ended) return false;
      // An answer always fits behind an empty queue (one answer may be tens
      // of megabytes); the limit counts what piles up behind it.
      if (b->queued > 0 && b->queued + size > kSessionBacklogLimit) {
        drop_locked(id, b, dropped);
      } else {
        b->queued += size;
        backlog_total += size;
        while (backlog_total > kAllSessionsBacklogLimit) {
          const std::pair<const std::string, std::shared_ptr<Backlog>>* largest = nullptr;
          for (const auto& entry : backlogs)
            if (!entry.second->ended &&
                (!largest || entry.second->size() > largest->second->size()))
              largest = &entry;
          if (!largest || largest->second->size() == 0) break;
          drop_locked(largest->first, largest->second, dropped);
        }
        admitted = !b->ended;
      }
    }
    for (const auto& [dropped_id, d] : dropped) {
      log().warn("[MCP SSE] Dropped session {}: the client stopped reading", dropped_id);
      if (d->close) d->close();
    }
    if (!dropped.empty()) platform::trim_freed_memory_soon(config.executor);
    return admitted;
  }
  bool ended(const Backlog& b) {
    std::lock_guard lock(backlog_mu);
    return b.ended;
  }
  // An admitted answer was not queued after all.
  void unqueue(Backlog& b, std::size_t size) {
    std::lock_guard lock(backlog_mu);
    if (b.ended) return;
    b.queued -= size;
    backlog_total -= size;
  }
  // The stream's writer took an answer, then wrote it.
  void start_write(Backlog& b, std::size_t size) {
    std::lock_guard lock(backlog_mu);
    if (b.ended) return;
    b.queued -= size;
    b.writing += size;
  }
  void end_write(Backlog& b, std::size_t size) {
    std::lock_guard lock(backlog_mu);
    if (b.ended) return;
    b.writing -= size;
    backlog_total -= size;
  }
  // The session's stream has gone: what waited goes with it.
  void end_backlog(const std::string& id, Backlog& b) {
    std::lock_guard lock(backlog_mu);
    if (!b.ended) {
      b.ended = true;
      backlog_total -= b.size();
      b.queued = b.writing = 0;
    }
    backlogs.erase(id);
  }

  // The server's token now ("" when there is none).
  std::string current_token() const {
    if (!config.token) return "";
    auto t = config.token->get();
    return t.ok() ? *t : std::string();
  }

  // With the sessions' write lock held: ends the session idle longest when
  // it has been idle session_idle_grace or more (it leaves the map at once,
  // its posts are answered 410); false when none has.
  bool give_way_locked() {
    const auto now = config.clock->now();
    std::string victim;
    std::shared_ptr<Backlog> b;
    {
      std::lock_guard lock(backlog_mu);
      for (const auto& [id, session] : sessions) {
        const auto& s = session.backlog;
        if (s->ended || now - s->last_post < config.session_idle_grace) continue;
        if (!b || s->last_post < b->last_post) {
          victim = id;
          b = s;
        }
      }
      if (!b) return false;
      Dropped dropped;
      drop_locked(victim, b, dropped);
    }
    sessions.erase(victim);
    log().warn("[MCP SSE] Closed session {}: idle while the session limit was reached", victim);
    if (b->close) b->close();
    return true;
  }

  // Ends every session opened with a token that is no longer the server's.
  void end_sessions_of_old_tokens() {
    if (!config.token) return;
    const std::string current = current_token();
    Dropped dropped;
    {
      std::lock_guard lock(backlog_mu);
      for (const auto& [id, b] : backlogs)
        if (!b->ended && b->token != current) drop_locked(id, b, dropped);
    }
    for (const auto& [id, d] : dropped) {
      log().info("[MCP SSE] Closed session {}: the token it was opened with was replaced", id);
      if (d->close) d->close();
    }
  }

  // Session tasks still running, so a stop can wait for them.
  std::mutex live_mu;
  std::condition_variable live_cv;
  std::size_t live_tasks = 0;
  std::size_t session_count = 0;  // mirrors sessions.size(), for readers without the lock

  asio::awaitable<void> run_sse_session(std::string id, std::string endpoint,
                                        runtime::BoundedSender<SseEvent> tx,
                                        runtime::Receiver<bool> gone) {
    auto self = shared_from_this();
    struct Live {
      Run* run;
      ~Live() {
        std::lock_guard lock(run->live_mu);
        if (--run->live_tasks == 0) run->live_cv.notify_all();
      }
    } live{this};
    log().info("[MCP SSE] Sending endpoint event: /message?sessionId={}", id);
    // Events are named before they are sent: g++ 12 mishandles temporaries
    // built in a co_await's operand.
    SseEvent first{platform::sse_event_text("endpoint", endpoint)};
    if (!co_await tx.send(std::move(first))) {
      log().warn("[MCP SSE] Failed to send endpoint event");
    } else {
      static const std::string ping = platform::sse_event_text("ping", "keepalive");
      for (;;) {
        // The stream's end wakes the session at once instead of at the next ping.
        auto woke = co_await (config.clock->sleep(config.ping_interval) || gone.recv());
        if (woke.index() == 1) break;
        SseEvent next{ping};
        if (!co_await tx.send(std::move(next))) break;
      }
    }
    tx.reset();
    count_down(*config.client_count);
    log().info("[MCP SSE] Session {} disconnected (total clients: {})", id,
               config.client_count->load());
    auto w = co_await sessions_lock.lock();
    sessions.erase(id);
    {
      std::lock_guard lock(live_mu);
      session_count = sessions.size();
    }
  }

  // `token_in_query`: the client showed the token in the URL, so the endpoint
  // it is told to post to carries it too.
  asio::awaitable<std::optional<HttpResponse>> handle_sse(HttpRequest& req, HttpConnection& conn,
                                                          bool token_in_query) {
    auto [tx, rx] = runtime::BoundedChannel<SseEvent>::create(kSessionQueue);
    const std::string id = records::Uuid::v4().to_string();
    auto backlog = std::make_shared<Backlog>();
    backlog->close = conn.closer();
    backlog->token = current_token();
    backlog->last_post = config.clock->now();
    {
      auto w = co_await sessions_lock.lock();
      // At the limit, the session whose client has posted nothing for the
      // longest gives way, once that is session_idle_grace or more.
      if (sessions.size() >= config.max_sessions && !give_way_locked())
        co_return reply(req, plain_reply(503, "Too many sessions"));
      sessions.insert_or_assign(id, Session{tx, backlog, false});
      {
        std::lock_guard b(backlog_mu);
        backlogs.insert_or_assign(id, backlog);
      }
      std::lock_guard lock(live_mu);
      session_count = sessions.size();
      ++live_tasks;
    }
    const std::size_t count = ++*config.client_count;
    log().info("[MCP SSE] New session created: {} (total clients: {})", id, count);
    auto [gone_tx, gone_rx] = runtime::UnboundedChannel<bool>::create();
    std::string endpoint = "/message?sessionId=" + id;
    if (token_in_query) {
      if (auto token = config.token->get()) endpoint += "&token=" + *token;
    }
    asio::co_spawn(config.executor,
                   run_sse_session(id, std::move(endpoint), tx, std::move(gone_rx)),
                   asio::detached);
    tx.reset();

    static const std::string head = platform::sse_head("no-cache");
    if (co_await conn.write(head)) {
      auto& socket = conn.stream().socket();
      char byte = 0;
      for (;;) {
        conn.stream().expires_never();
        // A pending read notices the client's close while no event is due.
        auto next = co_await (rx.recv() ||
                              socket.async_read_some(asio::buffer(&byte, 1), as_tuple_awaitable));
        if (next.index() == 1) break;
        auto& event = std::get<0>(next);
        if (!event) break;
        start_write(*backlog, event->counted);
        // Gone, stalled past the write time-out, or dropped for its backlog.
        const bool written = co_await conn.write(event->text);
        end_write(*backlog, event->counted);
        if (event->counted >= platform::kTrimAfterAnswerBytes) {
          event.reset();
          platform::trim_freed_memory_soon(config.executor);
        }
        if (!written) break;
      }
    }
    end_backlog(id, *backlog);
    rx.reset();  // posts waiting for room fail now, and the queued answers go
    gone_tx.reset();
    co_return std::nullopt;
  }

  asio::awaitable<std::optional<HttpResponse>> handle_message(HttpRequest& req,
                                                              HttpConnection& conn,
                                                              std::string_view query) {
    std::optional<std::string> session_id;
    for (auto& [name, value] : form_pairs(query)) {
      if (name != "sessionId") continue;
      if (session_id)
        co_return reply(req, plain_reply(400,
                                         "Failed to deserialize query string: duplicate "
                                         "field `sessionId`"));
      session_id = std::move(value);
    }
    if (!session_id)
      co_return reply(req, plain_reply(400,
                                       "Failed to deserialize query string: missing field "
                                       "`sessionId`"));
    auto body = read_request_body(req);
    if (auto* refused = std::get_if<Reply>(&body)) co_return reply(req, *refused);
    const JsonRpcRequest& rpc = std::get<JsonRpcRequest>(body);
    log().info("[MCP SSE] Received message for session {}: method={}", *session_id, rpc.method);

    std::optional<runtime::BoundedSender<SseEvent>> sender;
    std::shared_ptr<Backlog> backlog;
    {
      auto r = co_await sessions_lock.lock_shared();
      if (auto it = sessions.find(*session_id); it != sessions.end()) {
        sender = it->second.sender;
        backlog = it->second.backlog;
      }
    }
    auto gone = [&] {
      log().warn("[MCP SSE] Failed to send response to session {}", *session_id);
      return reply(req, plain_reply(410, "Session disconnected"));
    };
    if (!sender) {
      if (was_dropped(*session_id)) co_return gone();
      log().warn("[MCP SSE] Session not found: {}", *session_id);
      co_return reply(req, plain_reply(404, "Session not found"));
    }
    // A session dropped for its backlog answers no more (no tool runs for it).
    if (sender->is_closed() || ended(*backlog)) co_return gone();
    {
      std::lock_guard lock(backlog_mu);
      backlog->last_post = config.clock->now();
    }

    JsonRpcResponse response;
    if (rpc.method == "initialize") {
      auto r = co_await shared_method(config, rpc);
      response = std::move(*r);
      auto w = co_await sessions_lock.lock();
      if (auto it = sessions.find(*session_id); it != sessions.end()) it->second.initialized = true;
    } else if (rpc.method == "initialized") {
      response = success(rpc.id, nullptr);
    } else if (rpc.method == "tools/call") {
      bool initialized = false;
      {
        auto r = co_await sessions_lock.lock_shared();
        if (auto it = sessions.find(*session_id); it != sessions.end())
          initialized = it->second.initialized;
      }
      if (initialized) {
        response = co_await tools_call(config, rpc);
      } else {
        response = failure(rpc.id, -32002, "Server not initialized");
      }
    } else if (auto r = co_await shared_method(config, rpc)) {
      response = std::move(*r);
    } else {
      response = failure(rpc.id, -32601, "Method not found: " + rpc.method);
    }
    // A notification is acted on and gets no reply.
    if (!rpc.id) co_return reply(req, plain_reply(202, ""));

    // The event is written straight from the answer's text: a large answer
    // exists as that text and this event only.
    SseEvent event;
    try {
      event.text = reply_text(response, "event: message\ndata: ", "\n\n");
    } catch (const std::exception&) {
      event.text = platform::sse_event_text("message", "{}");
    }
    response = JsonRpcResponse{};
    event.counted = event.text.size();
    const std::size_t size = event.counted;
    if (sender->is_closed() || !admit(*session_id, backlog, size)) co_return gone();
    if (sender->queued() >= kSessionQueue) {
      // Wait for room; a stream that stalls past its write time-out, or that
      // is dropped for its backlog meanwhile, fails the wait.
      if (!co_await sender->send(std::move(event))) {
        unqueue(*backlog, size);
        co_return gone();
      }
      co_return reply(req, plain_reply(202, ""));
    }
    // The 202 leaves before the event, so a client never sees its answer
    // while its post is still open.
    HttpResponse accepted = reply(req, plain_reply(202, ""));
    co_await conn.answer(accepted);
    if (!co_await sender->send(std::move(event))) {
      unqueue(*backlog, size);
      log().warn("[MCP SSE] Failed to send response to session {}", *session_id);
    }
    co_return std::nullopt;
  }

  asio::awaitable<HttpResponse> handle_post(HttpRequest& req) {
    auto body = read_request_body(req);
    if (auto* refused = std::get_if<Reply>(&body)) co_return reply(req, *refused);
    const JsonRpcRequest& rpc = std::get<JsonRpcRequest>(body);
    log().info("[MCP] Received request: method={}", rpc.method);
    JsonRpcResponse response = co_await answer_request(config, rpc);
    if (!rpc.id) co_return reply(req, plain_reply(202, ""));
    try {
      co_return reply(req, Reply{200, "application/json", reply_text(response), ""});
    } catch (const std::exception& e) {
      co_return reply(req, plain_reply(500, e.what()));
    }
  }

  asio::awaitable<HttpResponse> handle_api(HttpRequest& req, std::string_view path,
                                           std::string_view query) {
    RestRequest rest;
    rest.method = std::string(req.method_string());
    rest.path = std::string(path);
    rest.query = std::string(query);
    rest.content_type = std::string(req[http::field::content_type]);
    rest.body = std::move(req.body());
    auto tabs = config.tabs;
    // Entries wait their turn as the tools' do; the small answers (the tab
    // list, pins, markers) never wait behind them.
    LargeCallTurn turn;
    if (answers_with_entries(rest)) co_await wait_large_call_turn(config, turn);
    auto answer = co_await runtime::run_blocking(
        config.blocking, [&]() { return std::optional<Reply>(handle_rest(rest, tabs)); });
    co_return reply(req, std::move(*answer));
  }

  // Where a request showed the server's token.
  enum class Shown { nowhere, header, query };
  Shown token_shown(const HttpRequest& req, std::string_view query) const {
    if (!config.token) return Shown::nowhere;
    if (auto bearer = platform::bearer_token(req); bearer && config.token->matches(*bearer))
      return Shown::header;
    for (const auto& [name, value] : form_pairs(query))
      if (name == "token" && config.token->matches(value)) return Shown::query;
    return Shown::nowhere;
  }

  asio::awaitable<std::optional<HttpResponse>> handle(HttpRequest& req, HttpConnection& conn) {
    auto self = shared_from_this();
    if (!platform::loopback_request_allowed(req, http.port()))
      co_return reply(req, plain_reply(403, "Forbidden"));
    std::string_view target(req.target().data(), req.target().size());
    target = target.substr(0, target.find('#'));
    const std::size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view query =
        q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
    const Shown shown = token_shown(req, query);
    if (shown == Shown::nowhere) {
      HttpResponse refused =
          reply(req, Reply{401, "application/json", R"({"error":"missing or wrong token"})", ""});
      refused.set(http::field::www_authenticate, "Bearer");
      co_return refused;
    }
    const auto verb = req.method();
    if (path == "/sse") {
      if (verb != http::verb::get) co_return method_not_allowed(req, "GET,HEAD");
      co_return co_await handle_sse(req, conn, shown == Shown::query);
    }
    if (path == "/message") {
      if (verb != http::verb::post) co_return method_not_allowed(req, "POST");
      co_return co_await handle_message(req, conn, query);
    }
    if (path == "/") {
      if (verb != http::verb::post) co_return method_not_allowed(req, "POST");
      co_return co_await handle_post(req);
    }
    if (path.substr(0, 5) == "/api/") co_return co_await handle_api(req, path.substr(4), query);
    co_return reply(req, plain_reply(404, ""));
  }
};

McpServer::McpServer(McpServerConfig config) : run_(std::make_shared<Run>(std::move(config))) {
  if (!run_->config.clock) run_->config.clock = runtime::real_clock();
}

McpServer::~McpServer() {
  stop();
}

Status McpServer::start(std::uint16_t port) {
  if (auto st = run_->http.listen(run_->config.executor, port); !st.ok()) return st;
  run_->http.set_log_target(kServerTarget);
  std::weak_ptr<Run> weak = run_;
  run_->http.on_fatal_error([weak](std::string error) {
    log().error("[MCP] Server error: {}", error);
    if (auto run = weak.lock(); run && run->config.on_error) run->config.on_error(error);
  });
  run_->http.serve(
      [weak](HttpRequest& req,
             HttpConnection& conn) -> asio::awaitable<std::optional<HttpResponse>> {
        auto run = weak.lock();
        if (!run) co_return std::nullopt;
        co_return co_await run->handle(req, conn);
      },
      [](http::status status, boost::beast::error_code ec) {
        HttpRequest fake;
        fake.version(11);
        if (ec == platform::duplicate_host_error())
          return platform::make_http_response(fake, status, "Bad request: " + ec.message(),
                                              "text/plain; charset=utf-8");
        std::string cause =
            status == http::status::payload_too_large ? "length limit exceeded" : ec.message();
        return platform::make_http_response(fake, status,
                                            "Failed to buffer the request body: " + cause,
                                            "text/plain; charset=utf-8");
      });
  return ok_status();
}

void McpServer::stop() {
  run_->http.stop();
  // Every connection closes, so every stream ends and its session follows.
  run_->http.wait_closed(std::chrono::seconds(30));
  std::unique_lock lock(run_->live_mu);
  run_->live_cv.wait_for(lock, std::chrono::seconds(30), [&] { return run_->live_tasks == 0; });
}

std::uint16_t McpServer::port() const {
  return run_->http.port();
}

void McpServer::end_sessions_of_old_tokens() {
  run_->end_sessions_of_old_tokens();
}

std::size_t McpServer::session_count() const {
  std::lock_guard lock(run_->live_mu);
  return run_->session_count;
}

}  // namespace brindlex::mcp
