// The command table: every command whose owning module exists, by exact name.

#include <iostream>

#include "app/app.h"
#include "app/config.h"
#include "commands/own_files.h"
#include "log_store/window_records.h"
#include "records/descriptor.h"
#include "records/record.h"
#include "settings/settings.h"

namespace brindlex::app {

using commands::Args;
using platform::IpcRequest;
using records::Json;
using Reply = boost::asio::awaitable<Result<Json>>;

namespace {

using Text = records::StringK;
// Every argument that names a file or folder.
using Path = records::PathK;
using Bool = records::BoolK;

Result<Json> null_or(Status s) {
  if (!s.ok()) return Error{s.error()};
  return Json(nullptr);
}

Result<Json> all_logs(const commands::ServerState& s) {
  const auto entries = s.log_store->snapshot();
  if (auto refused = log_store::answer_too_large(log_store::entries_text_size(entries),
                                                 "clear the app-level log with clear_logs."))
    return Error{*refused};
  return records::raw_json(log_store::entries_text(entries));
}

}  // namespace

settings::SettingsLocation settings_location(const commands::SettingsConfig& config) {
  return settings::SettingsLocation{config.path, {}};
}

std::optional<std::string> refused_path(const AppContext& c, const std::string& path,
                                        std::string_view refusal) {
  auto settings_file = settings::settings_file_path(settings_location(c.settings));
  return commands::own_file_refusal(path, settings_file.ok() ? *settings_file : std::string(),
                                    refusal);
}

Dispatcher::Dispatcher(AppContext& ctx) : ctx_(ctx) {
  auto& t = table_;

  // Application and build facts.
  t["get_system_info"] = [](AppContext&, const IpcRequest&, const Args&) -> Reply {
    co_return commands::system_info_to_value(commands::system_info());
  };
  t["get_memory_usage"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    co_return commands::memory_usage(c.server);
  };
  t["get_detailed_memory_stats"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    co_return commands::detailed_memory_stats(c.server);
  };
  t["get_settings_file_path"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    auto p = settings::settings_file_path(settings_location(c.settings));
    if (!p.ok()) co_return Error{p.error()};
    co_return Json(*p);
  };
  Handler build_flag = [](AppContext&, const IpcRequest&, const Args&) -> Reply {
    co_return Json(false);
  };
  t["is_debug_build"] = build_flag;
  t["is_appstore_build"] = build_flag;
  t["open_path"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto path = a.required<Path>("path");
    co_return null_or(commands::open_path(path, c.opener));
  };
  t["configure_log_piping"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto enabled = a.required<Bool>("enabled");
    auto path = a.required<Path>("path");
    if (enabled) {
      if (auto refused = refused_path(c, path, "Cannot pipe logs into")) co_return Error{*refused};
    }
    co_return null_or(commands::configure_log_piping(c.server, enabled, path));
  };

  // Fonts and profiles.
  t["list_monospace_fonts"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    bool force = a.optional<Bool>("forceRefresh").value_or(false);
    auto fonts = co_await c.fonts.list(c.rt, force);
    if (!fonts.ok()) co_return Error{fonts.error()};
    co_return commands::fonts_to_value(*fonts);
  };
  t["export_profile"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto path = a.required<Path>("path");
    auto content = a.required<Text>("content");
    auto settings_file = settings::settings_file_path(settings_location(c.settings));
    if (!settings_file.ok()) co_return Error{settings_file.error()};
    co_return null_or(commands::export_profile(path, content, *settings_file));
  };
  t["import_profile"] = [](AppContext&, const IpcRequest&, const Args& a) -> Reply {
    auto text = commands::import_profile(a.required<Path>("path"));
    if (!text.ok()) co_return Error{text.error()};
    co_return Json(std::move(*text));
  };

  // The app-level log store.
  Handler logs = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    co_return all_logs(c.server);
  };
  t["get_logs"] = logs;
  t["sync_logs"] = logs;
  t["toggle_pin"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto id = a.required<Text>("logId");
    auto pinned = c.server.log_store->toggle_pin_bounded(id);
    if (!pinned) co_return Error{pinned.error()};
    co_return Json(*pinned);
  };
  t["get_pinned_ids"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    Json out = Json::array();
    for (const auto& id : c.server.log_store->pinned_ids()) out.push_back(id);
    co_return out;
  };
  t["clear_all_pins"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    c.server.log_store->clear_pins();
    co_return Json(nullptr);
  };

  add_tab_commands(t);
  add_parse_commands(t);
  add_library_commands(t);
  add_export_commands(t);
  add_mcp_commands(t);
  add_llm_commands(t);
  add_shell_commands(t);
  add_desktop_commands(t);
  add_app_commands(t);
  add_updater_commands(t);
}

std::string Dispatcher::running_summary() const {
  std::lock_guard lock(running_mu_);
  std::string out;
  for (const auto& [name, count] : running_) {
    if (!out.empty()) out += ", ";
    out += name;
    if (count > 1) out += " (" + std::to_string(count) + " calls)";
  }
  return out;
}

Reply Dispatcher::dispatch(IpcRequest request) {
  // Plugin commands are admitted by the label bound to the caller's token;
  // the program's own commands are open to every window.
  auto it = table_.find(request.command);
  if (auto admitted =
          permissions().admit(request.command, request.window_label, it != table_.end());
      !admitted.ok())
    co_return Error{admitted.error()};
  if (it == table_.end()) co_return Error{"command " + request.command + " not found"};
  // Counted while it runs, so a shutdown that has to abandon it can say so.
  struct Running {
    Dispatcher& d;
    const std::string& name;
    Running(Dispatcher& dispatcher, const std::string& n) : d(dispatcher), name(n) {
      std::lock_guard lock(d.running_mu_);
      ++d.running_[name];
    }
    ~Running() {
      std::lock_guard lock(d.running_mu_);
      if (auto r = d.running_.find(name); r != d.running_.end() && --r->second == 0)
        d.running_.erase(r);
    }
  };
  Running running(*this, it->first);
  Args args(it->first, request.args, request.args_error, &request.repeated_keys);
  try {
    co_return co_await it->second(ctx_, request, args);
  } catch (const commands::ArgError& e) {
    co_return Error{e.message};
  }
}

}  // namespace brindlex::app
