#pragma once
// The MCP test client: JSON-RPC over one HTTP POST per request to
// "http://localhost:<port>" (the server's plain endpoint), tried on every
// address "localhost" resolves to. Connecting takes at most the connect
// time-out, each exchange at most the exchange time-out; a time-out is
// reported like a broken exchange, so a silent peer never holds a caller.
//
//   auto client = std::make_shared<McpTestClient>(rt.executor(), 3100);
//   if (auto st = co_await client->connect(); !st.ok()) ...   // initialize, initialized,
//   tools/list auto result = co_await client->invoke_tool("get_tabs", std::nullopt);
//
// Thread rules: every member may be used from any task; the status is kept
// behind an asynchronous read-write lock.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mcp/token.h"
#include "records/json.h"
#include "records/mcp.h"
#include "records/result.h"
#include "runtime/rwlock.h"

namespace brindlex::mcp {

inline constexpr const char* kClientTarget = "brindlex_lib::mcp::client";

class McpTestClient {
 public:
  struct Timeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds exchange{30000};
  };

  // The server's token of the moment goes out with every request as
  // `Authorization: Bearer <token>` (no header without one).
  McpTestClient(boost::asio::any_io_executor executor, std::uint16_t port,
                std::shared_ptr<McpToken> token = nullptr);
  McpTestClient(boost::asio::any_io_executor executor, std::uint16_t port, Timeouts timeouts,
                std::shared_ptr<McpToken> token = nullptr);

  // The largest answer body read; a longer one fails the exchange with
  // "Response from <server> exceeds the 64 MiB body limit".
  static constexpr std::size_t kBodyLimit = 64 * 1024 * 1024;

  // "http://localhost:<port>"
  const std::string& server_url() const { return server_url_; }

  // One HTTP answer.
  struct Answer {
    unsigned status = 0;
    std::string reason;  // the standard reason phrase of the status
    std::string body;
  };
  // POSTs the request; the error is the transport's text.
  boost::asio::awaitable<Result<Answer>> send_request(const records::JsonRpcRequest& request);

  // initialize (id 1), initialized (id 2), tools/list (id 3); fills the status.
  boost::asio::awaitable<Status> connect();
  // tools/call (id 4); arguments absent: {}.
  boost::asio::awaitable<Result<records::CallToolResult>> invoke_tool(
      const std::string& name, const std::optional<records::Json>& arguments);
  // Clears the status (server_url stays); sends nothing.
  boost::asio::awaitable<void> disconnect();
  boost::asio::awaitable<records::McpClientStatus> status();

 private:
  boost::asio::any_io_executor executor_;
  std::uint16_t port_;
  Timeouts timeouts_;
  std::shared_ptr<McpToken> token_;
  std::string server_url_;
  std::shared_ptr<runtime::RwLock> lock_;
  std::shared_ptr<records::McpClientStatus> state_;  // guarded by lock_
};

}  // namespace brindlex::mcp
