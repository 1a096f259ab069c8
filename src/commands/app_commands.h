#pragma once
// The application-level command bodies: memory figures, build facts, the
// folder opener, app-level log piping, profile files and the font list.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/state.h"
#include "platform/fonts.h"
#include "records/json.h"
#include "records/result.h"
#include "runtime/runtime.h"

namespace brindlex::commands {

struct SystemInfo {
  std::string arch;
  std::string os;
  std::string build_number;
  std::string build_commit;
};

// The facts of this build: arch and os of the target, the build counter and
// the seven-digit revision fixed when the program was built.
SystemInfo system_info();

// {"physical_mem", "virtual_mem"} from the process counters (0 when they
// cannot be read), and "tabs": what each tab's entries take, its byte bound
// and the entries a byte bound took from it, in tab order (the status bar
// reads them every second).
records::Json memory_usage(const ServerState& state);

// The process figures and the per-tab estimates (no tabs yet: every byte is
// "other"). Error: "Failed to get process memory stats".
Result<records::Json> detailed_memory_stats(const ServerState& state);

// Opens the folder of `path` (the path itself when it is a folder) in the
// file manager. Error: "Failed to open path: {}".
Status open_path(const std::string& path, const std::string& opener = "xdg-open");

// Switches piping of the app-level lines to `path` on (enabled and a path) or
// off. Errors: "Failed to lock log_writer: {}" and those of the writer.
Status configure_log_piping(ServerState& state, bool enabled, const std::string& path);

// Writes `content` to `path` whole, through a temporary file renamed over it.
// The program's own settings file (`settings_file`, through any link or
// relative spelling) is never replaced by a profile. Errors: "Cannot export
// over the settings file", "A file path is needed to export the profile" (an
// empty path), "Failed to write profile: {}".
Status export_profile(const std::string& path, const std::string& content,
                      const std::string& settings_file = {});
// The file's whole content, which must be UTF-8 and at most kMaxProfileBytes
// (as an export file of the library). Error: "Failed to read profile: {}"
// ("the file is larger than 16777216 bytes" for a larger one).
inline constexpr std::size_t kMaxProfileBytes = 16u * 1024u * 1024u;
Result<std::string> import_profile(const std::string& path);

// The monospace font list, cached for the process. A forced call or an empty
// cache enumerates on the blocking pool; a failed enumeration answers the
// empty list and leaves the cache as it was.
class FontCache {
 public:
  using Enumerate = std::function<std::optional<std::vector<platform::FontInfo>>()>;
  explicit FontCache(Enumerate enumerate = platform::enumerate_monospace_fonts)
      : enumerate_(std::move(enumerate)) {}
  boost::asio::awaitable<Result<std::vector<platform::FontInfo>>> list(runtime::Runtime& rt,
                                                                       bool force_refresh);
  std::optional<std::vector<platform::FontInfo>> cached() const;

 private:
  Enumerate enumerate_;
  mutable std::mutex mu_;
  std::optional<std::vector<platform::FontInfo>> cache_;
};

records::Json fonts_to_value(const std::vector<platform::FontInfo>& fonts);
records::Json system_info_to_value(const SystemInfo& info);

}  // namespace brindlex::commands
