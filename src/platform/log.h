#pragma once
// The program's log sink: every logger writes to standard output and to the
// log file, one line each, "[YYYY-MM-DD][HH:MM:SS][<target>][<LEVEL>] message"
// in UTC. The target is the writer's module path ("brindlex_lib",
// "brindlex_lib::platform::bridge", ...). One global level for every target.

#include <spdlog/spdlog.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/result.h"

namespace brindlex::platform {

inline constexpr const char* kAppTarget = "brindlex_lib";
inline constexpr const char* kBridgeTarget = "brindlex_lib::platform::bridge";
inline constexpr const char* kShellTarget = "brindlex_lib::platform";

// The log file is begun anew at start when it is larger than this.
inline constexpr std::uintmax_t kLogFileResetSize = 40'000;

// The logger of one target, sharing the sinks of the default logger (created
// and registered on first use).
spdlog::logger& logger(const std::string& target);

struct LogSinkOptions {
  std::filesystem::path file;  // empty: standard output only
  spdlog::level::level_enum level = spdlog::level::warn;
  bool to_stdout = true;
};

// Installs the sink: the default logger becomes `kAppTarget`; every logger
// registered so far and every later one writes to the same sinks at `level`.
// An existing file larger than kLogFileResetSize bytes is deleted first;
// otherwise lines are appended. Call once, early at start.
Status init_log_sink(const LogSinkOptions& options);

// "error", "warn", "info", "debug", "trace" (exactly these) → the level.
std::optional<spdlog::level::level_enum> level_from_name(std::string_view name);

}  // namespace brindlex::platform
