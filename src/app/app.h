#pragma once
// The program's life after the command line: the library stores, the managed
// state, the bridge and its command table, the set-up and the two start-up
// tasks, then waiting until the process is asked to stop.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_commands.h"
#include "commands/args.h"
#include "commands/shell_services.h"
#include "commands/state.h"
#include "commands/window.h"
#include "platform/bridge.h"
#include "records/json.h"
#include "runtime/runtime.h"
#include "tabs/page_streams.h"

namespace brindlex::app {

// What the start-up has to tell the user (a file kept aside as unreadable);
// the page takes the texts once, when it starts, and shows them.
class StartupNotices {
 public:
  void put(std::vector<std::string> notices) {
    std::lock_guard lock(mu_);
    for (auto& n : notices) notices_.push_back(std::move(n));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(notices_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> notices_;
};

// Everything a command handler can reach.
struct AppContext {
  runtime::Runtime& rt;
  platform::Bridge& bridge;
  tabs::PageStreams& pages;  // the tabs' events over the bridge's streams
  commands::ServerState& server;
  commands::ParserState& parser;
  commands::SettingsConfig& settings;
  commands::FontCache& fonts;
  commands::ChildWindows& windows;
  std::string opener = "xdg-open";
  StartupNotices startup_notices;
};

// One command: reads its arguments (throwing ArgError), runs its body, answers.
using Handler = std::function<boost::asio::awaitable<Result<records::Json>>(
    AppContext&, const platform::IpcRequest&, const commands::Args&)>;

// The command table: exact, case-sensitive names.
using CommandTable = std::map<std::string, Handler, std::less<>>;

// The rows of tabs, sources, aggregation, the app-level store and paging.
void add_tab_commands(CommandTable& table);
// Parsing previews, parse detail, processor tests and stored patterns.
void add_parse_commands(CommandTable& table);
// Processors, pipelines, grok packs and their files.
void add_library_commands(CommandTable& table);
// Export and import of library items.
void add_export_commands(CommandTable& table);
// The MCP server, its REST API and the MCP test client.
void add_mcp_commands(CommandTable& table);
// LLM services, format detection and per-tab auto-detect.
void add_llm_commands(CommandTable& table);
// Shell services of the page: key-value store, events between windows, page log.
void add_shell_commands(CommandTable& table);
// The page's store file ("settings.json"), as those rows see it.
Result<std::shared_ptr<commands::SharedStore>> page_store(AppContext& c);
// Desktop services: window operations, dialogs, credential store, opener, restart.
void add_desktop_commands(CommandTable& table);
// Application facts from the configuration, and the handle-free event and resource rows.
void add_app_commands(CommandTable& table);
// The updater: check, download with progress events, install.
void add_updater_commands(CommandTable& table);

class Dispatcher {
 public:
  explicit Dispatcher(AppContext& ctx);
  // Answers one call; an unknown name is refused with "command <name> not found".
  boost::asio::awaitable<Result<records::Json>> dispatch(platform::IpcRequest request);
  bool has(std::string_view name) const { return table_.count(std::string(name)) > 0; }
  std::size_t size() const { return table_.size(); }
  // The commands answering now, by name, with a count when one runs more than once; "" when none.
  std::string running_summary() const;

 private:
  AppContext& ctx_;
  CommandTable table_;
  mutable std::mutex running_mu_;
  std::map<std::string, int, std::less<>> running_;
};

// The settings location of the state.
settings::SettingsLocation settings_location(const commands::SettingsConfig& config);

// "{refusal} the program's own files" when `path` would write over one of
// them (commands/own_files.h, with the settings file in use), else none.
std::optional<std::string> refused_path(const AppContext& c, const std::string& path,
                                        std::string_view refusal);

// Background tasks of the start.
boost::asio::awaitable<void> ensure_builtins_task(commands::ParserState parser);
boost::asio::awaitable<void> app_log_task(commands::LogReceiver receiver,
                                          commands::ServerState& state, platform::Bridge& bridge);

// The library entry; returns the process's exit status.
int run(commands::LogReceiver receiver, commands::LogSender sender, int log_level,
        std::optional<std::string> settings_file);

// The whole entry from argv; returns the exit status.
int main_entry(int argc, char** argv);

}  // namespace brindlex::app
