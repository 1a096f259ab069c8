#pragma once
// The user's settings record and the settings file it lives in.
//
// The file is one JSON object keyed by store key; the record sits under
// "app.settings.v1" beside keys the front end keeps for itself. The back end
// acts only on `saveWindowSize` but reads every key, so one bad value makes the
// whole record unreadable.
//
//   SettingsLocation where{custom_path, app_data_dir};
//   auto path = settings::settings_file_path(where);
//   auto ok = settings::ensure_settings_file(where);   // creates a custom file
//   std::optional<AppSettings> s = settings::load_settings(where);

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/json.h"
#include "records/result.h"
#include "storage/library_folder.h"

namespace brindlex::settings {

inline constexpr const char* kSettingsKey = "app.settings.v1";
inline constexpr const char* kSettingsFileName = "settings.json";
inline constexpr const char* kSettingsTarget = "brindlex_lib::settings";

struct SavedQuery {
  std::string name;
  std::string query;
  friend bool operator==(const SavedQuery&, const SavedQuery&) = default;
};

struct AppSettings {
  std::optional<std::uint32_t> max_log_limit;
  std::optional<std::uint32_t> font_size;
  std::optional<std::string> font_family;
  std::optional<std::vector<std::string>> visible_fields;
  std::optional<std::uint16_t> tcp_port;
  std::optional<std::uint16_t> udp_port;
  std::optional<std::string> log_file_path;
  std::optional<std::vector<std::string>> field_order;
  std::optional<std::vector<std::pair<std::string, std::string>>> field_colors;
  std::optional<std::string> display_mode;
  std::optional<std::unordered_map<std::string, std::vector<std::string>>> field_aliases;
  std::optional<bool> pipe_logs_enabled;
  std::optional<std::string> pipe_logs_path;
  std::optional<bool> sidebar_pinned;
  std::optional<std::uint32_t> sidebar_width;
  std::optional<std::uint32_t> window_width;
  std::optional<std::uint32_t> window_height;
  std::optional<std::uint32_t> history_size;
  std::optional<std::vector<std::string>> query_history;
  std::optional<std::string> search_term;
  std::optional<std::vector<std::pair<std::string, std::vector<std::string>>>> field_filters;
  std::optional<std::vector<SavedQuery>> saved_queries;
  std::optional<bool> save_window_size;
};

// Where the settings file is: the `--settings-file` text when given, else
// "settings.json" in the application data directory (empty: unknown).
struct SettingsLocation {
  std::optional<std::string> custom_path;
  std::filesystem::path app_data_dir;
};

// The file's path: the custom path unchanged, else the data directory joined
// with "settings.json". Errors: "Failed to get app data dir: {}", "Invalid path".
Result<std::string> settings_file_path(const SettingsLocation& where);

// With a custom path that names nothing yet: creates the parent folders and a
// file holding the record with every key null. Logs at info level.
Status ensure_settings_file(const SettingsLocation& where);

// The record under "app.settings.v1"; none when the file cannot be read, holds
// no such key, or the value is unreadable (a warning names the bad key).
std::optional<AppSettings> load_settings(const SettingsLocation& where);

// A settings file at `path` that is there but cannot be read as one JSON
// object (cut short, another JSON value, a folder at its name) is set aside
// as "<name>.unreadable-<time>", so the settings start from their defaults;
// none when the file is readable, missing, or could not be moved (logged).
std::optional<storage::SetAsideFile> set_aside_unreadable(const std::string& path);

// Whether the main window's geometry is restored and saved: false only for a
// readable record whose `saveWindowSize` is false.
bool keep_window_geometry(const std::optional<AppSettings>& settings);

// Reading and writing the record's JSON value (the record layer's rules).
Result<AppSettings> read_settings_value(const records::Json& value);
records::Json settings_to_value(const AppSettings& settings);
// The record's compact text with keys in declaration order.
std::string settings_to_text(const AppSettings& settings);

}  // namespace brindlex::settings
