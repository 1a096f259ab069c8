// The MCP server as its commands start and stop it: it answers its REST reads
// and tool calls on threads of its own, so with every thread of the blocking
// pool taken it still answers (a stop, which runs on that pool and waits for
// the answers under way, then never waits for a thread it holds itself).

#include "commands/mcp_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <vector>

#include "e2e/http_client.h"
#include "mcp/token.h"
#include "runtime/runtime.h"
#include "sources/source_manager.h"
#include "sources/support.h"
#include "tabs/tab_manager.h"

namespace brindlex::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NoEvents : public tabs::EventEmitter {
 public:
  Status emit(std::string_view, std::string) override { return ok_status(); }
};

TEST(McpCommands, TheServerAnswersWithEveryThreadOfTheBlockingPoolTaken) {
  runtime::Runtime rt(2, 2);
  rt.start();
  const fs::path dir =
      fs::temp_directory_path() / ("brindlex-mcp-commands-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ServerState state(std::nullopt);
  {
    tabs::TabEnvironment env;
    env.executor = rt.executor();
    env.emitter = std::make_shared<NoEvents>();
    state.tab_manager->value.emplace(
        std::move(env), std::make_shared<sources::SourceManager>(rt.executor()),
        tabs::kDefaultMaxLogs, std::make_shared<tabs::AggregationInterval>());
    ASSERT_TRUE(state.tab_manager->value->create_tab("t", std::nullopt, std::nullopt).ok());
  }
  state.mcp->token = std::make_shared<mcp::McpToken>(dir / "token");
  const auto token = state.mcp->token->get();
  ASSERT_TRUE(token.ok()) << token.error();
  const std::uint16_t port = sources::testing::free_port();
  const McpExecutors ex{rt.executor(), rt.blocking_pool().get_executor(),
                        rt.answer_pool().get_executor()};
  ASSERT_TRUE(start_mcp_server(state, ex, port).ok());

  // Every thread of the blocking pool held.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::promise<void>> busy(2);
  for (auto& b : busy)
    boost::asio::post(rt.blocking_pool(), [&b, released] {
      b.set_value();
      released.wait();
    });
  for (auto& b : busy) b.get_future().wait();
  const testing::Headers auth{{"Authorization", "Bearer " + *token}};
  auto tabs = testing::http_request(port, "GET", "/api/tabs", auth, {}, 10s);
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->status, 200) << tabs->body;
  testing::Headers json = auth;
  json.emplace_back("Content-Type", "application/json");
  auto tool = testing::http_request(
      port, "POST", "/", json,
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_tabs","arguments":{}}})",
      10s);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->status, 200) << tool->body;
  EXPECT_NE(tool->body.find("\"result\""), std::string::npos) << tool->body;
  release.set_value();

  // The stop, on the blocking pool as its command runs.
  std::promise<Result<records::Json>> stopped;
  boost::asio::post(rt.blocking_pool(), [&] { stopped.set_value(stop_mcp_server(state)); });
  auto stop = stopped.get_future();
  ASSERT_EQ(stop.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(stop.get().ok());

  state.tab_manager->value.reset();
  rt.stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace brindlex::commands
