/*
 * Looks up each LLM logger by name on first use and keeps the handle.
 */
#include "llm/log.h"

#include "runtime/named_logger.h"

namespace brindlex::llm::logs {

spdlog::logger& client() {
  // Initialised once, even if several threads make the first call together.
  static const auto l = runtime::named_logger("brindlex_lib::llm::client");
  return *l;
}

spdlog::logger& auto_detect() {
  static const auto l = runtime::named_logger("brindlex_lib::commands::auto_detect");
  return *l;
}

}  // namespace brindlex::llm::logs
