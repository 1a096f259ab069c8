#pragma once
// The bodies of the MCP server commands (start, stop, status) and of the MCP
// test client's commands (connect, disconnect, status, call a tool).
//
// Starting and stopping run one at a time under the control mutex; a stop
// closes the listener and every connection and session of the server's run
// and waits for their tasks before it answers. start/stop block: run them on
// the blocking pool.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/state.h"
#include "mcp/client.h"
#include "mcp/server.h"
#include "mcp/token.h"
#include "records/json.h"
#include "records/result.h"
#include "runtime/rwlock.h"

namespace brindlex::commands {

struct McpControl {
  std::mutex control_mu;                   // one start or stop at a time
  std::unique_ptr<mcp::McpServer> server;  // guarded by control_mu
  std::uint64_t generation = 0;            // one per start, guarded by control_mu
  std::atomic<std::uint16_t> port{0};      // of the running server, 0 when stopped
  // The agents' token, made on first use in the application data folder
  // (tests may set their own first). Guarded by token_mu.
  std::mutex token_mu;
  std::shared_ptr<mcp::McpToken> token;
  runtime::RwLock client_lock;  // guards client
  std::shared_ptr<mcp::McpTestClient> client;
};

// Where the server's tasks run.
struct McpExecutors {
  boost::asio::any_io_executor workers;
  // Where the server is stopped when serving ends by an error (the stop
  // waits for the answers under way).
  boost::asio::any_io_executor blocking;
  // Where the server's tool calls and REST reads run: never the pool its
  // stop holds a thread of.
  boost::asio::any_io_executor answers;
};

Result<records::Json> start_mcp_server(ServerState& state, const McpExecutors& ex,
                                       std::uint16_t port);
Result<records::Json> stop_mcp_server(ServerState& state);
// {"running", "client_count", "port", "token", "sse_url", "http_url"}: the
// port and the two URLs (which carry the token as `?token=`, so an agent given
// one connects unchanged) are null while the server is stopped; the token is
// null only when it cannot be kept.
records::Json get_mcp_server_status(ServerState& state);
// Replaces the token (the running server accepts only the new one from now
// on) and answers the status as above.
Result<records::Json> rotate_mcp_token(ServerState& state);
// The token, made on first use.
Result<std::string> mcp_token(ServerState& state);

boost::asio::awaitable<Result<records::Json>> connect_mcp_test_client(
    ServerState& state, boost::asio::any_io_executor ex, std::uint16_t port);
boost::asio::awaitable<Result<records::Json>> disconnect_mcp_test_client(ServerState& state);
boost::asio::awaitable<Result<records::Json>> get_mcp_test_client_status(ServerState& state);
boost::asio::awaitable<Result<records::Json>> call_mcp_test_tool(
    ServerState& state, const std::string& tool_name, std::optional<records::Json> arguments);

}  // namespace brindlex::commands
