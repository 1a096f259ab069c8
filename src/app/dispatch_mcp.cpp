// The command rows of one family: the MCP server, its REST API and the MCP
// test client. Starting and stopping wait for the server's tasks, so they run
// on the blocking pool; the server answers on threads of its own, which a
// stop waiting on the blocking pool never holds up.

#include "app/app.h"
#include "app/blocking.h"
#include "commands/mcp_commands.h"
#include "records/descriptor.h"

namespace brindlex::app {

using commands::Args;
using platform::IpcRequest;
using records::Json;
using Reply = boost::asio::awaitable<Result<Json>>;

void add_mcp_commands(CommandTable& t) {
  namespace cmd = commands;
  using Port = records::UIntK<std::uint16_t>;

  t["start_mcp_server"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto port = a.required<Port>("port");
    cmd::McpExecutors ex{c.rt.executor(), c.rt.blocking_pool().get_executor(),
                         c.rt.answer_pool().get_executor()};
    auto& server = c.server;
    auto task = on_pool(c.rt, [&] { return cmd::start_mcp_server(server, ex, port); });
    co_return co_await std::move(task);
  };
  t["stop_mcp_server"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    auto& server = c.server;
    auto task = on_pool(c.rt, [&] { return cmd::stop_mcp_server(server); });
    co_return co_await std::move(task);
  };
  t["get_mcp_server_status"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    co_return cmd::get_mcp_server_status(c.server);
  };
  t["rotate_mcp_token"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    auto& server = c.server;
    auto task = on_pool(c.rt, [&] { return cmd::rotate_mcp_token(server); });
    co_return co_await std::move(task);
  };
  t["connect_mcp_test_client"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto port = a.required<Port>("port");
    co_return co_await cmd::connect_mcp_test_client(c.server, c.rt.executor(), port);
  };
  t["disconnect_mcp_test_client"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    co_return co_await cmd::disconnect_mcp_test_client(c.server);
  };
  t["get_mcp_test_client_status"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    co_return co_await cmd::get_mcp_test_client_status(c.server);
  };
  t["call_mcp_test_tool"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto name = a.required<records::StringK>("toolName");
    auto arguments = a.optional<records::AnyK>("arguments");
    co_return co_await cmd::call_mcp_test_tool(c.server, name, std::move(arguments));
  };
}

}  // namespace brindlex::app
