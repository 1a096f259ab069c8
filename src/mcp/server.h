#pragma once
// The MCP server: a loopback HTTP server (the shared HTTP core) that speaks
// JSON-RPC over server-sent-event sessions (GET /sse, POST /message?sessionId=)
// and over one request per POST /, and carries the REST API under /api.
//
//   McpServer server(config);
//   if (auto st = server.start(port); !st.ok()) ...   // error: the system's bind text
//   ...
//   server.stop();   // plain thread: closes the listener, every connection and
//                    // session, and waits until their tasks have ended
//
// Every request must show the server's token (mcp/token.h), as
// `Authorization: Bearer <token>` or as the query key `token`; others are
// answered 401 {"error":"missing or wrong token"}. A session opened with the
// token in its query is told an endpoint that carries it too, so a client
// that only knows a URL posts with it.
//
// A session whose client does not read is dropped (its posts are answered
// 410) once 32 MiB of answers wait behind the one being written, and the
// sessions with the longest backlogs go while all of them together hold more
// than 128 MiB.
//
// At the session limit (256), a new session is admitted in place of the one
// whose client has posted nothing for the longest, once that is
// kSessionIdleGrace or more; otherwise it is refused 503. Sessions opened
// with a token that has since been replaced are ended by
// end_sessions_of_old_tokens() (the token's rotation calls it).
//
// Each SSE session has a queue of 100 events and a task that sends its
// "endpoint" event and then a "ping" every ping interval; the session ends
// (the client count goes down, the session leaves the map) once its stream
// has gone, which its stream notices at once from a pending read.
//
// Thread rules: start() once; stop() and the destructor from a plain thread
// (never a runtime worker); the other members from anywhere.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "log_store/log_store.h"
#include "mcp/token.h"
#include "platform/http_server.h"
#include "records/json.h"
#include "records/mcp.h"
#include "records/result.h"
#include "runtime/clock.h"
#include "tabs/tab_manager.h"

namespace brindlex::mcp {

inline constexpr const char* kServerTarget = "brindlex_lib::mcp::server";
inline constexpr const char* kProtocolVersion = "2024-11-05";
inline constexpr const char* kServerName = "zed-uzirav-uzu";
inline constexpr const char* kServerVersion = "1.0.3";
// Overrides the 30 s ping interval of SSE sessions (milliseconds), for tests.
inline constexpr const char* kPingVariable = "BRINDLEX_MCP_PING_MS";
// Overrides kSessionIdleGrace (milliseconds), for tests.
inline constexpr const char* kIdleGraceVariable = "BRINDLEX_MCP_IDLE_MS";

// How long a session's client must have posted nothing before a new session
// may take its place at the session limit.
inline constexpr auto kSessionIdleGrace = std::chrono::minutes(10);

// Answers that carry entries (the get_logs and query_logs tools, the REST
// logs and search) may be tens of megabytes, and building one takes a few
// times that: at most `at_once` are built at a time, the others wait their
// turn without holding a thread, so many agents at once cannot multiply the
// memory. The program has one gate for all its servers (process()).
class LargeAnswerGate {
 public:
  static constexpr std::size_t kAtOnce = 2;
  explicit LargeAnswerGate(std::size_t at_once);
  static const std::shared_ptr<LargeAnswerGate>& process();

  // Takes a turn when one is free.
  bool try_enter();
  // Gives a turn back.
  void leave();

 private:
  const std::size_t at_once_;
  std::atomic<std::size_t> inside_{0};
};

struct McpServerConfig {
  boost::asio::any_io_executor executor;  // the runtime's workers
  // Tools and REST reads run there: threads that stop() (which waits for
  // them) is never called from.
  boost::asio::any_io_executor blocking;
  tabs::TabManager tabs;
  std::shared_ptr<log_store::LogStore> app_store;
  std::shared_ptr<std::atomic<std::size_t>> client_count;
  std::shared_ptr<runtime::Clock> clock;      // the session pings sleep on it
  std::shared_ptr<McpToken> token = nullptr;  // null: every request is refused
  std::chrono::steady_clock::duration ping_interval = std::chrono::seconds(30);
  std::size_t max_sessions = 256;
  std::chrono::steady_clock::duration session_idle_grace = kSessionIdleGrace;
  platform::HttpLimits limits = default_limits();
  // The gate of the answers that carry entries; null: the program's own.
  std::shared_ptr<LargeAnswerGate> large_answers = nullptr;
  // Called once when serving ends by an error, after "[MCP] Server error: …" is logged.
  std::function<void(std::string)> on_error = nullptr;

  // 2 MiB bodies and 1,024 connections; headers within 10 s, 60 s idle
  // keep-alive, 30 s stalls (the shared core's defaults).
  static platform::HttpLimits default_limits() {
    platform::HttpLimits l;
    l.body_limit = 2 * 1024 * 1024;
    l.max_connections = 1024;
    return l;
  }
};

// The ping interval: kPingVariable when set to a positive number, else 30 s.
std::chrono::steady_clock::duration ping_interval_from_environment();
// The idle grace: kIdleGraceVariable when set to a positive number, else
// kSessionIdleGrace.
std::chrono::steady_clock::duration idle_grace_from_environment();

// The answer to one JSON-RPC request on POST / (no session).
boost::asio::awaitable<records::JsonRpcResponse> answer_request(
    const McpServerConfig& config, const records::JsonRpcRequest& request);

class McpServer {
 public:
  explicit McpServer(McpServerConfig config);
  ~McpServer();  // stop()
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  Status start(std::uint16_t port);
  void stop();

  std::uint16_t port() const;
  // Sessions in the map now.
  std::size_t session_count() const;
  // Closes the sessions opened with a token other than the current one.
  void end_sessions_of_old_tokens();

  struct Run;

 private:
  std::shared_ptr<Run> run_;
};

// Lowers a client counter by one, never below zero.
void count_down(std::atomic<std::size_t>& counter);

}  // namespace brindlex::mcp
