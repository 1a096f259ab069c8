#pragma once
// The named loggers of the tabs layer. Each shares the sinks of the default
// logger as it stands when the logger is first used.

#include <spdlog/spdlog.h>

#include <memory>

namespace brindlex::tabs::logs {

// "brindlex_lib::tabs::context": the tab context and its window pushes.
spdlog::logger& context();
// "brindlex_lib::tabs::multiline_accumulator".
spdlog::logger& multiline();
// "brindlex_lib::tabs::listener": the tab listener task.
spdlog::logger& listener();
// "brindlex_lib::tabs::manager": the tab manager.
spdlog::logger& manager();

}  // namespace brindlex::tabs::logs
