/*
 * Each accessor keeps its logger in a local static, so it is looked up once, on the first call;
 * the language serialises concurrent first calls, and later calls return the same object.
 */
#include "tabs/log.h"

#include <string>

#include "runtime/named_logger.h"

namespace brindlex::tabs::logs {

namespace {

using runtime::named_logger;

}  // namespace

spdlog::logger& context() {
  static const auto l = named_logger("brindlex_lib::tabs::context");
  return *l;
}

spdlog::logger& multiline() {
  static const auto l = named_logger("brindlex_lib::tabs::multiline_accumulator");
  return *l;
}

spdlog::logger& listener() {
  static const auto l = named_logger("brindlex_lib::tabs::listener");
  return *l;
}

spdlog::logger& manager() {
  static const auto l = named_logger("brindlex_lib::tabs::manager");
  return *l;
}

}  // namespace brindlex::tabs::logs
