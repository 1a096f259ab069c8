/*
 * Shares one loaded settings store per file path and flattens page messages for the log. The store
 * compares stamps of the file's metadata to decide whether a reload has to read. The map and each
 * store have their own mutex, and the map's is released before a store loads.
 */
#include "commands/shell_services.h"

#include <sys/stat.h>

namespace brindlex::commands {

namespace fs = std::filesystem;

// Any stat failure gives the default stamp, so a file that stays missing counts as unchanged.
SharedStore::Stamp SharedStore::stamp_now() const {
  Stamp s;
  struct stat st {};
  if (::stat(store_.file().c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
  return s;
}

Status SharedStore::ensure_loaded() {
  std::lock_guard lock(mu_);
  if (loaded_) return ok_status();
  // Taken before the read: if the file is written meanwhile, the older stamp makes the next reload
  // read again.
  Stamp before = stamp_now();
  if (auto s = store_.load(); !s.ok()) return s;
  stamp_ = before;
  loaded_ = true;
  return ok_status();
}

Status SharedStore::save() {
  std::lock_guard lock(mu_);
  if (auto s = store_.save(); !s.ok()) return s;
  // Stamped after the write, so the program's own save does not look like an outside change.
  stamp_ = stamp_now();
  return ok_status();
}

Result<bool> SharedStore::reload() {
  std::lock_guard lock(mu_);
  Stamp now = stamp_now();
  if (loaded_ && now == stamp_) return false;
  if (auto s = store_.load(); !s.ok()) return Error{s.error()};
  stamp_ = now;
  loaded_ = true;
  return true;
}

Result<std::shared_ptr<SharedStore>> ShellStores::open(std::string_view name,
                                                       const fs::path& settings_file) {
  if (name != "settings.json")
    return Error{"unknown store file " + std::string(name) + ": only settings.json is kept"};
  std::shared_ptr<SharedStore> store;
  {
    std::lock_guard lock(mu_);
    auto& slot = stores_[settings_file];
    if (!slot) slot = std::make_shared<SharedStore>(settings_file);
    store = slot;
  }
  // Loads outside the map's lock, so a slow read does not block other opens; a failed load is
  // tried again at the next open.
  if (auto s = store->ensure_loaded(); !s.ok()) return Error{s.error()};
  return store;
}

std::string webview_log_target(std::string_view location) {
  std::string target = "webview";
  if (!location.empty()) {
    target += ':';
    target += one_log_line(location);
  }
  return target;
}

std::string one_log_line(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (c == '\r') {
      // Skips the second half of a CRLF, so "a\r\nb" gets one mark, not two.
      if (i + 1 < message.size() && message[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace brindlex::commands
