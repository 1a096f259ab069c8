// The settings file: its path, its creation for a custom path, and reading the
// record out of it.

#include "settings/settings.h"

#include <system_error>

#include "platform/directories.h"
#include "platform/log.h"
#include "platform/store.h"
#include "records/record.h"

namespace brindlex::settings {

namespace fs = std::filesystem;

namespace {

spdlog::logger& log() {
  return platform::logger(kSettingsTarget);
}

// Looks at byte structure only: each lead byte gives the length of its sequence, and the bytes
// after it must have the form 10xxxxxx. Empty text is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte choose the length: 0xC3 >> 5 is 0x6, so two bytes. A
    // continuation byte such as 0x80 in lead position matches no case and gives 0.
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    // The bound is checked before the continuation bytes are read, so a sequence cut off by the
    // end of the text is refused instead of read past.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The store file's text with the record's keys in declaration order (a JSON
// value would sort them).
std::string file_text(const AppSettings& record) {
  std::string inner = records::to_pretty(record);
  std::string indented;
  // The record is printed as if it stood alone, but here it sits one level down, so each line
  // after its first gets two more spaces. JSON escapes line feeds inside strings, so the ones seen
  // here are layout only.
  for (char c : inner) {
    indented += c;
    if (c == '\n') indented += "  ";
  }
  std::string out = "{\n  ";
  records::append_json_string(out, kSettingsKey);
  out += ": " + indented + "\n}\n";
  return out;
}

// The first key of an unreadable record whose value alone fails, for the
// warning; empty when no single key is to blame.
std::string first_bad_key(const records::Json& value) {
  // A value that is not an object fails as a whole, so there is no key to name.
  if (!value.is_object()) return {};
  for (const auto& [key, v] : value.items()) {
    // Each key is tried in an object of its own. This works because every AppSettings field is
    // declared optional, so the absent keys cause no failure themselves.
    records::Json one = records::Json::object();
    one[key] = v;
    if (!records::read_value<AppSettings>(one).ok()) return key;
  }
  return {};
}

}  // namespace

Result<std::string> settings_file_path(const SettingsLocation& where) {
  // A custom path is returned as given, before the directory lookup and the UTF-8 check, which
  // apply to the default location only.
  if (where.custom_path) return *where.custom_path;
  fs::path dir = where.app_data_dir;
  if (dir.empty()) {
    auto d = platform::app_data_dir();
    if (!d.ok()) return Error{"Failed to get app data dir: " + d.error()};
    dir = *d;
  }
  std::string joined = (dir / kSettingsFileName).string();
  if (!valid_utf8(joined)) return Error{"Invalid path"};
  return joined;
}

Status ensure_settings_file(const SettingsLocation& where) {
  // The default location is left alone: nothing is created there and the call succeeds.
  if (!where.custom_path) return ok_status();
  const std::string& p = *where.custom_path;
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as existing and is not
  // written over.
  if (fs::exists(fs::symlink_status(p, ec))) {
    log().info("Custom settings file exists: {}", p);
    return ok_status();
  }
  log().info("Custom settings file does not exist, creating: {}", p);
  fs::path parent = fs::path(p).parent_path();
  // A bare file name such as "my.json" has an empty parent, and there is no folder to create for
  // it.
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return Error{"Failed to create parent directory for settings file: " + ec.message()};
  }
  platform::KeyValueStore store{fs::path(p)};
  if (auto loaded = store.load(); !loaded.ok())
    return Error{"Failed to create settings store at '" + p + "': " + loaded.error()};
  AppSettings empty;
  store.set(kSettingsKey, records::to_value(empty));
  // The store would sort the record's keys; the new file keeps them in
  // declaration order.
  if (auto saved = platform::write_file_atomically(p, file_text(empty)); !saved.ok())
    return Error{"Failed to save settings file: " + saved.error()};
  log().info("Created new settings file: {}", p);
  return ok_status();
}

// Every failure gives the same empty result; of those handled here, only an unreadable record is
// logged.
std::optional<AppSettings> load_settings(const SettingsLocation& where) {
  auto path = settings_file_path(where);
  if (!path.ok()) return std::nullopt;
  platform::KeyValueStore store{fs::path(*path)};
  if (!store.load().ok()) return std::nullopt;
  auto value = store.get(kSettingsKey);
  if (!value) return std::nullopt;
  auto record = records::read_value<AppSettings>(*value);
  if (!record.ok()) {
    // The key-by-key search runs only after the whole record has failed, so a good record is read
    // once.
    std::string key = first_bad_key(*value);
    if (key.empty()) {
      log().warn("Settings record is unreadable and is ignored");
    } else {
      log().warn("Settings record is unreadable and is ignored: bad value for `{}`", key);
    }
    return std::nullopt;
  }
  return std::move(record).value();
}

std::optional<storage::SetAsideFile> set_aside_unreadable(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  platform::KeyValueStore store{fs::path(path)};
  auto loaded = store.load();
  // A file that loads stays where it is, even if the record inside it is unreadable; load_settings
  // deals with that case.
  if (loaded.ok()) return std::nullopt;
  auto moved = storage::set_aside(path);
  if (!moved) {
    log().error("Settings file is unreadable and could not be set aside: {}", moved.error());
    return std::nullopt;
  }
  return storage::SetAsideFile{fs::path(path), *moved, loaded.error()};
}

bool keep_window_geometry(const std::optional<AppSettings>& settings) {
  // Missing settings and an unset field both count as yes; only a stored false turns it off.
  return !(settings && settings->save_window_size && !*settings->save_window_size);
}

Result<AppSettings> read_settings_value(const records::Json& value) {
  return records::read_value<AppSettings>(value);
}

records::Json settings_to_value(const AppSettings& settings) {
  return records::to_value(settings);
}

std::string settings_to_text(const AppSettings& settings) {
  return records::to_compact(settings);
}

}  // namespace brindlex::settings
