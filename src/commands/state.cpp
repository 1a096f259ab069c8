/*
 * Builds the starting state that the server's commands share. Each part is allocated on its own
 * behind a shared pointer, so a holder can keep one part alive without the rest. The MCP header is
 * needed because make_shared has to see the whole of McpControl.
 */
#include "commands/state.h"

#include "commands/mcp_commands.h"

namespace brindlex::commands {

// The tab manager, listeners and file source start empty, while the log writer exists from the
// start. The last aggregation is set to now, so time since it counts from construction.
ServerState::ServerState(std::optional<LogSender> s)
    : sender(std::make_shared<Locked<std::optional<LogSender>>>(std::move(s))),
      tcp_port(std::make_shared<Locked<std::uint16_t>>(kDefaultTcpPort)),
      udp_port(std::make_shared<Locked<std::uint16_t>>(kDefaultUdpPort)),
      log_file(std::make_shared<Locked<std::optional<std::string>>>()),
      log_writer(std::make_shared<Locked<std::unique_ptr<log_writer::LogWriter>>>(
          std::make_unique<log_writer::LogWriter>())),
      log_store(std::make_shared<log_store::LogStore>(kAppStoreCapacity)),
      aggregated_fields(std::make_shared<Locked<log_store::AggregatedFields>>()),
      last_aggregation(std::make_shared<Locked<std::chrono::steady_clock::time_point>>(
          std::chrono::steady_clock::now())),
      aggregation_interval(
          std::make_shared<tabs::AggregationInterval>(kDefaultAggregationInterval)),
      tab_manager(std::make_shared<Locked<std::optional<tabs::TabManager>>>()),
      listeners(std::make_shared<Locked<
                    std::optional<std::pair<sources::ListenerHandle, sources::ListenerHandle>>>>()),
      file_source(std::make_shared<Locked<std::optional<sources::FileSourceHandle>>>()),
      restart_mu(std::make_shared<std::mutex>()),
      mcp_client_count(std::make_shared<std::atomic<std::size_t>>(0)),
      mcp_running(std::make_shared<Locked<bool>>(false)),
      mcp(std::make_shared<McpControl>()) {}

}  // namespace brindlex::commands
