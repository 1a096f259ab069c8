#pragma once
// The shell services the page reaches through `plugin:<name>|<command>`:
// the key-value store file shared by every window, and the page's log lines.
//
//   ShellStores stores;
//   auto store = stores.open("settings.json", "/home/u/.local/share/…/settings.json");
//   (*store)->set("uiState", value); (*store)->save();
//   bool reread = (*store)->reload();   // only when the file changed on disk

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/store.h"
#include "records/json.h"
#include "records/result.h"

namespace brindlex::commands {

// The store file every window shares, with what the file was like when this
// process last read or wrote it.
class SharedStore {
 public:
  explicit SharedStore(std::filesystem::path file) : store_(std::move(file)) {}

  platform::KeyValueStore& values() { return store_; }
  const std::filesystem::path& file() const { return store_.file(); }

  // Reads the file the first time; later calls do nothing.
  Status ensure_loaded();
  // Writes the values and remembers the file as written.
  Status save();
  // Reads the file again only when it changed on disk since the last read or
  // write (so unsaved values of another window survive a reload of this one);
  // true when it was read.
  Result<bool> reload();

 private:
  struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  Stamp stamp_now() const;

  std::mutex mu_;
  platform::KeyValueStore store_;
  bool loaded_ = false;
  Stamp stamp_;
};

class ShellStores {
 public:
  // The page names its store file; the only one is "settings.json", the
  // program's settings file (`settings_file`), loaded on first use.
  Result<std::shared_ptr<SharedStore>> open(std::string_view name,
                                            const std::filesystem::path& settings_file);

 private:
  std::mutex mu_;
  std::map<std::filesystem::path, std::shared_ptr<SharedStore>> stores_;
};

// The log target of a page line: "webview", or "webview:<location>".
std::string webview_log_target(std::string_view location);
// A page's message as one log line: each line break is written as "\n".
std::string one_log_line(std::string_view message);

}  // namespace brindlex::commands
