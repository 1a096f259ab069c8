#pragma once
// The managed state the commands reach: the app-level log path, the library
// stores and where the settings file is. One instance each per process; every
// field that commands and tasks share is its own shared object with its own
// lock, and no lock covers a record as a whole.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "log_store/aggregate.h"
#include "lines/log_entry.h"
#include "log_store/log_store.h"
#include "log_writer/log_writer.h"
#include "runtime/channel.h"
#include "settings/settings.h"
#include "sources/file_tailer.h"
#include "sources/listeners.h"
#include "storage/library.h"
#include "tabs/tab_manager.h"

namespace brindlex::commands {

struct McpControl;  // commands/mcp_commands.h

template <class T>
struct Locked {
  explicit Locked(T v = T{}) : value(std::move(v)) {}
  std::mutex mu;
  T value;
};

using LogSender = runtime::UnboundedSender<lines::LogEntry>;
using LogReceiver = runtime::Receiver<lines::LogEntry>;

inline constexpr std::size_t kAppStoreCapacity = 5000;
inline constexpr std::uint16_t kDefaultTcpPort = 9000;
inline constexpr std::uint16_t kDefaultUdpPort = 9001;
inline constexpr std::chrono::seconds kDefaultAggregationInterval{5};

struct ServerState {
  explicit ServerState(std::optional<LogSender> sender);

  std::shared_ptr<Locked<std::optional<LogSender>>> sender;
  std::shared_ptr<Locked<std::uint16_t>> tcp_port;
  std::shared_ptr<Locked<std::uint16_t>> udp_port;
  std::shared_ptr<Locked<std::optional<std::string>>> log_file;
  std::shared_ptr<Locked<std::unique_ptr<log_writer::LogWriter>>> log_writer;
  std::shared_ptr<log_store::LogStore> log_store;
  std::shared_ptr<Locked<log_store::AggregatedFields>> aggregated_fields;
  std::shared_ptr<Locked<std::chrono::steady_clock::time_point>> last_aggregation;
  // One value shared with the tab manager and every tab's listener task.
  std::shared_ptr<tabs::AggregationInterval> aggregation_interval;
  // Absent until set-up has built it.
  std::shared_ptr<Locked<std::optional<tabs::TabManager>>> tab_manager;
  // The app-level inputs that restart_listeners starts (absent before).
  std::shared_ptr<
      Locked<std::optional<std::pair<sources::ListenerHandle, sources::ListenerHandle>>>>
      listeners;
  std::shared_ptr<Locked<std::optional<sources::FileSourceHandle>>> file_source;
  // Serialises restart_listeners calls, so no listener pair is replaced
  // without being stopped.
  std::shared_ptr<std::mutex> restart_mu;
  std::shared_ptr<std::atomic<std::size_t>> mcp_client_count;
  std::shared_ptr<Locked<bool>> mcp_running;
  // The running MCP server and the MCP test client's slot.
  std::shared_ptr<McpControl> mcp;
};

struct ParserState {
  std::shared_ptr<storage::PatternStore> pattern_store;
  std::shared_ptr<storage::ProcessorStore> processor_store;
  std::shared_ptr<storage::PipelineStore> pipeline_store;
  std::shared_ptr<storage::GrokLibraryStore> grok_library_store;
};

struct SettingsConfig {
  std::optional<std::string> path;
};

}  // namespace brindlex::commands
