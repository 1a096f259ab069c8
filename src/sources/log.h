#pragma once
// The named loggers of the sources layer. Each shares the sinks of the default
// logger as it stands when the logger is first used.

#include <spdlog/spdlog.h>

namespace brindlex::sources::logs {

// "brindlex_lib::source_manager": the source manager and its multiplexers.
spdlog::logger& manager();
// "brindlex_lib::server::listeners": the network listeners and line framing.
spdlog::logger& listeners();
// "brindlex_lib::server::file_source": the file tailer.
spdlog::logger& file_source();

}  // namespace brindlex::sources::logs
