/*
 * Holds the compiled-in facts of the application and hands them out through accessors whose
 * function-local statics are built on the first call and then shared by reference. The permission
 * data is layered: permissions() builds its table from grants(), which is filled by make_grants(),
 * which takes its window labels from page_labels(), so a first call at any level sets up what it
 * depends on. The policy text and the update settings are instead computed anew on each call, the
 * latter from build macros and the environment.
 */
#include "app/config.h"

#include <cstdlib>

#ifndef BRINDLEX_UPDATE_ENDPOINT
// The guards let the build define either macro on the compiler's command line; a build that
// defines neither still compiles.
#define BRINDLEX_UPDATE_ENDPOINT ""
#endif
#ifndef BRINDLEX_UPDATE_PUBKEY
#define BRINDLEX_UPDATE_PUBKEY ""
#endif

namespace brindlex::app {

namespace {

// Keeps unset and empty apart: an unset variable gives nullopt, while one set to nothing gives an
// empty string, and update_settings_from treats the two differently for the endpoint and key. The
// text is copied at once because getenv's storage may change when the environment does.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Every entry goes through g, which attaches the same label list, so a command added here is
// granted to all the page windows, and a label added to page_labels() widens every grant at once.
std::vector<platform::PluginGrant> make_grants() {
  const auto& labels = page_labels();
  auto g = [&](std::string plugin, std::vector<std::string> commands) {
    return platform::PluginGrant{std::move(plugin), std::move(commands), labels};
  };
  return {
      g("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                "version", "shell_version"}),
      g("clipboard-manager", {"write_text"}),
      g("dialog", {"ask", "confirm", "message", "open", "save"}),
      g("event", {"emit", "emit_to", "listen", "unlisten"}),
      g("image", {"from_bytes", "from_path", "new", "rgba", "size"}),
      g("keyring", {"delete_password", "delete_secret", "get_password", "get_secret",
                    "set_password", "set_secret"}),
      g("log", {"log"}),
      g("menu", {"append",
                 "create_default",
                 "get",
                 "insert",
                 "is_checked",
                 "is_enabled",
                 "items",
                 "new",
                 "popup",
                 "prepend",
                 "remove",
                 "remove_at",
                 "set_accelerator",
                 "set_as_app_menu",
                 "set_as_help_menu_for_nsapp",
                 "set_as_window_menu",
                 "set_as_windows_menu_for_nsapp",
                 "set_checked",
                 "set_enabled",
                 "set_icon",
                 "set_text",
                 "text"}),
      g("opener", {"open_url", "reveal_item_in_dir"}),
      g("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                 "resolve_directory"}),
      g("process", {"exit", "restart"}),
      g("resources", {"close"}),
      g("store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
                  "reload", "reset", "save", "set", "values"}),
      g("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                 "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                 "set_visible"}),
      g("updater", {"check", "download", "download_and_install", "install"}),
      g("webview", {"create_webview_window", "get_all_webviews", "internal_toggle_devtools",
                    "webview_position", "webview_size"}),
      g("window-state", {"filename", "restore_state", "save_window_state"}),
      g("window", {"available_monitors",
                   "close",
                   "current_monitor",
                   "cursor_position",
                   "get_all_windows",
                   "inner_position",
                   "inner_size",
                   "internal_toggle_maximize",
                   "is_always_on_top",
                   "is_closable",
                   "is_decorated",
                   "is_enabled",
                   "is_focused",
                   "is_fullscreen",
                   "is_maximizable",
                   "is_maximized",
                   "is_minimizable",
                   "is_minimized",
                   "is_resizable",
                   "is_visible",
                   "monitor_from_point",
                   "outer_position",
                   "outer_size",
                   "primary_monitor",
                   "scale_factor",
                   "set_focus",
                   "set_min_size",
                   "set_size",
                   "theme",
                   "title"}),
  };
}

}  // namespace

const Identity& identity() {
  // Filled by position, and every field is a string_view, so two swapped values would still
  // compile. The views point at string literals, which last as long as the process.
  static const Identity id{"Brindlex", kVersion, "co.corvath.brindlex",
                           "Desktop Log Viewer for Developers", "corvath"};
  return id;
}

const MainWindowEntry& main_window() {
  // Designated initializers must keep the order in which MainWindowEntry declares its fields.
  static const MainWindowEntry w{.label = "main",
                                 .title = "Brindlex",
                                 .page = "index.html",
                                 .width = 1024,
                                 .height = 768,
                                 .centered = true,
                                 .resizable = true,
                                 .maximizable = true,
                                 .minimizable = true,
                                 .closable = true,
                                 .decorated = true,
                                 .visible = true,
                                 .focused = true,
                                 .fullscreen = false,
                                 .maximized = false};
  return w;
}

const std::vector<std::string>& page_labels() {
  static const std::vector<std::string> labels{"main", "pipeline-config", "pipeline-editor",
                                               "processor-editor"};
  return labels;
}

const std::vector<platform::PluginGrant>& grants() {
  static const std::vector<platform::PluginGrant> all = make_grants();
  return all;
}

const platform::Permissions& permissions() {
  static const platform::Permissions table(grants());
  return table;
}

std::string content_security_policy(const std::vector<std::string>& global_hashes,
                                    const std::vector<std::string>& page_hashes) {
  // The bridge serves both the pages and the IPC, so it is 'self'; this
  // shell has no custom scheme to add.
  std::string scripts = "script-src 'self' 'unsafe-inline'";
  // Each hash brings its own leading space: with global {G} and page {P} the directive becomes
  // "script-src 'self' 'unsafe-inline' G P". Under the CSP standard a hash in the list makes
  // browsers ignore 'unsafe-inline', so once either list has an entry, an inline script runs only
  // if its own hash is listed; with both lists empty, 'unsafe-inline' applies.
  for (const auto* list : {&global_hashes, &page_hashes})
    for (const auto& h : *list) scripts += " " + h;
  return "default-src 'self'; " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src 'self' https: ipc:";
}

UpdateSettings update_settings_from(std::string_view built_endpoint, std::string_view built_key,
                                    std::optional<std::string> env_endpoint,
                                    std::optional<std::string> env_key,
                                    std::optional<std::string> env_ca) {
  UpdateSettings s{std::string(built_endpoint), std::string(built_key), env_ca.value_or("")};
  // The built key alone decides, for the endpoint too. With endpoint A and key K built in, an
  // environment endpoint B is ignored and A stays; with A and no key, B replaces A. Each value is
  // replaced separately, so an unset variable leaves the built one in place, while one set to an
  // empty string clears it.
  if (built_key.empty()) {
    if (env_endpoint) s.endpoint = *env_endpoint;
    if (env_key) s.pubkey = *env_key;
  }
  return s;
}

UpdateSettings update_settings() {
  return update_settings_from(BRINDLEX_UPDATE_ENDPOINT, BRINDLEX_UPDATE_PUBKEY,
                              env("BRINDLEX_UPDATE_ENDPOINT"), env("BRINDLEX_UPDATE_PUBKEY"),
                              env("BRINDLEX_UPDATE_CA_FILE"));
}

}  // namespace brindlex::app
