#pragma once
// A logger for one module path ("brindlex_lib::tabs::listener"): registered
// once per process and sharing the sinks of the default logger as it stands
// when the logger is first asked for.

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace brindlex::runtime {

std::shared_ptr<spdlog::logger> named_logger(const std::string& target);

}  // namespace brindlex::runtime
