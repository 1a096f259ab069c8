/*
 * Starts and stops the local MCP server, hands out and rotates its token, and drives a test
 * client. `control_mu` serialises starting, stopping and the clean-up after a serving error; it is
 * taken before the locks on the token, the running flag and the tab manager, not while one of them
 * is held. The status does without it, so it need not wait for a stop under way. The test client
 * has a lock of its own, shared for calls and exclusive for replacing or removing it.
 */
#include "commands/mcp_commands.h"

#include <boost/asio/post.hpp>

#include "platform/directories.h"
#include "platform/log.h"
#include "records/record.h"

namespace brindlex::commands {

namespace {

constexpr const char* kCommandsTarget = "brindlex_lib::commands::llm";

spdlog::logger& log() {
  return platform::logger(kCommandsTarget);
}

// The token's holder, kept in the application data folder.
Result<std::shared_ptr<mcp::McpToken>> token_holder(McpControl& mcp) {
  // The holder is made on first use and shared afterwards. If the data folder can't be found,
  // `mcp.token` stays empty and the next call tries again.
  std::lock_guard lock(mcp.token_mu);
  if (!mcp.token) {
    auto dir = platform::app_data_dir();
    if (!dir) return Error{"Failed to keep the MCP token: " + dir.error()};
    mcp.token = std::make_shared<mcp::McpToken>(*dir / mcp::McpToken::kFileName);
  }
  return mcp.token;
}

}  // namespace

Result<std::string> mcp_token(ServerState& state) {
  auto holder = token_holder(*state.mcp);
  if (!holder) return Error{holder.error()};
  return (*holder)->get();
}

Result<records::Json> start_mcp_server(ServerState& state, const McpExecutors& ex,
                                       std::uint16_t port) {
  log().info("[MCP] Starting MCP server on port {}", port);
  McpControl& mcp = *state.mcp;
  std::lock_guard control(mcp.control_mu);
  {
    // A start that waited on `control_mu` behind a successful one finds the flag set here and is
    // refused.
    std::lock_guard lock(state.mcp_running->mu);
    if (state.mcp_running->value) return Error{"MCP server is already running"};
  }
  std::optional<tabs::TabManager> tabs;
  {
    std::lock_guard lock(state.tab_manager->mu);
    tabs = state.tab_manager->value;
  }
  if (!tabs) return Error{"TabManager not initialized"};
  state.mcp_client_count->store(0);

  mcp::McpServerConfig config{
      ex.workers,           ex.answers, *tabs, state.log_store, state.mcp_client_count,
      runtime::real_clock()};
  config.ping_interval = mcp::ping_interval_from_environment();
  config.session_idle_grace = mcp::idle_grace_from_environment();
  // This reports a token failure before a server exists and also creates the holder, which is why
  // the next line dereferences without a check. The server gets the shared holder that
  // rotate_mcp_token works on, not a copy of the text.
  if (auto token = mcp_token(state); !token)
    return Error{"Failed to start MCP server: " + token.error()};
  config.token = *token_holder(mcp);
  // Serving that ends by an error leaves the server stopped: the flag is
  // cleared and the server is shut down on the blocking pool (its stop waits).
  auto generation = ++mcp.generation;
  config.on_error = [control = state.mcp, running = state.mcp_running, blocking = ex.blocking,
                     generation](std::string) {
    // An error may arrive while start_mcp_server still holds `control_mu`; the task then waits
    // until the server and the flag are set, so its clearing is not overwritten.
    boost::asio::post(blocking, [control, running, generation] {
      std::lock_guard lock(control->control_mu);
      // `generation` ties the task to its run: if run 4 fails and run 5 has started before the
      // task gets the lock, 4 != 5 and run 5 is left alone. The null check covers a run already
      // stopped, as stopping does not change the number.
      if (control->generation != generation || !control->server) return;
      control->server->stop();
      control->server.reset();
      control->port = 0;
      std::lock_guard flag(running->mu);
      running->value = false;
    });
  };
  auto server = std::make_unique<mcp::McpServer>(std::move(config));
  const std::string address = "127.0.0.1:" + std::to_string(port);
  auto& slog = platform::logger(mcp::kServerTarget);
  slog.info("[MCP] Starting MCP server on {}", address);
  slog.info("[MCP] HTTP endpoint: http://{}/", address);
  slog.info("[MCP] SSE endpoint: http://{}/sse", address);
  // On failure the local server is destroyed with neither port nor flag set, so a later start is
  // not refused.
  if (auto started = server->start(port); !started.ok())
    return Error{"Failed to start MCP server: " + started.error()};
  mcp.server = std::move(server);
  mcp.port = port;
  {
    std::lock_guard lock(state.mcp_running->mu);
    state.mcp_running->value = true;
  }
  log().info("[MCP] MCP server started on port {}", port);
  return records::Json(nullptr);
}

Result<records::Json> stop_mcp_server(ServerState& state) {
  log().info("[MCP] Stopping MCP server");
  McpControl& mcp = *state.mcp;
  std::lock_guard control(mcp.control_mu);
  {
    std::lock_guard lock(state.mcp_running->mu);
    if (!state.mcp_running->value) return Error{"MCP server is not running"};
  }
  if (mcp.server) {
    mcp.server->stop();  // every connection and session of the run has ended after this
    mcp.server.reset();
  }
  mcp.port = 0;
  {
    std::lock_guard lock(state.mcp_running->mu);
    state.mcp_running->value = false;
  }
  log().info("[MCP] MCP server stopped");
  return records::Json(nullptr);
}

records::Json get_mcp_server_status(ServerState& state) {
  bool running;
  {
    std::lock_guard lock(state.mcp_running->mu);
    running = state.mcp_running->value;
  }
  using records::Json;
  // Without `control_mu`, a stop can clear the port while the flag is still true; the answer then
  // says running, with a null port and null URLs.
  const std::uint16_t port = running ? state.mcp->port.load() : 0;
  auto token = mcp_token(state);
  Json out{{"running", running}, {"client_count", state.mcp_client_count->load()}};
  out["port"] = port ? Json(port) : Json(nullptr);
  out["token"] = token ? Json(*token) : Json(nullptr);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const bool urls = port && token;
  out["sse_url"] = urls ? Json(base + "/sse?token=" + *token) : Json(nullptr);
  out["http_url"] = urls ? Json(base + "/?token=" + *token) : Json(nullptr);
  return out;
}

Result<records::Json> rotate_mcp_token(ServerState& state) {
  auto holder = token_holder(*state.mcp);
  if (!holder) return Error{holder.error()};
  // The token changes before the sessions are ended; the other way round, a session could be
  // opened with the old token in between.
  if (auto rotated = (*holder)->rotate(); !rotated) return Error{rotated.error()};
  {
    // The sessions agents opened with the old token end with it.
    std::lock_guard lock(state.mcp->control_mu);
    if (state.mcp->server) state.mcp->server->end_sessions_of_old_tokens();
  }
  return get_mcp_server_status(state);
}

boost::asio::awaitable<Result<records::Json>> connect_mcp_test_client(
    ServerState& state, boost::asio::any_io_executor ex, std::uint16_t port) {
  log().info("[MCP Test Client] Connecting to localhost:{}", port);
  auto token = token_holder(*state.mcp);
  if (!token) co_return Error{"Failed to connect: " + token.error()};
  auto client = std::make_shared<mcp::McpTestClient>(ex, port, *token);
  // Connecting happens outside `client_lock`, so calls on the current client go on meanwhile, and
  // a failed attempt leaves that client in place.
  auto connected = co_await client->connect();
  if (!connected.ok()) co_return Error{connected.error()};
  McpControl& mcp = *state.mcp;
  auto w = co_await mcp.client_lock.lock();
  mcp.client = std::move(client);
  co_return records::Json(nullptr);
}

boost::asio::awaitable<Result<records::Json>> disconnect_mcp_test_client(ServerState& state) {
  log().info("[MCP Test Client] Disconnecting");
  McpControl& mcp = *state.mcp;
  auto w = co_await mcp.client_lock.lock();
  auto client = std::move(mcp.client);
  mcp.client.reset();
  // The exclusive lock is kept through the disconnect, so calls under way finish first and a new
  // client is put in place only afterwards.
  if (client) co_await client->disconnect();
  co_return records::Json(nullptr);
}

boost::asio::awaitable<Result<records::Json>> get_mcp_test_client_status(ServerState& state) {
  McpControl& mcp = *state.mcp;
  auto r = co_await mcp.client_lock.lock_shared();
  // No client is an answer, not a failure: the status of one not connected.
  if (!mcp.client) co_return records::raw_json(records::to_compact(records::McpClientStatus{}));
  auto status = co_await mcp.client->status();
  co_return records::raw_json(records::to_compact(status));
}

boost::asio::awaitable<Result<records::Json>> call_mcp_test_tool(
    ServerState& state, const std::string& tool_name, std::optional<records::Json> arguments) {
  log().info("[MCP Test Client] Calling tool: {}", tool_name);
  McpControl& mcp = *state.mcp;
  // Held until the answer is in, so the client can't be replaced or removed during the call, while
  // other calls may share it.
  auto r = co_await mcp.client_lock.lock_shared();
  if (!mcp.client) co_return Error{"Not connected"};
  auto result = co_await mcp.client->invoke_tool(tool_name, arguments);
  if (!result) co_return Error{result.error()};
  co_return records::raw_json(records::to_compact(*result));
}

}  // namespace brindlex::commands
